#include "url.h"

#include "text.h"

#include <curl/curl.h>
#include <memory>

namespace tessera::app {
namespace {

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
    // The parts as libcurl, which fetches the address, reads them: the check and the
    // download cannot disagree about where an address leads. The path is taken as written
    // (no dot segments removed, escapes kept) for the check of its segments.
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
    if (!handle)
        return std::nullopt;
    const std::string whole(text);
    if (curl_url_set(handle.get(), CURLUPART_URL, whole.c_str(),
                     CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) != CURLUE_OK)
        return std::nullopt;
    const auto part = [&](CURLUPart which) -> std::optional<std::string> {
        char* value = nullptr;
        if (curl_url_get(handle.get(), which, &value, 0) != CURLUE_OK || !value)
            return std::nullopt;
        std::string copy = value;
        curl_free(value);
        return copy;
    };
    const auto scheme = part(CURLUPART_SCHEME);
    const auto host = part(CURLUPART_HOST);
    const auto path = part(CURLUPART_PATH);
    if (!scheme || !host || !path)
        return std::nullopt;
    // libcurl writes the scheme in lower case; the address's own spelling is kept, and it
    // must have been written out with "//" before the host.
    const std::string_view written = text.substr(0, scheme->size());
    if (text.size() < scheme->size() + 3 || text.substr(scheme->size(), 3) != "://")
        return std::nullopt;
    ParsedUrl url;
    url.scheme = std::string(written);
    url.hasAuthority = true;
    url.host = *host;
    url.path = *path;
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
