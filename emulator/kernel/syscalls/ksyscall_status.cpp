// System calls about a file's status and times, handed to the process's status
// operations with the paths read from guest memory.
#include "kernel/process/kprocess.h"
#include "kernel/syscalls/ksyscall_args.h"
#include "kernel/syscalls/syscall_table.h"
#include "memory/kmemory.h"

S32 syscall_stat64(CPU* cpu, U32)
{
    return processOf(cpu)->stat64(stringArg(cpu, 1), arg(cpu, 2));
}

S32 syscall_lstat64(CPU* cpu, U32)
{
    return processOf(cpu)->lstat64(stringArg(cpu, 1), arg(cpu, 2));
}

S32 syscall_fstat64(CPU* cpu, U32)
{
    return processOf(cpu)->fstat64(S32(arg(cpu, 1)), arg(cpu, 2));
}

S32 syscall_fstatat64(CPU* cpu, U32)
{
    return processOf(cpu)->fstatat64(S32(arg(cpu, 1)), stringArg(cpu, 2), arg(cpu, 3),
                                     arg(cpu, 4));
}

S32 syscall_statx(CPU* cpu, U32)
{
    return processOf(cpu)->statx(S32(arg(cpu, 1)), stringArg(cpu, 2), arg(cpu, 3), arg(cpu, 4),
                                 arg(cpu, 5));
}

S32 syscall_statfs(CPU* cpu, U32)
{
    return processOf(cpu)->statfs(stringArg(cpu, 1), arg(cpu, 2));
}

// The record's size in ECX is not looked at.
S32 syscall_statfs64(CPU* cpu, U32)
{
    return processOf(cpu)->statfs64(stringArg(cpu, 1), arg(cpu, 3));
}

S32 syscall_fstatfs64(CPU* cpu, U32)
{
    return processOf(cpu)->fstatfs64(S32(arg(cpu, 1)), arg(cpu, 3));
}

S32 syscall_utimes(CPU* cpu, U32)
{
    return processOf(cpu)->utimes(stringArg(cpu, 1), arg(cpu, 2));
}

S32 syscall_utimensat(CPU* cpu, U32)
{
    return processOf(cpu)->utimesat(S32(arg(cpu, 1)), stringArg(cpu, 2), arg(cpu, 3), arg(cpu, 4),
                                    false);
}

S32 syscall_utimensat_time64(CPU* cpu, U32)
{
    return processOf(cpu)->utimesat(S32(arg(cpu, 1)), stringArg(cpu, 2), arg(cpu, 3), arg(cpu, 4),
                                    true);
}

S32 syscall_utime(CPU* cpu, U32)
{
    return processOf(cpu)->utime(stringArg(cpu, 1), arg(cpu, 2));
}
