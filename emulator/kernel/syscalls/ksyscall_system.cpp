// System calls about the whole machine: the clocks, uname, sysinfo and the resource
// limits, answered by KSystem.
#include "base/kerrno.h"
#include "kernel/startup/ksystem.h"
#include "kernel/syscalls/ksyscall_args.h"
#include "kernel/syscalls/syscall_table.h"
#include "memory/kmemory.h"

S32 syscall_time(CPU* cpu, U32)
{
    const U32 seconds = U32(KSystem::getSystemTimeAsMicroSeconds() / 1000000);
    if (const U32 address = arg(cpu, 1)) {
        if (!cpu->memory->canWrite(address, 4))
            return -K_EFAULT;
        cpu->memory->writed(address, seconds);
    }
    return S32(seconds);
}

S32 syscall_gettimeofday(CPU* cpu, U32)
{
    return KSystem::gettimeofday(cpu->memory, arg(cpu, 1), arg(cpu, 2));
}

S32 syscall_sysinfo(CPU* cpu, U32)
{
    return KSystem::sysinfo(cpu->memory, arg(cpu, 1));
}

S32 syscall_uname(CPU* cpu, U32)
{
    return KSystem::uname(cpu->memory, arg(cpu, 1));
}

S32 syscall_ugetrlimit(CPU* cpu, U32)
{
    return KSystem::ugetrlimit(cpu->memory, arg(cpu, 1), arg(cpu, 2));
}

S32 syscall_prlimit64(CPU* cpu, U32)
{
    return KSystem::prlimit64(cpu->memory, arg(cpu, 1), arg(cpu, 2), arg(cpu, 3), arg(cpu, 4));
}

S32 syscall_clock_gettime(CPU* cpu, U32)
{
    return KSystem::clock_gettime(cpu->memory, arg(cpu, 1), arg(cpu, 2));
}

S32 syscall_clock_getres(CPU* cpu, U32)
{
    return KSystem::clock_getres(cpu->memory, arg(cpu, 1), arg(cpu, 2));
}

S32 syscall_clock_gettime64(CPU* cpu, U32)
{
    return KSystem::clock_gettime64(cpu->memory, arg(cpu, 1), arg(cpu, 2));
}

S32 syscall_clock_getres_time64(CPU* cpu, U32)
{
    return KSystem::clock_getres64(cpu->memory, arg(cpu, 1), arg(cpu, 2));
}
