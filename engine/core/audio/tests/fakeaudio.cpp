// A stand-in audio output library for the binding's tests: it reports the version it was
// built with, may lack an entry, and records the calls it receives.
#include "audioout/audio.h"

#ifdef _WIN32
#define FAKE_EXPORT extern "C" __declspec(dllexport)
#else
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

using namespace audioout;

struct FakeCalls {
    int opens, outs, closes, queries;
    int32_t owner, rate;
    AudioMarker lastMarker;
    int32_t lastMarkerCount;
    bool lastHadSamples;
};

static FakeCalls g_calls;

FAKE_EXPORT FakeCalls* FakeAudioCalls()
{
    return &g_calls;
}

FAKE_EXPORT uint32_t AUDIO_CALL AudioVersion()
{
    return FAKE_VERSION;
}

FAKE_EXPORT int32_t AUDIO_CALL AudioOpen(int32_t owner, int32_t rate)
{
    ++g_calls.opens;
    g_calls.owner = owner;
    g_calls.rate = rate;
    return FAKE_OPEN_RESULT;
}

FAKE_EXPORT int32_t AUDIO_CALL AudioOut(int32_t, const int16_t* samples, int32_t,
                                        const AudioMarker* markers, int32_t markerCount)
{
    ++g_calls.outs;
    g_calls.lastHadSamples = samples != nullptr;
    g_calls.lastMarkerCount = markerCount;
    if (markers && markerCount > 0)
        g_calls.lastMarker = markers[0];
    return 0;
}

#ifndef FAKE_WITHOUT_QUERY
FAKE_EXPORT int32_t AUDIO_CALL AudioQuery(AudioStatus* status)
{
    ++g_calls.queries;
    if (status)
        *status = AudioStatus{};
    return 1;
}
#endif

FAKE_EXPORT int32_t AUDIO_CALL AudioClose(int32_t)
{
    ++g_calls.closes;
    return 0;
}
