// The provider's diagnostics log: "tessera-provider.log" in the caches folder, one line
// per event ("<date>: <message>\n", the date in UTC as "YYYY-MM-DD hh:mm:ss +0000"),
// emptied when it has grown past 65,536 bytes.
#pragma once

#include <cstddef>
#include <string>

namespace tessera::provider {

// The user's caches folder: $XDG_CACHE_HOME when it is an absolute path, else
// $HOME/.cache. Empty when neither is known.
std::string cachesDirectory();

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
