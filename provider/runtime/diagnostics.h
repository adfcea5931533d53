// The provider's diagnostics log: "tessera-provider.log" in the caches folder, one line
// per event ("<date>: <message>\n", the date in UTC as "YYYY-MM-DD hh:mm:ss +0000"),
// emptied when it has grown past 65,536 bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace tessera::provider {

// The user's caches folder, the one answer for every part of the provider: always an
// absolute path, $XDG_CACHE_HOME when it is one, else $HOME/.cache when $HOME is one.
// None when neither names an absolute folder: nothing is then made relative to the
// current folder.
std::optional<std::string> cachesDirectory();
inline constexpr char kNoCachesFolder[] =
    "There is no caches folder: neither XDG_CACHE_HOME nor HOME names an absolute folder";

namespace ProviderDiagnostics {

inline constexpr char kFileName[] = "tessera-provider.log";
inline constexpr std::size_t kSizeLimit = 65536;

// Appends one line, making the caches folder when it is missing. Never fails towards the
// caller: a line that cannot be written (no caches folder to be had, a read-only file) is
// lost. Lines of this process never interleave, and
// several processes append to the same file without overwriting one another's lines.
void record(const std::string& message);

}  // namespace ProviderDiagnostics

}  // namespace tessera::provider
