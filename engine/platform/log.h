// The engine's diagnostics log: one line per event, never shown to the user. Data
// loaders use it to name a file they reject, with the chunk and the offset.
#pragma once

#include <functional>
#include <string>

namespace qen::platform {

// Formats a line printf-style and hands it to the sink (the default writes it, with a
// line feed, to stderr; under Windows also to the debugger).
void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Replaces the sink; an empty function restores the default. Tests use this to see what
// the engine logged.
void setLogSink(std::function<void(const std::string&)> sink);

}  // namespace qen::platform
