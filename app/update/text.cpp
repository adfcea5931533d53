#include "text.h"

#include <unicode/uchar.h>

namespace tessera::app {
namespace {

// Decodes one UTF-8 sequence at `i`; returns its length, or 0 when it is malformed
// (overlong forms, surrogates and values above U+10FFFF included).
size_t decodeOne(std::string_view s, size_t i, char32_t& out)
{
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) {
        out = c;
        return 1;
    }
    size_t len;
    char32_t cp, min;
    if ((c & 0xE0) == 0xC0) {
        len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4, cp = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + len > s.size())
        return 0;
    for (size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    out = cp;
    return len;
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
