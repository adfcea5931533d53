// KNativeAudio: the host's MIDI output, which /dev/sequencer hands complete MIDI messages
// to. The native layer supplies its backend through the hostBackend gate; init registers it
// at start-up and shutdown lets every registered backend go at the end.
#pragma once

#include "base/bstring.h"
#include "base/types.h"

#include <memory>
#include <vector>

class KThread;

class KNativeAudio {
public:
    KNativeAudio() = default;
    virtual ~KNativeAudio() = default;
    KNativeAudio(const KNativeAudio&) = delete;
    KNativeAudio& operator=(const KNativeAudio&) = delete;

    virtual bool load() = 0;
    virtual U32 midiOutOpen(U32 device) = 0;
    virtual U32 midiOutClose(U32 device) = 0;
    // One short message (a status byte and its data).
    virtual U32 midiOutData(U32 device, const U8* bytes, U32 length) = 0;
    // One system-exclusive message, 0xF0 to 0xF7.
    virtual U32 midiOutLongData(U32 device, const U8* bytes, U32 length) = 0;
    virtual U32 midiOutGetNumDevs() = 0;
    virtual U32 midiOutGetVolume(KThread* thread, U32 device, U32 address) = 0;
    virtual U32 midiOutSetVolume(U32 device, U32 volume) = 0;
    virtual U32 midiOutReset(U32 device) = 0;
    virtual BString midiOutGetName(U32 device) = 0;
    virtual bool midiOutIsOpen(U32 device) = 0;

    // The first registered backend, or null when none is.
    static std::shared_ptr<KNativeAudio> createNativeAudio();
    // Registers the host's backend (when the gate is filled in); at start-up.
    static void init();
    // Lets every registered backend go; at the end.
    static void shutdown();

    // The registered backends.
    static std::vector<std::shared_ptr<KNativeAudio>> availableAudio;
    // The gate: the native layer's backend.
    static inline std::shared_ptr<KNativeAudio> (*hostBackend)() = nullptr;
};
