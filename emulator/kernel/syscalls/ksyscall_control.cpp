// Process and thread control system calls.
#include "core/base/kerrno.h"
#include "core/base/log.h"
#include "kernel/syscalls/ksyscall_args.h"
#include "kernel/syscalls/syscall_table.h"

#include <atomic>

// Virtual-8086 mode (DOS programs) does not exist here; a program that asks is told so,
// as by a Linux kernel built without it, and the log says why once.
S32 syscall_vm86(CPU*, U32)
{
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true))
        klog("Application tried to enter DOS mode (vm86).  Stillroom does not support this.");
    return -K_ENOSYS;
}
