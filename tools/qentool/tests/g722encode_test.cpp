// The voice compiler's G.722 encoder against libspandsp's: on speech (espeak-ng through
// sox at 16 kHz, halved as the encoder halves it) both choose the same codewords, once the
// engine's layout (low-band code in bits 7..2) is turned into the standard's. Host only.
#include "g722encode.h"

#include <gtest/gtest.h>

extern "C" {
#include <spandsp.h>
}

#include <cstdio>
#include <vector>

namespace qentool {
namespace {

TEST(G722Encoder, ChoosesLibspandspsCodewords)
{
    std::vector<int16_t> speech;
    if (FILE* p = popen("espeak-ng --stdout 'Four hundred and sixty seven oranges.' | "
                        "sox -t wav - -t raw -r 16000 -e signed -b 16 -c 1 - 2>/dev/null",
                        "r")) {
        int16_t buffer[4096];
        while (size_t n = fread(buffer, 2, 4096, p))
            speech.insert(speech.end(), buffer, buffer + n);
        pclose(p);
    }
    ASSERT_GT(speech.size(), 16000u);
    speech.resize(speech.size() & ~size_t{1});
    const std::vector<uint8_t> ours = encodeG722(speech);

    std::vector<int16_t> halved(speech);
    for (int16_t& s : halved)
        s = static_cast<int16_t>(s / 2);
    g722_encode_state_t* e = g722_encode_init(nullptr, 64000, 0);
    std::vector<uint8_t> theirs(halved.size() / 2);
    g722_encode(e, theirs.data(), halved.data(), int(halved.size()));
    g722_encode_free(e);
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < ours.size(); ++i)
        ASSERT_EQ(((ours[i] & 3) << 6) | (ours[i] >> 2), theirs[i]) << "codeword " << i;
}

}  // namespace
}  // namespace qentool
