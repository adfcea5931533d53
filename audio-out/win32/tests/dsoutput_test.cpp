// The DirectSound output over the logging stand-in: device choice and enumeration, the
// codes of a missing library, pan, the stop's fade, refusals and the end of playback.
#include "dsoutput.h"
#include "standin_dsound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace audioout {
namespace {

using testing::StandIn;

constexpr int32_t kOwner = 0x3000;

class Setting : public DeviceSetting {
public:
    bool present = false;
    std::string value;
    bool read(const char*, char (&out)[256]) override
    {
        if (!present)
            return false;
        std::strncpy(out, value.c_str(), 255);
        return true;
    }
};

struct DsOutputTest : ::testing::Test {
    StandIn standIn;
    Setting setting;
    DsOutput output{standIn, setting, GetDesktopWindow()};

    int32_t send(const std::vector<int16_t>& samples, std::vector<AudioMarker> markers = {})
    {
        return output.out(kOwner, samples.data(), static_cast<int32_t>(samples.size()),
                          markers.data(), static_cast<int32_t>(markers.size()));
    }
    AudioStatus query()
    {
        AudioStatus st{};
        EXPECT_EQ(output.query(&st), 1);
        return st;
    }
};

TEST_F(DsOutputTest, EnumerationListsEntriesWithTheRatesTheirPrimaryBufferTakes)
{
    AudioDeviceList list{};
    output.enumerate(&list);
    ASSERT_EQ(list.count, 3);
    EXPECT_STREQ(list.names[0], "Primary Sound Driver");
    EXPECT_STREQ(list.names[1], "Speakers");
    EXPECT_STREQ(list.names[2], "Headphones");
    EXPECT_EQ(list.flags[0], kDevice8000 | kDevice16000);
    EXPECT_EQ(list.flags[1], kDevice16000);
    EXPECT_EQ(list.flags[2], kDevice8000 | kDevice16000);
    EXPECT_EQ(standIn.loads, standIn.unloads);

    standIn.entries.assign(12, {false, "Card", true});
    output.enumerate(&list);
    EXPECT_EQ(list.count, kDeviceListCapacity);
}

TEST_F(DsOutputTest, MissingLibraryOrEntriesGiveTheirCodes)
{
    AudioDeviceList list{};
    standIn.available = false;
    EXPECT_EQ(output.open(kOwner, 22050), kAudioNoDirectSound);
    output.enumerate(&list);
    EXPECT_EQ(list.count, kAudioNoDirectSound);
    EXPECT_EQ(usableDeviceCount(list), 0);

    standIn.available = true;
    standIn.withEnumerate = false;
    output.enumerate(&list);
    EXPECT_EQ(list.count, kAudioNoDirectSoundEntry);
    EXPECT_EQ(usableDeviceCount(list), 0);
    EXPECT_EQ(output.open(kOwner, 22050), kAudioOk);  // the enumerator is not needed to open
    EXPECT_EQ(output.close(kOwner), kAudioOk);

    standIn.withCreate = false;
    EXPECT_EQ(output.open(kOwner, 22050), kAudioNoDirectSoundEntry);
    EXPECT_EQ(standIn.loads, standIn.unloads);
}

TEST_F(DsOutputTest, SetUpFailuresGiveTheirCodesAndReleaseEverything)
{
    struct Case {
        const char* failing;
        int32_t code;
    } cases[] = {{"create", kAudioCreateFailed},
                 {"cooperative", kAudioCooperativeFailed},
                 {"buffer", kAudioBufferFailed},
                 {"format", kAudioTimerFailed}};
    for (const Case& c : cases) {
        standIn.failing = c.failing;
        EXPECT_EQ(output.open(kOwner, 22050), c.code) << c.failing;
        EXPECT_EQ(standIn.loads, standIn.unloads) << c.failing;
        EXPECT_EQ(output.close(kOwner), kAudioNotOpen) << c.failing;
    }
    standIn.failing.clear();
    EXPECT_EQ(output.open(kOwner, 22050), kAudioOk);
    EXPECT_EQ(output.close(kOwner), kAudioOk);
}

TEST_F(DsOutputTest, TheSettingChoosesADeviceOnlyBeforeAnyPrimaryEntry)
{
    struct Case {
        bool present;
        const char* value;
        bool primaryFirst;
        const char* created;
    } cases[] = {
        {false, "", true, "default"},
        {true, "Headphones", true, "default"},
        {true, "Headphones", false, "Headphones"},
        {true, "headphones", false, "default"},  // exact comparison
        {true, "", false, "default"},
    };
    for (const Case& c : cases) {
        StandIn s;
        if (!c.primaryFirst)
            std::rotate(s.entries.begin(), s.entries.begin() + 1, s.entries.end());
        Setting set;
        set.present = c.present;
        set.value = c.value;
        DsOutput o{s, set, GetDesktopWindow()};
        ASSERT_EQ(o.open(kOwner, 16000), kAudioOk) << c.value;
        std::vector<std::string> calls = s.calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls[0], std::string("DirectSoundCreate ") + c.created) << c.value;
        EXPECT_EQ(calls[1], "CreateSoundBuffer " + std::to_string(0x180C0) + " 128000");
        EXPECT_EQ(o.close(kOwner), kAudioOk);
    }
}

