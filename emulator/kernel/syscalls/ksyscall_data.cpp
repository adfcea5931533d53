// System calls on an open descriptor's data, handed to the process's descriptor
// operations.
#include "base/kerrno.h"
#include "kernel/process/kprocess.h"
#include "kernel/syscalls/ksyscall_args.h"
#include "kernel/syscalls/syscall_table.h"
#include "memory/kmemory.h"

S32 syscall_read(CPU* cpu, U32)
{
    return processOf(cpu)->read(threadOf(cpu), S32(arg(cpu, 1)), arg(cpu, 2), arg(cpu, 3));
}

S32 syscall_write(CPU* cpu, U32)
{
    return processOf(cpu)->write(threadOf(cpu), S32(arg(cpu, 1)), arg(cpu, 2), arg(cpu, 3));
}

S32 syscall_writev(CPU* cpu, U32)
{
    return processOf(cpu)->writev(threadOf(cpu), S32(arg(cpu, 1)), arg(cpu, 2), S32(arg(cpu, 3)));
}

S32 syscall_pread64(CPU* cpu, U32)
{
    return processOf(cpu)->pread64(threadOf(cpu), S32(arg(cpu, 1)), arg(cpu, 2), arg(cpu, 3),
                                   arg64(cpu, 4));
}

S32 syscall_pwrite64(CPU* cpu, U32)
{
    return processOf(cpu)->pwrite64(threadOf(cpu), S32(arg(cpu, 1)), arg(cpu, 2), arg(cpu, 3),
                                    arg64(cpu, 4));
}

S32 syscall_close(CPU* cpu, U32)
{
    return processOf(cpu)->close(S32(arg(cpu, 1)));
}

S32 syscall_dup2(CPU* cpu, U32)
{
    return processOf(cpu)->dup2(S32(arg(cpu, 1)), S32(arg(cpu, 2)));
}

S32 syscall_lseek(CPU* cpu, U32)
{
    return processOf(cpu)->lseek(S32(arg(cpu, 1)), S32(arg(cpu, 2)), arg(cpu, 3));
}

// The offset is ECX (high word) : EDX (low word); the position goes to ESI.
S32 syscall_llseek(CPU* cpu, U32)
{
    const S64 offset = S64((U64(arg(cpu, 2)) << 32) | arg(cpu, 3));
    const S64 position = processOf(cpu)->llseek(S32(arg(cpu, 1)), offset, arg(cpu, 5));
    if (position < 0)
        return S32(position);
    if (const U32 result = arg(cpu, 4)) {
        if (!cpu->memory->canWrite(result, 8))
            return -K_EFAULT;
        cpu->memory->writeq(result, U64(position));
    }
    return 0;
}

S32 syscall_ioctl(CPU* cpu, U32)
{
    return processOf(cpu)->ioctl(threadOf(cpu), S32(arg(cpu, 1)), arg(cpu, 2));
}

S32 syscall_fcntl(CPU* cpu, U32)
{
    return processOf(cpu)->fcntrl(threadOf(cpu), S32(arg(cpu, 1)), arg(cpu, 2), arg(cpu, 3));
}

S32 syscall_fcntl64(CPU* cpu, U32)
{
    return syscall_fcntl(cpu, 0);
}

S32 syscall_ftruncate(CPU* cpu, U32)
{
    return processOf(cpu)->ftruncate64(S32(arg(cpu, 1)), arg(cpu, 2));
}

S32 syscall_ftruncate64(CPU* cpu, U32)
{
    return processOf(cpu)->ftruncate64(S32(arg(cpu, 1)), arg64(cpu, 2));
}

S32 syscall_sendfile64(CPU* cpu, U32)
{
    return processOf(cpu)->sendFile(S32(arg(cpu, 1)), S32(arg(cpu, 2)), arg(cpu, 3), arg(cpu, 4));
}

S32 syscall_fallocate(CPU* cpu, U32)
{
    return processOf(cpu)->fallocate(S32(arg(cpu, 1)), arg(cpu, 2), S64(arg64(cpu, 3)),
                                     S64(arg64(cpu, 5)));
}
