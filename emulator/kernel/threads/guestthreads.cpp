#include "kernel/threads/guestthreads.h"

#include "core/base/hooks.h"
#include "core/base/log.h"
#include "core/base/platform.h"
#include "core/base/stillroomcondition.h"
#include "core/cpu/cpu.h"
#include "kernel/process/kprocess.h"
#include "kernel/threads/kthread.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <pthread.h>

std::atomic<U32> platformThreadCount{0};

namespace {

// The running guest threads by id, and the condition signalled when one is removed.
std::mutex threadListMutex;
std::condition_variable threadRemoved;
std::map<U32, KThread*> runningThreads;

struct StartRecord {
    CPU* cpu;
    void (*body)(CPU* cpu);
};

void* startThread(void* argument)
{
    const StartRecord record = *static_cast<StartRecord*>(argument);
    delete static_cast<StartRecord*>(argument);
    // The handle is stored and the affinity set here, on the new thread: once the body
    // runs, the CPU belongs to it (and is deleted when the guest thread ends). Application
    // threads are bound to the chosen number of host CPUs (the Wine system processes are
    // exempt once processes carry that mark).
    record.cpu->hostThread = pthread_self();
    if (const U32 count = Platform::cpuAffinityCountForApp.load())
        Platform::setCpuAffinityForThread(record.cpu->hostThread, count);
    record.body(record.cpu);
    return nullptr;
}

bool shouldStop(CPU* cpu)
{
    return cpu->thread->terminating.load();
}

// Run steps until the thread is told to exit.
void threadRun(CPU* cpu)
{
    do {
        cpu->run();
    } while (!shouldStop(cpu));
}

void threadBody(CPU* cpu)
{
    KThread* thread = static_cast<KThread*>(cpu->thread);
    BGuestThread::running = thread;
    cpu->nextOp = cpu->getNextOp(0);
    if (!cpu->nextOp) {
        try {
            thread->seg_instructionFetch(cpu->getEipAddress());
        } catch (int) {
        }
        cpu->nextOp = cpu->getNextOp(0);
        if (!cpu->nextOp)
            kpanic_fmt("Failed to get first op for thread %d of process %d at address %x",
                       thread->id, 0, cpu->getEipAddress());
    }
    for (;;) {
        try {
            threadRun(cpu);
            break;
        } catch (int) {
            // A guest fault: its signal has been raised and EIP left where the guest goes
            // on.
            if (!thread->terminating.load())
                cpu->nextOp = cpu->getNextOp(0);
            if (shouldStop(cpu))
                break;
        }
    }
    if (thread->process)
        thread->process->deleteThread(thread);
    else
        thread->cleanup();
    BGuestThread::running = nullptr;
    // The last thread to leave asks the host main loop to quit, once; it does so before it
    // is gone from the list, so that whoever waits for the thread's end sees the request.
    if (platformThreadCount.fetch_sub(1) == 1)
        if (baseHooks.postQuit)
            baseHooks.postQuit();
    {
        std::lock_guard lock(threadListMutex);
        runningThreads.erase(thread->id);
        delete cpu;
        delete thread;
        // Under the lock: whoever waits for this thread's end may return (and the process
        // end) as soon as it sees the thread gone.
        threadRemoved.notify_all();
    }
}

}  // namespace

int platformStartThread(CPU* cpu, void (*body)(CPU* cpu))
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    auto* record = new StartRecord{cpu, body};
    pthread_t handle;
    const int error = pthread_create(&handle, &attributes, startThread, record);
    pthread_attr_destroy(&attributes);
    if (error)
        delete record;
    return error;
}

void scheduleThread(KThread* thread)
{
    {
        std::lock_guard lock(threadListMutex);
        runningThreads[thread->id] = thread;
    }
    thread->cpu->thread = thread;
    thread->faultEipSource = &thread->cpu->eip;
    platformThreadCount.fetch_add(1);
    if (const int error = platformStartThread(thread->cpu, threadBody)) {
        platformThreadCount.fetch_sub(1);
        kpanic_fmt("platformStartThread failed: %d", error);
    }
}

void unscheduleThread(KThread*) {}

void terminateCurrentThread(KThread* thread)
{
    thread->terminating.store(true);
}

void terminateOtherThread(U32 threadId)
{
    std::shared_ptr<StillroomCondition> waiting;
    {
        std::lock_guard list(threadListMutex);
        auto found = runningThreads.find(threadId);
        if (found != runningThreads.end()) {
            KThread* thread = found->second;
            std::lock_guard lock(thread->waitingCondMutex);
            thread->terminating.store(true);
            waiting = thread->waitingCond;
        }
    }
    if (waiting) {
        std::lock_guard lock(*waiting);
        waiting->signalAll();
    }
    std::unique_lock list(threadListMutex);
    while (runningThreads.count(threadId))
        threadRemoved.wait_for(list, std::chrono::milliseconds(1000));
}
