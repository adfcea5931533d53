#include "native/kdspaudiosdl.h"

#include "base/kerrno.h"
#include "base/log.h"
#include "base/stillroomcondition.h"
#include "kernel/objects/kobject.h"
#include "kernel/startup/ksystem.h"
#include "kernel/startup/ktimer.h"

#include <algorithm>
#include <cstring>
#include <list>
#include <vector>

namespace {

constexpr U32 DRAIN_INTERVAL = 50;
// The queue bound never goes above this many bytes.
constexpr U32 MAX_CAPACITY = 0x8000;
// Rates below this are played through a conversion to it.
constexpr int MIN_DEVICE_RATE = 44100;

// The drain timer, on the kernel's timer list, which the host main loop fires.
class DrainTimer : public KTimerCallback {
public:
    bool run() override { return KDspAudioSdl::drainTimerCb(); }
};

// The outputs whose device plays out what they queued before their close; the outputs a
// guest waits on for room to write; the drain timer and whether it is on the list. All
// guarded by listsMutex, which comes after the timer list's mutex.
struct DrainLists {
    std::recursive_mutex listsMutex;
    std::list<std::shared_ptr<KDspAudioSdl>> pendingCloses;
    std::list<std::weak_ptr<KDspAudioSdl>> pendingWriteWatches;
    DrainTimer drainTimer;
    bool drainTimerActive = false;
};

// Never destroyed: the timer stays valid to the end of the process.
DrainLists& lists()
{
    static auto* state = new DrainLists();
    return *state;
}

// SDL's start-up of a subsystem is not safe from several threads at once.
bool initSubSystem(Uint32 flags)
{
    static std::mutex initMutex;
    std::lock_guard lock(initMutex);
    return SDL_WasInit(flags) == flags || SDL_InitSubSystem(flags) == 0;
}

U32 bytesPerSample(SDL_AudioFormat format)
{
    return SDL_AUDIO_BITSIZE(format) / 8;
}

}  // namespace

SDL_AudioFormat KDspAudioSdl::getSdlFormat(U32 ossFormat)
{
    switch (ossFormat) {
    case K_AFMT_MU_LAW:
    case K_AFMT_A_LAW:
    case K_AFMT_IMA_ADPCM:
    case K_AFMT_U8:
    case K_AFMT_MPEG:
        return AUDIO_U8;
    case K_AFMT_S16_LE:
        return AUDIO_S16LSB;
    case K_AFMT_S16_BE:
        return AUDIO_S16MSB;
    case K_AFMT_S8:
        return AUDIO_S8;
    case K_AFMT_U16_LE:
        return AUDIO_U16LSB;
    case K_AFMT_U16_BE:
        return AUDIO_U16MSB;
    case K_AFMT_FLOAT:
        return AUDIO_F32LSB;
    default:
        // /dev/dsp passes only the formats above.
        kpanic_fmt("KNativeAudioSdl Unknow audio format %d", ossFormat);
    }
}

KDspAudioSdl::KDspAudioSdl()
    : writeCond(std::make_shared<StillroomCondition>(BString("KDspAudioSdl::writeCond", true)))
{
    want.freq = 11025;
    want.format = AUDIO_U8;
    want.channels = 1;
    want.samples = 1024;
    got = want;
}

KDspAudioSdl::~KDspAudioSdl()
{
    {
        std::lock_guard lock(lists().listsMutex);
        watchingWrites = false;
    }
    if (cvtBuffer)
        SDL_free(cvtBuffer);
    if (const U32 id = device.exchange(0))
        SDL_CloseAudioDevice(id);
}

U32 KDspAudioSdl::frameSize() const
{
    return want.channels * bytesPerSample(want.format);
}

U32 KDspAudioSdl::byteRate() const
{
    return U32(want.freq) * frameSize();
}

U32 KDspAudioSdl::capacity() const
{
    return std::min(std::max(byteRate() / 8, fragmentSize), MAX_CAPACITY);
}

