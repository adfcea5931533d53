// The driver over the real engine: qen.so of an engine folder of this test's own, found
// from the driver folder inside it exactly as KESTZIL.dll finds qen.dll, and spoken
// through to the end, with the index advancing and a mute stopping it.
#include "driver.h"
#include "platform/library.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace kestzil {
namespace {

namespace fs = std::filesystem;

// The build's engine folder copied (its data linked) with an empty driver folder "Zil".
struct EngineFolder {
    fs::path path;
    qen::platform::LibraryHandle pin = nullptr;
    EngineFolder()
    {
        const fs::path build = TESSERA_ENGINE_FOLDER;
        path = fs::temp_directory_path() / ("kestzil-engine-" + std::to_string(getpid()));
        fs::remove_all(path);
        fs::create_directories(path / "Zil");
        for (const char* name : {"qen.so", "KesABF.so", "KesTTS.portable"})
            fs::copy_file(build / name, path / name);
        for (const char* name : {"Language", "SFX"})
            fs::create_directory_symlink(build / name, path / name);
        fs::copy(build / "Settings", path / "Settings", fs::copy_options::recursive);
        // A text file of a language the engine lacks adds it to the driver's languages.
        std::ofstream(path / "Zil" / "kzt00099.ini") << "[params]\nSPEED=Nopeus\n";
        // The engine keeps state for the life of the process (its instance table is never
        // destroyed). Holding the library once more keeps that state mapped, as in a
        // process that never unloads the engine, after SyndCloseDown unbinds it.
        const std::string engine = (path / "qen.so").string();
        pin = qen::platform::loadLibrary(std::u16string(engine.begin(), engine.end()).c_str());
    }
    ~EngineFolder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

class FolderHost : public PlatformHost {
public:
    explicit FolderHost(const fs::path& folder)
    {
        folder_ = (folder / "Zil").u16string() + u"/";
        std::replace(folder_.begin(), folder_.end(), u'/', u'\\');
    }
    std::u16string driverFolder() override { return folder_; }

private:
    std::u16string folder_;
};

class ZilEngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Without a sound card the audio output library plays to SDL's dummy device.
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        folder = new EngineFolder;
    }
    static void TearDownTestSuite()
    {
        delete folder;
        folder = nullptr;
    }

    std::u16string choice(uint32_t row, uint32_t value, int32_t language)
    {
        int32_t n = 0;
        if (driver.queryParamChoice(1, row, value, language, nullptr, &n) != 0)
            return u"#";
        std::u16string s(static_cast<size_t>(n), 0);
        EXPECT_EQ(driver.queryParamChoice(1, row, value, language, s.data(), &n), 0u);
        s.pop_back();
        return s;
    }

    // SyndIndex until the engine is quiet (at most the time given), each index seen
    // recorded.
    bool waitUntilQuiet(std::vector<int32_t>& seen,
                        std::chrono::seconds limit = std::chrono::seconds(60))
    {
        using namespace std::chrono;
        const auto end = steady_clock::now() + limit;
        while (steady_clock::now() < end) {
            int32_t index = -1, speaking = -1;
            EXPECT_EQ(driver.index(1, &index, &speaking), 0u);
            if (seen.empty() || seen.back() != index)
                seen.push_back(index);
            if (speaking == 0)
                return true;
            std::this_thread::sleep_for(milliseconds(5));
        }
        return false;
    }

    static EngineFolder* folder;
    FolderHost host{folder->path};
    ZilDriver driver{host};
};

EngineFolder* ZilEngineTest::folder = nullptr;

