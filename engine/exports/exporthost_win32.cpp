// The exports' platform in the Windows library: the message-loop speech worker, the
// hidden window and the library entry.
#include "exporthost.h"
#include "speechworker.h"

namespace qen::exports {

namespace {

class WindowsWorker final : public ExportWorker {
public:
    WindowsWorker(TtsInstance& instance, AudioBinding& binding) : worker_(instance, binding) {}
    bool start() override { return worker_.start(); }
    bool stop() override { return worker_.stop(); }
    void speakNow() override { worker_.speakNow(); }
    bool quit() override { return worker_.quit(); }

private:
    win32::SpeechWorker worker_;
};

const wchar_t* const WindowClass = L"Velocant";

}  // namespace

std::unique_ptr<ExportWorker> makeWorker(TtsInstance& instance, AudioBinding& binding)
{
    return std::make_unique<WindowsWorker>(instance, binding);
}

int32_t moduleOwnerId()
{
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(win32::engineModule()));
}

void platformOpen()
{
    win32::createHiddenWindow(win32::engineModule(), WindowClass);
}

void createHiddenWindowIfNone()
{
    // Registering the class fails once it exists, so a window made by TTS_Open stays the
    // only one.
    win32::createHiddenWindow(win32::engineModule(), WindowClass);
}

}  // namespace qen::exports

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID)
{
    return qen::win32::libraryEntry(module, reason);
}
