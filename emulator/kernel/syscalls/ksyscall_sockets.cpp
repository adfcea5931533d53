// The sockets family: the socket system calls and the multiplexed socketcall.

#include "base/kerrno.h"
#include "base/log.h"
#include "kernel/objects/ksocketobject.h"
#include "kernel/syscalls/ksyscall_args.h"
#include "kernel/syscalls/syscall_table.h"
#include "memory/kmemory.h"

S32 syscall_socket(CPU* cpu, U32)
{
    return ksocket(threadOf(cpu), arg(cpu, 1), arg(cpu, 2), arg(cpu, 3));
}

// The type's SOCK_NONBLOCK and SOCK_CLOEXEC bits are the pair's flags.
S32 syscall_socketpair(CPU* cpu, U32)
{
    const U32 type = arg(cpu, 2);
    const U32 flagBits = K_SOCK_NONBLOCK | K_SOCK_CLOEXEC;
    return ksocketpair(threadOf(cpu), arg(cpu, 1), type & ~flagBits, arg(cpu, 3), arg(cpu, 4),
                       type & flagBits);
}

S32 syscall_bind(CPU* cpu, U32)
{
    return kbind(threadOf(cpu), S32(arg(cpu, 1)), arg(cpu, 2), arg(cpu, 3));
}

S32 syscall_connect(CPU* cpu, U32)
{
    return kconnect(threadOf(cpu), S32(arg(cpu, 1)), arg(cpu, 2), arg(cpu, 3));
}

S32 syscall_listen(CPU* cpu, U32)
{
    return klisten(threadOf(cpu), S32(arg(cpu, 1)), S32(arg(cpu, 2)));
}

S32 syscall_accept4(CPU* cpu, U32)
{
    return kaccept(threadOf(cpu), S32(arg(cpu, 1)), arg(cpu, 2), arg(cpu, 3), arg(cpu, 4));
}

S32 syscall_getsockopt(CPU* cpu, U32)
{
    return kgetsockopt(threadOf(cpu), S32(arg(cpu, 1)), arg(cpu, 2), arg(cpu, 3), arg(cpu, 4),
                       arg(cpu, 5));
}

S32 syscall_setsockopt(CPU* cpu, U32)
{
    return ksetsockopt(threadOf(cpu), S32(arg(cpu, 1)), arg(cpu, 2), arg(cpu, 3), arg(cpu, 4),
                       arg(cpu, 5));
}

S32 syscall_getsockname(CPU* cpu, U32)
{
    return kgetsockname(threadOf(cpu), S32(arg(cpu, 1)), arg(cpu, 2), arg(cpu, 3));
}

S32 syscall_getpeername(CPU* cpu, U32)
{
    return kgetpeername(threadOf(cpu), S32(arg(cpu, 1)), arg(cpu, 2), arg(cpu, 3));
}

S32 syscall_sendto(CPU* cpu, U32)
{
    return ksendto(threadOf(cpu), S32(arg(cpu, 1)), arg(cpu, 2), arg(cpu, 3), arg(cpu, 4),
                   arg(cpu, 5), arg(cpu, 6));
}

S32 syscall_sendmsg(CPU* cpu, U32)
{
    return ksendmsg(threadOf(cpu), S32(arg(cpu, 1)), arg(cpu, 2), arg(cpu, 3));
}

S32 syscall_recvfrom(CPU* cpu, U32)
{
    return krecvfrom(threadOf(cpu), S32(arg(cpu, 1)), arg(cpu, 2), arg(cpu, 3), arg(cpu, 4),
                     arg(cpu, 5), arg(cpu, 6));
}

S32 syscall_recvmsg(CPU* cpu, U32)
{
    return krecvmsg(threadOf(cpu), S32(arg(cpu, 1)), arg(cpu, 2), arg(cpu, 3));
}

S32 syscall_shutdown(CPU* cpu, U32)
{
    return kshutdown(threadOf(cpu), S32(arg(cpu, 1)), arg(cpu, 2));
}

S32 syscall_sendmmsg(CPU* cpu, U32)
{
    return ksendmmsg(threadOf(cpu), S32(arg(cpu, 1)), arg(cpu, 2), arg(cpu, 3), arg(cpu, 4));
}

// socketcall(call, args): the arguments are consecutive words at args.
S32 syscall_socketcall(CPU* cpu, U32)
{
    static constexpr U32 argumentCounts[21] = {0, 3, 3, 3, 2, 3, 3, 3, 4, 4, 4,
                                               6, 6, 2, 5, 5, 3, 3, 4, 5, 4};
    KThread* const thread = threadOf(cpu);
    const U32 call = arg(cpu, 1);
    if (call == 0 || call > 20)
        return -K_EINVAL;
    U32 a[6] = {};
    if (!cpu->memory->canRead(arg(cpu, 2), 4 * argumentCounts[call]))
        return -K_EFAULT;
    for (U32 i = 0; i < argumentCounts[call]; ++i)
        a[i] = cpu->memory->readd(arg(cpu, 2) + 4 * i);
    const S32 fd = S32(a[0]);
    switch (call) {
    case 1:
        return ksocket(thread, a[0], a[1], a[2]);
    case 2:
        return kbind(thread, fd, a[1], a[2]);
    case 3:
        return kconnect(thread, fd, a[1], a[2]);
    case 4:
        return klisten(thread, fd, S32(a[1]));
    case 5:
        return kaccept(thread, fd, a[1], a[2], 0);
    case 6:
        return kgetsockname(thread, fd, a[1], a[2]);
    case 7:
        return kgetpeername(thread, fd, a[1], a[2]);
    case 8: {
        const U32 flagBits = K_SOCK_NONBLOCK | K_SOCK_CLOEXEC;
        return ksocketpair(thread, a[0], a[1] & ~flagBits, a[2], a[3], a[1] & flagBits);
    }
    case 9:
        return ksend(thread, fd, a[1], a[2], a[3]);
    case 10:
        return krecv(thread, fd, a[1], a[2], a[3]);
    case 11:
        return ksendto(thread, fd, a[1], a[2], a[3], a[4], a[5]);
    case 12:
        return krecvfrom(thread, fd, a[1], a[2], a[3], a[4], a[5]);
    case 13:
        return kshutdown(thread, fd, a[1]);
    case 14:
        return ksetsockopt(thread, fd, a[1], a[2], a[3], a[4]);
    case 15:
        return kgetsockopt(thread, fd, a[1], a[2], a[3], a[4]);
    case 16:
        return ksendmsg(thread, fd, a[1], a[2]);
    case 17:
        return krecvmsg(thread, fd, a[1], a[2]);
    case 18:
        return kaccept(thread, fd, a[1], a[2], a[3]);
    case 20:
        return ksendmmsg(thread, fd, a[1], a[2], a[3]);
    default:
        klog_fmt("socketcall %u not implemented", call);
        return -K_ENOSYS;
    }
}
