// The parts of a guest thread that reach into its address space, apart from the rest so
// that code linking only the thread's records does not pull the address space in.
#include "kernel/threads/kthread.h"
#include "core/base/stillroomcondition.h"
#include "core/cpu/cpu.h"
#include "kernel/process/kprocess.h"
#include "kernel/startup/ksystem.h"
#include "memory/kmemory.h"
#include "memory/kpage.h"

void KThread::seg_instructionFetch(U32 address, bool throwAfter)
{
    if (memory && (memory->getPageFlags(address >> K_PAGE_SHIFT) & PAGE_MAPPED))
        seg_access(address, true, false, throwAfter, true);
    else
        seg_mapper(address, true, false, throwAfter, true);
}

void KThread::reset()
{
    if (memory)
        memory->threadCleanup(id);
    clearFutexes();
    cpu->reset();
    // The address space may have a new storage (a vfork child's exec).
    cpu->rebindMemory();
    cpu->updateDebugTrapActive();
    alternateStack = 0;
    alternateStackSize = 0;
    setupStack();
}

void KThread::cleanup()
{
    if (memory)
        memory->threadCleanup(id);
    if (waitingForSignalToEndCond) {
        std::lock_guard lock(waitingForSignalToEndCond->mutex);
        waitingForSignalToEndCond->signalAll();
    }
    // The thread's end is told at clear_child_tid, the word a joining thread waits on; at
    // the kernel's shut-down nobody is left to tell.
    if (!KSystem::shutingDown.load() && clear_child_tid && process && memory &&
        memory->canWrite(clear_child_tid, 4)) {
        memory->writed(clear_child_tid, 0);
        wakeAllWaiters(clear_child_tid);
    }
    clear_child_tid = 0;
    clearFutexes();
    exitRobustList();
    robust_list = 0;
    if (process)
        process->removeThread(this);
}
