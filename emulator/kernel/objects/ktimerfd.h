// KTimer: the object behind a timerfd descriptor. It counts the expirations of a one-shot
// or periodic timer, driven by a callback on the kernel's timer list, and a read returns
// the count since the last read. Times are host wall-clock microseconds.
#pragma once

#include "base/kerrno.h"
#include "kernel/objects/kfile.h"
#include "kernel/startup/ktimer.h"

#include <atomic>
#include <functional>

class KTimer : public KObject {
public:
    KTimer();
    ~KTimer() override;

    // interval: the period (0 one-shot); expiry: the first expiry as wall-clock
    // microseconds, 0 to disarm. An expiry already passed counts one expiration at once.
    void setTimes(U64 interval, U64 expiry);
    // The period and the time left before the next expiry (0 when disarmed or passed), in
    // microseconds.
    void getTimes(U64& interval, U64& left);

    S32 ioctl(KThread*, U32) override { return -K_EOPNOTSUPP; }
    S64 seek(S64) override { return 0; }
    S64 length() override { return 0; }
    S64 getPos() override { return 0; }
    void setBlocking(bool on) override { blocking = on; }
    bool isBlocking() override { return blocking; }
    S32 setAsync(bool) override { return 0; }
    bool isAsync() override { return false; }
    std::optional<KFileLock> getLock(const KFileLock&) override { return std::nullopt; }
    S32 setLock(const KFileLock&, bool) override { return -K_EOPNOTSUPP; }
    bool supportsLocks() override { return false; }
    bool isOpen() override { return true; }
    bool isReadReady() override { return count.load() != 0; }
    bool isWriteReady() override { return false; }
    void waitForEvents(const std::shared_ptr<StillroomCondition>& condition,
                       U32 events) override;
    // The count as a u64 at address: 8; -EINVAL for a buffer shorter than 8 bytes.
    S32 read(KThread* thread, U32 address, U32 length) override;
    S32 readNative(U8* buffer, U32 length) override;
    S32 write(KThread*, U32, U32) override { return -K_EINVAL; }
    S32 writeNative(U8*, U32) override { return -K_EINVAL; }
    S32 stat(KProcess* process, U32 address, bool is64) override;
    U32 map(KThread*, U32, U32, S32, S32, U64) override { return U32(-K_EOPNOTSUPP); }
    bool canMap() override { return false; }
    BString selfFd() override { return BString("anon_inode:[timer]", true); }

    // The clock timerfd_create named (absolute times are read on it).
    U32 clock = 0;
    // Called at each expiration, after the count grew, with the list's and the timer's
    // locks held, when set: a POSIX timer's signal.
    std::function<void()> expired;
    // The expirations counted since the last read or take; the count starts again at 0.
    U64 takeCount() { return count.exchange(0); }

private:
    class Callback : public KTimerCallback {
    public:
        explicit Callback(KTimer* owner) : owner(owner) {}
        bool run() override;

    private:
        KTimer* const owner;
    };

    // Puts the callback on the list remaining microseconds from now.
    void schedule(U64 remaining);

    U64 interval = 0;
    U64 expiry = 0;
    std::atomic<bool> blocking{true};
    std::atomic<U64> count{0};
    const std::shared_ptr<StillroomCondition> waitCond;
    Callback callback{this};
};
