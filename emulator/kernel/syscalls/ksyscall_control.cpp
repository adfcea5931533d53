// Process and thread control system calls.
#include "base/kerrno.h"
#include "base/log.h"
#include "base/platform.h"
#include "kernel/objects/ksignal.h"
#include "kernel/process/kprocess.h"
#include "kernel/startup/ksystem.h"
#include "kernel/syscalls/ksyscall_args.h"
#include "kernel/syscalls/syscall_table.h"
#include "kernel/threads/ktrace.h"
#include "memory/kmemory.h"

#include <algorithm>
#include <atomic>
#include <vector>

// Virtual-8086 mode (DOS programs) does not exist here; a program that asks is told so,
// as by a Linux kernel built without it, and the log says why once.
S32 syscall_vm86(CPU*, U32)
{
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true))
        klog("Application tried to enter DOS mode (vm86).  Stillroom does not support this.");
    return -K_ENOSYS;
}

// ---- the end of a thread or of the whole process

// The calling thread ends; the last one ends its process as exit_group does.
S32 syscall_exit(CPU* cpu, U32)
{
    return processOf(cpu)->exit(threadOf(cpu), arg(cpu, 1));
}

S32 syscall_exit_group(CPU* cpu, U32)
{
    return processOf(cpu)->exitgroup(threadOf(cpu), arg(cpu, 1));
}

// ---- new processes, exec and waits for children

namespace {

// The flags of fork: a child that reports its end with SIGCHLD.
constexpr U32 FORK_FLAGS = 17;
// vfork: CLONE_VFORK | CLONE_CHILD_CLEARTID | CLONE_CHILD_SETTID, the ids not given.
constexpr U32 VFORK_FLAGS = 0x1204000;
// The longest argument or environment array read (beyond it exec answers -E2BIG).
constexpr U32 MAX_STRING_ARRAY = 0x10000;
// The rusage record of wait4, reported empty.
constexpr U32 RUSAGE_SIZE = 72;

// The strings of a NULL-terminated guest array of string pointers (address 0: none).
// -EFAULT for an unreadable pointer or string, -E2BIG for a huge array; else 0.
S32 readStringArray(KMemory* memory, U32 address, std::vector<BString>& out)
{
    if (!address)
        return 0;
    for (U32 i = 0;; ++i) {
        if (i == MAX_STRING_ARRAY)
            return -K_E2BIG;
        if (!memory->canRead(address + i * 4, 4))
            return -K_EFAULT;
        const U32 text = memory->readd(address + i * 4);
        if (!text)
            return 0;
        if (!memory->canRead(text, 1))
            return -K_EFAULT;
        out.push_back(memory->readString(text));
    }
}

}  // namespace

S32 syscall_fork(CPU* cpu, U32)
{
    return processOf(cpu)->clone(threadOf(cpu), FORK_FLAGS, 0, 0, 0, 0);
}

S32 syscall_vfork(CPU* cpu, U32)
{
    return processOf(cpu)->clone(threadOf(cpu), VFORK_FLAGS, 0, 0, 0, 0);
}

// execve(path, argv, envp).
S32 syscall_execve(CPU* cpu, U32)
{
    KMemory* const memory = cpu->memory;
    if (!memory->canRead(arg(cpu, 1), 1))
        return -K_EFAULT;
    const BString path = stringArg(cpu, 1);
    std::vector<BString> args;
    std::vector<BString> env;
    if (const S32 error = readStringArray(memory, arg(cpu, 2), args))
        return error;
    if (const S32 error = readStringArray(memory, arg(cpu, 3), env))
        return error;
    return processOf(cpu)->execve(threadOf(cpu), path, std::move(args), env);
}

// waitpid(pid, status, options).
S32 syscall_waitpid(CPU* cpu, U32)
{
    return KSystem::waitpid(threadOf(cpu), S32(arg(cpu, 1)), arg(cpu, 2), arg(cpu, 3));
}

