// The engine folder's sound-effect clips: qentool sfx writes clips the engine's bank
// takes, each unlike the others, and a Sound Effect Index mark in the text of qentool say
// puts its clip into the audio where the mark stands, found by correlation.
#include "core/sfx.h"
#include "core/wav.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace qentool {
namespace {

namespace fs = std::filesystem;

std::vector<int16_t> readWav(const fs::path& path, uint32_t rate)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    const qen::WavSamples wav = qen::parseWav16Mono(bytes.data(), bytes.size(), rate);
    if (!wav.ok)
        return {};
    std::vector<int16_t> out(wav.count);
    for (uint32_t i = 0; i < wav.count; ++i)
        out[i] =
            static_cast<int16_t>(bytes[wav.offset + 2 * i] | (bytes[wav.offset + 2 * i + 1] << 8));
    return out;
}

struct Peak {
    double correlation = 0;  // normalised: 1 for a scaled copy
    size_t at = 0;
};

// The best normalised cross-correlation of the clip over the signal.
Peak findClip(const std::vector<int16_t>& signal, const std::vector<int16_t>& clip)
{
    Peak best;
    double clipEnergy = 0;
    for (int16_t v : clip)
        clipEnergy += double(v) * v;
    for (size_t at = 0; at + clip.size() <= signal.size(); ++at) {
        double dot = 0, energy = 0;
        for (size_t i = 0; i < clip.size(); ++i) {
            dot += double(signal[at + i]) * clip[i];
            energy += double(signal[at + i]) * signal[at + i];
        }
        if (energy > 0 && clipEnergy > 0) {
            const double c = dot / std::sqrt(energy * clipEnergy);
            if (c > best.correlation)
                best = {c, at};
        }
    }
    return best;
}

double rms(const std::vector<int16_t>& s, size_t from, size_t to)
{
    double sum = 0;
    for (size_t i = from; i < to && i < s.size(); ++i)
        sum += double(s[i]) * s[i];
    return to > from ? std::sqrt(sum / double(to - from)) : 0;
}

class SfxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() / (std::string("qentool-sfx-") + info->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    static int run(const std::string& command)
    {
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The engine folder's own clip beepNN.wav.
    static std::vector<int16_t> clip(int number)
    {
        const std::string name =
            std::string("beep") + char('0' + number / 10) + char('0' + number % 10) + ".wav";
        return readWav(fs::path(ENGINE_FOLDER) / "SFX" / name, qen::SoundEffectsBank::ClipRate);
    }

    // qentool say at the clips' own rate, so that a clip reaches the audio unconverted.
    std::vector<int16_t> say(const std::string& text)
    {
        const fs::path wav = dir / "say.wav";
        EXPECT_EQ(run(std::string(QENTOOL) + " say --engine " + ENGINE_FOLDER +
                      " --rate 11025 -o " + wav.string() + " '" + text + "'"),
                  0);
        return readWav(wav, 11025);
    }

    fs::path dir;
};

TEST_F(SfxTest, ClipsAreDistinctAndTheBankLoadsThemAll)
{
    ASSERT_EQ(run(std::string(QENTOOL) + " sfx " + dir.string()), 0);
    std::vector<std::vector<int16_t>> clips;
    for (int k = 1; fs::exists(dir / ("beep0" + std::to_string(k) + ".wav")); ++k) {
        clips.push_back(readWav(dir / ("beep0" + std::to_string(k) + ".wav"), 11025));
        ASSERT_FALSE(clips.back().empty()) << "beep0" << k;
        EXPECT_GT(rms(clips.back(), 0, clips.back().size()), 1000.0) << "beep0" << k;
    }
    ASSERT_EQ(clips.size(), 8u);
    // The same clips as the engine folder's, written by the build.
    for (size_t k = 0; k < clips.size(); ++k)
        EXPECT_EQ(clips[k], clip(static_cast<int>(k) + 1)) << "beep0" << k + 1;
    // No clip is found in another: the shorter slid over the longer correlates weakly.
    for (size_t a = 0; a < clips.size(); ++a)
        for (size_t b = a + 1; b < clips.size(); ++b) {
            const bool aLonger = clips[a].size() >= clips[b].size();
            const Peak p = findClip(aLonger ? clips[a] : clips[b], aLonger ? clips[b] : clips[a]);
            EXPECT_LT(p.correlation, 0.8) << "beep0" << a + 1 << " and beep0" << b + 1;
        }

    qen::SoundEffectsBank bank;
    const std::u16string folder = dir.u16string();
    EXPECT_EQ(bank.LoadSoundEffects(folder.c_str()), 2 + 8);  // silence, tone, the clips
}

TEST_F(SfxTest, AMarkPlaysItsClipWhereItStands)
{
    const std::vector<int16_t> beep03 = clip(3), beep05 = clip(5);
    ASSERT_FALSE(beep03.empty());
    // Sound Effect Index v plays clip v + 1 of the bank: beep03.wav for 3.
    const std::vector<int16_t> early = say("one \\p13=3\\ two three");
    const std::vector<int16_t> late = say("one two \\p13=3\\ three");
    const Peak e = findClip(early, beep03), l = findClip(late, beep03);
    EXPECT_GT(e.correlation, 0.95);
    EXPECT_GT(l.correlation, 0.95);
    // Not another clip: beep05 is not in the audio.
    EXPECT_LT(findClip(early, beep05).correlation, 0.8);
    // Between words: speech before the clip and after it, and a later mark plays later.
    EXPECT_GT(rms(early, 0, e.at), 500.0);
    EXPECT_GT(rms(early, e.at + beep03.size(), early.size()), 500.0);
    EXPECT_GT(l.at, e.at + beep03.size());
    // Without the mark, no clip.
    EXPECT_LT(findClip(say("one two three"), beep03).correlation, 0.8);
}

}  // namespace
}  // namespace qentool
