// The system-voice fallback over espeak-ng's library, checked against the espeak-ng command
// (length) and sox (level); the voice choice over a given voice list; the WAV conversion.
#include "runtime/error.h"
#include "speech/fallback.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace tessera::provider {
namespace {

namespace fs = std::filesystem;

class FallbackVoice : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/tessera-fallback-test-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern));
        dir_ = pattern;
        ::setenv("TMPDIR", dir_.c_str(), 1);
    }
    void TearDown() override
    {
        ::unsetenv("TMPDIR");
        fs::remove_all(dir_);
    }
    std::string run(const std::string& command)
    {
        std::string out;
        if (FILE* p = ::popen(command.c_str(), "r")) {
            char buffer[4096];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
                out.append(buffer, n);
            ::pclose(p);
        }
        return out;
    }
    int files()
    {
        return static_cast<int>(
            std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
    }
    std::string dir_;
};

TEST_F(FallbackVoice, RendersASentenceAsTheCommandDoes)
{
    const auto voice = SystemVoiceFallback::selectedVoice(std::nullopt);
    ASSERT_TRUE(voice);
    const std::string text = "The fallback voice speaks this sentence.";
    SystemVoiceFallback fallback;
    const std::vector<float> samples = fallback.render(text, *voice, 50);
    EXPECT_EQ(files(), 0);

    // The reference: the espeak-ng command with the same voice at its normal rate.
    const std::string reference = dir_ + "/reference.wav";
    run("espeak-ng -v '" + voice->identifier + "' -s 175 -w '" + reference + "' '" + text + "'");
    const std::string info = run("soxi -s '" + reference + "'; soxi -r '" + reference + "'; sox '" +
                                 reference + "' -n stat 2>&1");
    long frames = 0;
    double rate = 0, rms = 0;
    ASSERT_EQ(std::sscanf(info.c_str(), "%ld %lf", &frames, &rate), 2) << info;
    const auto at = info.find("RMS     amplitude:");
    ASSERT_NE(at, std::string::npos) << info;
    rms = std::atof(info.c_str() + at + 18);
    ASSERT_EQ(rate, 22050);
    EXPECT_NEAR(static_cast<double>(samples.size()), static_cast<double>(frames), frames * 0.02);
    double sum = 0;
    for (float s : samples)
        sum += static_cast<double>(s) * s;
    EXPECT_NEAR(std::sqrt(sum / samples.size()), rms, rms * 0.05);
    EXPECT_GT(rms, 0.01);

    // Rate 100 maps to the synthesiser's maximum: clearly shorter.
    const std::vector<float> fast = fallback.render(text, *voice, 100);
    EXPECT_LT(fast.size() * 2, samples.size());
}

TEST_F(FallbackVoice, CancelMidRenderLeavesNoTemporaryFile)
{
    const auto voice = SystemVoiceFallback::selectedVoice(std::nullopt);
    ASSERT_TRUE(voice);
    std::string text;
    for (int i = 0; i < 60; ++i)
        text += "This long passage keeps the fallback voice busy. ";
    SystemVoiceFallback fallback;
    auto result = std::async(std::launch::async, [&] { return fallback.render(text, *voice, 50); });
    // Watchdog: the file appears once the first buffer is written.
    for (int i = 0; i < 2000 && files() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(files(), 1);
    fallback.cancel();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    try {
        result.get();
        ADD_FAILURE() << "a cancelled render returned audio";
    } catch (const EmbeddedTesseraError& e) {
        EXPECT_EQ(e.description(), "Fallback speech was cancelled");
    }
    EXPECT_EQ(files(), 0);
}

TEST(FallbackVoiceChoice, RulesInOrder)
{
    const std::vector<SystemVoice> installed = {
        {"gmw/en-US", "English_(America)", "en-us"},
        {"tessera/kate", "Kate", "en-gb"},
        {"mb/kate", "kate", "en-gb"},
        {"roa/fr", "French", "fr"},
    };
    const auto forLanguage = [&](const std::string& language) -> std::optional<SystemVoice> {
        if (language == "fr-FR")
            return installed[3];
        if (language == "en-GB")
            return installed[0];
        return std::nullopt;
    };
    struct Case {
        std::optional<std::string> identifier;
        std::vector<SystemVoice> voices;
        std::string locale;
        std::optional<std::string> chosen;
    } cases[] = {
        {"roa/fr", installed, "", "roa/fr"},
        {"tessera/kate", installed, "", "mb/kate"},  // the product's own voices are left out
        {std::nullopt, installed, "", "mb/kate"},    // "Kate" in any case
        {std::nullopt, {installed[0], installed[3]}, "fr-FR", "roa/fr"},
        {std::nullopt, {installed[0], installed[3]}, "de-DE", "gmw/en-US"},
    };
    for (const auto& c : cases) {
        const auto v =
            SystemVoiceFallback::selectedVoice(c.identifier, c.voices, c.locale, forLanguage);
        ASSERT_TRUE(v);
        EXPECT_EQ(v->identifier, c.chosen) << c.locale;
    }
    const auto none = [](const std::string&) { return std::optional<SystemVoice>(); };
    EXPECT_EQ(
        SystemVoiceFallback::selectedVoice(std::nullopt, {installed[3]}, "", none)->identifier,
        "roa/fr");
    EXPECT_FALSE(SystemVoiceFallback::selectedVoice(std::nullopt, {installed[1]}, "", none));
}

std::string wav(std::uint16_t format, std::uint16_t channels, std::uint32_t rate,
                std::uint16_t bits, const std::string& data)
{
    std::string out = "RIFF....WAVEfmt ";
    auto put = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out += static_cast<char>(v >> (8 * i));
    };
    put(16, 4);
    put(format, 2);
    put(channels, 2);
    put(rate, 4);
    put(rate * channels * bits / 8, 4);
    put(channels * bits / 8, 2);
    put(bits, 2);
    out += "data";
    put(static_cast<std::uint32_t>(data.size()), 4);
    return out + data;
}

