// KObject: what a guest file descriptor stands for (an open file, a socket, an epoll,
// signalfd, timerfd, eventfd or inotify instance), reached by the system calls through one
// virtual interface; and KFileDescriptor, one slot of a process's descriptor table, which
// binds a handle number to an object with the handle's access and descriptor flags.
//
// Results follow the kernel's convention: 0 or more on success, a negative Linux errno on
// failure, K_CPU_CHANGED (-998) when the call set the thread's state itself.
#pragma once

#include "base/bstring.h"
#include "base/kopenflags.h"
#include "base/types.h"

#include <functional>
#include <memory>
#include <optional>

class KProcess;
class KThread;
class StillroomCondition;
struct KFileLock;

// The kind of an object; the system calls test it before they cast an object to its kind.
enum KObjectType : U32 {
    KTYPE_FILE = 0,
    KTYPE_UNIX_SOCKET = 1,  // also netlink sockets
    KTYPE_NATIVE_SOCKET = 2,
    KTYPE_EPOLL = 3,
    KTYPE_SIGNAL = 4,
    KTYPE_TIMER = 5,
    KTYPE_EVENT = 6,
    KTYPE_INOTIFY = 7,
};

// Poll bits, for every kind of object.
constexpr U32 K_POLLIN = 0x1;
constexpr U32 K_POLLPRI = 0x2;
constexpr U32 K_POLLOUT = 0x4;
constexpr U32 K_POLLERR = 0x8;
constexpr U32 K_POLLHUP = 0x10;
constexpr U32 K_POLLNVAL = 0x20;

class KObject : public std::enable_shared_from_this<KObject> {
public:
    explicit KObject(U32 type) : type(type) {}
    virtual ~KObject() = default;
    KObject(const KObject&) = delete;
    KObject& operator=(const KObject&) = delete;

    // The request comes from the guest's second system-call argument; the object reads the
    // third from the thread's registers itself.
    virtual S32 ioctl(KThread* thread, U32 request) = 0;
    // The new position, or a negative errno.
    virtual S64 seek(S64 position) = 0;
    virtual S64 length() = 0;
    virtual S64 getPos() = 0;
    virtual void setBlocking(bool blocking) = 0;
    virtual bool isBlocking() = 0;
    // O_ASYNC on or off for the calling process: 0, or a negative errno when the object
    // refuses it (fcntl returns it, changing nothing).
    virtual S32 setAsync(bool async) = 0;
    virtual bool isAsync() = 0;
    // The first lock that conflicts with lock, or none.
    virtual std::optional<KFileLock> getLock(const KFileLock& lock) = 0;
    virtual S32 setLock(const KFileLock& lock, bool wait) = 0;
    // Releases the record locks that process pid holds on the object.
    virtual void unlockAll(U32 pid) { (void)pid; }
    virtual bool supportsLocks() = 0;
    virtual bool isOpen() = 0;
    virtual bool isReadReady() = 0;
    // Urgent data waits (POLLPRI, select's exception set): only sockets with out-of-band
    // data have any.
    virtual bool isPriorityReadReady() { return false; }
    virtual bool isWriteReady() = 0;
    // An error is pending (a pipe's write end whose readers are gone, a socket's failed
    // connection): poll reports POLLERR whatever was asked, select a readable and writable
    // descriptor.
    virtual bool hasError() { return false; }
    // Links condition as a parent of the object's own condition for a non-empty event set
    // (poll bits), and unlinks it for 0, so that a poll wakes when the object does.
    virtual void waitForEvents(const std::shared_ptr<StillroomCondition>& condition,
                               U32 events) = 0;
    // Guest memory in and out: the defaults walk the guest range in host pieces and call
    // writeNative or readNative for each.
    virtual S32 write(KThread* thread, U32 address, U32 length);
    virtual S32 writeNative(U8* buffer, U32 length) = 0;
    // Each 8-byte iovec record (u32 base, u32 length) through write, in order.
    virtual S32 writev(KThread* thread, U32 iov, S32 count);
    virtual S32 read(KThread* thread, U32 address, U32 length);
    virtual S32 readNative(U8* buffer, U32 length) = 0;
    // Writes the guest stat record (stat64 when is64) at address.
    virtual S32 stat(KProcess* process, U32 address, bool is64) = 0;
    // The mapped address, or a negative errno as U32.
    virtual U32 map(KThread* thread, U32 address, U32 length, S32 protection, S32 flags,
                    U64 offset) = 0;
    virtual bool canMap() = 0;
    // The target shown for the descriptor's link in /proc/<pid>/fd.
    virtual BString selfFd() = 0;

    const U32 type;

protected:
    // Walks the guest range in contiguous host pieces (for writing into guest memory when
    // intoGuest), calling transfer for each: a negative result ends the walk and is
    // returned, a count short of the piece ends it after being added.
    static S32 transferGuestRange(KThread* thread, U32 address, U32 length, bool intoGuest,
                                  const std::function<S32(U8* bytes, U32 count)>& transfer);
    // The read of an object that hands out one 8-byte record per read (an event counter, a
    // timer's expirations) through readNative: -EINVAL for a buffer shorter than 8 bytes,
    // -EFAULT for one that cannot be written.
    S32 readEightByteRecord(KThread* thread, U32 address, U32 length);
    // The status record of an object with no file behind it: mode 0600, one link, modified
    // now.
    static S32 statAnonymous(KProcess* process, U32 address, bool is64);
};

class KFileDescriptor {
public:
    KFileDescriptor(const std::shared_ptr<KProcess>& process,
                    const std::shared_ptr<KObject>& kobject, U32 accessFlags,
                    U32 descriptorFlags, S32 handle);
    // Closing any descriptor of an object releases the process's record locks on it.
    ~KFileDescriptor();
    KFileDescriptor(const KFileDescriptor&) = delete;
    KFileDescriptor& operator=(const KFileDescriptor&) = delete;

    // The access mode (accessFlags & 3) is O_RDONLY or O_RDWR.
    bool canRead() const { return (accessFlags & 1) == 0; }
    // The access mode is O_WRONLY or O_RDWR.
    bool canWrite() const
    {
        const U32 mode = accessFlags & K_O_ACCMODE;
        return mode == K_O_WRONLY || mode == K_O_RDWR;
    }

    U32 accessFlags;
    U32 descriptorFlags;
    S32 handle;
    std::shared_ptr<KObject> kobject;
    std::weak_ptr<KProcess> process;
};
