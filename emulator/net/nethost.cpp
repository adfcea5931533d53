#include "net/nethost.h"

#include "base/kerrno.h"

#include <atomic>
#include <cerrno>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

NetHost realHost;
std::atomic<NetHost*> installed{nullptr};

}  // namespace

int NetHost::socket(int domain, int type, int protocol)
{
    return ::socket(domain, type, protocol);
}

int NetHost::close(int fd)
{
    return ::close(fd);
}

int NetHost::bind(int fd, const sockaddr* address, socklen_t length)
{
    return ::bind(fd, address, length);
}

int NetHost::connect(int fd, const sockaddr* address, socklen_t length)
{
    return ::connect(fd, address, length);
}

int NetHost::listen(int fd, int backlog)
{
    return ::listen(fd, backlog);
}

int NetHost::accept(int fd, sockaddr* address, socklen_t* length)
{
    return ::accept4(fd, address, length, SOCK_NONBLOCK | SOCK_CLOEXEC);
}

ssize_t NetHost::sendto(int fd, const void* data, size_t length, int flags, const sockaddr* address,
                        socklen_t addressLength)
{
    return ::sendto(fd, data, length, flags, address, addressLength);
}

ssize_t NetHost::recvfrom(int fd, void* buffer, size_t length, int flags, sockaddr* address,
                          socklen_t* addressLength)
{
    return ::recvfrom(fd, buffer, length, flags, address, addressLength);
}

int NetHost::getsockopt(int fd, int level, int name, void* value, socklen_t* length)
{
    return ::getsockopt(fd, level, name, value, length);
}

int NetHost::setsockopt(int fd, int level, int name, const void* value, socklen_t length)
{
    return ::setsockopt(fd, level, name, value, length);
}

int NetHost::getsockname(int fd, sockaddr* address, socklen_t* length)
{
    return ::getsockname(fd, address, length);
}

int NetHost::getpeername(int fd, sockaddr* address, socklen_t* length)
{
    return ::getpeername(fd, address, length);
}

int NetHost::shutdown(int fd, int how)
{
    return ::shutdown(fd, how);
}

int NetHost::readable(int fd, int* count)
{
    return ::ioctl(fd, FIONREAD, count);
}

int NetHost::poll(pollfd* fds, nfds_t count, int timeout)
{
    return ::poll(fds, count, timeout);
}

NetHost& NetHost::current()
{
    NetHost* const host = installed.load(std::memory_order_acquire);
    return host ? *host : realHost;
}

void NetHost::install(NetHost* host)
{
    installed.store(host, std::memory_order_release);
}

S32 netGuestErrno(int hostErrno)
{
    static const struct {
        int host;
        S32 guest;
    } table[] = {
        {EPERM, K_EPERM},
        {EINTR, K_EINTR},
        {EBADF, K_EBADF},
        {EAGAIN, K_EAGAIN},
        {ENOMEM, K_ENOMEM},
        {EACCES, K_EACCES},
        {EFAULT, K_EFAULT},
        {EINVAL, K_EINVAL},
        {EMFILE, K_EMFILE},
        {ENFILE, K_ENFILE},
        {EPIPE, K_EPIPE},
        {ENOTSOCK, K_ENOTSOCK},
        {EDESTADDRREQ, K_EDESTADDRREQ},
        {EMSGSIZE, K_EMSGSIZE},
        {EPROTOTYPE, K_EPROTOTYPE},
        {ENOPROTOOPT, K_ENOPROTOOPT},
        {EPROTONOSUPPORT, K_EPROTONOSUPPORT},
        {ESOCKTNOSUPPORT, K_ESOCKTNOSUPPORT},
        {EOPNOTSUPP, K_EOPNOTSUPP},
        {EAFNOSUPPORT, K_EAFNOSUPPORT},
        {EADDRINUSE, K_EADDRINUSE},
        {EADDRNOTAVAIL, K_EADDRNOTAVAIL},
        {ENETDOWN, K_ENETDOWN},
        {ENETUNREACH, K_ENETUNREACH},
        {ENETRESET, K_ENETRESET},
        {ECONNABORTED, K_ECONNABORTED},
        {ECONNRESET, K_ECONNRESET},
        {ENOBUFS, K_ENOBUFS},
        {EISCONN, K_EISCONN},
        {ENOTCONN, K_ENOTCONN},
        {ESHUTDOWN, K_ESHUTDOWN},
        {ETIMEDOUT, K_ETIMEDOUT},
        {ECONNREFUSED, K_ECONNREFUSED},
        {EHOSTDOWN, K_EHOSTDOWN},
        {EHOSTUNREACH, K_EHOSTUNREACH},
        {EALREADY, K_EALREADY},
        {EINPROGRESS, K_EINPROGRESS},
    };
    if (hostErrno == EWOULDBLOCK)
        return -K_EAGAIN;
    for (const auto& entry : table) {
        if (entry.host == hostErrno)
            return -entry.guest;
    }
    return -K_EIO;
}
