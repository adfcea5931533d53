#include "net/netgates.h"

#include "base/kerrno.h"
#include "base/log.h"
#include "net/knativesocket.h"
#include "net/knetlink.h"
#include "net/kunixsocket.h"

namespace {

std::shared_ptr<KSocketObject> createSocket(U32 domain, U32 type, U32 protocol, S32& error)
{
    switch (domain) {
    case K_AF_UNIX:
        // A raw Unix-domain socket is a datagram one, as in Linux.
        if (type == K_SOCK_RAW)
            type = K_SOCK_DGRAM;
        if (type != K_SOCK_STREAM && type != K_SOCK_DGRAM) {
            error = -K_ESOCKTNOSUPPORT;
            return nullptr;
        }
        return std::make_shared<KUnixSocketObject>(domain, type, protocol);
    case K_AF_NETLINK:
        return std::make_shared<KNetLinkObject>(domain, type, protocol);
    case K_AF_INET:
        return std::make_shared<KNativeSocketObject>(domain, type, protocol);
    default:
        error = -K_EAFNOSUPPORT;
        return nullptr;
    }
}

void connectPair(KThread* thread, const std::shared_ptr<KSocketObject>& first,
                 const std::shared_ptr<KSocketObject>& second)
{
    KUnixSocketObject::connectPair(std::static_pointer_cast<KUnixSocketObject>(first),
                                   std::static_pointer_cast<KUnixSocketObject>(second),
                                   KUnixSocketObject::credentialsOf(thread));
}

}  // namespace

void installNetGates()
{
    KSocketObject::gate.create = createSocket;
    KSocketObject::gate.connectPair = connectPair;
}