// wait4(pid, status, options, rusage): waitpid, the resource use reported as none.
S32 syscall_wait4(CPU* cpu, U32)
{
    const U32 rusage = arg(cpu, 4);
    if (rusage && !cpu->memory->canWrite(rusage, RUSAGE_SIZE))
        return -K_EFAULT;
    const S32 result =
        KSystem::waitpid(threadOf(cpu), S32(arg(cpu, 1)), arg(cpu, 2), arg(cpu, 3));
    if (result > 0 && rusage)
        cpu->memory->memset(rusage, 0, RUSAGE_SIZE);
    return result;
}

// waitid(idtype, id, infop, options, rusage): the resource use reported as none.
S32 syscall_waitid(CPU* cpu, U32)
{
    const U32 rusage = arg(cpu, 5);
    if (rusage && !cpu->memory->canWrite(rusage, RUSAGE_SIZE))
        return -K_EFAULT;
    const S32 result =
        KSystem::waitid(threadOf(cpu), arg(cpu, 1), arg(cpu, 2), arg(cpu, 3), arg(cpu, 4));
    if (result == 0 && rusage)
        cpu->memory->memset(rusage, 0, RUSAGE_SIZE);
    return result;
}

// ---- new threads and their synchronisation

// clone(flags, newsp, parent_tid, tls, child_tid): the i386 argument order.
S32 syscall_clone(CPU* cpu, U32)
{
    return processOf(cpu)->clone(threadOf(cpu), arg(cpu, 1), arg(cpu, 2), arg(cpu, 3),
                                 arg(cpu, 4), arg(cpu, 5));
}

// futex(address, op, value, timeout or count, address2, value3).
S32 syscall_futex(CPU* cpu, U32)
{
    return threadOf(cpu)->futex(arg(cpu, 1), arg(cpu, 2), arg(cpu, 3), arg(cpu, 4),
                                arg(cpu, 5), arg(cpu, 6), false);
}

// As futex, its timeout a 64-bit timespec.
S32 syscall_futex_time64(CPU* cpu, U32)
{
    return threadOf(cpu)->futex(arg(cpu, 1), arg(cpu, 2), arg(cpu, 3), arg(cpu, 4),
                                arg(cpu, 5), arg(cpu, 6), true);
}

// ---- the calling thread's kernel-side records

// A thread-local descriptor (GDT entries 10 to 19) for the calling thread; entry -1 takes
// the lowest free one and writes its number back.
S32 syscall_set_thread_area(CPU* cpu, U32)
{
    return processOf(cpu)->set_thread_area(threadOf(cpu), arg(cpu, 1));
}

// The address cleared (and its futex woken) when the thread ends; the result is its id.
S32 syscall_set_tid_address(CPU* cpu, U32)
{
    KThread* const thread = threadOf(cpu);
    thread->clear_child_tid = arg(cpu, 1);
    return S32(thread->id);
}

S32 syscall_set_robust_list(CPU* cpu, U32)
{
    return threadOf(cpu)->set_robust_list(arg(cpu, 1), arg(cpu, 2));
}

S32 syscall_rseq(CPU* cpu, U32)
{
    return threadOf(cpu)->rseq(arg(cpu, 1), arg(cpu, 2), arg(cpu, 3), arg(cpu, 4));
}

S32 syscall_modify_ldt(CPU* cpu, U32)
{
    return threadOf(cpu)->modify_ldt(arg(cpu, 1), arg(cpu, 2), arg(cpu, 3));
}

// ---- sleeps

namespace {

S32 clockNanoSleepCall(CPU* cpu, bool time64)
{
    KThread* const thread = threadOf(cpu);
    U64 ns = 0;
    if (const S32 error = readGuestTimespec(thread->memory, arg(cpu, 3), time64, ns))
        return error;
    return thread->clockNanoSleep(arg(cpu, 1), arg(cpu, 2), ns, arg(cpu, 4));
}

}  // namespace

// nanosleep(request, remaining): a signal's handler that breaks the sleep has the time left
// written to remaining by the dispatcher.
S32 syscall_nanosleep(CPU* cpu, U32)
{
    KThread* const thread = threadOf(cpu);
    U64 ns = 0;
    if (const S32 error = readGuestTimespec(thread->memory, arg(cpu, 1), false, ns))
        return error;
    return thread->nanoSleep(ns);
}

S32 syscall_clock_nanosleep(CPU* cpu, U32)
{
    return clockNanoSleepCall(cpu, false);
}