U32 KDspAudioSdl::queued()
{
    if (silent) {
        drainSilentQueue();
        return silentQueued;
    }
    const U32 id = device;
    const U64 deviceRate = U64(got.freq) * got.channels * bytesPerSample(got.format);
    if (!id || !deviceRate)
        return 0;
    const U64 bytes = U64(SDL_GetQueuedAudioSize(id)) * byteRate() / deviceRate;
    return U32(std::min<U64>(bytes, 0xFFFFFFFF));
}

void KDspAudioSdl::drainSilentQueue()
{
    const U32 now = KSystem::getMilliesSinceStart();
    if (lastDrainTime && lastDrainTime != now && silentQueued) {
        const U64 played = U64(now - lastDrainTime) * byteRate() / 1000;
        silentQueued -= U32(std::min<U64>(silentQueued, played));
    }
    lastDrainTime = now;
}

bool KDspAudioSdl::openDevice()
{
    if (!initSubSystem(SDL_INIT_AUDIO)) {
        klog_fmt("Failed to open audio: %s", SDL_GetError());
        return false;
    }
    SDL_AudioSpec ask = want;
    ask.freq = std::max(ask.freq, MIN_DEVICE_RATE);
    const SDL_AudioDeviceID id =
        SDL_OpenAudioDevice(nullptr, 0, &ask, &got, SDL_AUDIO_ALLOW_ANY_CHANGE);
    if (!id) {
        klog_fmt("Failed to open audio: %s", SDL_GetError());
        return false;
    }
    direct = got.freq == want.freq && got.channels == want.channels && got.format == want.format;
    if (!direct && SDL_BuildAudioCVT(&cvt, want.format, want.channels, want.freq, got.format,
                                     got.channels, got.freq) < 0) {
        klog_fmt("Failed to open audio: %s", SDL_GetError());
        SDL_CloseAudioDevice(id);
        return false;
    }
    device = id;
    return true;
}

void KDspAudioSdl::closeDeviceNow()
{
    if (const U32 id = device.exchange(0))
        SDL_CloseAudioDevice(id);
}

void KDspAudioSdl::openAudio(U32 format, U32 freq, U32 channels)
{
    std::lock_guard state(stateMutex);
    want = SDL_AudioSpec{};
    want.freq = int(freq);
    want.format = getSdlFormat(format);
    want.channels = U8(channels);
    want.samples = 1024;
    guestFormat = format;
    partialCount = 0;
    const auto paceSilently = [&] {
        silent = true;
        open = true;
        lastDrainTime = KSystem::getMilliesSinceStart();
    };
    if (!KSystem::soundEnabled) {
        paceSilently();
        return;
    }
    {
        // A device still playing out an earlier open's queue goes now.
        DrainLists& l = lists();
        std::lock_guard lock(l.listsMutex);
        l.pendingCloses.remove_if([this](const auto& pending) { return pending.get() == this; });
        closeDeviceNow();
    }
    if (!openDevice()) {
        // Without a device the guest's writes are still taken, at the pace they would
        // play, so that a program that waits for room neither spins nor stalls.
        paceSilently();
        return;
    }
    silent = false;
    silentQueued = 0;
    open = true;
    SDL_PauseAudioDevice(device, 0);
    klog_fmt("openAudio: freq=%d(got %d) format=%x(got %x) channels=%d(got %d)", want.freq,
             got.freq, want.format, got.format, want.channels, got.channels);
}

void KDspAudioSdl::soundEnabled()
{
    U32 format, freq, channels;
    {
        std::lock_guard state(stateMutex);
        if (!open)
            return;
        format = guestFormat;
        freq = U32(want.freq);
        channels = want.channels;
    }
    openAudio(format, freq, channels);
}

