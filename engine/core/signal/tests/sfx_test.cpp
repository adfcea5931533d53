#include "platform/log.h"
#include "settings-store/files.h"
#include "signal/sfx.h"
#include "signal/wav.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace qen {
namespace {

void put16(std::vector<uint8_t>& b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& b, uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

void putTag(std::vector<uint8_t>& b, const char* tag)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(tag[i]));
}

// A WAV file written field by field, with every field open to a fault.
struct WavSpec {
    uint16_t format = 1;
    uint16_t channels = 1;
    uint32_t rate = 11025;
    uint16_t bits = 16;
    std::vector<int16_t> samples = {100, -200, 300};
    std::string before;     // an odd-sized "LIST" chunk of this body before "data"
    int64_t dataSize = -1;  // the data chunk's size field, when not the true size
    int64_t riffSize = -1;  // the RIFF size field, when not the true size
    size_t truncateTo = SIZE_MAX;

    std::vector<uint8_t> bytes() const
    {
        std::vector<uint8_t> b;
        putTag(b, "RIFF");
        put32(b, 0);
        putTag(b, "WAVE");
        putTag(b, "fmt ");
        put32(b, 16);
        put16(b, format);
        put16(b, channels);
        put32(b, rate);
        put32(b, rate * channels * bits / 8);
        put16(b, static_cast<uint16_t>(channels * bits / 8));
        put16(b, bits);
        if (!before.empty()) {
            putTag(b, "LIST");
            put32(b, static_cast<uint32_t>(before.size()));
            for (char c : before)
                b.push_back(static_cast<uint8_t>(c));
            if (before.size() % 2)
                b.push_back(0);  // the pad byte
        }
        putTag(b, "data");
        put32(b, dataSize >= 0 ? static_cast<uint32_t>(dataSize)
                               : static_cast<uint32_t>(samples.size() * 2));
        for (int16_t s : samples)
            put16(b, static_cast<uint16_t>(s));
        const uint32_t riff =
            riffSize >= 0 ? static_cast<uint32_t>(riffSize) : static_cast<uint32_t>(b.size() - 8);
        for (int i = 0; i < 4; ++i)
            b[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(riff >> (8 * i));
        if (truncateTo < b.size())
            b.resize(truncateTo);
        return b;
    }
};

class SoundEffects : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = std::filesystem::temp_directory_path() / (std::string("qen-sfx-") + info->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        platform::setLogSink([this](const std::string& line) { log.push_back(line); });
    }
    void TearDown() override
    {
        platform::setLogSink(nullptr);
        bank.CloseClips();
        std::filesystem::remove_all(dir);
    }

    void write(const char* name, const WavSpec& spec)
    {
        const std::vector<uint8_t> b = spec.bytes();
        const std::u16string path =
            dir.u16string() + u"\\" + std::filesystem::path(name).u16string();
        ASSERT_TRUE(platform::writeWholeFile(path.c_str(), b.data(), b.size()));
    }

    int32_t load() { return bank.LoadSoundEffects(dir.u16string().c_str()); }

    std::vector<int16_t> clip(int32_t i) const
    {
        const int16_t* s = bank.samplesOf(i);
        return std::vector<int16_t>(s, s + bank.lengthOf(i));
    }

    std::filesystem::path dir;
    std::vector<std::string> log;
    SoundEffectsBank bank;
};

TEST_F(SoundEffects, GeneratedClips)
{
    ASSERT_EQ(load(), 2);  // an empty folder: the silence and the tone
    EXPECT_EQ(clip(0), std::vector<int16_t>(110, 0));
    const std::vector<int16_t> tone = clip(1);
    ASSERT_EQ(tone.size(), 2205u);
    EXPECT_NEAR(*std::max_element(tone.begin(), tone.end()), 22900, 300);
    EXPECT_NEAR(*std::min_element(tone.begin(), tone.end()), -20850, 300);
    EXPECT_TRUE(log.empty());

    SoundEffectsBank none;
    EXPECT_EQ(none.LoadSoundEffects((dir.u16string() + u"\\missing").c_str()), 2);
}

