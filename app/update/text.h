// Text helpers of the updater: UTF-8 checks, trimming and shell quoting.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessera::app {

bool isValidUtf8(std::string_view text);

// The code points of valid UTF-8 text (a malformed byte becomes U+FFFD).
std::vector<char32_t> codePoints(std::string_view text);

// True when the text holds a C0 control character (NUL included), DEL or a C1 control.
bool hasControlCharacters(std::string_view text);

// The text without white space and line breaks (the Unicode White_Space property) at
// either end.
std::string trimWhitespace(std::string_view text);

// The text as one single-quoted shell word: every apostrophe becomes '\'' inside it.
std::string singleQuoted(std::string_view text);

// A path as a shell word: bare when it holds only characters that no shell treats
// specially, single-quoted otherwise.
std::string shellWord(std::string_view path);

}  // namespace tessera::app