TEST_F(DsOutputTest, GainsMarkersBecomeThePan)
{
    ASSERT_EQ(output.open(kOwner, 22050), kAudioOk);
    std::vector<int16_t> samples(30, 100);
    ASSERT_EQ(send(samples, {{kMarkerGains, 100 << 16 | 0, 0, 0},
                             {kMarkerGains, 0 << 16 | 100, 10, 0},
                             {kMarkerGains, 100 << 16 | 100, 20, 0}}),
              kAudioOk);
    std::vector<std::string> pans;
    for (const std::string& c : standIn.calls())
        if (c.rfind("SetPan", 0) == 0)
            pans.push_back(c);
    EXPECT_EQ(pans, (std::vector<std::string>{"SetPan -10000", "SetPan 10000", "SetPan 0"}));
    EXPECT_EQ(output.out(kOwner + 1, samples.data(), 30, nullptr, 0), kAudioWrongOwner);
    EXPECT_EQ(output.open(kOwner, 22050), kAudioAlreadyOpen);
    EXPECT_EQ(output.close(kOwner), kAudioOk);
    EXPECT_EQ(output.out(kOwner, samples.data(), 30, nullptr, 0), kAudioNotOpen);
    EXPECT_EQ(output.close(kOwner), kAudioNotOpen);
}

TEST_F(DsOutputTest, AStopFadesOutThenSilencesAQuarterSecond)
{
    ASSERT_EQ(output.open(kOwner, 22050), kAudioOk);
    ASSERT_EQ(send(std::vector<int16_t>(2205, 100)), kAudioOk);
    AudioMarker stop{kMarkerStop, 1, 0, 0};
    ASSERT_EQ(output.out(kOwner, nullptr, 0, &stop, 1), kAudioOk);
    std::vector<std::string> calls = standIn.calls();
    auto fade = std::find(calls.begin(), calls.end(), "SetVolume -1000");
    ASSERT_NE(fade, calls.end());
    ASSERT_EQ(std::string(*(fade - 1)), "GetVolume");
    std::vector<std::string> after(fade, calls.end());
    std::vector<std::string> expected = {
        "SetVolume -1000", "SetVolume -3000", "SetVolume -7000", "SetVolume -15000", "Stop",
        "SetVolume 0", "SetCurrentPosition 0",
        // muting type 1: a quarter second of silence at the play cursor, played briefly
        "Stop", "GetCurrentPosition", "Lock 22050", "Unlock", "Play", "Stop",
        "SetCurrentPosition 0"};
    EXPECT_EQ(after, expected);
    EXPECT_FALSE(query().word[0] & kStatusPlaying);
    // Stopped: the next samples start playback again.
    EXPECT_EQ(send(std::vector<int16_t>(100, 1)), kAudioOk);
    EXPECT_TRUE(query().word[0] & kStatusPlaying);
    EXPECT_EQ(output.close(kOwner), kAudioOk);
}

TEST_F(DsOutputTest, ARefusedCallQueuesItsMarkersOnceWhenRepeated)
{
    standIn.frozen = true;  // nothing plays: blocks pile up
    ASSERT_EQ(output.open(kOwner, 22050), kAudioOk);
    std::vector<int16_t> chunk(5120, 7);
    int accepted = 0;
    int32_t r;
    while (accepted < 100 && (r = send(chunk)) == kAudioOk)
        ++accepted;
    ASSERT_EQ(r, kAudioNoRoom);
    std::vector<AudioMarker> marks = {{kMarkerGains, 0 << 16 | 100, 0, 0}};
    ASSERT_EQ(send(chunk, marks), kAudioNoRoom);
    EXPECT_EQ(standIn.count("SetPan 10000"), 0);
    // Playback moves on: a refill tick moves waiting blocks into the buffer, and the call is
    // then taken. (While frozen, only the first tick finds room, and on a loaded machine it
    // may come before the queue is full.)
    standIn.frozen = false;
    bool taken = false;
    for (int i = 0; i < 20000 && !taken; ++i) {
        taken = send(chunk, marks) == kAudioOk;
        if (!taken)
            Sleep(1);
    }
    ASSERT_TRUE(taken);
    EXPECT_EQ(standIn.count("SetPan 10000"), 1);
    EXPECT_EQ(output.close(kOwner), kAudioOk);
}

TEST_F(DsOutputTest, PlaybackEndsByItselfWithTheLastIndexReached)
{
    ASSERT_EQ(output.open(kOwner, 22050), kAudioOk);
    std::vector<int16_t> samples(2205, 100);
    ASSERT_EQ(send(samples, {{kMarkerIndex, 4, 1000, 0}}), kAudioOk);
    ASSERT_EQ(send(samples, {{kMarkerIndex, 5, 2204, 0}}), kAudioOk);
    AudioStatus st{};
    for (int i = 0; i < 20000; ++i) {
        st = query();
        if (!(st.word[0] & kStatusPlaying))
            break;
        Sleep(1);
    }
    EXPECT_FALSE(st.word[0] & kStatusPlaying);
    EXPECT_EQ(st.word[2], 5u);
    EXPECT_EQ(output.close(kOwner), kAudioOk);
}

}  // namespace
}  // namespace audioout
