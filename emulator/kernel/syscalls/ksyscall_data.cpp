// System calls on an open descriptor's data, handed to the process's descriptor
// operations.
#include "kernel/process/kprocess.h"
#include "kernel/syscalls/ksyscall_args.h"
#include "kernel/syscalls/syscall_table.h"

S32 syscall_write(CPU* cpu, U32)
{
    return processOf(cpu)->write(threadOf(cpu), S32(arg(cpu, 1)), arg(cpu, 2), arg(cpu, 3));
}

S32 syscall_ioctl(CPU* cpu, U32)
{
    return processOf(cpu)->ioctl(threadOf(cpu), S32(arg(cpu, 1)), arg(cpu, 2));
}
