// The G.722 decoder against libspandsp's: speech (espeak-ng, converted to 16 kHz by sox)
// is encoded by libspandsp in the standard's 64 kbit/s byte layout, turned into the
// engine's layout (low-band code in bits 7..2, high-band code in bits 1..0) and decoded by
// both. The engine's output is twice the standard's level, so each sample must be twice
// libspandsp's within 1, except where the engine saturates. Host only.
#include "signal/g722.h"

#include <gtest/gtest.h>

extern "C" {
#include <spandsp.h>
}

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace qen {
namespace {

std::vector<int16_t> speech16k()
{
    std::vector<int16_t> samples;
    const std::string command =
        "espeak-ng --stdout 'Seven hundred and forty two rabbits, please.' | "
        "sox -t wav - -t raw -r 16000 -e signed -b 16 -c 1 - 2>/dev/null";
    if (FILE* p = popen(command.c_str(), "r")) {
        int16_t buffer[4096];
        while (size_t n = fread(buffer, 2, 4096, p))
            samples.insert(samples.end(), buffer, buffer + n);
        pclose(p);
    }
    return samples;
}

TEST(G722, AgreesWithSpandspOnSpeech)
{
    std::vector<int16_t> speech = speech16k();
    ASSERT_GT(speech.size(), 16000u) << "espeak-ng or sox gave no speech";
    // Louder copies too, so that the high levels are reached.
    const size_t n = speech.size();
    for (size_t i = 0; i < n; ++i)
        speech.push_back(static_cast<int16_t>(std::clamp(speech[i] * 3, -32768, 32767)));

    g722_encode_state_t* encoder = g722_encode_init(nullptr, 64000, 0);
    std::vector<uint8_t> codes(speech.size() / 2);
    const int bytes = g722_encode(encoder, codes.data(), speech.data(), int(speech.size()));
    g722_encode_free(encoder);
    ASSERT_EQ(size_t(bytes), codes.size());

    g722_decode_state_t* reference = g722_decode_init(nullptr, 64000, 0);
    std::vector<int16_t> expected(speech.size());
    const int decoded = g722_decode(reference, expected.data(), codes.data(), bytes);
    g722_decode_free(reference);
    ASSERT_EQ(size_t(decoded), expected.size());

    G722DECODER engine;
    size_t compared = 0, saturated = 0;
    for (size_t i = 0; i < codes.size(); ++i) {
        const uint8_t b = codes[i];
        int16_t out[2];
        engine.decode(static_cast<uint8_t>(((b & 0x3F) << 2) | (b >> 6)), out);
        for (int k = 0; k < 2; ++k) {
            const int32_t x = out[k], y = expected[2 * i + k];
            if (x == 32767 || x == -32768) {
                ++saturated;
                continue;
            }
            ASSERT_LE(std::abs(x - 2 * y), 1) << "sample " << 2 * i + k;
            ++compared;
        }
    }
    EXPECT_GT(compared, speech.size() * 9 / 10);
    EXPECT_GT(saturated, 0u);  // the loud copy reaches the engine's limits
}

}  // namespace
}  // namespace qen
