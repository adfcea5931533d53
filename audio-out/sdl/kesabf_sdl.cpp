// The native audio output library: the wave-out library's output over an SDL audio
// device, exporting the same six functions, so the native engine binds and plays through
// it exactly as the Windows engine does through KesABF.dll. Its device setting comes from
// KesTTS.ini in the Settings folder beside the library (the native engine has no
// registry).
#include "inisetting.h"
#include "sdl_device.h"
#include "waveout.h"

#include <dlfcn.h>
#include <mutex>
#include <new>
#include <string>

using namespace audioout;

namespace {

std::string settingsFile()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&settingsFile), &info) || !info.dli_fname)
        return "Settings/KesTTS.ini";
    std::string path = info.dli_fname;
    size_t slash = path.rfind('/');
    return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) +
           "Settings/KesTTS.ini";
}

struct Library {
    std::mutex lock;
    SdlWaveDevice device;
    IniDeviceSetting setting{settingsFile()};
    uint8_t* ring = new (std::nothrow) uint8_t[kRingBytes];
    WaveOutput output{device, setting, ring, ring ? 0 : kAudioRingAlloc, 0};

    ~Library()
    {
        output.shutdown();
        delete[] ring;
    }
};

Library& library()
{
    static Library lib;
    return lib;
}

}  // namespace

#define AUDIO_EXPORT extern "C" __attribute__((visibility("default")))

AUDIO_EXPORT uint32_t AudioVersion()
{
    return kAudioVersion;
}

AUDIO_EXPORT int32_t AudioOpen(int32_t owner, int32_t rate)
{
    Library& lib = library();
    std::lock_guard guard(lib.lock);
    return lib.output.open(owner, rate);
}

AUDIO_EXPORT int32_t AudioOut(int32_t owner, const int16_t* samples, int32_t count,
                              const AudioMarker* markers, int32_t markerCount)
{
    Library& lib = library();
    std::lock_guard guard(lib.lock);
    return lib.output.out(owner, samples, count, markers, markerCount);
}

AUDIO_EXPORT int32_t AudioQuery(AudioStatus* status)
{
    Library& lib = library();
    std::lock_guard guard(lib.lock);
    return lib.output.query(status);
}

AUDIO_EXPORT int32_t AudioClose(int32_t owner)
{
    Library& lib = library();
    std::lock_guard guard(lib.lock);
    return lib.output.close(owner);
}

AUDIO_EXPORT void AudioEnum(AudioDeviceList* list)
{
    Library& lib = library();
    std::lock_guard guard(lib.lock);
    lib.output.enumerate(list);
}
