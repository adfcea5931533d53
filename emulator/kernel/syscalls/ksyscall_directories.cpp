// Directory listing: the records of an open directory in the 32-bit and 64-bit forms.
#include "kernel/process/kprocess.h"
#include "kernel/syscalls/ksyscall_args.h"
#include "kernel/syscalls/syscall_table.h"

S32 syscall_getdents(CPU* cpu, U32)
{
    return processOf(cpu)->getdents(S32(arg(cpu, 1)), arg(cpu, 2), arg(cpu, 3), false);
}

S32 syscall_getdents64(CPU* cpu, U32)
{
    return processOf(cpu)->getdents(S32(arg(cpu, 1)), arg(cpu, 2), arg(cpu, 3), true);
}