TEST_F(SoundEffects, NumberedFilesWithoutGaps)
{
    write("beep01.wav", WavSpec{});
    WavSpec third;
    third.samples = {7, 8};
    write("beep03.wav", third);
    ASSERT_EQ(load(), 3);  // beep03 is not reached: beep02 is missing
    EXPECT_EQ(clip(2), (std::vector<int16_t>{100, -200, 300}));

    // Names match in either case, as Windows file search does; a folder holding a number
    // keeps the scan going.
    bank.CloseClips();
    std::filesystem::remove(dir / "beep01.wav");
    std::filesystem::create_directory(dir / "beep01.wav");
    write("BEEP02.WAV", WavSpec{});
    ASSERT_EQ(load(), 4);
    EXPECT_EQ(clip(2), (std::vector<int16_t>{100, -200, 300}));
    EXPECT_EQ(clip(3), (std::vector<int16_t>{7, 8}));
}

TEST_F(SoundEffects, UnusableFilesAreSkippedWithALogLine)
{
    WavSpec wrongRate, stereo, compressed, eightBit, good;
    wrongRate.rate = 22050;
    stereo.channels = 2;
    compressed.format = 2;
    eightBit.bits = 8;
    WavSpec noData;
    noData.riffSize = 30;  // the RIFF ends before the data chunk
    good.samples = {42};
    write("beep01.wav", wrongRate);
    write("beep02.wav", stereo);
    write("beep03.wav", compressed);
    write("beep04.wav", eightBit);
    write("beep05.wav", noData);
    write("beep06.wav", good);
    const std::vector<uint8_t> junk = {'R', 'I', 'F', 'F', 1, 2};
    ASSERT_TRUE(platform::writeWholeFile((dir.u16string() + u"\\beep07.wav").c_str(), junk.data(),
                                         junk.size()));
    ASSERT_EQ(load(), 3);
    EXPECT_EQ(clip(2), std::vector<int16_t>{42});
    ASSERT_EQ(log.size(), 6u);
    const char* reasons[] = {"wrong sample rate", "not mono",      "not PCM",
                             "not 16-bit",        "no data chunk", "not a RIFF/WAVE file"};
    const char* files[] = {"beep01.wav", "beep02.wav", "beep03.wav",
                           "beep04.wav", "beep05.wav", "beep07.wav"};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_NE(log[i].find(files[i]), std::string::npos) << log[i];
        EXPECT_NE(log[i].find(reasons[i]), std::string::npos) << log[i];
    }
}

TEST_F(SoundEffects, ChunksAreWalkedWithPadBytesAndClampedToTheFile)
{
    WavSpec listFirst;
    listFirst.before = "odd";  // 3 bytes and a pad byte
    write("beep01.wav", listFirst);
    WavSpec overstated;
    overstated.dataSize = 1000000;  // more than the file holds
    overstated.riffSize = 0x7FFFFFFF;
    write("beep02.wav", overstated);
    WavSpec truncated;
    truncated.samples = {1, 2, 3, 4};
    truncated.truncateTo = 44 + 5;  // two whole samples and half a third
    write("beep03.wav", truncated);
    ASSERT_EQ(load(), 5);
    EXPECT_EQ(clip(2), (std::vector<int16_t>{100, -200, 300}));
    EXPECT_EQ(clip(3), (std::vector<int16_t>{100, -200, 300}));
    EXPECT_EQ(clip(4), (std::vector<int16_t>{1, 2}));
    EXPECT_TRUE(log.empty());

    // Without the pad byte the walk lands inside the chunk and finds no data.
    std::vector<uint8_t> b = listFirst.bytes();
    b.erase(b.begin() + 12 + 24 + 8 + 3);
    b[4] = static_cast<uint8_t>(b.size() - 8);
    EXPECT_FALSE(parseWav16Mono(b.data(), b.size(), 11025).ok);
}

