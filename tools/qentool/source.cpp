#include "source.h"

#include "settings-store/utf16.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace qentool {

Source::Source(const std::string& path) : name_(path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw SourceError(path + ": cannot read the file");
    std::ostringstream text;
    text << in.rdbuf();
    split(text.str());
}

Source::Source(const std::string& name, const std::string& text) : name_(name)
{
    split(text);
}

void Source::split(const std::string& text)
{
    std::istringstream in(text);
    std::string raw;
    int number = 0;
    while (std::getline(in, raw)) {
        ++number;
        if (!raw.empty() && raw.back() == '\r')
            raw.pop_back();
        const size_t first = raw.find_first_not_of(" \t");
        if (first == std::string::npos || raw.compare(first, 2, "//") == 0)
            continue;
        Line line{number, raw, {}};
        size_t p = 0;
        while (p < raw.size()) {
            const size_t start = raw.find_first_not_of(" \t", p);
            if (start == std::string::npos)
                break;
            const size_t end = raw.find_first_of(" \t", start);
            line.fields.push_back(raw.substr(start, end - start));
            p = end == std::string::npos ? raw.size() : end;
        }
        lines_.push_back(std::move(line));
    }
}

void Source::fail(const Line& line, const std::string& message) const
{
    throw SourceError(name_ + ":" + std::to_string(line.number) + ": " + message);
}

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

uint32_t parseHex(const std::string& text, size_t at, size_t digits)
{
    if (at + digits > text.size())
        throw std::invalid_argument("a \\u escape needs four hexadecimal digits");
    uint32_t v = 0;
    for (size_t i = 0; i < digits; ++i) {
        const int d = hexDigit(text[at + i]);
        if (d < 0)
            throw std::invalid_argument("a \\u escape needs four hexadecimal digits");
        v = v * 16 + uint32_t(d);
    }
    return v;
}

}  // namespace

std::u16string parseChars(const std::string& text)
{
    std::u16string out;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '\\') {
            // One UTF-8 sequence.
            size_t n = 1;
            const auto lead = static_cast<unsigned char>(text[i]);
            if (lead >= 0xF0)
                throw std::invalid_argument("characters beyond U+FFFF cannot be stored");
            if (lead >= 0xE0)
                n = 3;
            else if (lead >= 0xC0)
                n = 2;
            const std::u16string c = qen::fromUtf8(text.substr(i, n));
            if (c.size() != 1 || c[0] == 0xFFFD)
                throw std::invalid_argument("malformed UTF-8");
            out += c;
            i += n;
            continue;
        }
        if (i + 1 >= text.size())
            throw std::invalid_argument("a backslash at the end of a field");
        const char e = text[i + 1];
        i += 2;
        switch (e) {
        case 's':
            out += u' ';
            break;
        case 't':
            out += u'\t';
            break;
        case 'n':
            out += u'\n';
            break;
        case 'u':
            out += static_cast<char16_t>(parseHex(text, i, 4));
            i += 4;
            break;
        default:
            if ((e >= 'a' && e <= 'z') || (e >= 'A' && e <= 'Z') || (e >= '0' && e <= '9'))
                throw std::invalid_argument(std::string("unknown escape \\") + e);
            out += static_cast<char16_t>(static_cast<unsigned char>(e));
        }
    }
    return out;
}

std::string printChars(const std::u16string& text, const std::string& special)
{
    std::string out;
    for (char16_t c : text) {
        if (c == u' ') {
            out += "\\s";
        } else if (c == u'\\' || (c < 0x80 && special.find(char(c)) != std::string::npos)) {
            out += '\\';
            out += char(c);
        } else if (c > 0x20 && c < 0x7F) {
            out += char(c);
        } else {
            out += "\\u" + hex(c, 4);
        }
    }
    return out;
}

char16_t parseChar(const std::string& text)
{
    if (text.size() == 6 && text[0] == 'U' && text[1] == '+')
        return static_cast<char16_t>(parseHex(text, 2, 4));
    const std::u16string c = parseChars(text);
    if (c.size() != 1)
        throw std::invalid_argument("expected one character, got \"" + text + "\"");
    return c[0];
}

std::string printChar(char16_t c)
{
    if (c > 0x20 && c < 0x7F && c != u'\\' && c != u'#' && c != u'/')
        return std::string(1, char(c));
    return "U+" + hex(c, 4);
}

int64_t parseNumber(const std::string& text, int64_t min, int64_t max)
{
    if (text.empty())
        throw std::invalid_argument("expected a number");
    int64_t v = 0;
    size_t used = 0;
    try {
        if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
            v = static_cast<int64_t>(std::stoull(text.substr(2), &used, 16)), used += 2;
        else
            v = std::stoll(text, &used, 10);
    } catch (const std::exception&) {
        throw std::invalid_argument("\"" + text + "\" is not a number");
    }
    if (used != text.size())
        throw std::invalid_argument("\"" + text + "\" is not a number");
    if (v < min || v > max)
        throw std::invalid_argument("\"" + text + "\" is out of range (" + std::to_string(min) +
                                    " to " + std::to_string(max) + ")");
    return v;
}

std::string hex(uint32_t v, int digits)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*X", digits, v);
    return buf;
}

std::vector<std::string> splitNames(const std::string& text)
{
    std::vector<std::string> parts;
    if (text == "-")
        return parts;
    size_t p = 0;
    for (;;) {
        const size_t bar = text.find('|', p);
        parts.push_back(text.substr(p, bar == std::string::npos ? std::string::npos : bar - p));
        if (bar == std::string::npos)
            return parts;
        p = bar + 1;
    }
}

std::string utf8(const std::u16string& s)
{
    return qen::toUtf8(s);
}

std::u16string utf16(const std::string& s)
{
    return qen::fromUtf8(s);
}

}  // namespace qentool
