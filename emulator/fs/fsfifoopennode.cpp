#include "fs/fsfifoopennode.h"

#include "base/bguestthread.h"
#include "base/bhostwatcher.h"
#include "base/stillroomcondition.h"
#include "fs/fs.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr U32 K_O_NONBLOCK = 0x800;

// Whether the running guest thread must stop waiting: it is being ended, or a signal it
// takes broke the wait (the mark is taken). A host thread never stops.
bool waitBroken(bool& bySignal)
{
    BGuestThread* const thread = BGuestThread::running;
    if (!thread)
        return false;
    if (thread->terminating.load())
        return true;
    if (thread->interrupted.exchange(false)) {
        bySignal = true;
        return true;
    }
    return false;
}

// Marks the running guest thread as waiting in a call for a scope.
class WaitMark {
public:
    explicit WaitMark(KThread* thread) : thread(thread)
    {
        if (thread && FsOpenNode::enterWait)
            FsOpenNode::enterWait(thread);
    }
    ~WaitMark()
    {
        if (thread && FsOpenNode::leaveWait)
            FsOpenNode::leaveWait(thread);
    }
    WaitMark(const WaitMark&) = delete;
    WaitMark& operator=(const WaitMark&) = delete;

private:
    KThread* const thread;
};

// The host's blocking open of one end of a FIFO, which returns only once the other end is
// open, made on a helper thread while the guest thread waits on a condition it can leave.
// A wait that is broken lets the helper go by opening the other end without waiting and
// closing it again (the host then hands the helper its end, which is closed at once).
int openWaitingForPeer(const BString& hostPath, int hostFlags)
{
    struct Shared {
        std::shared_ptr<StillroomCondition> cond =
            std::make_shared<StillroomCondition>(BString("fifo open", true));
        int fd = -1;
        int error = 0;
        bool done = false;
    };
    const auto shared = std::make_shared<Shared>();
    std::thread helper;
    try {
        helper = std::thread([shared, path = BString(hostPath), hostFlags] {
            const int fd = ::open(path.c_str(), hostFlags | O_CLOEXEC);
            const int error = errno;
            std::lock_guard lock(shared->cond->mutex);
            shared->fd = fd;
            shared->error = error;
            shared->done = true;
            shared->cond->signalAll();
        });
    } catch (const std::system_error&) {
        errno = EAGAIN;
        return -1;
    }
    bool bySignal = false;
    bool broken = false;
    {
        std::unique_lock lock(shared->cond->mutex);
        while (!shared->done) {
            if (waitBroken(bySignal)) {
                broken = true;
                break;
            }
            if (BGuestThread::running)
                shared->cond->wait(lock);
            else
                shared->cond->cond.wait(lock);
        }
    }
    if (broken) {
        const int otherEnd = (hostFlags & O_ACCMODE) == O_RDONLY ? O_WRONLY : O_RDONLY;
        std::unique_lock lock(shared->cond->mutex);
        while (!shared->done) {
            lock.unlock();
            const int other = ::open(hostPath.c_str(), otherEnd | O_NONBLOCK | O_CLOEXEC);
            if (other >= 0)
                ::close(other);
            lock.lock();
            // The helper may not have reached its open yet (the other end's open then
            // finds no partner): try again shortly.
            if (!shared->done)
                shared->cond->cond.wait_for(lock, std::chrono::milliseconds(5));
        }
    }
    helper.join();
    if (broken) {
        if (shared->fd >= 0)
            ::close(shared->fd);
        errno = EINTR;
        return -1;
    }
    errno = shared->error;
    return shared->fd;
}