TEST_F(ZilEngineTest, DescribesTheInstalledEngine)
{
    ASSERT_EQ(driver.initialise(), 0u);
    ASSERT_EQ(driver.synthesiserCount(), 1u);
    ZilSynthDescription d{};
    ASSERT_EQ(driver.querySynth(1, &d, 44), 0u);
    EXPECT_EQ(std::u16string(d.name), u"Kestrel Tessera TTS 2.10");

    std::vector<int32_t> languages;
    int32_t code = 0;
    for (uint32_t i = 0; driver.getLangId(1, i, &code) == 0; ++i)
        languages.push_back(code);
    EXPECT_EQ(languages, (std::vector<int32_t>{44, 1, 99}));

    EXPECT_EQ(choice(0, 90, 44), u"100");
    EXPECT_EQ(choice(11, 1, 44), u"On");
    EXPECT_EQ(choice(10, 1, 44), u"U S English");

    // Every voice has its per-voice values, its language among the listed ones.
    ZilParamDesc voices{};
    ASSERT_EQ(driver.queryParam(1, 5, &voices), 0u);
    ASSERT_GT(voices.count, 0u);
    for (uint32_t v = 0; v < voices.count; ++v) {
        int32_t values[13];
        ASSERT_EQ(driver.getVoice(1, v, values), 0u);
        EXPECT_TRUE(values[10] == 1 || values[10] == 44) << values[10];
        EXPECT_EQ(static_cast<uint32_t>(values[5]) >> 16, static_cast<uint32_t>(values[10]));
    }

    // The engine's own letters for its languages; the built-in ones for the text file's.
    int32_t n = 0;
    ASSERT_EQ(driver.getCharSet(1, 0, nullptr, &n, 44), 0u);
    std::u16string letters(static_cast<size_t>(n) + 1, 0);
    ASSERT_EQ(driver.getCharSet(1, 0, letters.data(), &n, 44), 0u);
    EXPECT_NE(letters.find(u'a'), std::u16string::npos);
    ASSERT_EQ(driver.getCharSet(1, 0, nullptr, &n, 99), 0u);
    EXPECT_EQ(static_cast<size_t>(n), defaultCharSet(Letters).size());
    EXPECT_EQ(driver.closeDown(), 1u);
}

TEST_F(ZilEngineTest, SpeaksToTheEndWithTheIndexAdvancing)
{
    ASSERT_EQ(driver.initialise(), 0u);
    ASSERT_EQ(driver.openSynth(1), 0u);
    ASSERT_EQ(driver.append(1, u"Hello there.", 0, 1, nullptr, 0), 0u);
    ASSERT_EQ(driver.append(1, u"This is the access driver.", 0, 2, nullptr, 0), 0u);
    ASSERT_EQ(driver.append(1, u"It speaks to the end", 0, 3, nullptr, 0), 0u);
    ASSERT_EQ(driver.speak(1, 4), 0u);
    std::vector<int32_t> seen;
    ASSERT_TRUE(waitUntilQuiet(seen));
    // The index passes the appended marks in order and ends at SyndSpeak's.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), 4);
    EXPECT_TRUE(std::find(seen.begin(), seen.end(), 2) != seen.end() ||
                std::find(seen.begin(), seen.end(), 3) != seen.end());
    EXPECT_EQ(driver.closeSynth(1), 0u);
    EXPECT_EQ(driver.closeDown(), 1u);
}

TEST_F(ZilEngineTest, MuteStopsSpeech)
{
    ASSERT_EQ(driver.initialise(), 0u);
    ASSERT_EQ(driver.openSynth(1), 0u);
    std::u16string text;
    for (int i = 0; i < 40; ++i)
        text += u"This sentence would go on for a long while. ";
    ASSERT_EQ(driver.append(1, text.data(), 0, 1, nullptr, 0), 0u);
    ASSERT_EQ(driver.speak(1, 2), 0u);
    int32_t index = -1, speaking = 0;
    ASSERT_EQ(driver.index(1, &index, &speaking), 0u);
    EXPECT_EQ(speaking, 1);
    ASSERT_EQ(driver.mute(1), 0u);
    // Quiet long before the text (well over a minute of speech) could have been spoken;
    // the index is then SyndSpeak's.
    std::vector<int32_t> seen;
    ASSERT_TRUE(waitUntilQuiet(seen, std::chrono::seconds(30)));
    EXPECT_EQ(seen.back(), 2);
    EXPECT_EQ(driver.closeDown(), 1u);
}

}  // namespace
}  // namespace kestzil
