// A G.722 encoder (64 kbit/s mode) for writing voice files: the transmit QMF splits the
// signal into two bands, each band's difference from the prediction is quantised (6 bits
// low, 2 bits high), and the engine's own decoder, fed the chosen codeword, keeps the
// prediction state in step with what the engine will decode. Codewords are written in the
// engine's layout (low-band code in bits 7..2).
#pragma once

#include <cstdint>
#include <vector>

namespace qentool {

// Encodes samples (an even count; the last is dropped otherwise) from a reset encoder.
// The engine decodes at twice the standard's level, so the samples are halved first.
std::vector<uint8_t> encodeG722(const std::vector<int16_t>& samples);

}  // namespace qentool
