#include "kernel/syscalls/ksyscall.h"

#include "core/base/kerrno.h"
#include "core/base/log.h"
#include "core/cpu/cpu.h"
#include "kernel/startup/ksystem.h"
#include "kernel/syscalls/syscall_table.h"
#include "kernel/threads/guestthreads.h"
#include "kernel/threads/kthread.h"

#include <atomic>

namespace {

// Whether the "not implemented" line of each number was written: once per call name, so
// that a program that retries a call does not flood the log.
std::atomic<bool> notBuiltReported[SYSCALL_COUNT];

}  // namespace

S32 syscallNotBuilt(CPU* cpu, U32)
{
    const U32 number = cpu->regs[EAX];
    if (number < SYSCALL_COUNT && !notBuiltReported[number].exchange(true))
        klog_fmt("syscall %u (%s) not implemented", number, syscallNames[number]);
    return -K_ENOSYS;
}

void ksyscall(CPU* cpu, U32 instructionLength)
{
    dispatchSystemCall(cpu, instructionLength, syscallFunc);
}

void dispatchSystemCall(CPU* cpu, U32 instructionLength, const SyscallHandler* table)
{
    KThread* const thread = static_cast<KThread*>(cpu->thread);
    const U64 start = KSystem::getMicroCounter();
    const U32 number = cpu->regs[EAX];

    if (thread->terminating.load(std::memory_order_relaxed)) {
        terminateCurrentThread(thread);
        return;
    }
    // A delivered signal runs first; the INT 0x80 runs again when its handler returns, with
    // the registers as they were (the caller moves on to the op at the unchanged EIP).
    if (thread->pendingSignals.load(std::memory_order_relaxed) && thread->runSignals())
        return;

    const U32 call = cpu->regs[EAX];
    const SyscallHandler handler = call < SYSCALL_COUNT ? table[call] : nullptr;
    const S32 result = handler ? handler(cpu, instructionLength) : -K_ENOSYS;

    if (!thread->terminating.load(std::memory_order_relaxed) && thread->interrupted.load()) {
        // A signal broke a wait and the call did not report it: run the call again.
        thread->interrupted.store(false);
        klog_fmt("syscall %d was not interrupted correctly by signal", S32(number));
    } else if (U32(result + 999) >= 2) {
        cpu->regs[EAX] = U32(result);
        cpu->eip += instructionLength;
    }
    thread->systemTime.fetch_add(KSystem::getMicroCounter() - start, std::memory_order_relaxed);
}
