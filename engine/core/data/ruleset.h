// RULESET and RULE: the engine's context-sensitive rewrite rules, read in place.
//
// A rule set is found through a 24-byte descriptor of offsets from a base that the loader
// names (the start of the file for language data and exceptions files, the start of the
// chunk for a voice's rule sets). Reading validates everything a match can reach: the
// class lists are walked to their ends, every rule list to its end code, every index
// entry and every length inside the base. After a successful read, matching needs no
// further checks and copies nothing.
#pragma once

#include "data/datafile.h"

#include <cstdint>

namespace qen {

struct RULESET {
    uint32_t kind;  // copied; an upper half of 1 marks a set subject to skim reading
    const uint8_t* classTable;
    const uint8_t* singleIndex;
    const uint8_t* pairIndex;
    const uint8_t* singleArea;
    const uint8_t* pairArea;
    uint32_t classCount;
    const uint8_t* classCodes;    // classCount u16
    const uint8_t* classOffsets;  // classCount u32, from classStrings
    const uint8_t* classStrings;
    uint32_t singleCount;
    const uint8_t* singleKeys;     // ascending u16
    const uint8_t* singleOffsets;  // u32 from singleArea, 0xFFFFFFFF for none
    uint32_t pairCount;
    const uint8_t* pairKeys;     // ascending u16
    const uint8_t* pairOffsets;  // pairCount x pairCount u32 from pairArea
};
static_assert(sizeof(void*) != 4 || sizeof(RULESET) == 64);

// Reads the rule set whose descriptor is at `descriptor` (null: an empty set, which
// matches nothing). Offsets count from base, and everything must lie in
// [base, base + baseSize). Errors name the chunk tag and the file offset (baseOffset is
// the base's offset in its file). On failure out is empty.
bool readRuleSet(const uint8_t* descriptor, const uint8_t* base, uint64_t baseSize, RULESET& out,
                 uint32_t tag, uint64_t baseOffset, DataError& error);

// The engine-side reader of an exceptions file: its header must validate (magic
// "TesseraExns"), then the descriptor after it gives the rule set, based on the file's
// start. False, with one log line for a file that is there but bad, and out empty.
bool readExceptionsRuleSet(const DataView& file, RULESET& out);

// One decoded rule, pointing into the rule list.
struct RULE {
    const uint8_t* start;  // left context, nearest symbol first, up to the focus marker
    uint32_t leftCount;
    uint32_t n;  // focus characters after the key
    const uint8_t* focus;
    const uint8_t* right;  // right context, reading order
    uint32_t rightCount;
    uint32_t m;  // replacement characters
    const uint8_t* replacement;
    const uint8_t* next;  // the next rule (or the end code)

    uint16_t leftAt(uint32_t i) const { return rd16(start + 2 * i); }
    uint16_t focusAt(uint32_t i) const { return rd16(focus + 2 * i); }
    uint16_t rightAt(uint32_t i) const { return rd16(right + 2 * i); }
    uint16_t replacementAt(uint32_t i) const { return rd16(replacement + 2 * i); }
};

// Decodes the rule at p; false at the end code 0xE7FF. p must lie in a validated list.
bool decodeRule(const uint8_t* p, RULE& out);

inline bool isClassCode(uint16_t c)
{
    return c >= layout::ruleset::ClassFirst && c <= layout::ruleset::ClassLast;
}

// The rule list of a single key, or null.
const uint8_t* singleKeyRules(const RULESET& set, uint16_t key);

// Whether both are pair keys; list receives their rule list (null when the matrix holds
// none for them).
bool pairKeyRules(const RULESET& set, uint16_t first, uint16_t second, const uint8_t*& list);

// The class list of a class code (its leading 0), or null: first occurrence in the table.
const uint8_t* classList(const RULESET& set, uint16_t code);

}  // namespace qen
