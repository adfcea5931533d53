// SYMBOL: the record that the front-end stages rewrite and the synthesiser reads.
//
// A symbol starts as one UTF-16 character of the input and is rewritten, stage by stage,
// into grammar tags, phonemes, stress marks and prosodic labels. It lives only in memory.
#pragma once

#include <cstdint>

namespace qen {

struct CHARTABLE;

struct SYMBOL {
    uint16_t code;        // the character this symbol was made from at this stage
    uint16_t value;       // the mapped character that rules match and the next stage gets
    uint16_t flags;       // class bits from the stage's character table
    uint16_t spare;       // never written by the front end
    uint32_t voice;       // voice id in force (language code in the high 16 bits)
    uint16_t tag;         // grammar tag of the word; 0xE7FF: first symbol not yet tagged
    uint16_t changeBits;  // OR of the change flags of the marks attached here
    uint16_t markCount;   // parameter marks attached here
    uint16_t label;       // 32 text, 10 newline, 0 emitted, the prosodic label on phonemes
};
static_assert(sizeof(SYMBOL) == 20);

inline constexpr uint16_t SymbolEnd = 0xE7FF;

inline bool isEnd(const SYMBOL& s)
{
    return s.value == SymbolEnd;
}

// Symbol shapes the stages build.
SYMBOL endSymbol();
SYMBOL spaceSymbol();

// The newline symbol for a table of the given mode: flags 0x8200 for text (0), 0x4000 for
// phonemes (1), else 0.
SYMBOL newlineSymbol(uint16_t mode);

// Sets code, value and flags of s for character c through table t (null: no rows, mode
// 5): c = 10 becomes the newline of t's mode (label 10 too); an absent c gets value 32
// and the flags of t's row for 32 (0 when that is absent too). Other fields are kept.
void buildSymbol(SYMBOL& s, uint16_t c, const CHARTABLE* t);

// The same for a code array of the analysis exports: an absent code keeps value = code
// with flags 0; tag, changeBits, markCount and voice 0, label 32.
SYMBOL symbolFromCode(uint16_t c, const CHARTABLE* t);

}  // namespace qen