void KDspAudioSdl::closeAudio()
{
    {
        std::lock_guard state(stateMutex);
        partialCount = 0;
        if (silent) {
            open = false;
            silentQueued = 0;
            lastDrainTime = 0;
            return;
        }
        if (!open)
            return;
        DrainLists& l = lists();
        std::lock_guard lock(l.listsMutex);
        open = false;
        const U32 id = device;
        if (!id)
            return;
        if (!SDL_GetQueuedAudioSize(id)) {
            closeDeviceNow();
            return;
        }
        // Kept alive by the list until the timer has closed its device.
        l.pendingCloses.push_back(std::static_pointer_cast<KDspAudioSdl>(shared_from_this()));
    }
    // The timer's lock comes before the output's own.
    ensureDrainTimer();
}

S32 KDspAudioSdl::writeAudio(U8* buffer, U32 count)
{
    std::lock_guard state(stateMutex);
    const U32 bound = capacity();
    const U32 frame = frameSize();
    if (!open || (!silent && !device))
        return 0;
    // What fits is taken, up to the byte: whole frames go to the queue and the bytes of an
    // unfinished one wait for its rest, counted against the bound all the same.
    const U32 used = queued() + partialCount;
    if (used >= bound)
        return -K_EAGAIN;
    const U32 n = std::min(count, bound - used);
    const U32 whole = (partialCount + n) / frame * frame;
    if (whole == 0) {
        std::memcpy(partial + partialCount, buffer, n);
        partialCount += n;
        return S32(n);
    }
    const U32 fromBuffer = whole - partialCount;
    if (silent) {
        silentQueued += whole;
    } else if (direct && partialCount == 0) {
        SDL_QueueAudio(device, buffer, whole);
    } else {
        const S32 needed = S32(whole) * (direct ? 1 : cvt.len_mult);
        if (cvtBufferSize < needed) {
            SDL_free(cvtBuffer);
            cvtBuffer = static_cast<U8*>(SDL_malloc(size_t(needed)));
            cvtBufferSize = cvtBuffer ? needed : 0;
            if (!cvtBuffer)
                return -K_ENOMEM;
        }
        std::memcpy(cvtBuffer, partial, partialCount);
        std::memcpy(cvtBuffer + partialCount, buffer, fromBuffer);
        U32 length = whole;
        if (!direct) {
            cvt.buf = cvtBuffer;
            cvt.len = int(whole);
            SDL_ConvertAudio(&cvt);
            length = U32(cvt.len_cvt);
        }
        SDL_QueueAudio(device, cvtBuffer, length);
    }
    partialCount = n - fromBuffer;
    std::memcpy(partial, buffer + fromBuffer, partialCount);
    return S32(n);
}

void KDspAudioSdl::setFragmentSize(U32 size)
{
    std::lock_guard state(stateMutex);
    const U32 frame = frameSize();
    U32 n = std::clamp<U32>(size, 512, 16384);
    n -= n % frame;
    fragmentSize = n ? n : frame;
}

U32 KDspAudioSdl::getBufferSize()
{
    std::lock_guard state(stateMutex);
    return queued();
}

U32 KDspAudioSdl::getBufferCapacity()
{
    std::lock_guard state(stateMutex);
    return capacity();
}

bool KDspAudioSdl::isWriteReady()
{
    std::lock_guard state(stateMutex);
    const U32 bound = capacity();
    if (bound == 0)
        return false;
    if (!silent && (!open || !device))
        return true;
    // Ready exactly when a write would take something.
    return queued() + partialCount < bound;
}

void KDspAudioSdl::waitForEvents(const std::shared_ptr<StillroomCondition>& condition,
                                 U32 events)
{
    DrainLists& l = lists();
    if (events & K_POLLOUT) {
        writeCond->addParentCondition(condition);
        {
            std::lock_guard lock(l.listsMutex);
            watchingWrites = true;
            if (!listedForWriteWatch) {
                listedForWriteWatch = true;
                l.pendingWriteWatches.push_back(
                    std::static_pointer_cast<KDspAudioSdl>(shared_from_this()));
            }
        }
        ensureDrainTimer();
    } else {
        writeCond->removeParentCondition(condition);
        if (writeCond->parentsCount() == 0) {
            std::lock_guard lock(l.listsMutex);
            watchingWrites = false;
        }
    }
}