TEST_F(SoundEffects, QueueDeliversClipsInChunks)
{
    ASSERT_EQ(load(), 2);
    EXPECT_FALSE(bank.Push(-1));
    EXPECT_FALSE(bank.Push(2));
    int32_t n = -1;
    EXPECT_EQ(bank.NextChunk(1000, n), nullptr);
    EXPECT_EQ(n, 0);

    ASSERT_TRUE(bank.Push(1));
    ASSERT_TRUE(bank.Push(0));
    const int16_t* tone = bank.samplesOf(1);
    EXPECT_EQ(bank.NextChunk(1000, n), tone);
    EXPECT_EQ(n, 1000);
    EXPECT_EQ(bank.NextChunk(1000, n), tone + 1000);
    EXPECT_EQ(n, 1000);
    EXPECT_EQ(bank.NextChunk(1000, n), tone + 2000);
    EXPECT_EQ(n, 205);
    EXPECT_EQ(bank.queueLength, 1);  // the tone is done; the silence is next
    EXPECT_EQ(bank.NextChunk(1000, n), bank.samplesOf(0));
    EXPECT_EQ(n, 110);
    EXPECT_EQ(bank.queueLength, 0);

    ASSERT_TRUE(bank.Push(1));
    bank.NextChunk(10, n);
    bank.Reset();
    EXPECT_EQ(bank.queueLength, 0);
    EXPECT_EQ(bank.playPosition, 0u);

    bank.CloseClips();
    EXPECT_EQ(bank.clipCount, 0);
    EXPECT_FALSE(bank.Push(0));
}

// The queue empties after every phrase and fills again with the next: once it has grown
// it keeps its block, so phrase after phrase allocates nothing (it gave the room back and
// reallocated at nearly every push, which crept through the worker's heap).
TEST_F(SoundEffects, QueueKeepsItsRoomFromPhraseToPhrase)
{
    ASSERT_EQ(load(), 2);
    for (int i = 0; i < 25; ++i)
        ASSERT_TRUE(bank.Push(static_cast<int16_t>(i % 2)));
    const void* block = bank.queue.data;
    const uint32_t room = bank.queue.capacity;
    for (int phrase = 0; phrase < 20; ++phrase) {
        bank.Reset();
        for (int i = 0; i <= phrase; ++i)
            ASSERT_TRUE(bank.Push(1));
        EXPECT_EQ(bank.queue.data, block);
        EXPECT_EQ(bank.queue.capacity, room);
        int32_t n = 0;
        EXPECT_EQ(bank.NextChunk(100, n), bank.samplesOf(1));  // the first queued clip
    }
}

TEST(Wav, EncodedFilesParseBack)
{
    const int16_t samples[] = {0, 32767, -32768, 5};
    const std::vector<uint8_t> b = encodeWav16Mono(samples, 4, 22050);
    ASSERT_EQ(b.size(), 44u + 8);
    const WavSamples w = parseWav16Mono(b.data(), b.size(), 22050);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.offset, 44u);
    EXPECT_EQ(w.count, 4u);
    EXPECT_FALSE(parseWav16Mono(b.data(), b.size(), 11025).ok);
    EXPECT_FALSE(parseWav16Mono(b.data(), 20, 22050).ok);
}

TEST(Wav, DamagedFilesNeverReachPastTheirBytes)
{
    // Every truncation and many single-byte corruptions of a file with a LIST chunk: the
    // parser either refuses or hands out samples that lie inside the bytes it was given
    // (run under AddressSanitizer, each case gets a buffer of exactly its size).
    WavSpec spec;
    spec.before = "odd";
    spec.samples = {1, 2, 3, 4, 5};
    const std::vector<uint8_t> good = spec.bytes();
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    for (size_t n = 0; n <= good.size() + 3000; ++n) {
        std::vector<uint8_t> b(good.begin(), good.begin() + std::min(n, good.size()));
        if (n > good.size()) {  // the same length with bytes changed
            b = good;
            for (int k = 0; k < 3; ++k)
                b[next() % b.size()] = static_cast<uint8_t>(next() >> 24);
        }
        auto owned = std::make_unique<uint8_t[]>(b.size());
        std::copy(b.begin(), b.end(), owned.get());
        const WavSamples w = parseWav16Mono(owned.get(), b.size(), 11025);
        if (w.ok) {
            ASSERT_LE(w.offset + size_t{w.count} * 2, b.size()) << n;
            int64_t sum = 0;
            for (uint32_t i = 0; i < w.count; ++i)
                sum += owned[w.offset + 2 * i] + owned[w.offset + 2 * i + 1];
            EXPECT_GE(sum, 0);
        }
    }
}

}  // namespace
}  // namespace qen
