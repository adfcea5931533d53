// KesABF.dll: the audio output interface over the Windows wave-out device.
//
// The ring and the block headers are allocated when the library loads, as movable
// shareable global memory locked in place; their failures are kept for AudioOpen to
// report. The device's callback thread touches only the device-open flag and the two
// events; everything else runs under the library's one lock.
#include "settings-store/settingsstore.h"
#include "storesetting.h"
#include "waveout.h"

// windows.h first: the multimedia header builds on it.
// clang-format off
#include <windows.h>
#include <mmsystem.h>
// clang-format on
#include <atomic>
#include <cstring>

using namespace audioout;

namespace {

constexpr UINT kReleaseDevice = 0x480;
constexpr UINT kTakeBackDevice = 0x481;
constexpr UINT kMixerReleased = 0x482;
constexpr DWORD kNotifyWaitMs = 50;
constexpr int kNotifyWaits = 3;

UINT deviceId(uint32_t id)
{
    return id == kWaveMapper ? WAVE_MAPPER : id;
}

class WinWaveDevice : public WaveDevice {
public:
    WinWaveDevice(WAVEHDR* headers, HANDLE opened, HANDLE closed)
        : headers_(headers), opened_(opened), closed_(closed)
    {
        format_ = {WAVE_FORMAT_PCM, 2, 22050, 88200, 4, 16, 0};
    }

    uint32_t deviceCount() override { return waveOutGetNumDevs(); }

    bool capabilities(uint32_t id, char (&name)[256], uint32_t& formats) override
    {
        WAVEOUTCAPSA caps{};
        if (waveOutGetDevCapsA(deviceId(id), &caps, sizeof caps) != MMSYSERR_NOERROR)
            return false;
        std::memcpy(name, caps.szPname, sizeof caps.szPname);
        name[sizeof caps.szPname - 1] = 0;
        formats = caps.dwFormats;
        return true;
    }

    int queryFormat(uint32_t id, uint32_t rate) override
    {
        WAVEFORMATEX f = format_;
        if (rate) {
            f.nSamplesPerSec = rate;
            f.nAvgBytesPerSec = 4 * rate;
        }
        return waveOutOpen(nullptr, deviceId(id), &f, 0, 0, WAVE_FORMAT_QUERY) == MMSYSERR_NOERROR
                   ? kDeviceOk
                   : kDeviceFailed;
    }

    int open(uint32_t id, uint32_t rate) override
    {
        if (rate) {
            format_.nSamplesPerSec = rate;
            format_.nAvgBytesPerSec = 4 * rate;
        }
        ResetEvent(opened_);
        MMRESULT r = waveOutOpen(&handle_, deviceId(id), &format_,
                                 reinterpret_cast<DWORD_PTR>(&WinWaveDevice::callback),
                                 reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION);
        if (r == MMSYSERR_ALLOCATED) {
            handle_ = nullptr;
            return kDeviceAllocated;
        }
        if (r != MMSYSERR_NOERROR) {
            handle_ = nullptr;
            return kDeviceFailed;
        }
        for (int i = 0; i < kNotifyWaits && !isOpen(); ++i)
            WaitForSingleObject(opened_, kNotifyWaitMs);
        return kDeviceOk;
    }

    int close() override
    {
        if (!handle_)
            return kDeviceOk;
        ResetEvent(closed_);
        if (waveOutClose(handle_) != MMSYSERR_NOERROR)
            return kDeviceFailed;
        for (int i = 0; i < kNotifyWaits && isOpen(); ++i)
            WaitForSingleObject(closed_, kNotifyWaitMs);
        handle_ = nullptr;
        return kDeviceOk;
    }

    bool isOpen() override { return open_.load(std::memory_order_acquire); }
    bool hasHandle() override { return handle_ != nullptr; }

    int write(int slot, uint8_t* data, uint32_t bytes) override
    {
        if (!handle_)
            return kDeviceFailed;
        WAVEHDR& h = headers_[slot];
        std::memset(&h, 0, sizeof h);
        h.lpData = reinterpret_cast<LPSTR>(data);
        h.dwBufferLength = bytes;
        if (waveOutPrepareHeader(handle_, &h, sizeof h) != MMSYSERR_NOERROR)
            return kDeviceFailed;
        if (waveOutWrite(handle_, &h, sizeof h) != MMSYSERR_NOERROR) {
            waveOutUnprepareHeader(handle_, &h, sizeof h);
            return kDeviceFailed;
        }
        return kDeviceOk;
    }

