// KInotifyObject: the object behind an inotify descriptor. It keeps watches on directories
// of the file tree and a queue of pending events in the guest's struct inotify_event form.
// The kernel's file operations report each change by path (notifyPath, notifyMove) to every
// live instance, which queues an event for each watch on the changed entry's directory
// whose mask covers the change.
#pragma once

#include "base/kerrno.h"
#include "kernel/objects/kfile.h"

#include <atomic>
#include <deque>
#include <functional>
#include <vector>

class FsNode;

constexpr U32 K_IN_MODIFY = 0x2;
constexpr U32 K_IN_ATTRIB = 0x4;
constexpr U32 K_IN_MOVED_FROM = 0x40;
constexpr U32 K_IN_MOVED_TO = 0x80;
constexpr U32 K_IN_CREATE = 0x100;
constexpr U32 K_IN_DELETE = 0x200;
constexpr U32 K_IN_ISDIR = 0x40000000;

class KInotifyObject : public KObject {
public:
    KInotifyObject();
    ~KInotifyObject() override;

    // inotify_init1: a new descriptor at the lowest free handle; IN_NONBLOCK and IN_CLOEXEC
    // are taken, another flag gives -EINVAL.
    static S32 create(KThread* thread, U32 flags);
    // inotify_add_watch and inotify_rm_watch on descriptor fd: -EBADF without one, -EINVAL
    // for another kind of object.
    static S32 addWatch(KThread* thread, S32 fd, const BString& path, U32 mask);
    static S32 removeWatch(KThread* thread, S32 fd, S32 wd);
    // The watch descriptor: the one the node already has (its mask replaced, or joined with
    // IN_MASK_ADD) or a new one. -EINVAL for a mask without events, the lookup's error,
    // -ENOTDIR with IN_ONLYDIR on another node.
    S32 addWatch(KProcess* process, const BString& path, U32 mask);
    // 0, or -EINVAL for an unknown watch.
    S32 removeWatch(S32 wd);

    // A change of the entry at path (mask: IN_MODIFY, IN_CREATE, IN_DELETE, IN_ATTRIB, with
    // IN_ISDIR for a directory), and a rename, whose two events share a fresh cookie.
    static void notifyPath(const BString& path, U32 mask);
    static void notifyMove(const BString& from, const BString& to, bool isDirectory);

    S32 ioctl(KThread*, U32) override { return -K_ENOTTY; }
    S64 seek(S64) override { return -K_ESPIPE; }
    S64 length() override { return -1; }
    S64 getPos() override { return 0; }
    void setBlocking(bool on) override { blocking = on; }
    bool isBlocking() override { return blocking; }
    S32 setAsync(bool async) override;
    bool isAsync() override;
    std::optional<KFileLock> getLock(const KFileLock&) override { return std::nullopt; }
    S32 setLock(const KFileLock&, bool) override { return -K_EINVAL; }
    bool supportsLocks() override { return false; }
    bool isOpen() override { return true; }
    bool isReadReady() override { return queued.load() != 0; }
    bool isWriteReady() override { return true; }
    void waitForEvents(const std::shared_ptr<StillroomCondition>& condition,
                       U32 events) override;
    S32 write(KThread*, U32, U32) override { return -K_EINVAL; }
    S32 writeNative(U8*, U32) override { return -K_EINVAL; }
    // Whole events from the front that fit in length: their bytes; -EINVAL when the first
    // does not fit, -EAGAIN (non-blocking) when none is queued, -EFAULT for the buffer.
    S32 read(KThread* thread, U32 address, U32 length) override;
    S32 readNative(U8* buffer, U32 length) override;
    S32 stat(KProcess* process, U32 address, bool is64) override;
    U32 map(KThread*, U32, U32, S32, S32, U64) override { return 0; }
    bool canMap() override { return false; }
    BString selfFd() override { return BString("anon_inode:inotify", true); }

private:
    struct Watch {
        S32 wd;
        BString path;
        std::shared_ptr<FsNode> node;
        U32 mask;
    };

    static std::vector<std::shared_ptr<KInotifyObject>> liveInstances();
    void queueEvent(const BString& directory, const BString& name, U32 mask, U32 cookie);
    void appendEvent(S32 wd, U32 mask, U32 cookie, const BString& name);
    // The length of the event at offset of the queue.
    U32 eventLengthAt(size_t offset);
    // The bytes of the longest run of whole events from the front within maximum.
    U32 bytesAvailableForRead(U32 maximum);
    // Takes a run of whole events into buffer (through copy): its length, or an error.
    S32 take(U32 length, const std::function<void(const U8* bytes, U32 count)>& copy);

    const std::shared_ptr<StillroomCondition> lockCond;
    std::vector<Watch> watches;
    std::deque<U8> queue;
    // The queue's length, read without the lock by the readiness check.
    std::atomic<U32> queued{0};
    S32 nextWatchDescriptor = 1;
    std::atomic<bool> blocking{true};
    // The process that turned O_ASYNC on (0: none) and its descriptor: SIGIO's target.
    U32 asyncProcessId = 0;
    U32 asyncDescriptor = 0;
    const U64 created;
};
