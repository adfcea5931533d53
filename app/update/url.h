// Absolute addresses as the updater reads them: scheme, authority and path kept as written.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessera::app {

struct ParsedUrl {
    std::string scheme;  // as written; empty for an address without one
    bool hasAuthority = false;
    std::string host;  // without user information and port
    std::string path;  // as written, percent escapes kept
};

// Parses an address; nothing when it holds a character outside the address alphabet
// (blanks, controls, non-ASCII), a malformed percent escape or a malformed scheme.
std::optional<ParsedUrl> parseUrl(std::string_view text);

// The path's segments with percent escapes decoded; nothing when a segment decodes to
// "/", "\" or a control character, or is "." or "..": such a path does not name what its
// text seems to.
std::optional<std::vector<std::string>> decodedPathSegments(std::string_view path);

}  // namespace tessera::app
