// The calls that make kernel objects behind a new descriptor and serve the calls on them
// that are not plain reads and writes: epoll, timer descriptors, memory files.
#include "base/kerrno.h"
#include "base/log.h"
#include "fs/fsmemnode.h"
#include "kernel/objects/kepoll.h"
#include "kernel/objects/kfile.h"
#include "kernel/objects/ktimerfd.h"
#include "kernel/process/kprocess.h"
#include "kernel/startup/ksystem.h"
#include "kernel/threads/kthread.h"
#include "memory/kmemory.h"

#include <algorithm>
#include <atomic>
#include <map>

namespace {

constexpr U32 CLOEXEC = 0x80000;  // EPOLL_CLOEXEC, TFD_CLOEXEC
constexpr U32 TFD_NONBLOCK = 0x800;
constexpr U32 TFD_TIMER_ABSTIME = 1;
constexpr U32 TFD_TIMER_CANCEL_ON_SET = 2;
constexpr U32 MFD_CLOEXEC = 1;
constexpr U32 MFD_ALLOW_SEALING = 2;
constexpr U32 CLOCK_REALTIME_ID_ = 0;
constexpr U32 CLOCK_MONOTONIC_ID_ = 1;
constexpr U32 CLOCK_BOOTTIME_ID_ = 7;
constexpr U32 MEMFD_NAME_MAX = 249;

// Memory files are told apart by their inode numbers, as on Linux: each gets its own.
std::atomic<U32> nextMemoryFileId{1};

KTimer* timerAt(KProcess& process, S32 fd, S32& error)
{
    const std::shared_ptr<KFileDescriptor> descriptor = process.getFileDescriptor(fd);
    if (!descriptor) {
        error = -K_EBADF;
        return nullptr;
    }
    if (descriptor->kobject->type != KTYPE_TIMER) {
        error = -K_EINVAL;
        return nullptr;
    }
    return static_cast<KTimer*>(descriptor->kobject.get());
}

// Microseconds as a guest timespec at address (64-bit words with time64).
void writeTimespec(KMemory* memory, U32 address, U64 micros, bool time64)
{
    const U64 seconds = micros / 1000000;
    const U64 nanos = (micros % 1000000) * 1000;
    if (time64) {
        memory->writeq(address, seconds);
        memory->writeq(address + 8, nanos);
    } else {
        memory->writed(address, U32(seconds));
        memory->writed(address + 4, U32(nanos));
    }
}

// A guest timespec at address as microseconds; false for a negative time or nanoseconds
// of a second or more.
bool readTimespec(KMemory* memory, U32 address, bool time64, U64& micros)
{
    S64 seconds;
    S64 nanos;
    if (time64) {
        seconds = S64(memory->readq(address));
        nanos = S64(memory->readq(address + 8));
    } else {
        seconds = S32(memory->readd(address));
        nanos = S32(memory->readd(address + 4));
    }
    if (seconds < 0 || nanos < 0 || nanos >= 1000000000)
        return false;
    micros = U64(seconds) * 1000000 + U64(nanos) / 1000;
    return true;
}

void writeSetting(KTimer& timer, KMemory* memory, U32 address, bool time64)
{
    U64 interval;
    U64 left;
    timer.getTimes(interval, left);
    const U32 half = time64 ? 16 : 8;
    writeTimespec(memory, address, interval, time64);
    writeTimespec(memory, address + half, left, time64);
}

// settime of a timer descriptor or a POSIX timer: reads the guest itimerspec at newValue
// (four 32-bit words, or with time64 four 64-bit ones), hands the old setting back at
// oldValue when it is not 0, and arms the timer: a zero value disarms it, a relative one
// counts from now, an absolute one on a clock other than the wall clock is moved to the wall
// clock. 0, -EFAULT or -EINVAL.
S32 setTimerFromGuest(KTimer& timer, U32 clock, bool absolute, KMemory* memory, U32 newValue,
                      U32 oldValue, bool time64)
{
    const U32 size = time64 ? 32 : 16;
    if (!newValue || !memory->canRead(newValue, size))
        return -K_EFAULT;
    if (oldValue && !memory->canWrite(oldValue, size))
        return -K_EFAULT;
    U64 interval;
    U64 value;
    if (!readTimespec(memory, newValue, time64, interval) ||
        !readTimespec(memory, newValue + size / 2, time64, value))
        return -K_EINVAL;
    if (oldValue)
        writeSetting(timer, memory, oldValue, time64);
    if (value == 0) {
        timer.setTimes(interval, 0);
        return 0;
    }
    U64 expiry;
    const U64 wallNow = KSystem::getSystemTimeAsMicroSeconds();
    if (!absolute) {
        expiry = wallNow + value;
    } else if (clock == CLOCK_REALTIME_ID_) {
        expiry = value;
    } else {
        // An absolute time on the monotonic clock, moved to the wall clock.
        const U64 monotonicNow = KSystem::getMicroCounter();
        expiry = value > monotonicNow ? wallNow + (value - monotonicNow) : 1;
    }
    timer.setTimes(interval, expiry);
    return 0;
}

}  // namespace

