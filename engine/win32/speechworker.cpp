#include "speechworker.h"

namespace qen::win32 {

namespace {

HINSTANCE moduleHandle = nullptr;
HWND hiddenWindows[2] = {nullptr, nullptr};
const wchar_t* const WindowClass = L"Velocant";

}  // namespace

SpeechWorker::SpeechWorker(TtsInstance& instance, AudioBinding& binding)
    : instance_(instance), binding_(binding)
{
}

SpeechWorker::~SpeechWorker()
{
    if (thread_ || instance_.workerRunning.load())
        quit();
}

bool SpeechWorker::start()
{
    process_ = OpenProcess(SYNCHRONIZE, FALSE, GetCurrentProcessId());
    thread_ = CreateThread(nullptr, 0, &SpeechWorker::threadMain, this, 0, &threadId_);
    if (!thread_)
        return false;
    for (int i = 0; i < StartPolls && !instance_.workerRunning.load(); ++i)
        Sleep(1);
    return instance_.workerRunning.load() != 0;
}

bool SpeechWorker::stop(DWORD wait)
{
    if (!InterlockedCompareExchange(&created_, 0, 0) || !instance_.workerRunning.load())
        return false;
    ResetEvent(ackEvent_);
    stopFlag_.store(true, std::memory_order_release);
    SetEvent(stopEvent_);
    return WaitForSingleObject(ackEvent_, wait) == WAIT_OBJECT_0;
}

void SpeechWorker::speakNow()
{
    if (threadId_)
        PostThreadMessageW(threadId_, SpeakMessage, 0, 0);
}

bool SpeechWorker::quit()
{
    if (threadId_)
        PostThreadMessageW(threadId_, QuitMessage, 0, 0);
    for (int i = 0; i < StartPolls && instance_.workerRunning.load(); ++i)
        Sleep(1);
    // A worker still running after the polls keeps its thread and its instance: the
    // caller reports it busy and must not destroy the instance under it.
    if (instance_.workerRunning.load())
        return false;
    if (thread_) {
        // The worker left its loop: wait for the thread's own end.
        WaitForSingleObject(thread_, INFINITE);
        DWORD code = 0;
        GetExitCodeThread(thread_, &code);
        InterlockedExchange(&exitCode_, static_cast<LONG>(code));
        CloseHandle(thread_);
        thread_ = nullptr;
    }
    threadId_ = 0;
    return !instance_.workerRunning.load();
}

DWORD WINAPI SpeechWorker::threadMain(void* self)
{
    return static_cast<SpeechWorker*>(self)->body();
}

bool SpeechWorker::tick()
{
    if (!instance_.active.load() || !lock_->tryLock())
        return false;
    instance_.tick(100);
    const bool runsOn = instance_.runsOn();
    lock_->unlock();
    InterlockedIncrement64(&ticks_);
    return runsOn;
}

void SpeechWorker::cleanUp()
{
    instance_.stopEvent = nullptr;
    instance_.setLock(nullptr);
    delete lock_;
    lock_ = nullptr;
    for (HANDLE* h : {&stopEvent_, &ackEvent_, &semaphore_, &process_})
        if (*h) {
            CloseHandle(*h);
            *h = nullptr;
        }
    InterlockedExchange(&created_, 0);
    instance_.workerRunning.store(0);
}

DWORD SpeechWorker::body()
{
    MSG msg;
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // the thread's queue
    stopEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ackEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    semaphore_ = CreateSemaphoreW(nullptr, 1, 1, nullptr);
    if (!stopEvent_ || !ackEvent_ || !semaphore_ || binding_.BindAudioLibrary() != 0) {
        cleanUp();
        return BindFailedExit;
    }
    lock_ = new SemaphoreLock(semaphore_);
    instance_.setLock(lock_);
    instance_.stopEvent = &stopFlag_;
    InterlockedExchange(&created_, 1);
    instance_.workerRunning.store(1);
    DWORD timeout = IdleTick;
    const HANDLE waits[2] = {stopEvent_, process_};
    const DWORD count = process_ ? 2 : 1;
    for (;;) {
        const DWORD r = MsgWaitForMultipleObjects(count, waits, FALSE, timeout, QS_ALLINPUT);
        if (InSendMessage())
            ReplyMessage(1);
        if (r == WAIT_TIMEOUT) {
            const bool runsOn = tick();
            if (runsOn)
                timeout = 0;
            else if (!instance_.speaking)
                timeout = IdleTick;
            else if (timeout == 0)
                timeout = SpeakingTick;
        } else if (r == WAIT_OBJECT_0) {
            if (binding_.bound())
                binding_.sendStop();
            instance_.reset();  // takes the instance lock
            stopFlag_.store(false, std::memory_order_release);
            ResetEvent(stopEvent_);
            SetEvent(ackEvent_);
            timeout = IdleTick;
        } else if (r != WAIT_OBJECT_0 + count) {
            // The host process ended, or the wait failed.
            if (instance_.active.load())
                binding_.closeOutput();
            cleanUp();
            return ProcessEndedExit;
        }
        bool quitting = false;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.hwnd == nullptr && msg.message == QuitMessage) {
                binding_.closeOutput();
                quitting = true;
                timeout = INFINITE;
            } else if (msg.hwnd == nullptr && msg.message == SpeakMessage) {
                timeout = tick() ? 0 : SpeakingTick;
            } else {
                DispatchMessageW(&msg);
            }
        }
        if (quitting) {
            cleanUp();
            return 0;
        }
    }
}

HWND createHiddenWindow(HINSTANCE module, const wchar_t* className)
{
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = module;
    wc.hIcon = LoadIconW(module, L"PROGRAMICON");
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // the standard arrow
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(6));
    wc.lpszClassName = className;
    if (!RegisterClassW(&wc))
        return nullptr;  // already registered: the window exists
    HWND w = CreateWindowExW(0, className, className, 0xCF0000, CW_USEDEFAULT, CW_USEDEFAULT,
                             CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, module, nullptr);
    if (w)
        rememberHiddenWindow(w);
    return w;
}

void rememberHiddenWindow(HWND window)
{
    for (HWND& slot : hiddenWindows)
        if (!slot) {
            slot = window;
            return;
        }
}

HINSTANCE engineModule()
{
    return moduleHandle;
}

BOOL libraryEntry(HINSTANCE module, DWORD reason)
{
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        moduleHandle = module;
        return TRUE;
    case DLL_PROCESS_DETACH:
        for (HWND& w : hiddenWindows)
            if (w) {
                DestroyWindow(w);
                w = nullptr;
            }
        UnregisterClassW(WindowClass, moduleHandle);
        return TRUE;
    case DLL_THREAD_ATTACH:
    case DLL_THREAD_DETACH:
        return TRUE;
    default:
        return FALSE;
    }
}

}  // namespace qen::win32
