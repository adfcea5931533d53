// The speech worker of the Windows engine: the thread, its events, the instance
// semaphore, the hidden window and the library entry. The worker runs a message-and-timer
// loop: it ticks the current instance every 25 ms while idle and every 5 ms from a speak
// message until a tick finds the engine quiet, answers the stop event between ticks, and
// quits on WM_USER+1 or when the host process ends. When no real-time device paces the
// output (a callback that takes every chunk, or no audio), it ticks again at once after a
// tick that leaves speech to come, still answering the stop event and messages between
// ticks.
#pragma once

#include "instance/instance.h"

#include <cstdint>
#include <windows.h>

namespace qen::win32 {

inline constexpr UINT QuitMessage = WM_USER + 1;
inline constexpr UINT SpeakMessage = WM_USER + 3;
inline constexpr DWORD BindFailedExit = 1001;
inline constexpr DWORD ProcessEndedExit = 1002;

// The instance lock as a semaphore of count one, which any thread may release.
class SemaphoreLock final : public InstanceLock {
public:
    explicit SemaphoreLock(HANDLE semaphore) : semaphore_(semaphore) {}
    bool tryLock() override { return WaitForSingleObject(semaphore_, 0) == WAIT_OBJECT_0; }
    bool lockForExport() override
    {
        return WaitForSingleObject(semaphore_, static_cast<DWORD>(ExportWait.count())) ==
               WAIT_OBJECT_0;
    }
    void lock() override { WaitForSingleObject(semaphore_, INFINITE); }
    void unlock() override { ReleaseSemaphore(semaphore_, 1, nullptr); }

private:
    HANDLE semaphore_;
};

class SpeechWorker {
public:
    static constexpr DWORD IdleTick = 25;
    static constexpr DWORD SpeakingTick = 5;
    static constexpr DWORD StopWait = 5000;
    static constexpr int StartPolls = 5000;

    // binding is the audio output library the worker binds when it starts and closes
    // when it quits.
    SpeechWorker(TtsInstance& instance, AudioBinding& binding);
    ~SpeechWorker();
    SpeechWorker(const SpeechWorker&) = delete;
    SpeechWorker& operator=(const SpeechWorker&) = delete;

    // Opens the process handle and starts the thread, then polls (1 ms sleeps, at most
    // 5000 times) until the worker runs: false when it never does (the engine's start
    // then reports 15).
    bool start();
    // The stop hand-shake. The acknowledgement is cleared before the stop is set, so a
    // late acknowledgement of an earlier, timed-out hand-shake cannot answer this one:
    // false when none came within the wait (reported as 15).
    bool stop(DWORD wait = StopWait);
    void speakNow();
    // Posts the quit message and polls (at most 5000 times) while the worker still runs:
    // true when it ended (its thread handle then closed); false leaves the thread running.
    bool quit();

    DWORD threadId() const { return threadId_; }
    DWORD exitCode() const { return exitCode_; }
    uint64_t ticks() const
    {
        return static_cast<uint64_t>(InterlockedCompareExchange64(&ticks_, 0, 0));
    }

private:
    static DWORD WINAPI threadMain(void* self);
    DWORD body();
    // One tick; true when the instance asks to go on at once (TtsInstance::runsOn).
    bool tick();
    void cleanUp();

    TtsInstance& instance_;
    AudioBinding& binding_;
    HANDLE thread_ = nullptr;
    DWORD threadId_ = 0;
    HANDLE process_ = nullptr;
    HANDLE stopEvent_ = nullptr;
    HANDLE ackEvent_ = nullptr;
    HANDLE semaphore_ = nullptr;
    SemaphoreLock* lock_ = nullptr;
    // The step loop reads the stop event through this flag, mirrored by the worker.
    std::atomic<bool> stopFlag_{false};
    mutable volatile LONG64 ticks_ = 0;
    volatile LONG exitCode_ = 0;
    volatile LONG created_ = 0;
};

// The hidden window of class name: registers the class and creates the window; nothing
// when the class is already registered. The window handle or null.
HWND createHiddenWindow(HINSTANCE module, const wchar_t* className);

// The library entry's work for each reason (DllMain calls it): attach records the module,
// detach destroys the hidden windows and unregisters their class; thread attach and
// detach do nothing; any other reason fails.
BOOL libraryEntry(HINSTANCE module, DWORD reason);
HINSTANCE engineModule();
// The hidden windows the engine made (for libraryEntry's detach).
void rememberHiddenWindow(HWND window);

}  // namespace qen::win32
