// KUnixSocketObject: the guest's AF_UNIX socket, entirely inside the emulator. Stream
// sockets bind to a path of the file tree (a UnixSocketNode, no host file), listen, accept
// and connect; connected pairs come from socketpair, pipe and pipe2. Stream bytes go
// through the receiver's bounded window (a full window blocks the writer, or gives
// -EAGAIN when it does not wait); datagrams keep their boundaries; descriptors travel with
// SCM_RIGHTS and the sender's ids with SCM_CREDENTIALS.
//
// Locking: each socket's lockCond guards its receive side and is what every wait of the
// socket waits on. A writer takes the receiver's mutex to put bytes and wakes it; a reader
// takes its own, and after taking bytes wakes the writer's (its peer's) lockCond, where a
// writer waits for room. Two socket mutexes are never held at once, and no wait holds a
// strong reference to the peer, so that closing the other end always reaches a waiter.
#pragma once

#include "base/kerrno.h"
#include "base/ring_buffer.h"
#include "fs/fsnode.h"
#include "kernel/objects/ksocketobject.h"

#include <deque>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <vector>

class StillroomCondition;

// The most bytes a receiver holds before writers wait: what a Linux pipe holds.
constexpr U32 K_UNIX_WINDOW = 65536;
// Writes up to this size go in whole or not at all (PIPE_BUF).
constexpr U32 K_UNIX_ATOMIC_WRITE = 4096;

// The sender's ids, as SO_PEERCRED and SCM_CREDENTIALS give them.
struct KUnixCredentials {
    U32 pid = 0;
    U32 uid = 0;
    U32 gid = 0;
};

// A descriptor in flight: its object and access mode.
struct KSocketMsgObject {
    std::shared_ptr<KObject> object;
    U32 accessFlags = 0;
};

// What one socket receives: stream bytes (and the descriptors riding on them) or
// datagrams. Guarded by the owning socket's lockCond mutex, except queued, which writers
// read to see the room left.
struct KUnixReceiver {
    // Descriptors sent with the stream bytes [start, end) (positions counted since the
    // socket's start).
    struct Rights {
        U64 start = 0;
        U64 end = 0;
        std::vector<KSocketMsgObject> objects;
        KUnixCredentials sender;
    };
    struct Datagram {
        std::vector<U8> bytes;
        std::vector<KSocketMsgObject> objects;
        KUnixCredentials sender;
        BString senderPath;
    };

    Soft_Ring_Buffer_Ex<std::shared_mutex> ring{128};
    U64 readTotal = 0;
    U64 writeTotal = 0;
    std::deque<Rights> rights;
    std::deque<Datagram> datagrams;
    // The ids of whoever wrote stream bytes last (SCM_CREDENTIALS of a stream).
    KUnixCredentials lastSender;
    // Bytes held (stream bytes, or the datagrams' bytes) and datagrams held.
    std::atomic<U64> queued{0};
    std::atomic<U32> datagramCount{0};
    // Set when the owner is gone: nothing more is delivered.
    std::atomic<bool> closed{false};
};

class KUnixSocketObject : public KSocketObject {
public:
    KUnixSocketObject(U32 domain, U32 type, U32 protocol);
    ~KUnixSocketObject() override;

    // Links two new sockets of one type into a connected pair, each with the other's ids
    // (those of the creating process).
    static void connectPair(const std::shared_ptr<KUnixSocketObject>& a,
                            const std::shared_ptr<KUnixSocketObject>& b,
                            const KUnixCredentials& creator);
    // The effective ids of the thread's process.
    static KUnixCredentials credentialsOf(KThread* thread);

    // ---- KObject
    S32 ioctl(KThread* thread, U32 request) override;
    S64 seek(S64) override { return -K_ESPIPE; }
    S64 length() override { return -1; }
    S64 getPos() override { return 0; }
    void setBlocking(bool value) override { blocking = value; }
    bool isBlocking() override { return blocking; }
    bool isOpen() override;
    bool isReadReady() override;
    bool isWriteReady() override;
    bool hasError() override;
    void waitForEvents(const std::shared_ptr<StillroomCondition>& condition, U32 events) override;
    S32 write(KThread* thread, U32 address, U32 length) override;
    S32 writeNative(U8* buffer, U32 length) override;
    S32 writev(KThread* thread, U32 iov, S32 count) override;
    S32 read(KThread* thread, U32 address, U32 length) override;
    S32 readNative(U8* buffer, U32 length) override;
    S32 stat(KProcess* process, U32 address, bool is64) override;
    U32 map(KThread*, U32, U32, S32, S32, U64) override { return 0; }
    bool canMap() override { return false; }
    BString selfFd() override { return BString("anon_inode:[pipe]", true); }

