// The body of the updater's fuzz target: everything that reads text from the update
// server (the manifest decoder and checks, the address parser, the version comparison).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessera::app::testing {

void fuzzUpdateInput(const uint8_t* data, size_t size);

}  // namespace tessera::app::testing
