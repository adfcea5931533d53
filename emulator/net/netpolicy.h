// NetPolicy: what a guest's Internet sockets may reach, decided before any host call is
// made. By default only the loopback network (127.0.0.0/8) is reachable, a socket bound to
// any address is bound to 127.0.0.1 on the host, raw sockets are refused, and the guest
// sees an emulated network address and host name instead of the host's. The start-up
// option -allowNetwork lets guest sockets reach the host's network and shows its identity.
#pragma once

#include "base/bstring.h"
#include "base/types.h"

class NetPolicy {
public:
    static bool networkAllowed();
    static void setNetworkAllowed(bool allowed);

    // socket(AF_INET, type, ...): 0, or -EACCES for a raw socket under the default policy.
    static S32 checkSocket(U32 type);
    // A destination of connect, sendto or sendmsg: the guest's address family and, for
    // AF_INET, its address (network order). 0; -ENETUNREACH for an address off the loopback
    // network, -EAFNOSUPPORT for another family (AF_UNSPEC, which dissolves a datagram
    // socket's association, passes).
    static S32 checkDestination(U16 family, const U8 address[4]);
    // The host address a bind takes for the guest's address (network order), rewritten in
    // place: any address becomes 127.0.0.1 under the default policy. 0, or -EADDRNOTAVAIL
    // for an address off the loopback network.
    static S32 bindAddress(U8 address[4]);
    static bool isLoopback(const U8 address[4]) { return address[0] == 127; }

    // The node name the guest sees: the host's when the network is allowed (and it has
    // one), "Stillroom" otherwise.
    static BString hostName();
};
