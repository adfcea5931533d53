// A guest thread. The kernel's thread Parts fill this in; what is here is what the base
// library already relies on: the id, the terminating flag and the condition the thread
// currently waits on, and the guest thread that the current host thread runs.
#pragma once

#include "core/base/types.h"

#include <atomic>
#include <memory>
#include <mutex>

class StillroomCondition;

class KThread {
public:
    explicit KThread(U32 id) : id(id) {}
    KThread(const KThread&) = delete;
    KThread& operator=(const KThread&) = delete;

    const U32 id;

    // Set, under waitingCondMutex, by the code that terminates the thread. Read without the
    // mutex by code that only needs to notice it soon.
    std::atomic<bool> terminating{false};

    // Guards terminating and waitingCond. Lock order: a condition's mutex before this one
    // (a waiter registers while holding its condition). So whoever terminates the thread
    // sets the flag and takes waitingCond under this mutex, releases it, and only then locks
    // that condition and calls signalAll() on it.
    std::recursive_mutex waitingCondMutex;
    // The condition the thread waits on, set only for the duration of a wait.
    std::shared_ptr<StillroomCondition> waitingCond;

    // The guest thread that the current host thread runs; null on other host threads.
    static constinit thread_local KThread* runningThread;
};