S32 KProcess::epollcreate(U32, U32 flags)
{
    if (flags & ~CLOEXEC)
        return -K_EINVAL;
    return newFileDescriptorHandle(std::make_shared<KEPoll>(), K_O_RDWR,
                                   (flags & CLOEXEC) ? K_FD_CLOEXEC : 0);
}

S32 KProcess::epollctl(KThread* thread, S32 epfd, U32 op, S32 fd, U32 event)
{
    const std::shared_ptr<KFileDescriptor> descriptor = getFileDescriptor(epfd);
    if (!descriptor)
        return -K_EBADF;
    if (epfd == fd || descriptor->kobject->type != KTYPE_EPOLL)
        return -K_EINVAL;
    return static_cast<KEPoll*>(descriptor->kobject.get())->ctl(thread, op, fd, event);
}

S32 KProcess::epollwait(KThread* thread, S32 epfd, U32 events, S32 maxEvents, U32 timeout)
{
    const std::shared_ptr<KFileDescriptor> descriptor = getFileDescriptor(epfd);
    if (!descriptor)
        return -K_EBADF;
    if (descriptor->kobject->type != KTYPE_EPOLL)
        return -K_EINVAL;
    // The descriptor keeps the object alive across the wait even if it is closed meanwhile.
    const std::shared_ptr<KObject> object = descriptor->kobject;
    return static_cast<KEPoll*>(object.get())->wait(thread, events, maxEvents, timeout);
}

S32 KProcess::timerfd_create(U32 clock, U32 flags)
{
    if (clock != CLOCK_REALTIME_ID_ && clock != CLOCK_MONOTONIC_ID_ && clock != CLOCK_BOOTTIME_ID_)
        return -K_EINVAL;
    if (flags & ~(CLOEXEC | TFD_NONBLOCK))
        return -K_EINVAL;
    const auto timer = std::make_shared<KTimer>();
    timer->clock = clock;
    U32 access = 0;
    if (flags & TFD_NONBLOCK) {
        access |= K_O_NONBLOCK;
        timer->setBlocking(false);
    }
    return newFileDescriptorHandle(timer, access, (flags & CLOEXEC) ? K_FD_CLOEXEC : 0);
}

S32 KProcess::timerfd_settime(KThread* thread, S32 fd, U32 flags, U32 newValue, U32 oldValue,
                              bool time64)
{
    S32 error = 0;
    KTimer* const timer = timerAt(*this, fd, error);
    if (!timer)
        return error;
    if (flags & ~(TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET))
        return -K_EINVAL;
    return setTimerFromGuest(*timer, timer->clock, flags & TFD_TIMER_ABSTIME, thread->memory,
                             newValue, oldValue, time64);
}

S32 KProcess::timerfd_gettime(KThread* thread, S32 fd, U32 address, bool time64)
{
    S32 error = 0;
    KTimer* const timer = timerAt(*this, fd, error);
    if (!timer)
        return error;
    if (!address || !thread->memory->canWrite(address, time64 ? 32 : 16))
        return -K_EFAULT;
    writeSetting(*timer, thread->memory, address, time64);
    return 0;
}

