// The native audio output library: the wave-out library's output over an SDL audio
// device, exporting the same six functions, so the native engine binds and plays through
// it exactly as the Windows engine does through KesABF.dll. Its device setting comes from
// the installation's settings store, as the engine's own settings do.
#include "sdl_device.h"
#include "settings-store/utf16.h"
#include "storesetting.h"
#include "waveout.h"

#include <dlfcn.h>
#include <mutex>
#include <new>
#include <string>

using namespace audioout;

namespace {

// The folder that holds this library.
std::u16string libraryFolder()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&libraryFolder), &info) || !info.dli_fname)
        return {};
    std::string path = info.dli_fname;
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::u16string() : qen::fromUtf8(path.substr(0, slash + 1));
}

struct Library {
    std::mutex lock;
    SdlWaveDevice device;
    StoreDeviceSetting setting{libraryFolder()};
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
