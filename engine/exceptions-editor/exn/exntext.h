// The exceptions text file: one rule per line, "target<TAB>replacement<TAB>type" with the
// type as A, B, E or W, lines ended by CR LF.
//
// Export writes printable ASCII (32 to 126) as itself, except the backslash, and every
// other code unit, the backslash included, as "\" and four lower-case hex digits, so that
// import, which reads every backslash as the start of such an escape, gives the same text
// back. Import reads lines of at most MaxImportLine bytes, the longest line export writes
// (longer ones are read in pieces of that size), drops carriage returns, stops at the
// first zero byte, and takes any other byte as the code unit of its value.
#pragma once

#include "exn/exnrules.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qen::exn {

// A rule of the longest target and replacement with every character escaped, its two tabs
// and its type: 1553 bytes. A shorter limit would cut lines that export wrote, and the
// file would not give back its own rules.
inline constexpr size_t MaxImportLine = 5 * (MaxTarget + MaxReplacement) + 3;

// The text of the rules in list order.
std::string exportText(const std::vector<ExceptionRule>& list);

enum class LineFault {
    None,
    Fields,  // not exactly three fields
    Escape,  // a backslash not followed by four hex digits
    EmptyTarget,
    TooLong,     // target over 60 or replacement over 250 characters
    Characters,  // a character the language does not allow
};

struct ImportLine {
    size_t number = 0;  // 1-based, counting the pieces of over-long lines as lines
    LineFault fault = LineFault::None;
    ExceptionRule rule;  // when fault is None
};

// Every line of the text, in order, with its rule or the reason it is skipped. Empty lines
// are reported as Fields faults like any other line without three fields.
std::vector<ImportLine> readImportText(const uint8_t* data, size_t size,
                                       const AllowedCharacters& allowed);

// Adds the good lines' rules to the list as the import does: an entry with the same
// target and type is replaced (the first in list order), and the new rule goes to the
// end. Returns how many rules were added. Linear in the lines and the list (up to a
// logarithm): each line finds its entry through an index.
size_t applyImport(std::vector<ExceptionRule>& list, const std::vector<ImportLine>& lines);

}  // namespace qen::exn
