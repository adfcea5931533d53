#include "text.h"

#include <algorithm>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tessera::app {
namespace {

// Decodes one UTF-8 sequence at `i` with ICU; returns its length, or 0 when it is
// malformed (overlong forms, surrogates and values above U+10FFFF included).
size_t decodeOne(std::string_view s, size_t i, char32_t& out)
{
    const size_t rest = std::min<size_t>(s.size() - i, 4);
    int32_t at = 0;
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data() + i), at, static_cast<int32_t>(rest), c);
    if (c < 0)
        return 0;
    out = static_cast<char32_t>(c);
    return static_cast<size_t>(at);
}

}  // namespace

bool isValidUtf8(std::string_view text)
{
    for (size_t i = 0; i < text.size();) {
        char32_t cp;
        const size_t n = decodeOne(text, i, cp);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

std::vector<char32_t> codePoints(std::string_view text)
{
    std::vector<char32_t> out;
    for (size_t i = 0; i < text.size();) {
        char32_t cp;
        const size_t n = decodeOne(text, i, cp);
        out.push_back(n ? cp : 0xFFFD);
        i += n ? n : 1;
    }
    return out;
}

bool hasControlCharacters(std::string_view text)
{
    for (char32_t cp : codePoints(text)) {
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F))
            return true;
    }
    return false;
}

std::string trimWhitespace(std::string_view text)
{
    // Walk sequence by sequence so that only whole characters are cut.
    size_t first = text.size(), last = 0;
    for (size_t i = 0; i < text.size();) {
        char32_t cp;
        size_t n = decodeOne(text, i, cp);
        if (n == 0) {
            n = 1;
            cp = 0xFFFD;
        }
        if (!u_isUWhiteSpace(static_cast<UChar32>(cp))) {
            if (first == text.size())
                first = i;
            last = i + n;
        }
        i += n;
    }
    if (first == text.size())
        return {};
    return std::string(text.substr(first, last - first));
}

std::string singleQuoted(std::string_view text)
{
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

std::string shellWord(std::string_view path)
{
    if (path.empty())
        return singleQuoted(path);
    for (char c : path) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '/' || c == '.' || c == '_' || c == '-' ||
                           c == '+';
        if (!plain)
            return singleQuoted(path);
    }
    return std::string(path);
}

}  // namespace tessera::app
