// KNetLinkObject: the guest's AF_NETLINK socket. It answers the two route dumps programs
// make to list their network interfaces, of links (RTM_GETLINK) and of IPv4 addresses
// (RTM_GETADDR), from the emulator's fixed list of interfaces: a loopback one and one
// Ethernet one. A request's whole reply is queued at once; reads take queued bytes without
// message boundaries.
#pragma once

#include "kernel/objects/ksocketobject.h"

#include <deque>
#include <memory>
#include <vector>

class StillroomCondition;

// One emulated network interface; the IPv4 addresses in network byte order.
struct KNetworkInterface {
    BString name;
    U32 index = 0;
    U8 address[4] = {};
    U8 netmask[4] = {};
    U8 broadcast[4] = {};  // all zero: none
    U32 flags = 0;
    U32 mtu = 0;
    U16 hardwareType = 0;
    U8 hardwareAddress[6] = {};
    U8 prefixLength = 0;
};

// lo and eth0; eth0 has hostAddress (network byte order), or 10.0.2.15 when it is 0 or
// 127.0.0.1, with the broadcast address of its /24.
std::vector<KNetworkInterface> makeEmulatedNetworkInterfaces(const U8 hostAddress[4]);
// The list the guest sees: eth0 at 10.0.2.15 under the default network policy; when the
// network is allowed, at the host's first IPv4 address that is not a loopback one.
const std::vector<KNetworkInterface>& getEmulatedNetworkInterfaces();

struct k_sockaddr_nl {
    U16 family = 0;
    U32 pid = 0;
    U32 groups = 0;
};

class KNetLinkObject : public KSocketObject {
public:
    KNetLinkObject(U32 domain, U32 type, U32 protocol);

    // Answers one request (length bytes at request, host memory), as sendto does: the
    // request's length, or -1 for a short request or one of another type.
    S32 request(const U8* request, U32 length);

    // ---- KObject
    S32 ioctl(KThread*, U32) override;
    S64 seek(S64) override;
    S64 length() override { return -1; }
    S64 getPos() override { return 0; }
    void setBlocking(bool value) override { blocking = value; }
    bool isBlocking() override { return blocking; }
    bool isOpen() override { return listening || boundAddress != nullptr; }
    bool isReadReady() override;
    bool isWriteReady() override { return true; }
    void waitForEvents(const std::shared_ptr<StillroomCondition>& condition, U32 events) override;
    S32 write(KThread* thread, U32 address, U32 length) override;
    S32 writev(KThread* thread, U32 iov, S32 count) override;
    S32 writeNative(U8* buffer, U32 length) override;
    S32 read(KThread* thread, U32 address, U32 length) override;
    S32 readNative(U8* buffer, U32 length) override;
    S32 stat(KProcess* process, U32 address, bool is64) override;
    U32 map(KThread*, U32, U32, S32, S32, U64) override { return 0; }
    bool canMap() override { return false; }
    BString selfFd() override { return BString("anon_inode:[pipe]", true); }

    // ---- KSocketObject
    S32 accept(KThread*, const std::shared_ptr<KFileDescriptor>&, U32, U32, U32) override;
    S32 bind(KThread* thread, const std::shared_ptr<KFileDescriptor>& fd, U32 address,
             U32 length) override;
    S32 connect(KThread*, const std::shared_ptr<KFileDescriptor>&, U32, U32) override;
    S32 getpeername(KThread*, const std::shared_ptr<KFileDescriptor>&, U32, U32) override;
    S32 getsockname(KThread* thread, const std::shared_ptr<KFileDescriptor>& fd, U32 address,
                    U32 lengthAddress) override;
    S32 getsockopt(KThread* thread, const std::shared_ptr<KFileDescriptor>& fd, U32 level,
                   U32 name, U32 value, U32 lengthAddress) override;
    S32 listen(KThread*, const std::shared_ptr<KFileDescriptor>&, S32) override;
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
    S32 shutdown(KThread*, const std::shared_ptr<KFileDescriptor>&, U32) override;

    // Reply bytes not read yet.
    size_t queuedBytes();

    const std::shared_ptr<StillroomCondition> lockCond;

private:
    // Moves up to the sink's room of reply bytes (waiting for some unless the end or not
    // blocking) into the guest elements: the count, 0 at the end, or an errno.
    S32 take(KThread* thread, const std::vector<std::pair<U32, U32>>& elements, U32 total,
             U8* host);
    // The gathered bytes of a guest vector, or an errno.
    S32 gather(KThread* thread, U32 iov, U32 count, std::vector<U8>& bytes);
    void writeAddress(KThread* thread, U32 address, U32 pid);

    std::deque<U8> replies;
    std::shared_ptr<k_sockaddr_nl> boundAddress;
};
