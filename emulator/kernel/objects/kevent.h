// KEvent: the object behind an eventfd, a 64-bit counter that writers add to and readers
// take (whole, or one at a time in semaphore mode), blocking on an empty or full counter.
#pragma once

#include "base/kerrno.h"
#include "kernel/objects/kfile.h"

#include <atomic>

class KEvent : public KObject {
public:
    explicit KEvent(U64 initial = 0, bool semaphore = false);

    // eventfd2: a new descriptor at the lowest free handle; EFD_CLOEXEC, EFD_NONBLOCK and
    // EFD_SEMAPHORE are honoured, another flag gives -EINVAL.
    static S32 create(KThread* thread, U32 initial, U32 flags);

    S32 ioctl(KThread*, U32) override { return -K_ENOTTY; }
    S64 seek(S64) override { return -K_ESPIPE; }
    S64 length() override { return -1; }
    S64 getPos() override { return 0; }
    void setBlocking(bool on) override { blocking = on; }
    bool isBlocking() override { return blocking; }
    S32 setAsync(bool async) override;
    bool isAsync() override { return false; }
    std::optional<KFileLock> getLock(const KFileLock&) override { return std::nullopt; }
    S32 setLock(const KFileLock&, bool) override { return -1; }
    bool supportsLocks() override { return false; }
    bool isOpen() override { return true; }
    bool isReadReady() override { return counter.load() != 0; }
    // Writable while a write of 1 would not block.
    bool isWriteReady() override { return counter.load() < ~U64(0) - 1; }
    void waitForEvents(const std::shared_ptr<StillroomCondition>& condition,
                       U32 events) override;
    // The 8 bytes go through a host copy, so a value that straddles two guest pages is
    // still taken whole.
    S32 write(KThread* thread, U32 address, U32 length) override;
    S32 writeNative(U8* buffer, U32 length) override;
    S32 read(KThread* thread, U32 address, U32 length) override;
    S32 readNative(U8* buffer, U32 length) override;
    S32 stat(KProcess* process, U32 address, bool is64) override;
    U32 map(KThread*, U32, U32, S32, S32, U64) override { return 0; }
    bool canMap() override { return false; }
    BString selfFd() override { return BString("anon_inode:[event]", true); }

private:
    std::atomic<bool> blocking{true};
    const bool semaphore;
    const std::shared_ptr<StillroomCondition> lockCond;
    // Changed under lockCond's mutex; read without it by the readiness checks.
    std::atomic<U64> counter;
};