    bool done(int slot) override
    {
        // The driver's thread sets the flag.
        auto flags = reinterpret_cast<volatile LONG*>(&headers_[slot].dwFlags);
        return (InterlockedCompareExchange(flags, 0, 0) & WHDR_DONE) != 0;
    }

    int unprepare(int slot) override
    {
        WAVEHDR& h = headers_[slot];
        if (!(h.dwFlags & WHDR_PREPARED) || !handle_)
            return kDeviceOk;
        return waveOutUnprepareHeader(handle_, &h, sizeof h) == WAVERR_STILLPLAYING
                   ? kDeviceStillPlaying
                   : kDeviceOk;
    }

    void reset() override
    {
        if (handle_)
            waveOutReset(handle_);
    }

    DevicePosition position() override
    {
        MMTIME t{};
        t.wType = TIME_SAMPLES;
        if (!handle_ || waveOutGetPosition(handle_, &t, sizeof t) != MMSYSERR_NOERROR)
            return {};
        if (t.wType == TIME_SAMPLES)
            return {DevicePosition::Samples, t.u.sample};
        if (t.wType == TIME_BYTES)
            return {DevicePosition::Bytes, t.u.cb};
        return {};
    }

    void setVolume(uint32_t volume) override
    {
        if (handle_)
            waveOutSetVolume(handle_, volume);
    }

    void waitClosed(uint32_t ms) override { WaitForSingleObject(closed_, ms); }
    void sleep(uint32_t ms) override { Sleep(ms); }
    void yield() override { Sleep(0); }

private:
    static void CALLBACK callback(HWAVEOUT, UINT msg, DWORD_PTR instance, DWORD_PTR, DWORD_PTR)
    {
        auto* self = reinterpret_cast<WinWaveDevice*>(instance);
        if (msg == WOM_OPEN) {
            self->open_.store(true, std::memory_order_release);
            SetEvent(self->opened_);
        } else if (msg == WOM_CLOSE) {
            self->open_.store(false, std::memory_order_release);
            SetEvent(self->closed_);
        }
    }

    WAVEHDR* headers_;
    HANDLE opened_;
    HANDLE closed_;
    HWAVEOUT handle_ = nullptr;
    WAVEFORMATEX format_;
    std::atomic<bool> open_{false};
};

// Memory allocated and locked at load; error is the code AudioOpen reports for it.
struct LockedBlock {
    HGLOBAL global = nullptr;
    void* data = nullptr;
    int32_t error = 0;

