// NetHost: every call the guest's Internet sockets make on the host's sockets goes through
// this one seam, so that the network policy can be seen to refuse before any of them, and
// a test can count or replace them. The calls keep the host's conventions: -1 and errno.
#pragma once

#include "base/types.h"

#include <poll.h>
#include <sys/socket.h>

class NetHost {
public:
    virtual ~NetHost() = default;
    virtual int socket(int domain, int type, int protocol);
    virtual int close(int fd);
    virtual int bind(int fd, const sockaddr* address, socklen_t length);
    virtual int connect(int fd, const sockaddr* address, socklen_t length);
    virtual int listen(int fd, int backlog);
    virtual int accept(int fd, sockaddr* address, socklen_t* length);
    virtual ssize_t sendto(int fd, const void* data, size_t length, int flags,
                           const sockaddr* address, socklen_t addressLength);
    virtual ssize_t recvfrom(int fd, void* buffer, size_t length, int flags, sockaddr* address,
                             socklen_t* addressLength);
    virtual int getsockopt(int fd, int level, int name, void* value, socklen_t* length);
    virtual int setsockopt(int fd, int level, int name, const void* value, socklen_t length);
    virtual int getsockname(int fd, sockaddr* address, socklen_t* length);
    virtual int getpeername(int fd, sockaddr* address, socklen_t* length);
    virtual int shutdown(int fd, int how);
    // FIONREAD: the bytes waiting to be read.
    virtual int readable(int fd, int* count);
    virtual int poll(pollfd* fds, nfds_t count, int timeout);

    // The seam in use: the host itself unless a test installed another (null: the host).
    static NetHost& current();
    static void install(NetHost* host);
};

// The guest's negative Linux errno for a host errno: each error a socket call can give maps
// to the Linux error of the same name; the rest to -EIO.
S32 netGuestErrno(int hostErrno);
