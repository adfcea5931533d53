// The end of the engine's signal path: finished chunks are appended at the instance's
// level, with the markers of the segments they belong to, and delivered once per step to
// the audio output library, to the caller's callback, or nowhere. A receiver that refuses
// keeps everything where it is; the step loop then holds its next chunk, so the
// receiver's pace drives the engine's.
#pragma once

#include "audioout/audio.h"

#include <cstdint>

namespace qen {

class AudioBinding;
class SYNTH;

// The caller's receiver of audio: zero means consumed, non-zero keep and offer again.
struct AudioCallbackMarker {
    uint32_t position;  // sample of the same delivery before which the marker takes effect
    int32_t type;
    int32_t value;
};
static_assert(sizeof(AudioCallbackMarker) == 12);

#if defined(_WIN32) && !defined(_WIN64)
#define QEN_STDCALL __attribute__((stdcall))
#else
#define QEN_STDCALL
#endif
using AudioCallback = uint32_t(QEN_STDCALL*)(const int16_t* samples, uint32_t count,
                                             const AudioCallbackMarker* markers,
                                             uint32_t markerCount);

namespace audiomethod {
inline constexpr uint32_t Library = 0;   // the audio output library
inline constexpr uint32_t Callback = 1;  // the caller's callback
inline constexpr uint32_t None = 2;      // no audio: output is dropped
}  // namespace audiomethod

namespace marker {
inline constexpr int32_t Gains = 1;  // left percent << 16 | right percent
inline constexpr int32_t Index = 2;  // an index value reached
inline constexpr int32_t Stop = 4;   // the muting type
}  // namespace marker

class OutputStage {
public:
    static constexpr int32_t Capacity = 5120;
    static constexpr int32_t MaxMarkers = 100;

    struct Pending {
        int32_t type;
        int32_t value;
    };

    // Where flush delivers; set by the instance from its audio method.
    uint32_t method = audiomethod::None;
    AudioCallback callback = nullptr;
    AudioBinding* audio = nullptr;

    void init();
    // False, with nothing changed, when the samples or the pending markers do not fit.
    bool append(const int16_t* samples, int32_t level, int32_t n);
    // True when everything was delivered (or there was nothing); false when refused.
    bool flush();
    // Adds a pending marker; a third one replaces the newest (the two slots never overrun).
    void addPending(int32_t type, int32_t value);

    // Called after a delivery that reached the receiver, with each index value delivered.
    void (*indexDelivered)(void* context, int32_t value) = nullptr;
    void* indexContext = nullptr;

    audioout::AudioMarker markers[MaxMarkers]{};
    AudioCallbackMarker callbackMarkers[MaxMarkers]{};
    Pending pending[2]{};
    int32_t pendingCount = 0;
    int16_t buffer[Capacity]{};
    int32_t stored = 0;
    uint32_t held = 0;
    bool refused = false;  // the receiver refused the last delivery offered to it
    int32_t markerCount = 0;
    int32_t capacity = Capacity;
};

// The sample scaled by a level in percent as the output stage scales it.
int16_t scaleLevel(int16_t s, int32_t level);

}  // namespace qen
