// The audio output interface as every library must keep it, run against the library named
// by AUDIO_LIBRARY (built once for each library).
#include "library.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace audioout {
namespace {

constexpr int32_t kOwner = 0x10000;
constexpr int32_t kOther = 0x20000;

// Polls until pred holds, giving the library's playback thread time; false after a
// generous bound (playback runs in real time on every driver these tests use).
template <typename Pred> bool eventually(Pred pred)
{
    for (int i = 0; i < 20000; ++i) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

struct Contract : ::testing::Test {
    testing::AudioLibrary lib;
    std::vector<int16_t> chunk = std::vector<int16_t>(5120, 1000);

    void SetUp() override
    {
        testing::setEnvironment("SDL_AUDIODRIVER", "dummy");
        ASSERT_TRUE(lib.load(AUDIO_LIBRARY));
    }
    AudioStatus query()
    {
        AudioStatus s{};
        EXPECT_EQ(lib.query(&s), 1);
        return s;
    }
    int32_t markers(std::vector<AudioMarker> m)
    {
        return lib.out(kOwner, nullptr, 0, m.data(), static_cast<int32_t>(m.size()));
    }
};

TEST_F(Contract, VersionBeforeOpen)
{
    EXPECT_EQ(lib.version(), kAudioVersion);
}

TEST_F(Contract, ClosedOpenAndOwnerStates)
{
    EXPECT_EQ(lib.out(kOwner, chunk.data(), 10, nullptr, 0), kAudioNotOpen);
    EXPECT_EQ(lib.close(kOwner), kAudioNotOpen);
    query();

    ASSERT_EQ(lib.open(kOwner, 22050), kAudioOk);
    EXPECT_EQ(lib.open(kOwner, 22050), kAudioAlreadyOpen);
    EXPECT_EQ(lib.open(kOther, 22050), kAudioAlreadyOpen);
    EXPECT_EQ(lib.out(kOther, chunk.data(), 10, nullptr, 0), kAudioWrongOwner);
    EXPECT_EQ(lib.close(kOther), kAudioWrongOwner);

    EXPECT_EQ(lib.close(kOwner), kAudioOk);
    EXPECT_EQ(lib.out(kOwner, chunk.data(), 10, nullptr, 0), kAudioNotOpen);
    EXPECT_EQ(lib.close(kOwner), kAudioNotOpen);
    ASSERT_EQ(lib.open(kOther, 16000), kAudioOk);  // open again, by anyone
    EXPECT_EQ(lib.close(kOther), kAudioOk);
}

TEST_F(Contract, MarkersWithoutSamplesActAtOnceUpToAnUnknownType)
{
    ASSERT_EQ(lib.open(kOwner, 22050), kAudioOk);
    EXPECT_EQ(markers({{kMarkerIndex, 41, 0, 0}, {kMarkerGains, 100 << 16 | 100, 0, 0}}), kAudioOk);
    EXPECT_EQ(query().word[2], 41u);
    EXPECT_EQ(markers({{kMarkerIndex, 42, 0, 0}, {3, 0, 0, 0}, {kMarkerIndex, 43, 0, 0}}),
              kAudioUnknownMarker);
    EXPECT_EQ(query().word[2], 42u);
    // With samples an unknown type is dropped when its sample comes.
    AudioMarker unknown{3, 0, 2, 0};
    EXPECT_EQ(lib.out(kOwner, chunk.data(), 100, &unknown, 1), kAudioOk);
    EXPECT_EQ(lib.close(kOwner), kAudioOk);
}

TEST_F(Contract, FullThenAcceptedOnceRoomComesThenStopped)
{
    ASSERT_EQ(lib.open(kOwner, 22050), kAudioOk);
    int accepted = 0;
    int32_t r = kAudioOk;
    AudioMarker index{kMarkerIndex, 0, 5119, 0};
    while (accepted < 400 && (r = lib.out(kOwner, chunk.data(), 5120, &index, 1)) == kAudioOk)
        index.value = ++accepted;
    ASSERT_EQ(r, kAudioNoRoom);
    EXPECT_GT(accepted, 0);
    EXPECT_TRUE(query().word[0] & kStatusPlaying);
    // The refused chunk is offered again until playback has made room for it.
    ASSERT_TRUE(eventually([&] {
        query();
        return lib.out(kOwner, chunk.data(), 5120, &index, 1) == kAudioOk;
    }));
    uint32_t last = static_cast<uint32_t>(accepted);
    ASSERT_TRUE(eventually([&] { return query().word[2] == last; }));
    // A stop alone, as the engine sends it, ends playback at once.
    ASSERT_EQ(lib.out(kOwner, chunk.data(), 5120, nullptr, 0), kAudioOk);
    EXPECT_EQ(markers({{kMarkerStop, 1, 0, 0}}), kAudioOk);
    EXPECT_FALSE(query().word[0] & kStatusPlaying);
    // Stopped: the next samples start playback again.
    EXPECT_EQ(lib.out(kOwner, chunk.data(), 100, nullptr, 0), kAudioOk);
    EXPECT_TRUE(eventually([&] { return !(query().word[0] & kStatusPlaying); }));
    EXPECT_EQ(lib.close(kOwner), kAudioOk);
}

TEST_F(Contract, EnumerateListsUsableDevicesOpenOrNot)
{
    AudioDeviceList list{};
    lib.enumerate(&list);
    int n = usableDeviceCount(list);
    ASSERT_GE(n, 1);
    for (int i = 0; i < n; ++i)
        EXPECT_NE(list.names[i][0], 0) << i;
    ASSERT_EQ(lib.open(kOwner, 22050), kAudioOk);
    AudioDeviceList again{};
    lib.enumerate(&again);
    EXPECT_EQ(again.count, list.count);
    EXPECT_EQ(lib.out(kOwner, chunk.data(), 100, nullptr, 0), kAudioOk);
    EXPECT_EQ(lib.close(kOwner), kAudioOk);
}

}  // namespace
}  // namespace audioout
