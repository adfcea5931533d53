// The audio output interface: the six functions, three records and status codes shared by
// the engine and every audio output library (KesABF over wave-out, KesDSF over
// DirectSound, and the native library over SDL).
//
// Records cross a library boundary, so their sizes are fixed and checked; the engine and
// the libraries are always built for the same processor, so the records are used in
// place in the machine's byte order.
#pragma once

#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
#define AUDIO_CALL __stdcall
#else
#define AUDIO_CALL
#endif

namespace audioout {

// Marker types.
constexpr int32_t kMarkerGains = 1;   // value: left percent << 16 | right percent
constexpr int32_t kMarkerIndex = 2;   // value: reported through AudioStatus word 2
constexpr int32_t kMarkerStop = 4;    // value: the muting type (1: also release the device)
constexpr int32_t kMarkerVolume = 8;  // value: handed to the device's volume control

// Status codes.
enum : int32_t {
    kAudioOk = 0,
    kAudioNoMarkerMemory = 1,
    kAudioFormatRefused = 3,
    kAudioDeviceOpenFailed = 4,
    kAudioRingAlloc = 7,
    kAudioRingLock = 8,
    kAudioPoolAlloc = 9,
    kAudioPoolLock = 10,
    kAudioNotOpen = 16,
    kAudioAlreadyOpen = 17,
    kAudioNoRoom = 18,
    kAudioWrongOwner = 19,
    kAudioUnknownMarker = 21,
    kAudioTimerFailed = 101,
    kAudioNoDirectSound = 102,
    kAudioNoDirectSoundEntry = 103,
    kAudioCreateFailed = 104,
    kAudioCooperativeFailed = 105,
    kAudioBufferFailed = 107,
};

constexpr uint32_t kAudioVersion = 0x20001;  // 2.1

// AudioStatus word 0 flags.
constexpr uint32_t kStatusPlaying = 0x10;
constexpr uint32_t kStatusUsable = 0x08;
constexpr uint32_t kStatusDeviceOpen = 0x04;

struct AudioMarker {
    int32_t type;
    int32_t value;
    uint32_t position;  // samples from the first sample of the same call
    uint32_t reserved;
};
static_assert(sizeof(AudioMarker) == 16);

struct AudioStatus {
    uint32_t word[5];  // flags, position, last index, free samples, gains
};
static_assert(sizeof(AudioStatus) == 20);

constexpr int kDeviceListCapacity = 10;
constexpr int kDeviceNameBytes = 256;

struct AudioDeviceList {
    int32_t count;  // entries, or kAudioNoDirectSound / kAudioNoDirectSoundEntry
    char names[kDeviceListCapacity][kDeviceNameBytes];
    uint32_t flags[kDeviceListCapacity];  // bit 0: 8000 Hz accepted, bit 1: 16000 Hz
};
static_assert(sizeof(AudioDeviceList) == 4 + 2560 + 40);

constexpr uint32_t kDevice8000 = 1;
constexpr uint32_t kDevice16000 = 2;

// The number of entries of a filled list that a reader may use: a count that is one of
// the two error codes, negative or beyond the list's room is not a count of entries.
inline int usableDeviceCount(const AudioDeviceList& list)
{
    if (list.count == kAudioNoDirectSound || list.count == kAudioNoDirectSoundEntry)
        return 0;
    if (list.count < 0)
        return 0;
    return list.count > kDeviceListCapacity ? kDeviceListCapacity : list.count;
}

// The exported entries.
using AudioVersionFn = uint32_t(AUDIO_CALL*)();
using AudioOpenFn = int32_t(AUDIO_CALL*)(int32_t owner, int32_t rate);
using AudioOutFn = int32_t(AUDIO_CALL*)(int32_t owner, const int16_t* samples, int32_t count,
                                        const AudioMarker* markers, int32_t markerCount);
using AudioQueryFn = int32_t(AUDIO_CALL*)(AudioStatus* status);
using AudioCloseFn = int32_t(AUDIO_CALL*)(int32_t owner);
using AudioEnumFn = void(AUDIO_CALL*)(AudioDeviceList* list);

}  // namespace audioout
