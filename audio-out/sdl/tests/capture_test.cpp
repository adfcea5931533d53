// The native library through SDL's disk driver: what it plays is written to a file, which
// must hold the samples given, with their gains, frame for frame.
#include "library.h"
#include "ramp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

namespace audioout {
namespace {

using namespace audioout::testing;

constexpr int32_t kOwner = 7;

std::vector<int16_t> readCapture(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                          static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
    return samples;
}

TEST(SdlCapture, RampWithGainsComesBackSampleExactAndIndexMarksRetireInOrder)
{
    std::string capture = std::string(CAPTURE_FOLDER) + "/ramp-capture.raw";
    std::remove(capture.c_str());
    setEnvironment("SDL_AUDIODRIVER", "disk");
    setEnvironment("SDL_DISKAUDIOFILE", capture.c_str());
    AudioLibrary lib;
    ASSERT_TRUE(lib.load(AUDIO_LIBRARY));
    ASSERT_EQ(lib.open(kOwner, 22050), kAudioOk);

    std::vector<int16_t> samples(kRampCallSamples);
    std::vector<uint32_t> seen;
    for (int call = 0; call < kRampCalls; ++call) {
        for (int i = 0; i < kRampCallSamples; ++i)
            samples[i] = rampSample(call * kRampCallSamples + i);
        std::vector<AudioMarker> markers = {{kMarkerIndex, 10 * call + 1, 0, 0},
                                            {kMarkerIndex, 10 * call + 2, 3999, 0}};
        if (call == 0)
            markers.push_back({kMarkerGains, 50 << 16 | 100, kGainsAt, 0});
        ASSERT_EQ(lib.out(kOwner, samples.data(), kRampCallSamples, markers.data(),
                          static_cast<int32_t>(markers.size())),
                  kAudioOk);
    }
    // Playback runs in real time; poll until it has ended, noting every index reported.
    AudioStatus st{};
    for (int i = 0; i < 20000; ++i) {
        ASSERT_EQ(lib.query(&st), 1);
        if (seen.empty() || seen.back() != st.word[2])
            seen.push_back(st.word[2]);
        if (!(st.word[0] & kStatusPlaying))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(st.word[0] & kStatusPlaying);
    EXPECT_EQ(st.word[2], 22u);
    std::vector<uint32_t> order = {0, 1, 2, 11, 12, 21, 22};
    size_t k = 0;
    for (uint32_t v : seen) {  // in order, none repeated or out of turn
        while (k < order.size() && order[k] != v)
            ++k;
        ASSERT_LT(k, order.size()) << "index " << v << " out of order";
    }
    // That idle query released the device, which closed the capture file.
    ASSERT_EQ(lib.query(&st), 1);
    EXPECT_FALSE(st.word[0] & kStatusDeviceOpen);
    EXPECT_EQ(lib.close(kOwner), kAudioOk);

    std::vector<int16_t> expected = expectedRampFrames();
    std::vector<int16_t> got = findRamp(readCapture(capture), expected.size() / 2);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(got[i], expected[i]) << "frame " << i / 2 << (i % 2 ? " right" : " left");
}

}  // namespace
}  // namespace audioout
