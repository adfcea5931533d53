// Rule passes: one stage's symbols rewritten into the next stage by its rule set.
//
// For each position of the source the first rule whose key, focus and contexts match is
// applied (pair-key rules before the single-key rules of the same position); a position
// no rule matches is passed through. Rules are decoded in place; nothing is allocated
// while matching.
#pragma once

#include "data/ruleset.h"
#include "frontend/stage.h"

#include <cstdint>

namespace qen {

// Call flags of a pass; the same bits are compared with the symbols' change bits.
namespace passflag {
inline constexpr uint32_t SkipWhileSpelling = 0x001;
inline constexpr uint32_t SingleWhileSpellingOdd = 0x004;
inline constexpr uint32_t Exceptions = 0x100;
inline constexpr uint32_t Anomalies = 0x200;
}  // namespace passflag

// Runs the source's current rule set over at most n of its symbols from its read cursor,
// writing into destination. Returns the result of the last step: 1 a rule applied, 0
// passed through (or nothing to do).
int runPass(ISYMBOL& source, ISYMBOL& destination, uint32_t n, uint32_t flags);

// 1 when rule matches at the source's read cursor with a key of keyLength symbols.
int tryRule(ISYMBOL& source, const RULE& rule, uint32_t keyLength, uint32_t flags);

// Writes rule's replacement into destination and consumes keyLength + n source symbols
// (never past END). Nothing happens when the destination cannot reserve the output.
void applyRule(ISYMBOL& destination, ISYMBOL& source, const RULE& rule, uint32_t keyLength);

}  // namespace qen
