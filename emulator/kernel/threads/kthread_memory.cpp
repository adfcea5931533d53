// The parts of a guest thread that reach into its address space, apart from the rest so
// that code linking only the thread's records does not pull the address space in.
#include "kernel/threads/kthread.h"
#include "kernel/process/kprocess.h"
#include "memory/kmemory.h"
#include "memory/kpage.h"

void KThread::seg_instructionFetch(U32 address, bool throwAfter)
{
    if (memory && (memory->getPageFlags(address >> K_PAGE_SHIFT) & PAGE_MAPPED))
        seg_access(address, true, false, throwAfter, true);
    else
        seg_mapper(address, true, false, throwAfter, true);
}

void KThread::cleanup()
{
    if (memory)
        memory->threadCleanup(id);
    // The thread's end is told at clear_child_tid (the word a joining thread waits on).
    if (clear_child_tid && process && memory && memory->canWrite(clear_child_tid, 4))
        memory->writed(clear_child_tid, 0);
    clear_child_tid = 0;
    robust_list = 0;
    if (process)
        process->removeThread(this);
}
