// /dev/sequencer: raw-byte events put back together into whole MIDI messages, as a
// recording host output receives them; and the requests, with Linux's soundcard.h encoding.
#include "base/kerrno.h"
#include "base/kopenflags.h"
#include "devices/devsequencer.h"
#include "devices/tests/devicetest.h"
#include "native/kdspaudiosdl.h"

#include <linux/soundcard.h>

#include <cstring>
#include <ostream>

namespace {

// One message as the host output got it: 'S' for a short one, 'L' for system-exclusive.
struct Message {
    char kind;
    U32 device;
    std::vector<U8> bytes;
    bool operator==(const Message&) const = default;
};

void PrintTo(const Message& m, std::ostream* out)
{
    *out << m.kind << " dev " << m.device << ":" << std::hex;
    for (U8 b : m.bytes)
        *out << " " << int(b);
    *out << std::dec;
}

// The host's MIDI output, recording what reaches it; device 1 starts closed.
class RecordingMidi : public KNativeAudioSDL {
public:
    U32 midiOutOpen(U32 device) override
    {
        opened.push_back(device);
        return 0;
    }
    bool midiOutIsOpen(U32 device) override { return device != 1 || !opened.empty(); }
    U32 midiOutData(U32 device, const U8* bytes, U32 length) override
    {
        messages.push_back({'S', device, std::vector<U8>(bytes, bytes + length)});
        return 0;
    }
    U32 midiOutLongData(U32 device, const U8* bytes, U32 length) override
    {
        messages.push_back({'L', device, std::vector<U8>(bytes, bytes + length)});
        return 0;
    }
    std::vector<Message> messages;
    std::vector<U32> opened;
};

class SequencerTest : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        KSystem::soundEnabled = true;
        KNativeAudio::availableAudio.push_back(midi);
        addDevice("/dev/sequencer", openDevSequencer, 020600, 0xE01);
        fd = open("/dev/sequencer", K_O_WRONLY);
        ASSERT_GE(fd, 0);
        // The parser is shared by every open and outlives them: a closing status byte
        // ends whatever an earlier test left open.
        send({0xF7});
        midi->messages.clear();
    }
    void TearDown() override
    {
        KNativeAudio::shutdown();
        KSystem::soundEnabled = true;
        DeviceTest::TearDown();
    }

    // The bytes as SEQ_MIDIPUTC events for the device, in writes of up to a page; the
    // count taken.
    S32 send(const std::vector<U8>& bytes, U8 device = 0)
    {
        S32 taken = 0;
        for (size_t start = 0; start < bytes.size(); start += 1024) {
            std::string events;
            for (size_t i = start; i < std::min(bytes.size(), start + 1024); ++i)
                events += std::string{char(SEQ_MIDIPUTC), char(bytes[i]), char(device), 0};
            taken += write(fd, events);
        }
        return taken;
    }

    std::shared_ptr<RecordingMidi> midi = std::make_shared<RecordingMidi>();
    S32 fd = -1;
};

std::vector<U8> sysex(U32 dataBytes)
{
    std::vector<U8> bytes{0xF0};
    for (U32 i = 0; i < dataBytes; ++i)
        bytes.push_back(U8(i & 0x7F));
    return bytes;
}