S32 syscall_clock_nanosleep_time64(CPU* cpu, U32)
{
    return clockNanoSleepCall(cpu, true);
}

S32 syscall_prctl(CPU* cpu, U32)
{
    return processOf(cpu)->prctl(arg(cpu, 1), arg(cpu, 2));
}

// ---- signals

S32 syscall_rt_sigaction(CPU* cpu, U32)
{
    return processOf(cpu)->sigaction(arg(cpu, 1), arg(cpu, 2), arg(cpu, 3), arg(cpu, 4));
}

// A signal the call unblocks is delivered as the call returns, its result in EAX.
S32 syscall_rt_sigprocmask(CPU* cpu, U32)
{
    return threadOf(cpu)->sigprocmask(arg(cpu, 1), arg(cpu, 2), arg(cpu, 3), arg(cpu, 4));
}

S32 syscall_rt_sigpending(CPU* cpu, U32)
{
    return threadOf(cpu)->sigpending(arg(cpu, 1), arg(cpu, 2));
}

S32 syscall_rt_sigsuspend(CPU* cpu, U32)
{
    return threadOf(cpu)->sigsuspend(arg(cpu, 1), arg(cpu, 2));
}

// The C library falls back to the 32-bit form when the 64-bit one seems missing (it
// tests errno even after a success), so both are served.
S32 syscall_rt_sigtimedwait(CPU* cpu, U32)
{
    return threadOf(cpu)->sigtimedwait(arg(cpu, 1), arg(cpu, 2), arg(cpu, 3), arg(cpu, 4), false);
}

S32 syscall_sigtimedwait_time64(CPU* cpu, U32)
{
    return threadOf(cpu)->sigtimedwait(arg(cpu, 1), arg(cpu, 2), arg(cpu, 3), arg(cpu, 4), true);
}

S32 syscall_sigaltstack(CPU* cpu, U32)
{
    return threadOf(cpu)->signalstack(arg(cpu, 1), arg(cpu, 2));
}

S32 syscall_kill(CPU* cpu, U32)
{
    return KSystem::kill(S32(arg(cpu, 1)), S32(arg(cpu, 2)));
}

S32 syscall_tgkill(CPU* cpu, U32)
{
    return KSystem::tgkill(S32(arg(cpu, 1)), S32(arg(cpu, 2)), S32(arg(cpu, 3)));
}

// setpgid(pid, pgid), getpgid(pid): the process group, apart from the group id.
S32 syscall_setpgid(CPU* cpu, U32)
{
    return KSystem::setpgid(arg(cpu, 1), S32(arg(cpu, 2)));
}

S32 syscall_getpgid(CPU* cpu, U32)
{
    return KSystem::getpgid(arg(cpu, 1));
}

S32 syscall_alarm(CPU* cpu, U32)
{
    return S32(processOf(cpu)->alarm(arg(cpu, 1)));
}

S32 syscall_setitimer(CPU* cpu, U32)
{
    return processOf(cpu)->setitimer(arg(cpu, 1), arg(cpu, 2), arg(cpu, 3));
}

S32 syscall_getitimer(CPU* cpu, U32)
{
    return processOf(cpu)->getitimer(arg(cpu, 1), arg(cpu, 2));
}

S32 syscall_signalfd4(CPU* cpu, U32)
{
    return syscall_signalfd4(threadOf(cpu), S32(arg(cpu, 1)), arg(cpu, 2), arg(cpu, 3),
                             arg(cpu, 4));
}

// ---- tracing and inspecting other threads and processes

// ptrace(request, pid, address, data).
S32 syscall_ptrace(CPU* cpu, U32)
{
    return ptraceRequest(threadOf(cpu), arg(cpu, 1), arg(cpu, 2), arg(cpu, 3), arg(cpu, 4));
}

S32 syscall_getrusuage(CPU* cpu, U32)
{
    return processOf(cpu)->getrusuage(threadOf(cpu), arg(cpu, 1), arg(cpu, 2));
}

