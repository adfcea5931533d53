// RIFF/WAVE files of 16-bit mono PCM: checking one that came from outside, and writing one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qen {

struct WavSamples {
    bool ok = false;
    const char* error = nullptr;  // why the file was refused, for the diagnostics log
    size_t offset = 0;            // of the first sample, from the start of the file
    uint32_t count = 0;           // 16-bit samples
};

// Checks a whole file held in memory: "RIFF", "WAVE", a "fmt " chunk first that says
// PCM, one channel, the given rate and 16 bits, and a "data" chunk after it. Chunks are
// walked with their pad bytes; the RIFF size and every chunk are clamped to the bytes
// present, so a truncated or lying file yields what it holds and never more.
WavSamples parseWav16Mono(const uint8_t* data, size_t size, uint32_t rate);

// A complete file holding the samples (16-bit mono PCM, little-endian).
std::vector<uint8_t> encodeWav16Mono(const int16_t* samples, size_t count, uint32_t rate);

}  // namespace qen
