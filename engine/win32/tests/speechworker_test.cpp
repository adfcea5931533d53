#include "settings-store/utf16.h"
#include "speechworker.h"
#include "synth/synth_player.h"

#include <gtest/gtest.h>

#include <string>

namespace qen::win32 {
namespace {

// An engine folder beside this program (the audio binding tests' folders).
std::u16string folder(const char* name)
{
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::u16string exe(reinterpret_cast<const char16_t*>(path), n);
    const size_t cut = exe.find_last_of(u"\\/");
    return exe.substr(0, cut + 1) + u"folders\\" + fromUtf8(name) + u"\\";
}

struct Rig {
    TtsSettings settings{};
    FixedVoiceSelector voices;
    SettingsForAudio audioSettings{settings};
    TtsInstance instance{11025, voices, settings};
    AudioBinding binding;
    explicit Rig(const char* engineFolder) : binding(folder(engineFolder), audioSettings, 1)
    {
        settings.sampleRate = 11025;
    }
};

bool waitForTicks(SpeechWorker& worker, uint64_t n)
{
    for (int i = 0; i < 5000 && worker.ticks() < n; ++i)
        Sleep(1);
    return worker.ticks() >= n;
}

TEST(WindowsSpeechWorker, TicksStopsAndQuits)
{
    Rig rig("both");
    SpeechWorker worker(rig.instance, rig.binding);
    rig.instance.active.store(1);
    ASSERT_TRUE(worker.start());
    EXPECT_TRUE(rig.binding.bound());
    EXPECT_TRUE(waitForTicks(worker, 2));
    // Hand-shakes one after another: each is answered by its own acknowledgement.
    EXPECT_TRUE(worker.stop());
    EXPECT_TRUE(worker.stop());
    // A hand-shake that times out (the reset waits for the lock held here) leaves no
    // acknowledgement behind that would answer the next one before its stop is done.
    rig.instance.lock().lock();
    EXPECT_FALSE(worker.stop(1));
    rig.instance.lock().unlock();
    EXPECT_TRUE(worker.stop());
    worker.speakNow();
    const uint64_t before = worker.ticks();
    EXPECT_TRUE(waitForTicks(worker, before + 1));
    EXPECT_TRUE(worker.quit());
    EXPECT_EQ(worker.exitCode(), 0u);
    EXPECT_EQ(rig.instance.workerRunning.load(), 0u);
    EXPECT_FALSE(worker.stop());  // nothing to answer once the worker has quit
}

TEST(WindowsSpeechWorker, WithoutAnAudioLibraryTheStartFailsAfterItsWait)
{
    Rig rig("empty");
    SpeechWorker worker(rig.instance, rig.binding);
    EXPECT_FALSE(worker.start());  // the engine's start reports 15
    worker.quit();
    EXPECT_EQ(worker.exitCode(), BindFailedExit);
}

TEST(WindowsSpeechWorker, HiddenWindowIsMadeOnceAndTheEntryCleansUp)
{
    const HINSTANCE module = GetModuleHandleW(nullptr);
    ASSERT_TRUE(libraryEntry(module, DLL_PROCESS_ATTACH));
    EXPECT_NE(createHiddenWindow(module, L"Velocant"), nullptr);
    EXPECT_EQ(createHiddenWindow(module, L"Velocant"), nullptr);  // class already there
    EXPECT_TRUE(libraryEntry(module, DLL_THREAD_ATTACH));
    EXPECT_FALSE(libraryEntry(module, 99));
    EXPECT_TRUE(libraryEntry(module, DLL_PROCESS_DETACH));
    EXPECT_NE(createHiddenWindow(module, L"Velocant"), nullptr);  // registered afresh
    libraryEntry(module, DLL_PROCESS_DETACH);
}

}  // namespace
}  // namespace qen::win32
