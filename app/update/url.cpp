#include "url.h"

#include "text.h"

namespace tessera::app {
namespace {

bool isAlpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

int hexValue(char c)
{
    if (isDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool allowedInUrl(char c)
{
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F)
        return false;
    switch (c) {
    case '"':
    case '<':
    case '>':
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}':
        return false;
    default:
        return true;
    }
}

}  // namespace

std::optional<ParsedUrl> parseUrl(std::string_view text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        if (!allowedInUrl(text[i]))
            return std::nullopt;
        if (text[i] == '%' &&
            (i + 2 >= text.size() || hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0))
            return std::nullopt;
    }
    ParsedUrl url;
    std::string_view rest = text;
    // A scheme is letters, digits, "+", "-" and "." after a letter, ended by ":" before
    // any "/", "?" or "#".
    const size_t colon = rest.find(':');
    const size_t delimiter = rest.find_first_of("/?#");
    if (colon != std::string_view::npos && colon < delimiter) {
        const std::string_view scheme = rest.substr(0, colon);
        if (scheme.empty() || !isAlpha(scheme[0]))
            return std::nullopt;
        for (char c : scheme) {
            if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.')
                return std::nullopt;
        }
        url.scheme = std::string(scheme);
        rest.remove_prefix(colon + 1);
    }
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (rest.starts_with("//")) {
        url.hasAuthority = true;
        rest.remove_prefix(2);
        const size_t end = rest.find('/');
        std::string_view authority = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        if (const size_t at = authority.rfind('@'); at != std::string_view::npos)
            authority.remove_prefix(at + 1);
        if (authority.starts_with("[")) {
            const size_t close = authority.find(']');
            if (close == std::string_view::npos)
                return std::nullopt;
            url.host = std::string(authority.substr(0, close + 1));
        } else {
            url.host = std::string(authority.substr(0, authority.find(':')));
        }
    }
    url.path = std::string(rest);
    return url;
}

std::optional<std::vector<std::string>> decodedPathSegments(std::string_view path)
{
    std::vector<std::string> segments;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view raw = path.substr(start, end - start);
        std::string segment;
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '%') {
                if (i + 2 >= raw.size() || hexValue(raw[i + 1]) < 0 || hexValue(raw[i + 2]) < 0)
                    return std::nullopt;
                segment += static_cast<char>(hexValue(raw[i + 1]) * 16 + hexValue(raw[i + 2]));
                i += 2;
            } else {
                segment += raw[i];
            }
        }
        if (segment.find_first_of("/\\") != std::string::npos || segment == "." ||
            segment == ".." || hasControlCharacters(segment) || !isValidUtf8(segment))
            return std::nullopt;
        segments.push_back(std::move(segment));
        start = end + 1;
    }
    return segments;
}

}  // namespace tessera::app
