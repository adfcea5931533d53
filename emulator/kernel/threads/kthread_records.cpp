// A thread's stack at program start, and the records a thread keeps for the kernel: its
// thread-local descriptors and the restartable-sequence refusal.
#include "kernel/threads/kthread.h"

#include "core/base/kerrno.h"
#include "core/base/log.h"
#include "core/cpu/cpu.h"
#include "kernel/process/kprocess.h"
#include "memory/kmemory.h"

namespace {

constexpr U32 PAGE_SIZE = 4096;
constexpr U32 STACK_SIZE = 0x400000;
// Pages below the stack's top brought in at once.
constexpr U32 STACK_PAGES_TOUCHED = 16;
// rseq's cpu_id when registration failed.
constexpr U32 RSEQ_CPU_ID_REGISTRATION_FAILED = 0xFFFFFFFE;

}  // namespace

void KThread::setupStack()
{
    const U32 base = memory->mmap(this, 0, STACK_SIZE, 0, K_MAP_PRIVATE | K_MAP_ANONYMOUS, -1, 0);
    if (kmemoryMapFailed(base))
        kpanic_fmt("KThread::setupStack: no room for a stack (%d)", S32(base));
    // One page without access stays at each end.
    memory->mprotect(this, base + PAGE_SIZE, STACK_SIZE - 2 * PAGE_SIZE,
                     K_PROT_READ | K_PROT_WRITE);
    cpu->regs[ESP] = base + STACK_SIZE - PAGE_SIZE;
    for (U32 i = 1; i <= STACK_PAGES_TOUCHED; ++i)
        memory->readd(cpu->regs[ESP] - i * PAGE_SIZE);
}

void KThread::setTLS(const KLdtEntry& desc)
{
    const U32 index = desc.entryNumber - K_TLS_ENTRY_FIRST;
    if (index >= K_TLS_ENTRIES)
        kpanic("KThread::setTLS");
    std::lock_guard lock(tlsMutex);
    tls[index] = desc;
}

// Restartable sequences are never registered: the record's cpu_id_start reads 0 and its
// cpu_id "registration failed", and the call is refused, so a C library goes on without
// them. A record that cannot be written gives -EFAULT.
S32 KThread::rseq(U32 address, U32, U32, U32)
{
    if (!memory->canWrite(address, 8))
        return -K_EFAULT;
    memory->writed(address, 0);
    memory->writed(address + 4, RSEQ_CPU_ID_REGISTRATION_FAILED);
    return -K_EACCES;
}
