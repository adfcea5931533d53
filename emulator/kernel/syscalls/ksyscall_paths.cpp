// System calls that name a file by a path (or a directory descriptor and a path), handed
// to the process's path operations with the strings read from guest memory.
#include "base/kerrno.h"
#include "kernel/process/kprocess.h"
#include "kernel/syscalls/ksyscall_args.h"
#include "kernel/syscalls/syscall_table.h"
#include "memory/kmemory.h"

S32 syscall_open(CPU* cpu, U32)
{
    return processOf(cpu)->open(stringArg(cpu, 1), arg(cpu, 2), arg(cpu, 3));
}

S32 syscall_openat(CPU* cpu, U32)
{
    return processOf(cpu)->openat(S32(arg(cpu, 1)), stringArg(cpu, 2), arg(cpu, 3), arg(cpu, 4));
}

S32 syscall_link(CPU* cpu, U32)
{
    return processOf(cpu)->link(stringArg(cpu, 1), stringArg(cpu, 2));
}

S32 syscall_unlink(CPU* cpu, U32)
{
    return processOf(cpu)->unlinkFile(stringArg(cpu, 1));
}

S32 syscall_unlinkat(CPU* cpu, U32)
{
    return processOf(cpu)->unlinkat(S32(arg(cpu, 1)), stringArg(cpu, 2), arg(cpu, 3));
}

S32 syscall_chdir(CPU* cpu, U32)
{
    return processOf(cpu)->chdir(stringArg(cpu, 1));
}

S32 syscall_fchdir(CPU* cpu, U32)
{
    return processOf(cpu)->fchdir(S32(arg(cpu, 1)));
}

S32 syscall_getcwd(CPU* cpu, U32)
{
    return processOf(cpu)->getcwd(arg(cpu, 1), arg(cpu, 2));
}

S32 syscall_chmod(CPU* cpu, U32)
{
    return processOf(cpu)->chmod(stringArg(cpu, 1), arg(cpu, 2));
}

S32 syscall_fchmod(CPU* cpu, U32)
{
    return processOf(cpu)->fchmod(S32(arg(cpu, 1)), arg(cpu, 2));
}

S32 syscall_fchmodat(CPU* cpu, U32)
{
    return processOf(cpu)->fchmodat(S32(arg(cpu, 1)), stringArg(cpu, 2), arg(cpu, 3), 0);
}

S32 syscall_access(CPU* cpu, U32)
{
    return processOf(cpu)->access(stringArg(cpu, 1), arg(cpu, 2));
}

// faccessat has three arguments: whatever ESI holds is not a flag word.
S32 syscall_faccessat(CPU* cpu, U32)
{
    return processOf(cpu)->faccessat(S32(arg(cpu, 1)), stringArg(cpu, 2), arg(cpu, 3), 0);
}

S32 syscall_faccessat2(CPU* cpu, U32)
{
    return processOf(cpu)->faccessat(S32(arg(cpu, 1)), stringArg(cpu, 2), arg(cpu, 3),
                                     arg(cpu, 4));
}

S32 syscall_rename(CPU* cpu, U32)
{
    return processOf(cpu)->rename(stringArg(cpu, 1), stringArg(cpu, 2));
}

// Also renameat2, whose flags are not looked at.
S32 syscall_renameat(CPU* cpu, U32)
{
    return processOf(cpu)->renameat(S32(arg(cpu, 1)), stringArg(cpu, 2), S32(arg(cpu, 3)),
                                    stringArg(cpu, 4));
}

S32 syscall_mkdir(CPU* cpu, U32)
{
    return processOf(cpu)->mkdir(stringArg(cpu, 1), arg(cpu, 2));
}

S32 syscall_mkdirat(CPU* cpu, U32)
{
    return processOf(cpu)->mkdirat(S32(arg(cpu, 1)), stringArg(cpu, 2), arg(cpu, 3));
}

S32 syscall_rmdir(CPU* cpu, U32)
{
    return processOf(cpu)->rmdir(stringArg(cpu, 1));
}

S32 syscall_umask(CPU* cpu, U32)
{
    return S32(processOf(cpu)->setUmask(arg(cpu, 1)));
}

S32 syscall_symlink(CPU* cpu, U32)
{
    return processOf(cpu)->symlink(stringArg(cpu, 1), stringArg(cpu, 2));
}

S32 syscall_symlinkat(CPU* cpu, U32)
{
    return processOf(cpu)->symlinkat(stringArg(cpu, 1), S32(arg(cpu, 2)), stringArg(cpu, 3));
}

S32 syscall_readlink(CPU* cpu, U32)
{
    return processOf(cpu)->readlink(stringArg(cpu, 1), arg(cpu, 2), arg(cpu, 3));
}

S32 syscall_readlinkat(CPU* cpu, U32)
{
    if (!cpu->memory->canRead(arg(cpu, 2), 1))
        return -K_EFAULT;
    return processOf(cpu)->readlinkat(S32(arg(cpu, 1)), stringArg(cpu, 2), arg(cpu, 3),
                                      arg(cpu, 4));
}