// A write to a FIFO nobody reads raises SIGPIPE in the writing process, which would end the
// host's: the signal is held back on this host thread and a SIGPIPE it raised is taken.
ssize_t writeWithoutSigpipe(int fd, const void* buffer, size_t count)
{
    sigset_t pipeOnly, saved, pending;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &saved);
    sigpending(&pending);
    const bool wasPending = sigismember(&pending, SIGPIPE);
    const ssize_t written = ::write(fd, buffer, count);
    const int error = errno;
    if (written < 0 && error == EPIPE && !wasPending) {
        const timespec none = {0, 0};
        while (sigtimedwait(&pipeOnly, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    errno = error;
    return written;
}

}  // namespace

FsFifoOpenNode* FsFifoOpenNode::open(const std::shared_ptr<FsNode>& node, const BString& hostPath,
                                     U32 flags)
{
    const U32 access = flags & 3;
    const int hostAccess = access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR;
    int fd;
    // Read-write never waits on Linux; a non-blocking reader does not either, and a
    // non-blocking writer without a reader fails with ENXIO.
    if (hostAccess == O_RDWR || (flags & K_O_NONBLOCK)) {
        fd = ::open(hostPath.c_str(), hostAccess | O_NONBLOCK | O_CLOEXEC);
    } else {
        // A writer that finds a reader, or a reader whose writer is already there (a
        // non-blocking open of the writing end succeeds only then), need no helper.
        fd = ::open(hostPath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0 && hostAccess == O_RDONLY) {
            // That open made this process a writer: it was a probe only.
            ::close(fd);
            fd = -1;
        }
        if (fd < 0)
            fd = openWaitingForPeer(hostPath, hostAccess);
        if (fd >= 0 && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
            const int error = errno;
            ::close(fd);
            errno = error;
            return nullptr;
        }
    }
    if (fd < 0)
        return nullptr;
    return new FsFifoOpenNode(node, flags, fd);
}

FsFifoOpenNode::FsFifoOpenNode(const std::shared_ptr<FsNode>& node, U32 flags, int hostFd)
    : FsOpenNode(node, flags), hostFd(hostFd), blocking((flags & K_O_NONBLOCK) == 0),
      readingCond(std::make_shared<StillroomCondition>(BString("fifo reading", true))),
      writingCond(std::make_shared<StillroomCondition>(BString("fifo writing", true)))
{
}

FsFifoOpenNode::~FsFifoOpenNode()
{
    close();
}

void FsFifoOpenNode::close()
{
    if (hostFd < 0)
        return;
    BHostWatcher::shared().remove(hostFd);
    ::close(hostFd);
    hostFd = -1;
}

short FsFifoOpenNode::hostEvents(short wanted)
{
    if (hostFd < 0)
        return POLLNVAL;
    pollfd entry = {hostFd, wanted, 0};
    if (::poll(&entry, 1, 0) <= 0)
        return 0;
    return entry.revents;
}

bool FsFifoOpenNode::isReadReady()
{
    return (flags & 3) != 1 && (hostEvents(POLLIN) & POLLIN);
}

bool FsFifoOpenNode::isWriteReady()
{
    return (flags & 3) != 0 && (hostEvents(POLLOUT) & POLLOUT);
}

bool FsFifoOpenNode::isHungUp()
{
    return hostEvents(0) & POLLHUP;
}

bool FsFifoOpenNode::hasError()
{
    return hostEvents(0) & POLLERR;
}

void FsFifoOpenNode::waitForEvents(const std::shared_ptr<StillroomCondition>& condition, U32 events)
{
    constexpr U32 K_POLLIN = 0x1, K_POLLPRI = 0x2, K_POLLOUT = 0x4;
    const bool forRead = events & (K_POLLIN | K_POLLPRI);
    const bool forWrite = events & K_POLLOUT;
    if (forRead)
        readingCond->addParentCondition(condition);
    else
        readingCond->removeParentCondition(condition);
    if (forWrite)
        writingCond->addParentCondition(condition);
    else
        writingCond->removeParentCondition(condition);
    if (events)
        BHostWatcher::shared().arm(hostFd, readingCond, writingCond, forRead || !forWrite,
                                   forWrite);
}

U32 FsFifoOpenNode::ioctl(KThread*, U32)
{
    return U32(-K_ENOTTY);
}

S32 FsFifoOpenNode::readNative(U8* buffer, U32 len)
{
    const ssize_t n = ::read(hostFd, buffer, len);
    BHostWatcher::shared().touch(hostFd);
    return n < 0 ? -translateErr(errno) : S32(n);
}

S32 FsFifoOpenNode::writeNative(U8* buffer, U32 len)
{
    const ssize_t n = writeWithoutSigpipe(hostFd, buffer, len);
    BHostWatcher::shared().touch(hostFd);
    return n < 0 ? -translateErr(errno) : S32(n);
}

S32 FsFifoOpenNode::waitFor(short wanted)
{
    const std::shared_ptr<StillroomCondition>& cond = wanted == POLLOUT ? writingCond : readingCond;
    std::unique_lock lock(cond->mutex);
    for (;;) {
        // Armed under the condition's lock: the watcher's wake-up waits for this wait.
        BHostWatcher::shared().arm(hostFd, readingCond, writingCond, wanted != POLLOUT,
                                   wanted == POLLOUT);
        if (hostEvents(wanted) & (wanted | POLLERR | POLLHUP | POLLNVAL))
            return 0;
        bool bySignal = false;
        if (waitBroken(bySignal))
            return bySignal ? WAIT_BROKEN : -K_EINTR;
        if (BGuestThread::running)
            cond->wait(lock);
        else
            cond->cond.wait(lock);
    }
}

S32 FsFifoOpenNode::read(KThread* thread, U32 address, U32 len)
{
    if (len == 0)
        return 0;
    std::optional<WaitMark> mark;
    for (;;) {
        const S32 result = FsOpenNode::read(thread, address, len);
        if (result != -K_EAGAIN || !blocking)
            return result;
        if (!mark)
            mark.emplace(thread);
        if (const S32 broken = waitFor(POLLIN))
            return broken;
    }
}

S32 FsFifoOpenNode::write(KThread* thread, U32 address, U32 len,
                          const std::shared_ptr<MappedFileCache>&)
{
    if (len == 0)
        return 0;
    std::optional<WaitMark> mark;
    U32 done = 0;
    for (;;) {
        const S32 result = FsOpenNode::write(thread, address + done, len - done, nullptr);
        if (result > 0)
            done += U32(result);
        if (done == len || !blocking)
            return done ? S32(done) : result;
        if (result < 0 && result != -K_EAGAIN)
            return done ? S32(done) : result;
        if (!mark)
            mark.emplace(thread);
        if (const S32 broken = waitFor(POLLOUT))
            return done ? S32(done) : broken;
    }
}