S32 KProcess::memfd_create(const BString& name, U32 flags)
{
    if (flags & ~(MFD_CLOEXEC | MFD_ALLOW_SEALING))
        return -K_EINVAL;
    if (U32(name.length()) > MEMFD_NAME_MAX)
        return -K_EINVAL;
    const auto node = std::make_shared<FsMemNode>(nextMemoryFileId.fetch_add(1), 1, name);
    // Readable and writable whatever the flags say (they are not open flags).
    auto* const openNode = new FsMemOpenNode(K_O_RDWR, node);
    node->openNode = openNode;
    const auto file = std::make_shared<KFile>(openNode);
    if (!(flags & MFD_ALLOW_SEALING))
        openNode->addSeals(K_F_SEAL_SEAL);
    return newFileDescriptorHandle(file, K_O_RDWR, flags & MFD_CLOEXEC);
}

// ---- POSIX timers

struct KPosixTimer {
    U32 id = 0;
    U32 clock = 0;
    U32 notify = 0;
    U32 sig = 0;
    U32 threadId = 0;
    U32 value = 0;
    // The expirations beyond the first of the last signal sent (timer_getoverrun).
    std::atomic<U32> overrun{0};
    // Last: destroyed first, so that a run of its expiry on the main loop has ended before
    // the rest goes.
    std::shared_ptr<KTimer> timer;
};

namespace {

constexpr U32 K_SIGEV_SIGNAL = 0;
constexpr U32 K_SIGEV_NONE = 1;
constexpr U32 K_SIGEV_THREAD_ID = 4;
constexpr U32 K_SI_TIMER = U32(-2);
constexpr U32 K_TIMER_ABSTIME = 1;
constexpr U32 K_MAX_POSIX_TIMERS = 1024;

// The expiry: the signal with the timer's information, unless the last one is still
// pending (its overrun then grows).
void sendTimerSignal(const std::weak_ptr<KProcess>& weakProcess, KPosixTimer& posix)
{
    const std::shared_ptr<KProcess> process = weakProcess.lock();
    if (!process || process->isTerminated())
        return;
    const U64 bit = sigBit(posix.sig);
    KThread* target = nullptr;
    if (posix.notify == K_SIGEV_THREAD_ID) {
        target = process->getThreadById(posix.threadId);
        if (!target)
            return;
    }
    {
        // Sent after the lock: a thread in sigtimedwait takes its condition first, then this.
        std::lock_guard lock(process->pendingSignalMutex);
        if ((process->pendingSignals.load() & bit) ||
            (target && (target->pendingSignals.load() & bit)))
            return;
        const U64 count = posix.timer->takeCount();
        const U32 overrun = count > 1 ? U32(std::min<U64>(count - 1, 0x7FFFFFFF)) : 0;
        posix.overrun.store(overrun);
        KSigAction& action = process->sigActions[posix.sig];
        action.setInfo(posix.sig, K_SI_TIMER);
        action.sigInfo[3] = posix.id;
        action.sigInfo[4] = overrun;
        action.sigInfo[5] = posix.value;
    }
    if (target)
        target->signal(posix.sig, false, K_SI_TIMER, true);
    else
        process->signalProcess(posix.sig);
}

}  // namespace

