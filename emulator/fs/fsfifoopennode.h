// FsFifoOpenNode: the handle on a FIFO of the host (in the root or a mounted folder), which
// the guest sees as a FIFO: it waits for the other end at open unless O_NONBLOCK says not
// to (-ENXIO for a writer without a reader), reads and writes wait for data or room, poll
// and epoll see its readiness, and every wait is one a signal or the thread's end breaks.
// The host descriptor itself never blocks: the waits are on a condition the host
// descriptors' watcher wakes, so that no guest thread is ever stuck inside a host call.
#pragma once

#include "base/kerrno.h"
#include "fs/fsopennode.h"

#include <atomic>

class FsFifoOpenNode : public FsOpenNode {
public:
    // Opens the host FIFO at hostPath for the guest's flags: a new handle, or null with
    // errno (ENXIO, EINTR when a signal or the thread's end broke the wait for the other
    // end, or the host's error).
    static FsFifoOpenNode* open(const std::shared_ptr<FsNode>& node, const BString& hostPath,
                                U32 flags);
    ~FsFifoOpenNode() override;

    S64 length() override { return 0; }
    bool setLength(S64) override { return false; }
    S64 getFilePointer() override { return 0; }
    S64 seek(S64) override { return -K_ESPIPE; }
    U32 map(KThread*, U32, U32, S32, S32, U64) override { return 0; }
    bool canMap() override { return false; }
    U32 ioctl(KThread* thread, U32 request) override;
    S32 setAsync(bool) override { return 0; }
    bool isAsync() override { return false; }
    void waitForEvents(const std::shared_ptr<StillroomCondition>& condition, U32 events) override;
    bool isWriteReady() override;
    bool isReadReady() override;
    // Without waiting: the bytes moved or a negative errno (-EAGAIN, -EPIPE...).
    S32 readNative(U8* buffer, U32 len) override;
    S32 writeNative(U8* buffer, U32 len) override;
    bool canWriteNativeAt() override { return false; }
    WriteAtResult writeNativeAt(U8*, U64, U32) override { return {-K_ESPIPE, 0}; }
    void close() override;
    // A FIFO has no data file to follow across a rename: the handle stays as it is.
    void reopen() override {}
    bool isOpen() override { return hostFd >= 0; }
    bool isHungUp() override;
    bool waitsForInput() override { return true; }
    void setBlocking(bool on) override { blocking = on; }
    bool hasError() override;

    // Wait while the FIFO has no data (a writer is there) or no room, as blocking asks. A
    // blocking write moves every byte unless a signal breaks its wait.
    S32 read(KThread* thread, U32 address, U32 len) override;
    S32 write(KThread* thread, U32 address, U32 len,
              const std::shared_ptr<MappedFileCache>& cache) override;

private:
    FsFifoOpenNode(const std::shared_ptr<FsNode>& node, U32 flags, int hostFd);
    // The host's poll events of the descriptor now.
    short hostEvents(short wanted);
    // Waits until the host descriptor shows one of wanted (or trouble): 0, or
    // WAIT_BROKEN / -EINTR when a signal or the thread's end broke the wait.
    S32 waitFor(short wanted);

    int hostFd;
    std::atomic<bool> blocking;
    const std::shared_ptr<StillroomCondition> readingCond;
    const std::shared_ptr<StillroomCondition> writingCond;
};
