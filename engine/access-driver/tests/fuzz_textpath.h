// The text path's fuzz body, shared by the libFuzzer program (fuzz build) and a unit test
// that runs it on chosen and seeded inputs in every build. The input is a manager's
// SyndAppend: flags, perhaps a values array, and the text; the engine's calls that result
// are checked against the buffers' limits.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestzil::fuzz {

int textPath(const uint8_t* data, size_t size);

}  // namespace kestzil::fuzz
