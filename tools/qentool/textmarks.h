// Parameter marks written into qentool's text arguments (ttp, say), so that a reader can
// hear or inspect every speech parameter from the command line:
//
//   \pN=V\     parameter N (0 to 18) takes the value V before the next character
//
// for example "The \p2=1\BBC\p2=0\ has 3 cats." spells BBC. The marks become TtsMark
// records at their text positions and are taken out of the text: the engine's text path
// never sees this notation.
#pragma once

#include "core/params.h"

#include <string>
#include <vector>

namespace qentool {

struct MarkedText {
    std::u16string text;
    std::vector<qen::TtsMark> marks;  // ascending by text position
};

// Takes the marks out of a UTF-8 argument. With escapes the rest is read in the source
// notation (\s, \uXXXX, ...; qentool ttp), otherwise as plain UTF-8 (qentool say).
// Throws std::invalid_argument for a malformed mark or text.
MarkedText takeMarks(const std::string& argument, bool escapes);

}  // namespace qentool