void KDspAudioSdl::ensureDrainTimer()
{
    std::lock_guard timerLock(timerMutex());
    DrainLists& l = lists();
    std::lock_guard lock(l.listsMutex);
    if (l.drainTimerActive)
        return;
    l.drainTimerActive = true;
    l.drainTimer.millies = KSystem::getMilliesSinceStart() + DRAIN_INTERVAL;
    addTimer(&l.drainTimer);
}

bool KDspAudioSdl::drainTimerCb()
{
    DrainLists& l = lists();
    // Outputs let go of and outputs to check for room, both handled once the lists' mutex
    // is released: an output's own lock comes before that mutex, and its last reference
    // may go with the list entry.
    std::vector<std::shared_ptr<KDspAudioSdl>> released;
    std::vector<std::shared_ptr<KDspAudioSdl>> watched;
    bool done = false;
    {
        std::lock_guard lock(l.listsMutex);
        for (auto it = l.pendingCloses.begin(); it != l.pendingCloses.end();) {
            KDspAudioSdl* const output = it->get();
            const U32 id = output->device;
            if (id && SDL_GetQueuedAudioSize(id)) {
                ++it;
                continue;
            }
            if (id)
                output->closeDeviceNow();
            released.push_back(std::move(*it));
            it = l.pendingCloses.erase(it);
        }
        for (auto it = l.pendingWriteWatches.begin(); it != l.pendingWriteWatches.end();) {
            std::shared_ptr<KDspAudioSdl> output = it->lock();
            if (!output || !output->watchingWrites || output->writeCond->parentsCount() == 0) {
                if (output) {
                    output->watchingWrites = false;
                    output->listedForWriteWatch = false;
                    released.push_back(std::move(output));
                }
                it = l.pendingWriteWatches.erase(it);
                continue;
            }
            watched.push_back(std::move(output));
            ++it;
        }
        if (l.pendingCloses.empty() && l.pendingWriteWatches.empty()) {
            l.drainTimerActive = false;
            done = true;
        } else {
            l.drainTimer.millies = KSystem::getMilliesSinceStart() + DRAIN_INTERVAL;
        }
    }
    for (const std::shared_ptr<KDspAudioSdl>& output : watched) {
        if (output->isWriteReady()) {
            output->writeCond->lock();
            output->writeCond->signalAll();
            output->writeCond->unlock();
        }
    }
    return done;
}

void KDspAudioSdl::shutdownAll()
{
    DrainLists& l = lists();
    std::vector<std::shared_ptr<KDspAudioSdl>> released;
    {
        std::lock_guard timerLock(timerMutex());
        std::lock_guard lock(l.listsMutex);
        if (l.drainTimerActive)
            removeTimer(&l.drainTimer);
        l.drainTimerActive = false;
        for (std::shared_ptr<KDspAudioSdl>& output : l.pendingCloses) {
            output->closeDeviceNow();
            released.push_back(std::move(output));
        }
        l.pendingCloses.clear();
        for (const std::weak_ptr<KDspAudioSdl>& weak : l.pendingWriteWatches) {
            if (std::shared_ptr<KDspAudioSdl> output = weak.lock()) {
                output->watchingWrites = false;
                output->listedForWriteWatch = false;
                released.push_back(std::move(output));
            }
        }
        l.pendingWriteWatches.clear();
    }
}

void installNativeAudio()
{
    KDspAudio::hostOutput = []() -> std::shared_ptr<KDspAudio> {
        return std::make_shared<KDspAudioSdl>();
    };
    KDspAudio::hostShutdown = KDspAudioSdl::shutdownAll;
    KNativeAudio::hostBackend = []() -> std::shared_ptr<KNativeAudio> {
        return std::make_shared<KNativeAudioSDL>();
    };
}