// sched_getaffinity(pid, length, mask): the emulated CPUs (the host's, or the number the
// application is bound to) in whole 32-bit words; the bytes written.
S32 syscall_sched_getaffinity(CPU* cpu, U32)
{
    const U32 pid = arg(cpu, 1);
    const U32 length = arg(cpu, 2);
    const U32 mask = arg(cpu, 3);
    if (!mask)
        return -K_EFAULT;
    if (pid && !KSystem::getProcess(pid) && !KSystem::getThreadById(pid))
        return -K_ESRCH;
    U32 count = Platform::getCpuCount();
    const U32 bound = Platform::cpuAffinityCountForApp.load();
    if (bound && bound < count)
        count = bound;
    count = std::max(count, 1u);
    const U32 bytes = ((count + 31) / 8) & ~3u;
    if (length < bytes)
        return -K_EINVAL;
    KMemory* const memory = cpu->memory;
    if (!memory->canWrite(mask, length))
        return -K_EFAULT;
    memory->memset(mask, 0, length);
    for (U32 i = 0; i < count; i += 8) {
        const U32 bits = std::min(count - i, 8u);
        memory->writeb(mask + i / 8, U8((1u << bits) - 1));
    }
    return S32(bytes);
}

namespace {

constexpr U32 IOVEC_LIMIT = 1024;
constexpr U32 VM_CHUNK = 4096;

// process_vm_readv and process_vm_writev: the two iovec lists walked side by side in
// pieces of at most a page; the bytes copied, or -EFAULT when the first piece fails.
S32 processVmCopy(CPU* cpu, bool write)
{
    const U32 pid = arg(cpu, 1);
    const U32 localIov = arg(cpu, 2);
    const U32 localCount = arg(cpu, 3);
    const U32 remoteIov = arg(cpu, 4);
    const U32 remoteCount = arg(cpu, 5);
    if (arg(cpu, 6))
        return -K_EINVAL;
    if (!localCount || !remoteCount)
        return 0;
    if (localCount > IOVEC_LIMIT || remoteCount > IOVEC_LIMIT)
        return -K_EINVAL;
    KMemory* const local = cpu->memory;
    if (!local->canRead(localIov, localCount * 8) || !local->canRead(remoteIov, remoteCount * 8))
        return -K_EFAULT;
    const std::shared_ptr<KProcess> target = KSystem::getProcessByPidOrThreadId(pid);
    if (!target || target->isTerminated() || !target->memory)
        return -K_ESRCH;
    KMemory* const remote = target->memory.get();
    U32 localIndex = 0;
    U32 remoteIndex = 0;
    U32 localBase = 0;
    U32 localLength = 0;
    U32 remoteBase = 0;
    U32 remoteLength = 0;
    U32 total = 0;
    U8 buffer[VM_CHUNK];
    for (;;) {
        if (!localLength) {
            if (localIndex == localCount)
                break;
            localBase = local->readd(localIov + localIndex * 8);
            localLength = local->readd(localIov + localIndex * 8 + 4);
            ++localIndex;
            continue;
        }
        if (!remoteLength) {
            if (remoteIndex == remoteCount)
                break;
            remoteBase = local->readd(remoteIov + remoteIndex * 8);
            remoteLength = local->readd(remoteIov + remoteIndex * 8 + 4);
            ++remoteIndex;
            continue;
        }
        const U32 n = std::min({localLength, remoteLength, VM_CHUNK});
        const bool usable = write ? local->canRead(localBase, n) && remote->canWrite(remoteBase, n)
                                  : local->canWrite(localBase, n) && remote->canRead(remoteBase, n);
        if (!usable)
            return total ? S32(total) : -K_EFAULT;
        if (write) {
            local->memcpy(buffer, localBase, n);
            const KForeignMemoryAccess foreign;
            remote->memcpy(remoteBase, buffer, n);
        } else {
            {
                const KForeignMemoryAccess foreign;
                remote->memcpy(buffer, remoteBase, n);
            }
            local->memcpy(localBase, buffer, n);
        }
        localBase += n;
        remoteBase += n;
        localLength -= n;
        remoteLength -= n;
        total += n;
    }
    return S32(total);
}

}  // namespace

S32 syscall_process_vm_readv(CPU* cpu, U32)
{
    return processVmCopy(cpu, false);
}

S32 syscall_process_vm_writev(CPU* cpu, U32)
{
    return processVmCopy(cpu, true);
}
