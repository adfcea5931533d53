// Files the updater writes.
#pragma once

#include <string>

namespace tessera::app {

// Writes `text` to `path` in one piece: a new file of mode 0600 beside it, renamed over
// the old one. Throws an UpdateError of the posix domain; nothing is left half written.
void writeFileAtomically(const std::string& path, const std::string& text);

}  // namespace tessera::app
