// The probe's WAV writer: the header sox and every reader expect, and the files it leaves
// behind when a run fails or the speech is longer than a WAV file can hold.
#include "wavstream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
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

}  // namespace
}  // namespace qenprobe