S32 KProcess::timer_create(KThread* thread, U32 clock, U32 event, U32 idAddress)
{
    constexpr U32 CLOCK_PROCESS_CPUTIME_ID_ = 2;
    constexpr U32 CLOCK_THREAD_CPUTIME_ID_ = 3;
    KMemory* const memory = thread->memory;
    if (clock == CLOCK_PROCESS_CPUTIME_ID_ || clock == CLOCK_THREAD_CPUTIME_ID_) {
        klog_fmt("timer_create: clock %u not implemented", clock);
        return -K_EINVAL;
    }
    if (clock != CLOCK_REALTIME_ID_ && clock != CLOCK_MONOTONIC_ID_ && clock != CLOCK_BOOTTIME_ID_)
        return -K_EINVAL;
    if (!memory->canWrite(idAddress, 4))
        return -K_EFAULT;
    auto posix = std::make_shared<KPosixTimer>();
    posix->clock = clock;
    posix->notify = K_SIGEV_SIGNAL;
    posix->sig = K_SIGALRM;
    if (event) {
        // struct sigevent: value, signal number, notification, thread id.
        if (!memory->canRead(event, 16))
            return -K_EFAULT;
        posix->value = memory->readd(event);
        posix->sig = memory->readd(event + 4);
        posix->notify = memory->readd(event + 8);
        posix->threadId = memory->readd(event + 12);
        if (posix->notify != K_SIGEV_SIGNAL && posix->notify != K_SIGEV_NONE &&
            posix->notify != K_SIGEV_THREAD_ID)
            return -K_EINVAL;
        if (posix->notify != K_SIGEV_NONE && (posix->sig == 0 || posix->sig > K_SIGMAX))
            return -K_EINVAL;
        if (posix->notify == K_SIGEV_THREAD_ID && !getThreadById(posix->threadId))
            return -K_EINVAL;
    }
    std::lock_guard lock(posixTimersMutex);
    U32 id = 0;
    while (posixTimers.count(id))
        ++id;
    if (id >= K_MAX_POSIX_TIMERS)
        return -K_EAGAIN;
    posix->id = id;
    if (!event)
        posix->value = id;
    posix->timer = std::make_shared<KTimer>();
    posix->timer->clock = clock;
    if (posix->notify != K_SIGEV_NONE) {
        KPosixTimer* const raw = posix.get();
        posix->timer->expired = [weak = weak_from_this(), raw] { sendTimerSignal(weak, *raw); };
    }
    posixTimers[id] = posix;
    memory->writed(idAddress, id);
    return 0;
}

S32 KProcess::timer_settime(KThread* thread, U32 id, U32 flags, U32 newValue, U32 oldValue,
                            bool time64)
{
    std::shared_ptr<KPosixTimer> posix;
    {
        std::lock_guard lock(posixTimersMutex);
        const auto found = posixTimers.find(id);
        if (found == posixTimers.end())
            return -K_EINVAL;
        posix = found->second;
    }
    if (flags & ~K_TIMER_ABSTIME)
        return -K_EINVAL;
    return setTimerFromGuest(*posix->timer, posix->clock, flags & K_TIMER_ABSTIME,
                             thread->memory, newValue, oldValue, time64);
}

S32 KProcess::timer_gettime(KThread* thread, U32 id, U32 address, bool time64)
{
    std::shared_ptr<KPosixTimer> posix;
    {
        std::lock_guard lock(posixTimersMutex);
        const auto found = posixTimers.find(id);
        if (found == posixTimers.end())
            return -K_EINVAL;
        posix = found->second;
    }
    if (!address || !thread->memory->canWrite(address, time64 ? 32 : 16))
        return -K_EFAULT;
    writeSetting(*posix->timer, thread->memory, address, time64);
    return 0;
}

S32 KProcess::timer_getoverrun(U32 id)
{
    std::lock_guard lock(posixTimersMutex);
    const auto found = posixTimers.find(id);
    if (found == posixTimers.end())
        return -K_EINVAL;
    return S32(found->second->overrun.load());
}

S32 KProcess::timer_delete(U32 id)
{
    std::shared_ptr<KPosixTimer> posix;
    {
        std::lock_guard lock(posixTimersMutex);
        const auto found = posixTimers.find(id);
        if (found == posixTimers.end())
            return -K_EINVAL;
        posix = std::move(found->second);
        posixTimers.erase(found);
    }
    // Dropped here, outside the table's lock: the timer leaves the kernel's list.
    return 0;
}

void KProcess::deletePosixTimers()
{
    std::map<U32, std::shared_ptr<KPosixTimer>> dropped;
    {
        std::lock_guard lock(posixTimersMutex);
        dropped.swap(posixTimers);
    }
}
