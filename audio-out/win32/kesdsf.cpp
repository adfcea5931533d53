// KesDSF.dll: the audio output interface over DirectSound, whose library is loaded from
// the system folder when the output opens. A hidden window, made at load, serves as the
// window of DirectSound's cooperative level.
#include "dsoutput.h"
#include "settings-store/settingsstore.h"
#include "storesetting.h"

#include <new>
#include <windows.h>

using namespace audioout;

namespace {

const char kWindowClass[] = "KesABFCommWin";

struct Library {
    CRITICAL_SECTION lock;
    HWND window = nullptr;
    bool registered = false;
    SystemDsoundLoader loader;
    StoreDeviceSetting setting;
    DsOutput output;

    Library(HWND w)
        : window(w), setting(qen::platform::moduleFolderOf(static_cast<const void*>(kWindowClass))),
          output(loader, setting, w)
    {
        InitializeCriticalSection(&lock);
    }
    ~Library() { DeleteCriticalSection(&lock); }
};

Library* g_library = nullptr;

class Guard {
public:
    Guard() { EnterCriticalSection(&g_library->lock); }
    ~Guard() { LeaveCriticalSection(&g_library->lock); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
};

bool load(HINSTANCE instance)
{
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = instance;
    wc.lpszClassName = kWindowClass;
    if (!RegisterClassA(&wc))
        return false;
    HWND window =
        CreateWindowA(kWindowClass, "KesABFComm", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                      CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, nullptr);
    if (!window) {
        UnregisterClassA(kWindowClass, instance);
        return false;
    }
    g_library = new (std::nothrow) Library(window);
    if (!g_library) {
        DestroyWindow(window);
        UnregisterClassA(kWindowClass, instance);
        return false;
    }
    return true;
}

void unload(HINSTANCE instance)
{
    if (!g_library)
        return;
    g_library->output.shutdown();
    DestroyWindow(g_library->window);
    UnregisterClassA(kWindowClass, instance);
    delete g_library;
    g_library = nullptr;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        DisableThreadLibraryCalls(instance);
        return load(instance);
    }
    if (reason == DLL_PROCESS_DETACH)
        unload(instance);
    return TRUE;
}

extern "C" uint32_t AUDIO_CALL AudioVersion()
{
    return kAudioVersion;
}

extern "C" int32_t AUDIO_CALL AudioOpen(int32_t owner, int32_t rate)
{
    Guard guard;
    return g_library->output.open(owner, rate);
}

extern "C" int32_t AUDIO_CALL AudioOut(int32_t owner, const int16_t* samples, int32_t count,
                                       const AudioMarker* markers, int32_t markerCount)
{
    Guard guard;
    return g_library->output.out(owner, samples, count, markers, markerCount);
}

extern "C" int32_t AUDIO_CALL AudioQuery(AudioStatus* status)
{
    Guard guard;
    return g_library->output.query(status);
}

extern "C" int32_t AUDIO_CALL AudioClose(int32_t owner)
{
    Guard guard;
    return g_library->output.close(owner);
}

extern "C" void AUDIO_CALL AudioEnum(AudioDeviceList* list)
{
    Guard guard;
    g_library->output.enumerate(list);
}
