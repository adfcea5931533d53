// The editor's engine binding against the engine library itself (qen.so of the build's
// engine folder): an exceptions file that the editor saved is in force when the engine
// loads the language, so the target reads as its replacement.
#include "exn/exnengine.h"
#include "exn/exnfile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace qen::exn {
namespace {

namespace fs = std::filesystem;

// An engine folder of this process's own: the build's languages and sound effects, its
// own libraries and settings, and the exceptions file of UK English as the editor saves it.
class EngineFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        const fs::path build = TESSERA_ENGINE_FOLDER;
        dir = fs::temp_directory_path() / ("qen-exn-live-" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "Settings");
        for (const char* name : {"qen.so", "KesABF.so", "KesTTS.portable"})
            fs::copy_file(build / name, dir / name);
        for (const char* name : {"Language", "SFX"})
            fs::create_directory_symlink(build / name, dir / name);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::u16string path(const char* name) const { return (dir / name).u16string(); }

    fs::path dir;
};

TEST_F(EngineFolder, TheSavedExceptionIsInForceWhenTheEngineLoadsTheLanguage)
{
    ASSERT_TRUE(
        saveExceptionsFile(path("Settings") + u"\\00044.exc", 44, {{u"zork", u"tomato", WholeWord}})
            .ok);
    // Bound for the rest of the process: the engine keeps state that only its own globals
    // reach, which an unloaded library would leave behind as leaks.
    static EngineLibrary& library = *new EngineLibrary;
    ASSERT_TRUE(library.bind(path("qen.dll")));
    EngineSession session(library);
    session.language = 44;
    session.open();
    ASSERT_EQ(session.state(), EngineSession::State::OpenedHere);

    std::u16string zork, tomato, zorq;
    ASSERT_EQ(session.transcribe(u"zork", zork), 0u);
    ASSERT_EQ(session.transcribe(u"tomato", tomato), 0u);
    ASSERT_EQ(session.transcribe(u"zorq", zorq), 0u);
    EXPECT_FALSE(tomato.empty());
    EXPECT_EQ(zork, tomato);
    EXPECT_NE(zorq, tomato);

    EXPECT_EQ(session.loadAllowedCharacters(), 0u);
    ASSERT_TRUE(session.allowed().has_value());
    EXPECT_NE(session.allowed()->find(u'z'), std::u16string::npos);
    EXPECT_EQ(session.loadVoices(), 0u);
    EXPECT_FALSE(session.voices().empty());
    EXPECT_EQ(session.say(u"tomato"), 0u);
    session.close();
}

TEST_F(EngineFolder, ALibraryWithoutTheEnginesExportsIsNotBound)
{
    EngineLibrary library;
    EXPECT_FALSE(library.bind(path("KesABF.dll")));  // the audio library: no TTS_* exports
    EXPECT_FALSE(library.bound());
    EXPECT_FALSE(library.bind(path("missing.dll")));
}

}  // namespace
}  // namespace qen::exn