    // ---- KSocketObject
    S32 accept(KThread* thread, const std::shared_ptr<KFileDescriptor>& fd, U32 address,
               U32 lengthAddress, U32 flags) override;
    S32 bind(KThread* thread, const std::shared_ptr<KFileDescriptor>& fd, U32 address,
             U32 length) override;
    S32 connect(KThread* thread, const std::shared_ptr<KFileDescriptor>& fd, U32 address,
                U32 length) override;
    S32 getpeername(KThread* thread, const std::shared_ptr<KFileDescriptor>& fd, U32 address,
                    U32 lengthAddress) override;
    S32 getsockname(KThread* thread, const std::shared_ptr<KFileDescriptor>& fd, U32 address,
                    U32 lengthAddress) override;
    S32 getsockopt(KThread* thread, const std::shared_ptr<KFileDescriptor>& fd, U32 level,
                   U32 name, U32 value, U32 lengthAddress) override;
    S32 listen(KThread* thread, const std::shared_ptr<KFileDescriptor>& fd, S32 backlog) override;
    S32 recvfrom(KThread* thread, const std::shared_ptr<KFileDescriptor>& fd, U32 buffer,
                 U32 length, U32 flags, U32 address, U32 lengthAddress) override;
    S32 recvmsg(KThread* thread, const std::shared_ptr<KFileDescriptor>& fd, U32 message,
                U32 flags) override;
    S32 sendmsg(KThread* thread, const std::shared_ptr<KFileDescriptor>& fd, U32 message,
                U32 flags) override;
    S32 sendto(KThread* thread, const std::shared_ptr<KFileDescriptor>& fd, U32 buffer,
               U32 length, U32 flags, U32 address, U32 addressLength) override;
    S32 setsockopt(KThread* thread, const std::shared_ptr<KFileDescriptor>& fd, U32 level,
                   U32 name, U32 value, U32 length) override;
    S32 shutdown(KThread* thread, const std::shared_ptr<KFileDescriptor>& fd, U32 how) override;

    // Bytes waiting to be read (stream bytes or datagram bytes).
    U64 queuedBytes() const { return receiver->queued.load(); }

    const std::shared_ptr<StillroomCondition> lockCond;

private:
    // A gathered piece of a send: guest vector elements or host bytes.
    struct Source;
    // Where received bytes go: guest vector elements or a host buffer.
    struct Sink;

    // The peer's receive side and condition as set at linking; both null before.
    struct Link {
        std::shared_ptr<KUnixReceiver> receiver;
        std::shared_ptr<StillroomCondition> cond;
    };
    Link peerLink();
    static void link(const std::shared_ptr<KUnixSocketObject>& a,
                     const std::shared_ptr<KUnixSocketObject>& b);

    // A plain write (write, writev, a host write) of the source, by type.
    S32 send(KThread* thread, Source& source);
    // The write of a whole source to the peer's stream (rights, with their sender, ride on
    // its first byte): the bytes written, -EAGAIN, -EPIPE, -EINTR or K_CPU_CHANGED.
    S32 sendStream(KThread* thread, Source& source, U32 flags,
                   std::vector<KSocketMsgObject>* rights);
    // One datagram to target (the peer when null): its length or an errno.
    S32 sendDatagram(KThread* thread, Source& source, U32 flags,
                     std::vector<KSocketMsgObject>* rights,
                     const std::shared_ptr<KUnixSocketObject>& target);
    // The read of stream bytes or one datagram into sink; the descriptors that came with
    // them in rights (when given), the sender's path in fromPath. The count (the
    // datagram's whole length in fullLength), 0 at the end, or an errno.
    S32 receive(KThread* thread, Sink& sink, U32 flags, std::vector<KSocketMsgObject>* rights,
                KUnixCredentials* sender, BString* fromPath, U32* fullLength);
    // The answer to a write on a closed connection.
    S32 pipeClosed(KThread* thread, U32 flags);
    // The socket bound at a guest socket address, or an errno.
    S32 findTarget(KThread* thread, U32 address, U32 length,
                   std::shared_ptr<KUnixSocketObject>& target);
    // A struct sockaddr_un of path (unnamed when empty) at address, cut to the guest's
    // length, and its whole length at lengthAddress.
    static S32 writeName(KThread* thread, U32 address, U32 lengthAddress, const BString& path);
    bool hasData() const;

    std::shared_ptr<FsNode> node;
    std::weak_ptr<KUnixSocketObject> connection;
    Link peer;
    // A datagram socket's destination set by connect (a bound socket), if any; or the
    // system log's path with nothing bound at it, whose datagrams are printed.
    std::weak_ptr<KUnixSocketObject> destination;
    bool logRoute = false;
    // The name of the other end (getpeername); own name in addressData.
    BString peerName;
    BString abstractName;
    bool abstractBound = false;
    // New server-side sockets of completed connections, waiting for accept.
    std::deque<std::shared_ptr<KUnixSocketObject>> pendingConnections;
    std::atomic<S32> pendingCount{0};
    const std::shared_ptr<KUnixReceiver> receiver;
    // The ids of the other end: SO_PEERCRED.
    KUnixCredentials peerCredentials;
    bool hasPeerCredentials = false;
    // The ids of whoever called listen (given to each accepted connection's client).
    KUnixCredentials listenerCredentials;
    // SO_PASSCRED: received messages carry the sender's ids.
    std::atomic<bool> passCredentials{false};
};

// The node a bound socket leaves at its path: no host file, found by connect through its
// object reference.
class UnixSocketNode : public FsNode {
public:
    UnixSocketNode(U32 id, U32 rdev, const BString& path, const std::shared_ptr<FsNode>& parent);

    U32 rename(const BString&) override { return U32(-5); }
    bool remove() override;
    U64 lastModified() override { return 0; }
    U64 length() override { return 0; }
    FsOpenNode* open(U32 flags) override;
    U32 getType(bool) override { return DT_SOCK_; }
    U32 getMode() override { return 0xC180; }
    U32 removeDir() override;
    U32 setTimes(U64, U32, U64, U32) override;
};