TEST_F(FallbackVoice, ConversionToTheProviderFormat)
{
    auto write = [&](const std::string& bytes) {
        const std::string path = dir_ + "/in.wav";
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    };
    // 44100 Hz stereo: the channels' mean at half the frames.
    std::string stereo;
    for (int i = 0; i < 4410; ++i)
        stereo += std::string("\x00\x40\x00\x00", 4);  // 0.5 and 0
    const auto halved =
        SystemVoiceFallback::convertToProviderFormat(write(wav(1, 2, 44100, 16, stereo)));
    EXPECT_NEAR(double(halved.size()), 2205.0, 4.0);
    for (std::size_t i = 200; i + 200 < halved.size(); ++i)
        ASSERT_NEAR(halved[i], 0.25f, 1e-3f) << i;

    // A 15 kHz tone at 44100 Hz lies above the provider's band (11025 Hz): it is filtered
    // out rather than folded back into it as a 7050 Hz tone.
    std::string tone;
    for (int i = 0; i < 44100; ++i) {
        const auto sample = static_cast<std::int16_t>(16384 * std::sin(2 * M_PI * 15000 * i / 44100.0));
        tone += static_cast<char>(sample & 0xFF);
        tone += static_cast<char>((sample >> 8) & 0xFF);
    }
    const auto filtered =
        SystemVoiceFallback::convertToProviderFormat(write(wav(1, 1, 44100, 16, tone)));
    double energy = 0;
    for (std::size_t i = 2000; i + 2000 < filtered.size(); ++i)
        energy += double(filtered[i]) * filtered[i];
    const double rms = std::sqrt(energy / double(filtered.size() - 4000));
    EXPECT_LT(rms, 0.02) << "the tone's own level is 0.35";

    struct Case {
        std::string bytes;
        const char* message;
    } cases[] = {
        {wav(1, 1, 22050, 16, ""), "Fallback voice returned no audio"},
        {wav(1, 1, 0, 16, "\x01\x02"), "Fallback voice returned unsupported audio"},
        {wav(2, 1, 22050, 4, "\x01\x02"), "Fallback voice returned unsupported audio"},
        {"not a wave file", "Fallback voice returned unsupported audio"},
    };
    for (const auto& c : cases) {
        try {
            SystemVoiceFallback::convertToProviderFormat(write(c.bytes));
            ADD_FAILURE() << c.message;
        } catch (const EmbeddedTesseraError& e) {
            EXPECT_EQ(e.description(), c.message);
        }
    }
    EXPECT_THROW(SystemVoiceFallback::convertToProviderFormat(dir_ + "/absent.wav"),
                 EmbeddedTesseraError);
}

}  // namespace
}  // namespace tessera::provider
