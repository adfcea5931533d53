// Stand-in audio output libraries: AudioEnum listing fixed devices (built once as
// KesABF.dll, the wave-out list, and once as KesDSF.dll, the DirectSound list), so that
// the Audio page and the rate check see the same devices on every machine, with or
// without a sound card; and the five entries an engine binds, which take whatever they
// are given and play nothing, so that an engine starts over them.
#include <cstdint>
#include <cstring>
#include <windows.h>

namespace {

struct DeviceList {
    int32_t count;
    char names[10][256];
    uint32_t flags[10];  // bit 0: 8000 Hz, bit 1: 16000 Hz
};

struct Device {
    const char* name;
    uint32_t flags;
};

#ifdef STANDIN_DIRECTSOUND
constexpr Device Devices[] = {{"Primary Sound Driver", 3}, {"Headset", 1}};
#else
constexpr Device Devices[] = {{"Microsoft Sound Mapper", 3}, {"Speakers", 2}};
#endif

}  // namespace

extern "C" __declspec(dllexport) void WINAPI AudioEnum(DeviceList* list)
{
    std::memset(list, 0, sizeof *list);
    for (const Device& d : Devices) {
        std::strncpy(list->names[list->count], d.name, 255);
        list->flags[list->count++] = d.flags;
    }
}

extern "C" __declspec(dllexport) uint32_t WINAPI AudioVersion()
{
    return 0x20000;
}

extern "C" __declspec(dllexport) int32_t WINAPI AudioOpen(int32_t, int32_t)
{
    return 0;
}

extern "C" __declspec(dllexport) int32_t WINAPI AudioOut(int32_t, const int16_t*, int32_t,
                                                         const void*, int32_t)
{
    return 0;
}

extern "C" __declspec(dllexport) int32_t WINAPI AudioQuery(uint32_t* status)
{
    std::memset(status, 0, 5 * sizeof *status);
    return 0;
}

extern "C" __declspec(dllexport) int32_t WINAPI AudioClose(int32_t)
{
    return 0;
}
