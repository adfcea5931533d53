// The voice catalogue's shape and identifiers, and the shared settings as two processes
// see them: the host application's writer in one, the provider's reader in the other.
#include "catalogue.h"
#include "sharedsettings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace tessera::shared {
namespace {

namespace fs = std::filesystem;

TEST(VoiceCatalogue, CountsAndIdentifiers)
{
    const auto& voices = tesseraVoices();
    ASSERT_EQ(tesseraLanguages().size(), 25u);
    ASSERT_EQ(voices.size(), 52u);
    std::set<std::string> identifiers, names;
    int female = 0;
    for (const auto& v : voices) {
        identifiers.insert(v.identifier);
        names.insert(v.voiceName);
        EXPECT_EQ(v.displayName, "Tessera " + v.voiceName);
        if (v.gender == VoiceGender::female)
            ++female;
    }
    EXPECT_EQ(identifiers.size(), 52u);
    EXPECT_EQ(names.size(), 36u);
    EXPECT_EQ(femaleTesseraVoices().size(), 7u);
    EXPECT_EQ(female, 8);
    for (auto [country, variant] :
         {std::pair{1, 0}, {44, 0}, {38, 1}, {42, 1}, {55, 1}, {60, 1}, {351, 1}, {10044, 1}}) {
        const auto& v = voiceForRequest(std::string(kVoiceIdentifierPrefix) +
                                        std::to_string(country) + "." + std::to_string(variant));
        EXPECT_EQ(v.gender, VoiceGender::female) << country << "." << variant;
    }

    const auto firstGerman =
        std::find_if(voices.begin(), voices.end(), [](auto& v) { return v.language == "de-DE"; });
    const auto& german = *(firstGerman + 1);
    EXPECT_EQ(german.identifier, "com.kvt.tesseramac.embedded.voice.49.1");
    const auto& welsh = voiceForRequest("com.kvt.tesseramac.embedded.voice.10044.0");
    EXPECT_EQ(welsh.language, "cy-GB");
    EXPECT_EQ(welsh.variant, 0);
    EXPECT_EQ(defaultTesseraVoice().country, 44);
    EXPECT_EQ(defaultTesseraVoice().variant, 2);
}

TEST(VoiceCatalogue, RequestLookup)
{
    struct Case {
        const char* requested;
        const char* found;
    } cases[] = {
        {"com.kvt.tesseramac.embedded.voice.33.1", "com.kvt.tesseramac.embedded.voice.33.1"},
        {"system.prefix.com.kvt.tesseramac.embedded.voice.86.0",
         "com.kvt.tesseramac.embedded.voice.86.0"},
        {"xcom.kvt.tesseramac.embedded.voice.86.0", "com.kvt.tesseramac.embedded.voice.44.2"},
        {"com.kvt.tesseramac.embedded.voice.86.9", "com.kvt.tesseramac.embedded.voice.44.2"},
        {"", "com.kvt.tesseramac.embedded.voice.44.2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(voiceForRequest(c.requested).identifier, c.found) << c.requested;
}

class SharedSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/tessera-shared-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern));
        dir_ = pattern;
        ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    }
    void TearDown() override
    {
        ::unsetenv("XDG_CONFIG_HOME");
        fs::remove_all(dir_);
    }
    void store(const std::string& text)
    {
        fs::create_directories(fs::path(*suitePath()).parent_path());
        std::ofstream(*suitePath()) << text;
    }
    // Runs `body` in a child process; its result is the child's exit status.
    template <class Body> int inChild(Body body)
    {
        const pid_t pid = ::fork();
        if (pid == 0)
            ::_exit(body());
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
    }
    std::string dir_;
};

TEST_F(SharedSettings, WriterInOneProcessReaderInAnother)
{
    // Before anything is written: the defaults, no fallback voice, head size 0.
    EXPECT_EQ(TesseraSharedSettings::integer(kIntonationKey, kDefaultIntonation), 100);
    EXPECT_EQ(TesseraSharedSettings::headSize(), 0);
    EXPECT_FALSE(TesseraSharedSettings::fallbackVoiceIdentifier());

    store(R"({"headSize": 7})");
    ASSERT_EQ(inChild([] {
                  TesseraSharedSettings::saveCharacteristics(0, 100, 0);
                  TesseraSharedSettings::setFallbackVoiceIdentifier("gmw/en-GB");
                  return 0;
              }),
              0);
    EXPECT_EQ(TesseraSharedSettings::integer(kIntonationKey, kDefaultIntonation), 0);
    EXPECT_EQ(TesseraSharedSettings::integer(kHeadSizePercentKey, kDefaultHeadSizePercent), 100);
    EXPECT_EQ(TesseraSharedSettings::headSize(), 100);
    EXPECT_EQ(TesseraSharedSettings::integer(kVoicingKey, kDefaultVoicing), 0);
    EXPECT_EQ(TesseraSharedSettings::integer(kRemovedHeadSizeKey, -1), -1);
    EXPECT_EQ(TesseraSharedSettings::fallbackVoiceIdentifier(), "gmw/en-GB");

    // The other way round, and nothing cached: the child reads what the parent wrote last.
    TesseraSharedSettings::saveCharacteristics(42, 25, 77);
    TesseraSharedSettings::setFallbackVoiceIdentifier("");
    EXPECT_EQ(inChild([] {
                  return TesseraSharedSettings::integer(kIntonationKey, 0) == 42 &&
                                 TesseraSharedSettings::headSize() == -50 &&
                                 TesseraSharedSettings::integer(kVoicingKey, 0) == 77 &&
                                 TesseraSharedSettings::fallbackVoiceIdentifier() == ""
                             ? 0
                             : 1;
              }),
              0);
}

TEST_F(SharedSettings, StoredValuesOfOtherTypes)
{
    store(R"({"headSizePercent": "big", "intonation": 250, "voicing": 12.9,
              "fallbackVoiceIdentifier": 5})");
    EXPECT_EQ(TesseraSharedSettings::integer(kHeadSizePercentKey, kDefaultHeadSizePercent), 0);
    EXPECT_EQ(TesseraSharedSettings::headSize(), -100);
    EXPECT_EQ(TesseraSharedSettings::integer(kIntonationKey, 0), 250);  // passed unchanged
    EXPECT_EQ(TesseraSharedSettings::integer(kVoicingKey, 0), 12);
    EXPECT_FALSE(TesseraSharedSettings::fallbackVoiceIdentifier());
}

TEST_F(SharedSettings, UnavailableSuiteSkipsWritesAndLosesNothing)
{
    // A file that is not a settings object: readers see defaults, writers leave it alone.
    store("not json");
    TesseraSharedSettings::saveCharacteristics(1, 2, 3);
    TesseraSharedSettings::setFallbackVoiceIdentifier("x");
    EXPECT_EQ(TesseraSharedSettings::integer(kVoicingKey, kDefaultVoicing), 100);
    std::ifstream in(*suitePath());
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "not json");

    // No config folder at all: the suite cannot be opened.
    ::unsetenv("XDG_CONFIG_HOME");
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::unsetenv("HOME");
    EXPECT_FALSE(suitePath());
    TesseraSharedSettings::setFallbackVoiceIdentifier("y");
    EXPECT_EQ(TesseraSharedSettings::integer(kIntonationKey, 5), 5);
    if (!home.empty())
        ::setenv("HOME", home.c_str(), 1);
}

}  // namespace
}  // namespace tessera::shared
