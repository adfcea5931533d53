#include "fakedevice.h"
#include "waveout.h"

#include <gtest/gtest.h>

#include <vector>

namespace audioout {
namespace {

using testing::FakeDevice;
using testing::FakeSetting;

constexpr int32_t kOwner = 0x1234;

struct WaveOutputTest : ::testing::Test {
    FakeDevice device;
    FakeSetting setting;
    std::vector<uint8_t> ring = std::vector<uint8_t>(kRingBytes);
    WaveOutput output{device, setting, ring.data(), 0, 0};

    AudioStatus query()
    {
        AudioStatus s{};
        EXPECT_EQ(output.query(&s), 1);
        return s;
    }
    int32_t send(const std::vector<int16_t>& samples, std::vector<AudioMarker> markers = {})
    {
        return output.out(kOwner, samples.data(), static_cast<int32_t>(samples.size()),
                          markers.data(), static_cast<int32_t>(markers.size()));
    }
};

std::vector<int16_t> ramp(int n, int first = 1)
{
    std::vector<int16_t> v(n);
    for (int i = 0; i < n; ++i)
        v[i] = static_cast<int16_t>(first + i);
    return v;
}

TEST_F(WaveOutputTest, OpenChoosesTheNamedDeviceOrTheMapper)
{
    struct Case {
        bool present;
        const char* value;
        std::vector<uint32_t> refusing;
        uint32_t expected;
    } cases[] = {
        {false, "", {}, kWaveMapper},
        {true, "Sound Mapper", {}, kWaveMapper},  // the mapper's own name
        {true, "Headphones", {}, 1},
        {true, "Headphones", {1}, kWaveMapper},  // named but refuses the format
        {true, "Nowhere", {}, kWaveMapper},
    };
    for (const Case& c : cases) {
        FakeDevice d;
        d.names = {"Speakers", "Headphones"};
        d.refusingIds = c.refusing;
        FakeSetting s;
        s.present = c.present;
        s.value = c.value;
        WaveOutput o{d, s, ring.data(), 0, 0};
        ASSERT_EQ(o.open(kOwner, 16000), kAudioOk) << c.value;
        EXPECT_EQ(d.openedId, c.expected) << c.value;
        EXPECT_EQ(d.openedRate, 16000u);
        EXPECT_EQ(o.open(kOwner, 16000), kAudioAlreadyOpen);
        EXPECT_EQ(o.close(kOwner), kAudioOk);
    }
}

TEST_F(WaveOutputTest, OpenReportsSetUpFailures)
{
    device.refusedRates = {11025};
    EXPECT_EQ(output.open(kOwner, 11025), kAudioFormatRefused);
    device.refusedRates.clear();
    device.openAnswer = kDeviceAllocated;
    EXPECT_EQ(output.open(kOwner, 11025), kAudioDeviceOpenFailed);
    EXPECT_EQ(device.opens, 5);
    EXPECT_EQ(device.sleeps, 4);
    EXPECT_EQ(output.out(kOwner, nullptr, 0, nullptr, 0), kAudioNotOpen);

    WaveOutput noRing{device, setting, nullptr, kAudioRingLock, 0};
    EXPECT_EQ(noRing.open(kOwner, 22050), kAudioRingLock);
    WaveOutput noPool{device, setting, ring.data(), 0, kAudioPoolAlloc};
    EXPECT_EQ(noPool.open(kOwner, 22050), kAudioPoolAlloc);
}

TEST_F(WaveOutputTest, GainsActFromTheirSampleOnTruncatingTowardZero)
{
    ASSERT_EQ(output.open(kOwner, 22050), kAudioOk);
    std::vector<int16_t> s = {-3, 5, -3, 5, 32767, -32768};
    // Left 50 %, right 100 % from sample 2; a marker at the call's end acts on the next call.
    ASSERT_EQ(send(s, {{kMarkerGains, 50 << 16 | 100, 2, 0}, {kMarkerGains, 100 << 16 | 0, 6, 0}}),
              kAudioOk);
    ASSERT_EQ(send({7}), kAudioOk);
    device.playAll();
    std::vector<int16_t> expected = {-3, -3,    5,     5,      -1,     -3, 2,
                                     5,  16383, 32767, -16384, -32768, 7,  0};
    EXPECT_EQ(device.playedAudio, expected);
    AudioStatus st = query();
    EXPECT_EQ(st.word[4], 100u << 16 | 0u);
}

TEST_F(WaveOutputTest, IndexMarkersRetireInOrderAtHalfPositions)
{
    ASSERT_EQ(output.open(kOwner, 22050), kAudioOk);
    ASSERT_EQ(send(ramp(10), {{kMarkerIndex, 11, 7, 0}}), kAudioOk);
    ASSERT_EQ(send(ramp(10), {{kMarkerIndex, 12, 0, 0}, {kMarkerIndex, 13, 9, 0}}), kAudioOk);
    device.play(5);
    EXPECT_EQ(query().word[2], 0u);
    device.play(1);  // position 6: 6 / 2 == 7 / 2
    EXPECT_EQ(query().word[2], 11u);
    device.play(4);
    EXPECT_EQ(query().word[2], 12u);
    device.play(8);
    AudioStatus st = query();
    EXPECT_EQ(st.word[2], 13u);
    EXPECT_EQ(st.word[1], 9u);
    EXPECT_TRUE(st.word[0] & kStatusPlaying);
    device.playAll();
    st = query();
    EXPECT_FALSE(st.word[0] & kStatusPlaying);
    // Idle with the last stop value 1: the query released the device.
    EXPECT_FALSE(device.isOpen());
    ASSERT_EQ(send(ramp(4)), kAudioOk);  // reopened
    EXPECT_TRUE(device.isOpen());
}

TEST_F(WaveOutputTest, RoomIsRefusedWhenTheRingOrThePoolIsFull)
{
    ASSERT_EQ(output.open(kOwner, 22050), kAudioOk);
    EXPECT_EQ(send(ramp(22051)), kAudioNoRoom);
    ASSERT_EQ(send(ramp(22050)), kAudioOk);
    ASSERT_EQ(send(ramp(22050)), kAudioOk);  // the ring is full
    EXPECT_EQ(send(ramp(100)), kAudioNoRoom);
    device.play(22050);
    EXPECT_EQ(query().word[3], 22050u);  // the first piece's space, in front of the read pointer
    EXPECT_EQ(send(ramp(22050)), kAudioOk);

    device.playAll();
    query();  // reaps and releases the device
    for (int i = 0; i < kBlockCount; ++i)
        ASSERT_EQ(send(ramp(8)), kAudioOk) << i;
    EXPECT_EQ(send(ramp(8)), kAudioNoRoom);  // no free block
    device.play(8);
    query();  // reaps the played block
    EXPECT_EQ(send(ramp(8)), kAudioOk);
}

TEST_F(WaveOutputTest, RefusedBlocksGoBackWithTheirSpaceAndMarkers)
{
    ASSERT_EQ(output.open(kOwner, 22050), kAudioOk);
    device.writeFailures = 30;  // more than the pool holds
    std::vector<AudioMarker> marks = {{kMarkerIndex, 5, 0, 0}};
    for (int i = 0; i < 30; ++i)
        ASSERT_EQ(send(ramp(1000), marks), kAudioNoRoom) << i;
    ASSERT_EQ(send(ramp(1000), marks), kAudioOk);
    EXPECT_EQ(query().word[3], 88200u / 4);
    device.playAll();
    AudioStatus st = query();
    EXPECT_EQ(st.word[2], 5u);
    EXPECT_EQ(device.playedAudio.size(), 2000u);  // the retried call played once
}

TEST_F(WaveOutputTest, MarkersWithoutSamplesActAtOnce)
{
    ASSERT_EQ(output.open(kOwner, 22050), kAudioOk);
    AudioMarker marks[] = {{kMarkerIndex, 9, 0, 0},
                           {kMarkerVolume, 0x7000FFFF, 0, 0},
                           {3, 0, 0, 0},
                           {kMarkerIndex, 10, 0, 0}};
    EXPECT_EQ(output.out(kOwner, nullptr, 0, marks, 4), kAudioUnknownMarker);
    EXPECT_EQ(device.volume, 0x7000FFFFu);
    EXPECT_EQ(query().word[2], 9u);
    EXPECT_EQ(send(ramp(4), {{3, 0, 1, 0}}), kAudioOk);  // unknown with samples: dropped
}

TEST_F(WaveOutputTest, StopDiscardsQueuedAudioAndRestartsPositions)
{
    ASSERT_EQ(output.open(kOwner, 22050), kAudioOk);
    ASSERT_EQ(send(ramp(100), {{kMarkerIndex, 1, 50, 0}}), kAudioOk);
    device.play(10);
    AudioMarker stop{kMarkerStop, 0, 0, 0};
    ASSERT_EQ(output.out(kOwner, nullptr, 0, &stop, 1), kAudioOk);
    EXPECT_FALSE(query().word[0] & kStatusPlaying);
    EXPECT_TRUE(device.isOpen());  // muting type 0 keeps the device
    ASSERT_EQ(send(ramp(20), {{kMarkerIndex, 2, 4, 0}}), kAudioOk);
    device.play(4);
    EXPECT_EQ(query().word[2], 2u);  // the stopped marker 1 never comes
    stop.value = 1;
    ASSERT_EQ(output.out(kOwner, nullptr, 0, &stop, 1), kAudioOk);
    EXPECT_FALSE(device.isOpen());
}

TEST_F(WaveOutputTest, OwnersAndClosedStates)
{
    EXPECT_EQ(output.close(kOwner), kAudioNotOpen);
    ASSERT_EQ(output.open(kOwner, 22050), kAudioOk);
    EXPECT_EQ(output.out(kOwner + 1, nullptr, 0, nullptr, 0), kAudioWrongOwner);
    EXPECT_EQ(output.close(kOwner + 1), kAudioWrongOwner);
    EXPECT_EQ(output.close(kOwner), kAudioOk);
    EXPECT_EQ(query().word[0] & 0xFFFF, 0u);
    EXPECT_EQ(query().word[0] >> 16, device.formatsOf);
}

TEST_F(WaveOutputTest, CloseGivesUpOnADeviceThatWillNotClose)
{
    ASSERT_EQ(output.open(kOwner, 22050), kAudioOk);
    ASSERT_EQ(send(ramp(100)), kAudioOk);
    device.closeFailures = 1000;
    int resetsBefore = device.resets;
    EXPECT_EQ(output.close(kOwner), WaveOutput::kAudioCloseFailed);
    EXPECT_EQ(device.closes, WaveOutput::kCloseAttempts);
    EXPECT_GE(device.resets - resetsBefore, WaveOutput::kCloseAttempts - 1);
    EXPECT_EQ(output.close(kOwner), kAudioNotOpen);

    device.closeFailures = 2;
    device.openNow = false;
    ASSERT_EQ(output.open(kOwner, 22050), kAudioOk);
    EXPECT_EQ(output.close(kOwner), kAudioOk);  // closes at the third attempt
}

TEST_F(WaveOutputTest, EnumerateListsTheMapperFirst)
{
    AudioDeviceList list;
    output.enumerate(&list);
    EXPECT_EQ(list.count, 2);
    EXPECT_STREQ(list.names[0], "Sound Mapper");
    EXPECT_STREQ(list.names[1], "Speakers");
    EXPECT_EQ(list.flags[0], kDevice8000 | kDevice16000);
    device.names.assign(12, "Card");
    device.refusedRates = {8000};
    output.enumerate(&list);
    EXPECT_EQ(list.count, kDeviceListCapacity);
    EXPECT_EQ(list.flags[9], kDevice16000);
    EXPECT_EQ(usableDeviceCount(list), kDeviceListCapacity);
}

TEST(DeviceList, ErrorCodesAndOverlongCountsAreNoCounts)
{
    AudioDeviceList list{};
    for (auto [count, usable] :
         {std::pair{3, 3}, {102, 0}, {103, 0}, {-1, 0}, {11, 10}, {10, 10}}) {
        list.count = count;
        EXPECT_EQ(usableDeviceCount(list), usable) << count;
    }
}

}  // namespace
}  // namespace audioout