TEST_F(SequencerTest, BytesBecomeMessages)
{
    std::vector<U8> longSysex = sysex(1100);
    longSysex.push_back(0xF7);
    std::vector<U8> cutSysex = sysex(1022);  // 1023 bytes kept
    cutSysex.push_back(0xF7);

    const struct {
        const char* name;
        std::vector<U8> bytes;
        std::vector<Message> messages;
    } cases[] = {
        {"note, then running status",
         {0x90, 0x3C, 0x7F, 0x40, 0x00},
         {{'S', 0, {0x90, 0x3C, 0x7F}}, {'S', 0, {0x90, 0x40, 0x00}}}},
        {"program change, two bytes",
         {0xC3, 0x05, 0x06},
         {{'S', 0, {0xC3, 0x05}}, {'S', 0, {0xC3, 0x06}}}},
        {"real-time byte inside a note goes alone, the note goes on",
         {0x80, 0x3C, 0xF8, 0x10},
         {{'S', 0, {0xF8}}, {'S', 0, {0x80, 0x3C, 0x10}}}},
        {"system exclusive",
         {0xF0, 0x41, 0x10, 0x42, 0xF7},
         {{'L', 0, {0xF0, 0x41, 0x10, 0x42, 0xF7}}}},
        {"system exclusive closed by a status byte",
         {0xF0, 0x7E, 0x7F, 0xB0, 0x07, 0x64},
         {{'L', 0, {0xF0, 0x7E, 0x7F, 0xF7}}, {'S', 0, {0xB0, 0x07, 0x64}}}},
        {"real-time byte inside system exclusive",
         {0xF0, 0x01, 0xFE, 0x02, 0xF7},
         {{'S', 0, {0xFE}}, {'L', 0, {0xF0, 0x01, 0x02, 0xF7}}}},
        {"long system exclusive cut to 1023 bytes and the end",
         longSysex,
         {{'L', 0, cutSysex}}},
        {"data after a status without a length is dropped",
         {0xF7, 0x12, 0x13, 0xF6},
         {{'S', 0, {0xF6}}}},
        {"song position, three bytes", {0xF2, 0x01, 0x02}, {{'S', 0, {0xF2, 0x01, 0x02}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        midi->messages.clear();
        const S32 count = S32(c.bytes.size() * 4);
        EXPECT_EQ(send(c.bytes), count);
        EXPECT_EQ(midi->messages, c.messages);
        send({0xF7});
    }
}

TEST_F(SequencerTest, ParserStateIsSharedByEveryOpen)
{
    ASSERT_EQ(send({0x90, 0x3C}), 8);
    const S32 other = open("/dev/sequencer", K_O_WRONLY);
    EXPECT_EQ(process->close(fd), 0);
    fd = other;
    EXPECT_EQ(send({0x7F}), 4);
    EXPECT_EQ(midi->messages, (std::vector<Message>{{'S', 0, {0x90, 0x3C, 0x7F}}}));
}

TEST_F(SequencerTest, EventsOtherThanRawBytesAndSoundOff)
{
    // A closed device is opened before its first byte.
    EXPECT_EQ(send({0xF8}, 1), 4);
    EXPECT_EQ(midi->opened, std::vector<U32>{1});
    EXPECT_EQ(midi->messages, (std::vector<Message>{{'S', 1, {0xF8}}}));
    midi->messages.clear();
    // Another event is logged and passed over; a piece of an event is not read; the whole
    // count is taken either way.
    EXPECT_EQ(write(fd, std::string{6, char(0x90), 0, 0, 5, char(0xFA), 0, 0, 5, char(0xFC)}),
              10);
    EXPECT_EQ(midi->messages, (std::vector<Message>{{'S', 0, {0xFA}}}));
    midi->messages.clear();
    KSystem::soundEnabled = false;
    EXPECT_EQ(send({0x90, 0x3C, 0x7F}), 12);
    EXPECT_TRUE(midi->messages.empty());
}

TEST_F(SequencerTest, Requests)
{
    midi_info info{};
    info.device = 3;
    std::memset(info.name, 'x', sizeof info.name);
    process->memory->memcpy(page, &info, sizeof info);
    EXPECT_EQ(ioctl(fd, SNDCTL_MIDI_INFO, page), 0);
    process->memory->memcpy(&info, page, sizeof info);
    EXPECT_STREQ(info.name, "Fake Midi");
    EXPECT_EQ(info.device, 3);
    EXPECT_EQ(info.capabilities, 0u);
    EXPECT_EQ(info.dev_type, 0);

    process->memory->writed(page, 77);
    EXPECT_EQ(ioctl(fd, SNDCTL_SEQ_NRMIDIS, page), 0);
    EXPECT_EQ(process->memory->readd(page), 1u);
    EXPECT_EQ(ioctl(fd, SNDCTL_SEQ_NRSYNTHS, page), 0);
    EXPECT_EQ(process->memory->readd(page), 0u);
    EXPECT_EQ(ioctl(fd, SNDCTL_SEQ_RESET, 0), 0);
    EXPECT_EQ(ioctl(fd, SNDCTL_SYNTH_INFO, page), 0);
    EXPECT_EQ(ioctl(fd, SNDCTL_SEQ_SYNC, page), -K_ENODEV);
    EXPECT_EQ(ioctl(fd, SNDCTL_MIDI_INFO, 0), -K_EFAULT);
}

TEST_F(SequencerTest, NoHostOutputNoDevice)
{
    KNativeAudio::shutdown();
    EXPECT_LT(open("/dev/sequencer", K_O_WRONLY), 0);
    // The host layer's own backend, registered at start-up.
    KNativeAudio::init();
    ASSERT_EQ(KNativeAudio::availableAudio.size(), 1u);
    EXPECT_EQ(KNativeAudio::createNativeAudio()->midiOutGetName(0), BString("Fake Midi", true));
    EXPECT_GE(open("/dev/sequencer", K_O_WRONLY), 0);
}

}  // namespace
