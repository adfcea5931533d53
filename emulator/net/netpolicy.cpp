#include "net/netpolicy.h"

#include "base/kerrno.h"
#include "kernel/objects/ksocketobject.h"

#include <atomic>
#include <unistd.h>

namespace {

std::atomic<bool> allowed{false};

}  // namespace

bool NetPolicy::networkAllowed()
{
    return allowed.load(std::memory_order_relaxed);
}

void NetPolicy::setNetworkAllowed(bool value)
{
    allowed.store(value, std::memory_order_relaxed);
}

S32 NetPolicy::checkSocket(U32 type)
{
    if (type == K_SOCK_RAW && !networkAllowed())
        return -K_EACCES;
    return 0;
}

S32 NetPolicy::checkDestination(U16 family, const U8 address[4])
{
    if (networkAllowed() || family == 0)
        return 0;
    if (family != K_AF_INET)
        return -K_EAFNOSUPPORT;
    return isLoopback(address) ? 0 : -K_ENETUNREACH;
}

S32 NetPolicy::bindAddress(U8 address[4])
{
    if (networkAllowed())
        return 0;
    if (address[0] == 0 && address[1] == 0 && address[2] == 0 && address[3] == 0) {
        address[0] = 127;
        address[3] = 1;
        return 0;
    }
    return isLoopback(address) ? 0 : -K_EADDRNOTAVAIL;
}

BString NetPolicy::hostName()
{
    if (networkAllowed()) {
        char name[256] = {};
        if (::gethostname(name, sizeof name - 1) == 0 && name[0])
            return BString::copy(name);
    }
    return BString("Stillroom", true);
}