    void allocate(SIZE_T bytes, int32_t allocError, int32_t lockError)
    {
        global = GlobalAlloc(GMEM_MOVEABLE | GMEM_SHARE | GMEM_ZEROINIT, bytes);
        if (!global) {
            error = allocError;
            return;
        }
        data = GlobalLock(global);
        if (!data)
            error = lockError;
    }
    void release()
    {
        if (data)
            GlobalUnlock(global);
        if (global)
            GlobalFree(global);
        global = data = nullptr;
    }
};

struct Library {
    CRITICAL_SECTION lock;
    LockedBlock ring;
    LockedBlock pool;
    HANDLE opened = nullptr;
    HANDLE closed = nullptr;
    HWND window = nullptr;
    HWND mixer = nullptr;
    WinWaveDevice* device = nullptr;
    StoreDeviceSetting* setting = nullptr;
    WaveOutput* output = nullptr;
};

Library* g_library = nullptr;

class Guard {
public:
    Guard() { EnterCriticalSection(&g_library->lock); }
    ~Guard() { LeaveCriticalSection(&g_library->lock); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
};

const char kWindowClass[] = "KesABFCommWin";

bool isWindows9x()
{
    return (GetVersion() & 0x80000000u) != 0;
}

void unload(HINSTANCE instance)
{
    Library* lib = g_library;
    if (!lib)
        return;
    if (lib->output)
        lib->output->shutdown();
    delete lib->output;
    delete lib->device;
    delete lib->setting;
    if (lib->window) {
        DestroyWindow(lib->window);
        UnregisterClassA(kWindowClass, instance);
    }
    if (lib->opened)
        CloseHandle(lib->opened);
    if (lib->closed)
        CloseHandle(lib->closed);
    DeleteCriticalSection(&lib->lock);
    lib->pool.release();
    lib->ring.release();
    delete lib;
    g_library = nullptr;
}

}  // namespace

extern "C" LRESULT CALLBACK KesABFCommProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

namespace {

bool load(HINSTANCE instance)
{
    auto* lib = new (std::nothrow) Library;
    if (!lib)
        return false;
    g_library = lib;
    InitializeCriticalSection(&lib->lock);
    lib->ring.allocate(kRingBytes, kAudioRingAlloc, kAudioRingLock);
    lib->pool.allocate(kBlockCount * sizeof(WAVEHDR), kAudioPoolAlloc, kAudioPoolLock);
    if (isWindows9x()) {
        WNDCLASSA wc{};
        wc.lpfnWndProc = KesABFCommProc;
        wc.hInstance = instance;
        wc.lpszClassName = kWindowClass;
        if (!RegisterClassA(&wc))
            return false;
        lib->window = CreateWindowA(kWindowClass, "KesABFComm", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                    CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                    instance, nullptr);
        if (!lib->window)
            return false;
    }
    lib->opened = CreateEventA(nullptr, TRUE, FALSE, "MMOpen");
    lib->closed = CreateEventA(nullptr, TRUE, TRUE, "MMClosed");
    if (!lib->opened || !lib->closed)
        return false;
    lib->device = new (std::nothrow)
        WinWaveDevice(static_cast<WAVEHDR*>(lib->pool.data), lib->opened, lib->closed);
    lib->setting = new (std::nothrow)
        StoreDeviceSetting(qen::platform::moduleFolderOf(static_cast<const void*>(kWindowClass)));
    if (!lib->device || !lib->setting)
        return false;
    lib->output = new (std::nothrow)
        WaveOutput(*lib->device, *lib->setting, static_cast<uint8_t*>(lib->ring.data),
                   lib->ring.error, lib->pool.error);
    return lib->output != nullptr;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        DisableThreadLibraryCalls(instance);
        if (!load(instance)) {
            unload(instance);
            return FALSE;
        }
    } else if (reason == DLL_PROCESS_DETACH) {
        unload(instance);
    }
    return TRUE;
}

extern "C" LRESULT CALLBACK KesABFCommProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != kReleaseDevice && message != kTakeBackDevice)
        return DefWindowProcA(window, message, wParam, lParam);
    Guard guard;
    Library* lib = g_library;
    if (!lib->mixer)
        lib->mixer = FindWindowA("Win95MixerClass", "Win95Mixer");
    if (message == kReleaseDevice) {
        lib->output->release();
        if (!lib->device->hasHandle() && lib->mixer)
            SendMessageA(lib->mixer, kMixerReleased, 0, 0);
    } else {
        lib->output->takeBack();
    }
    return 0;
}

extern "C" uint32_t AUDIO_CALL AudioVersion()
{
    return kAudioVersion;
}

extern "C" int32_t AUDIO_CALL AudioOpen(int32_t owner, int32_t rate)
{
    Guard guard;
    return g_library->output->open(owner, rate);
}

extern "C" int32_t AUDIO_CALL AudioOut(int32_t owner, const int16_t* samples, int32_t count,
                                       const AudioMarker* markers, int32_t markerCount)
{
    Guard guard;
    return g_library->output->out(owner, samples, count, markers, markerCount);
}

extern "C" int32_t AUDIO_CALL AudioQuery(AudioStatus* status)
{
    Guard guard;
    return g_library->output->query(status);
}

extern "C" int32_t AUDIO_CALL AudioClose(int32_t owner)
{
    Guard guard;
    return g_library->output->close(owner);
}

extern "C" void AUDIO_CALL AudioEnum(AudioDeviceList* list)
{
    Guard guard;
    g_library->output->enumerate(list);
}
