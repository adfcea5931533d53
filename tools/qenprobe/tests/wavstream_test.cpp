// The probe's WAV writer: the header sox and every reader expect, and the files it leaves
// behind when a run fails or the speech is longer than a WAV file can hold.
#include "wavstream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace qenprobe {
namespace {

namespace fs = std::filesystem;

class WavStreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() /
              ("qenprobe-wav-" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    static std::vector<uint8_t> bytes(const fs::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static uint32_t u32(const std::vector<uint8_t>& b, size_t at)
    {
        return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t{b[at + 3]} << 24;
    }

    fs::path dir;
};

TEST_F(WavStreamTest, WritesA16BitMonoPcmFileInPieces)
{
    const std::string path = (dir / "a.wav").string();
    std::string error;
    WavStream wav;
    ASSERT_TRUE(wav.open(path, error)) << error;
    EXPECT_FALSE(fs::exists(path));  // only complete files take the name
    const int16_t first[] = {1, -2, 32767};
    const int16_t second[] = {-32768};
    ASSERT_TRUE(wav.write(first, 3));
    ASSERT_TRUE(wav.write(second, 1));
    ASSERT_TRUE(wav.finish(11025, error)) << error;
    const std::vector<uint8_t> b = bytes(path);
    ASSERT_EQ(b.size(), 44u + 8u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    EXPECT_EQ(u32(b, 4), 36u + 8u);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(u32(b, 16), 16u);
    EXPECT_EQ(u32(b, 20), 0x00010001u);  // PCM, one channel
    EXPECT_EQ(u32(b, 24), 11025u);
    EXPECT_EQ(u32(b, 28), 22050u);
    EXPECT_EQ(u32(b, 32), 0x00100002u);  // block 2, 16 bits
    EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
    EXPECT_EQ(u32(b, 40), 8u);
    const std::vector<uint8_t> data(b.begin() + 44, b.end());
    EXPECT_EQ(data, (std::vector<uint8_t>{1, 0, 0xFE, 0xFF, 0xFF, 0x7F, 0x00, 0x80}));
    EXPECT_FALSE(fs::exists(path + ".part"));
}

TEST_F(WavStreamTest, SpeechPastTheLimitIsRefusedAndTheOldFileKept)
{
    const fs::path path = dir / "keep.wav";
    std::ofstream(path) << "old";
    std::string error;
    WavStream wav(6);  // room for three samples
    ASSERT_TRUE(wav.open(path.string(), error));
    const int16_t s[] = {1, 2, 3, 4};
    EXPECT_TRUE(wav.write(s, 2));
    EXPECT_FALSE(wav.write(s, 2));
    EXPECT_TRUE(wav.tooLong());
    EXPECT_FALSE(wav.finish(22050, error));
    EXPECT_EQ(bytes(path), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_FALSE(fs::exists(path.string() + ".part"));
}

TEST_F(WavStreamTest, TheLimitIsWhatTheRiffSizeFieldCanCount)
{
    EXPECT_EQ(WavStream::MaxDataBytes + 36, 0xFFFFFFFFull);
}

TEST_F(WavStreamTest, AnOutputThatCannotBeWrittenFailsBeforeAnythingIsSpoken)
{
    std::string error;
    WavStream intoFolder;
    EXPECT_FALSE(intoFolder.open(dir.string(), error));
    EXPECT_NE(error.find("folder"), std::string::npos);
    WavStream missing;
    EXPECT_FALSE(missing.open((dir / "no" / "x.wav").string(), error));
    EXPECT_NE(error.find("cannot write"), std::string::npos);
}

// What stands at the output decides how it is written; nothing but a regular file the user
// may write is ever replaced.
TEST_F(WavStreamTest, TheOutputPlanFollowsWhatStandsAtThePath)
{
    struct Case {
        OutputFacts facts;
        OutputPlan plan;
        const char* reason;
    };
    const Case cases[] = {
        {{OutputKind::Missing, false, false, false}, OutputPlan::Replace, ""},
        {{OutputKind::Regular, false, false, false}, OutputPlan::Replace, ""},
        {{OutputKind::Regular, true, false, false}, OutputPlan::Replace, ""},
        {{OutputKind::Regular, false, false, true}, OutputPlan::Refuse, "write-protected"},
        {{OutputKind::Folder, false, false, false}, OutputPlan::Refuse, "folder"},
        {{OutputKind::Stream, false, false, false}, OutputPlan::Stream, ""},
        {{OutputKind::Stream, true, false, false}, OutputPlan::Stream, ""},
        {{OutputKind::Other, false, false, false}, OutputPlan::Refuse, "not a regular file"},
        {{OutputKind::Other, true, true, false}, OutputPlan::Refuse, "leads nowhere"},
    };
    for (const Case& c : cases) {
        std::string reason;
        EXPECT_EQ(planOutput("out.wav", c.facts, reason), c.plan) << c.reason;
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    }
}

TEST_F(WavStreamTest, ADeviceIsWrittenAsAStreamNeverReplaced)
{
    // Only looked at: nothing is opened.
    std::string target, reason;
    const OutputFacts facts = outputFacts("/dev/full", target);
    EXPECT_EQ(facts.kind, OutputKind::Stream);
    EXPECT_EQ(planOutput("/dev/full", facts, reason), OutputPlan::Stream);
    EXPECT_EQ(target, "/dev/full");
}

TEST_F(WavStreamTest, AFifoReceivesTheWavAsAStreamAndStaysAFifo)
{
    const std::string fifo = (dir / "pipe.wav").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<uint8_t> got;
    std::thread reader([&] { got = bytes(fifo); });
    std::string error;
    WavStream wav;
    const bool opened = wav.open(fifo, error);
    if (!opened)
        std::ofstream{fifo};  // lets the reader end
    EXPECT_TRUE(opened) << error;
    EXPECT_TRUE(wav.streaming());
    wav.setRate(16000);
    const int16_t s[] = {1, -1};
    EXPECT_TRUE(wav.write(s, 2));
    EXPECT_TRUE(wav.finish(16000, error)) << error;
    reader.join();
    ASSERT_EQ(got.size(), 44u + 4u);
    EXPECT_EQ(std::string(got.begin(), got.begin() + 4), "RIFF");
    EXPECT_EQ(u32(got, 24), 16000u);
    EXPECT_EQ(u32(got, 40), 0xFFFFFFFFu);  // a stream's length is not known ahead
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + 44, got.end()),
              (std::vector<uint8_t>{1, 0, 0xFF, 0xFF}));
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_FALSE(fs::exists(fifo + ".part"));
}

TEST_F(WavStreamTest, ALinkIsFollowedAndStaysALink)
{
    const fs::path file = dir / "real.wav", link = dir / "link.wav";
    std::ofstream(file) << "old";
    fs::create_symlink(file, link);
    std::string error;
    WavStream wav;
    ASSERT_TRUE(wav.open(link.string(), error)) << error;
    const int16_t s[] = {7};
    ASSERT_TRUE(wav.write(s, 1));
    ASSERT_TRUE(wav.finish(8000, error)) << error;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(bytes(file).size(), 46u);

    // One that leads nowhere is refused, and nothing is created for it.
    const fs::path dangling = dir / "dangling.wav";
    fs::create_symlink(dir / "nowhere" / "x.wav", dangling);
    WavStream none;
    EXPECT_FALSE(none.open(dangling.string(), error));
    EXPECT_NE(error.find("leads nowhere"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_symlink(dangling));
}

TEST_F(WavStreamTest, AWriteProtectedFileIsLeftAsItIs)
{
    const fs::path path = dir / "protected.wav";
    std::ofstream(path) << "old";
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    std::string error;
    WavStream wav;
    EXPECT_FALSE(wav.open(path.string(), error));
    EXPECT_NE(error.find("write-protected"), std::string::npos) << error;
    EXPECT_EQ(bytes(path), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_FALSE(fs::exists(path.string() + ".part"));
}

}  // namespace
}  // namespace qenprobe
