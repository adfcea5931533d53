// KesABF.dll under Wine: the ramp through the wave-out device into ALSA's file plugin, and
// the device hand-over procedure called directly.
#include "library.h"
#include "ramp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace audioout {
namespace {

using namespace audioout::testing;

constexpr int32_t kOwner = 0x400000;

bool playing(AudioLibrary& lib)
{
    AudioStatus st{};
    lib.query(&st);
    return st.word[0] & kStatusPlaying;
}

std::vector<int16_t> readCapture(const char* path)
{
    std::vector<int16_t> samples;
    std::FILE* f = std::fopen(path, "rb");
    if (!f)
        return samples;
    int16_t chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 2, 4096, f)) > 0)
        samples.insert(samples.end(), chunk, chunk + n);
    std::fclose(f);
    return samples;
}

TEST(KesABF, RampWithGainsIsCapturedSampleForSample)
{
    std::remove(AUDIO_CAPTURE);
    {
        AudioLibrary lib;
        ASSERT_TRUE(lib.load("KesABF.dll"));
        ASSERT_EQ(lib.open(kOwner, 22050), kAudioOk);
        std::vector<int16_t> samples(kRampCallSamples);
        for (int call = 0; call < kRampCalls; ++call) {
            for (int i = 0; i < kRampCallSamples; ++i)
                samples[i] = rampSample(call * kRampCallSamples + i);
            std::vector<AudioMarker> markers = {{kMarkerIndex, call + 1, 3999, 0}};
            if (call == 0)
                markers.push_back({kMarkerGains, 50 << 16 | 100, kGainsAt, 0});
            ASSERT_EQ(lib.out(kOwner, samples.data(), kRampCallSamples, markers.data(),
                              static_cast<int32_t>(markers.size())),
                      kAudioOk);
        }
        for (int i = 0; i < 20000 && playing(lib); ++i)
            Sleep(1);
        AudioStatus st{};
        lib.query(&st);
        EXPECT_FALSE(st.word[0] & kStatusPlaying);
        EXPECT_EQ(st.word[2], 3u);
        EXPECT_EQ(lib.close(kOwner), kAudioOk);
    }
    std::vector<int16_t> expected = expectedRampFrames();
    std::vector<int16_t> got = findRamp(readCapture(AUDIO_CAPTURE), expected.size() / 2);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(got[i], expected[i]) << "frame " << i / 2 << (i % 2 ? " right" : " left");
}

TEST(KesABF, HandOverProcedureLendsAndTakesBackTheDevice)
{
    AudioLibrary lib;
    ASSERT_TRUE(lib.load("KesABF.dll"));
    auto proc =
        reinterpret_cast<LRESULT(CALLBACK*)(HWND, UINT, WPARAM, LPARAM)>(reinterpret_cast<void*>(
            GetProcAddress(static_cast<HMODULE>(lib.handle), MAKEINTRESOURCEA(1))));
    ASSERT_NE(proc, nullptr);
    ASSERT_EQ(lib.open(kOwner, 22050), kAudioOk);
    std::vector<int16_t> samples(2000, 100);
    ASSERT_EQ(lib.out(kOwner, samples.data(), 2000, nullptr, 0), kAudioOk);

    EXPECT_EQ(proc(nullptr, 0x480, 0, 0), 0);
    AudioStatus st{};
    lib.query(&st);
    EXPECT_EQ(st.word[0] & (kStatusUsable | kStatusDeviceOpen | kStatusPlaying), 0u);
    EXPECT_EQ(lib.out(kOwner, samples.data(), 2000, nullptr, 0), kAudioNotOpen);

    EXPECT_EQ(proc(nullptr, 0x481, 0, 0), 0);
    lib.query(&st);
    EXPECT_TRUE(st.word[0] & kStatusUsable);
    EXPECT_EQ(lib.out(kOwner, samples.data(), 2000, nullptr, 0), kAudioOk);
    EXPECT_EQ(lib.close(kOwner), kAudioOk);
}

TEST(KesABF, EnumerateListsTheMapperThenTheDevices)
{
    AudioLibrary lib;
    ASSERT_TRUE(lib.load("KesABF.dll"));
    AudioDeviceList list{};
    lib.enumerate(&list);
    EXPECT_EQ(list.count, static_cast<int32_t>(waveOutGetNumDevs()) + 1);
    EXPECT_STRNE(list.names[0], "");
    EXPECT_EQ(list.flags[0], kDevice8000 | kDevice16000);
}

}  // namespace
}  // namespace audioout
