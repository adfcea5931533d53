// Conversions between the engine's UTF-16 text and UTF-8, for host paths, tools and logs.
// Unpaired surrogates and malformed UTF-8 become U+FFFD; nothing is dropped silently.
#pragma once

#include <string>
#include <string_view>

namespace qen {

std::string toUtf8(std::u16string_view text);
std::u16string fromUtf8(std::string_view text);

}  // namespace qen
