// The end of threads and processes: exit and exit_group, ending a process's other threads,
// releasing what a process holds, and the last step of each guest thread.
#include "kernel/process/kprocess.h"

#include "core/base/stillroomcondition.h"
#include "kernel/startup/ksystem.h"
#include "kernel/syscalls/ksyscall.h"
#include "kernel/threads/kblockedwait.h"
#include "kernel/threads/guestthreads.h"
#include "kernel/threads/kthread.h"
#include "memory/kmemory.h"

#include <vector>

S32 KProcess::exit(KThread* thread, U32 code)
{
    exitCode = code;
    if (getThreadCount() == 1)
        return exitgroup(thread, code);
    thread->cleanup();
    terminateCurrentThread(thread);
    return 0;
}

S32 KProcess::exitgroup(KThread* thread, U32 code)
{
    killAllThreads(thread);
    {
        std::lock_guard lock(KSystem::processesCond->mutex);
        terminated = true;
    }
    thread->cleanup();
    {
        std::lock_guard lock(threadsMutex);
        threads = BHashTable<U32, KThread*>();
    }
    if (sharesParentMemory && memory)
        memory->execvReset(true);
    cleanupProcess();
    exitCode = code;
    {
        std::lock_guard lock(exitOrExecCond->mutex);
        exitOrExecCond->signalAll();
    }
    if (KSystem::getProcessCount() == 1)
        KSystem::eraseProcess(id);
    {
        std::lock_guard lock(KSystem::processesCond->mutex);
        KSystem::processesCond->signalAll();
    }
    terminateCurrentThread(thread);
    return K_CPU_CHANGED;
}

void KProcess::killAllThreads(KThread* exceptThread)
{
    std::vector<U32> others;
    iterateThreadIds([&](U32 threadId) {
        if (!exceptThread || threadId != exceptThread->id)
            others.push_back(threadId);
        return true;
    });
    if (others.empty())
        return;
    // The calling guest thread waits for the others to leave.
    const bool callerWaits = exceptThread && exceptThread == KThread::running();
    const KBlockedWait blocked(callerWaits ? exceptThread->cpu : nullptr);
    for (U32 threadId : others)
        terminateOtherThread(this, threadId);
}

void KProcess::cleanupProcess()
{
    std::lock_guard lock(cleanupMutex);
    if (cleanedUp)
        return;
    std::vector<U32> handles;
    {
        std::lock_guard fdsLock(fdsMutex);
        for (const auto& entry : fds)
            handles.push_back(entry.key);
    }
    for (U32 handle : handles)
        clearFdHandle(S32(handle));
    cleanedUp = true;
}

void KProcess::deleteThread(KThread* thread)
{
    thread->cleanup();
    if (getThreadCount() == 0)
        cleanupProcess();
    delete thread;
    {
        std::lock_guard lock(KSystem::processesCond->mutex);
        if (terminated)
            return;
    }
    if (getThreadCount())
        return;
    // The last thread of a process that did not exit through exit_group (one killed, say):
    // the process stays for a parent that still runs, else it leaves the table.
    const std::shared_ptr<KProcess> parent = KSystem::getProcess(parentId);
    if (!parent || !parent->getThreadCount())
        KSystem::eraseProcess(id);
}
