// The exports' platform in the Windows library: the message-loop speech worker, the
// hidden window, the library entry, and the structured fault guard over caller memory.
#include "exporthost.h"
#include "configsheet.h"
#include "platform/faultguard.h"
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

void installSettingsHost()
{
    config::installWindowsSettingsHost();
}

void switchMixer(uint32_t on)
{
    config::switchMixer(on == 1 ? 1 : 0);
}

bool readable(const void* p, size_t count)
{
    return platform::isReadable(p, count);
}

uint32_t runGuarded(uint32_t (*body)(void*), void* context)
{
    uint32_t result = 0;
    if (!platform::guarded([&] { result = body(context); }))
        return 5;
    return result;
}

}  // namespace qen::exports

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID)
{
    return qen::win32::libraryEntry(module, reason);
}
