// The bodies of the data-file fuzz targets, shared by the libFuzzer programs (built with
// clang by `./tessera fuzz`) and by a unit test that runs them on written files in every
// build. Each loads the input as its kind of file and, when the loader accepts it, uses
// everything the loader vouched for, so that a read outside the input is caught.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qen::fuzz {

int language(const uint8_t* data, size_t size);
int voice(const uint8_t* data, size_t size);
int exceptions(const uint8_t* data, size_t size);
// A voice catalogue file, and the same bytes as the registry form's records.
int catalogue(const uint8_t* data, size_t size);

}  // namespace qen::fuzz
