// The host's audio outputs and MIDI over SDL. KDspAudioSdl queues the guest's samples on an
// SDL audio device in queue mode, converted when the device's format differs, and bounds
// the queue to about an eighth of a second so that the guest's writes are paced by the
// host's playback. With sound off (or when no device can be opened) the same pacing comes
// from an in-memory queue that drains at the real-time byte rate. A closed output's queue
// plays out: a 50 ms drain timer on the kernel's timer list closes its device once SDL has
// nothing left queued, and wakes guests that wait for room to write.
//
// Lock order: the timer list's mutex, an output's own state, the drain lists.
#pragma once

#include "devices/kdspaudio.h"
#include "devices/knativeaudio.h"

#include <SDL.h>
#include <atomic>
#include <mutex>

class KDspAudioSdl : public KDspAudio {
public:
    KDspAudioSdl();
    ~KDspAudioSdl() override;

    void openAudio(U32 format, U32 freq, U32 channels) override;
    void soundEnabled() override;
    bool isOpen() override { return open; }
    void closeAudio() override;
    S32 writeAudio(U8* buffer, U32 count) override;
    U32 getFragmentSize() override { return fragmentSize; }
    void setFragmentSize(U32 size) override;
    U32 getBufferSize() override;
    U32 getBufferCapacity() override;
    bool isWriteReady() override;
    void waitForEvents(const std::shared_ptr<StillroomCondition>& condition, U32 events) override;

    // The SDL sample format of an OSS format.
    static SDL_AudioFormat getSdlFormat(U32 ossFormat);
    // The SDL device playing this output (0: none), and whether the output runs without
    // one, paced by its in-memory queue.
    U32 deviceId() const { return device; }
    bool isSilent() const { return silent; }

    // Stops the drain timer and closes the devices still playing out; the end of the
    // emulator.
    static void shutdownAll();

private:
    U32 frameSize() const;
    U32 byteRate() const;
    U32 capacity() const;
    U32 queued();
    void drainSilentQueue();
    // Opens the SDL device for the wanted format; false, logged, when none can be opened.
    bool openDevice();
    void closeDeviceNow();
    static void ensureDrainTimer();

public:
    // One run of the drain timer: closes the devices that have played out, wakes the
    // writers that have room; true once there is nothing left to watch.
    static bool drainTimerCb();

private:

    SDL_AudioSpec want{};
    SDL_AudioSpec got{};
    SDL_AudioCVT cvt{};
    U32 guestFormat = K_AFMT_U8;
    S32 cvtBufferSize = 0;
    U8* cvtBuffer = nullptr;
    bool direct = false;
    std::atomic<bool> open{false};
    // Paced by silentQueue instead of a device: sound is off, or the device failed.
    std::atomic<bool> silent{false};
    // Bytes of the silent pacing not played yet.
    U32 silentQueued = 0;
    U32 lastDrainTime = 0;
    std::atomic<U32> device{0};
    const std::shared_ptr<StillroomCondition> writeCond;
    bool watchingWrites = false;
    bool listedForWriteWatch = false;
    U32 fragmentSize = 4096;
    // The bytes of an unfinished frame a write took: they go to the queue with the rest of
    // their frame, so that a write is taken whatever its length (at most a float stereo
    // frame less one byte).
    U8 partial[8] = {};
    U32 partialCount = 0;
    // Guards the output's own state against the drain timer's readiness checks.
    std::mutex stateMutex;
};

// The MIDI output of this host: it takes everything and plays nothing.
class KNativeAudioSDL : public KNativeAudio {
public:
    bool load() override { return true; }
    U32 midiOutOpen(U32) override { return 0; }
    U32 midiOutClose(U32) override { return 0; }
    U32 midiOutData(U32, const U8*, U32) override { return 0; }
    U32 midiOutLongData(U32, const U8*, U32) override { return 0; }
    U32 midiOutGetNumDevs() override { return 1; }
    U32 midiOutGetVolume(KThread*, U32, U32) override { return 0; }
    U32 midiOutSetVolume(U32, U32) override { return 0; }
    U32 midiOutReset(U32) override { return 0; }
    BString midiOutGetName(U32) override { return BString("Fake Midi", true); }
    bool midiOutIsOpen(U32) override { return true; }
};

// Fills in the devices' audio gates with this host's output and MIDI backend; at start-up.
void installNativeAudio();
