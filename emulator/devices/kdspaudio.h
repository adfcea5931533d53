// KDspAudio: the host end of /dev/dsp, one object per open of the device, which turns the
// guest's PCM writes into sound on the host. The devices floor knows only this interface;
// the native layer supplies the implementation through the hostOutput gate (filled in once
// at start-up, before any guest thread), and every output made is registered here so that
// all of them can be reached when sound is switched on later.
#pragma once

#include "base/types.h"

#include <functional>
#include <memory>
#include <mutex>

class StillroomCondition;

// The OSS sample formats (AFMT_*).
constexpr U32 K_AFMT_QUERY = 0x0;
constexpr U32 K_AFMT_MU_LAW = 0x1;
constexpr U32 K_AFMT_A_LAW = 0x2;
constexpr U32 K_AFMT_IMA_ADPCM = 0x4;
constexpr U32 K_AFMT_U8 = 0x8;
constexpr U32 K_AFMT_S16_LE = 0x10;
constexpr U32 K_AFMT_S16_BE = 0x20;
constexpr U32 K_AFMT_S8 = 0x40;
constexpr U32 K_AFMT_U16_LE = 0x80;
constexpr U32 K_AFMT_U16_BE = 0x100;
constexpr U32 K_AFMT_MPEG = 0x200;
constexpr U32 K_AFMT_FLOAT = 0x4000;

class KDspAudio : public std::enable_shared_from_this<KDspAudio> {
public:
    KDspAudio();
    virtual ~KDspAudio();
    KDspAudio(const KDspAudio&) = delete;
    KDspAudio& operator=(const KDspAudio&) = delete;

    // Opens the output for samples of the OSS format at freq Hz with channels channels.
    virtual void openAudio(U32 format, U32 freq, U32 channels) = 0;
    // Sound was just switched on: an open output replaces its silent pacing by the host's
    // device.
    virtual void soundEnabled() = 0;
    virtual bool isOpen() = 0;
    // Stops taking samples; what is queued may still play out.
    virtual void closeAudio() = 0;
    // Bytes taken (whole frames), 0 when closed, or -EAGAIN when the queue is full.
    virtual S32 writeAudio(U8* buffer, U32 count) = 0;
    virtual U32 getFragmentSize() = 0;
    virtual void setFragmentSize(U32 size) = 0;
    // Bytes queued and not yet played, in the guest's format.
    virtual U32 getBufferSize() = 0;
    // The queue bound in bytes of the guest's format.
    virtual U32 getBufferCapacity() = 0;
    virtual bool isWriteReady() = 0;
    // Links (POLLOUT in events) or unlinks (no POLLOUT) a waiter's condition for write
    // readiness.
    virtual void waitForEvents(const std::shared_ptr<StillroomCondition>& condition,
                               U32 events) = 0;

    // A new output from the host layer, registered under the next id; null when no host
    // layer filled in the gate.
    static std::shared_ptr<KDspAudio> createDspAudio();
    // Calls the function for every registered output that is still alive (under the
    // registry's mutex).
    static void iterateOpenAudio(const std::function<void(const std::shared_ptr<KDspAudio>&)>& f);
    // The end of the emulator: the host layer stops its timer and closes what still plays.
    static void shutdown();

    // The gate: the native layer's output and its shut-down.
    static inline std::shared_ptr<KDspAudio> (*hostOutput)() = nullptr;
    static inline void (*hostShutdown)() = nullptr;

    const U32 id;

private:
    static std::recursive_mutex& mutex();
};

// The audio outputs' part of the emulator's shut-down.
void dspShutdown();
