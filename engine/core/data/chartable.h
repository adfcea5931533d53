// CHARTABLE: a character table of the current language, read in place from its chunk.
//
// Rows of three u16 {character, mapped value, flags}, ascending by character and searched
// by binary search. The language holds four in use: text, phoneme, prosody and grammar.
// Each stage refers to the process-wide slot of its kind, so that a language change is
// seen by every stage at once.
#pragma once

#include "data/datafile.h"

#include <cstdint>

namespace qen {

struct CHARTABLE {
    uint16_t mode;  // 0 text, 1 phonemes, 2 prosody, 3 grammar
    uint16_t zero;
    uint32_t count;
    const uint8_t* rows;  // count rows of 6 bytes, or null

    // The row index of c, or -1.
    int find(uint16_t c) const;
    uint16_t character(int row) const { return rd16(rows + 6 * row); }
    uint16_t mapped(int row) const { return rd16(rows + 6 * row + 2); }
    uint16_t flags(int row) const { return rd16(rows + 6 * row + 4); }
};
static_assert(sizeof(void*) != 4 || sizeof(CHARTABLE) == 12);

// The mode of a table, 5 for none.
inline uint16_t tableMode(const CHARTABLE* t)
{
    return t ? t->mode : layout::chartable::ModeNone;
}

// Reads a table chunk: u16 mode, u16 ignored, u32 count, count rows. A count of 0 leaves
// the table empty. The rows must fit the chunk and ascend strictly by character; false,
// with the error set at the chunk's file offset plus the bad place, otherwise.
bool readCharTable(const uint8_t* chunk, uint64_t size, CHARTABLE& out, uint32_t tag,
                   uint64_t fileOffset, DataError& error);

// Kinds of stage table, in the slot order of the language data.
enum TableKind : int {
    TableText = 0,
    TablePhoneme = 1,
    TableProsody = 2,
    TableGrammar = 3,
    TableKinds = 4
};

// The current language's table of each kind (null when none); stages hold the address
// of their kind's slot.
extern const CHARTABLE* currentTables[TableKinds];

}  // namespace qen
