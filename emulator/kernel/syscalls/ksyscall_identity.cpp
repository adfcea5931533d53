// Identity, scheduling and fixed-result system calls: the thread id, and the calls that
// this system answers with a constant because there is nothing for them to do.
#include "core/base/bguestthread.h"
#include "core/base/kerrno.h"
#include "kernel/syscalls/ksyscall_args.h"
#include "kernel/syscalls/syscall_table.h"

#include <thread>

namespace {

constexpr U32 IO_PORT_COUNT = 65536;
constexpr U32 HIGHEST_IO_PRIVILEGE_LEVEL = 3;

}  // namespace

S32 syscall_gettid(CPU* cpu, U32)
{
    return S32(cpu->thread->id);
}

S32 syscall_sched_getparam(CPU*, U32)
{
    return -K_EPERM;
}

// SCHED_OTHER.
S32 syscall_sched_getscheduler(CPU*, U32)
{
    return 0;
}

S32 syscall_sched_yield(CPU*, U32)
{
    std::this_thread::yield();
    return 0;
}

S32 syscall_sched_get_priority_max(CPU*, U32)
{
    return 32;
}

S32 syscall_sched_get_priority_min(CPU*, U32)
{
    return 0;
}

S32 syscall_sched_setaffinity(CPU*, U32)
{
    return 0;
}

S32 syscall_setpriority(CPU*, U32)
{
    return 0;
}

S32 syscall_setrlimit(CPU*, U32)
{
    return 0;
}

S32 syscall_sync(CPU*, U32)
{
    return 0;
}

S32 syscall_madvise(CPU*, U32)
{
    return 0;
}

// The guest has no access to I/O ports (IN and OUT fault whatever it asks), so, as Linux
// answers a process without the privilege, only giving ports up succeeds: ioperm(from,
// count, 0) and iopl(0).
S32 syscall_ioperm(CPU* cpu, U32)
{
    const U32 from = arg(cpu, 1);
    const U32 count = arg(cpu, 2);
    if (count == 0 || from >= IO_PORT_COUNT || count > IO_PORT_COUNT - from)
        return -K_EINVAL;
    return arg(cpu, 3) ? -K_EPERM : 0;
}

S32 syscall_iopl(CPU* cpu, U32)
{
    const U32 level = arg(cpu, 1);
    if (level > HIGHEST_IO_PRIVILEGE_LEVEL)
        return -K_EINVAL;
    return level ? -K_EPERM : 0;
}

// C libraries try clone3 first and fall back to clone on -ENOSYS.
S32 syscall_clone3(CPU*, U32)
{
    return -K_ENOSYS;
}
