// PNG files of screenshots: RGB, unfiltered rows in stored (uncompressed) deflate blocks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qencfg_test {

// pixels: width x height BGRA words, top row first. False when the file cannot be written.
bool writePng(const std::wstring& path, int width, int height, const std::vector<uint32_t>& pixels);

}  // namespace qencfg_test
