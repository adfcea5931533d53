// The part of a guest thread that the base library's waits need: its id, whether it is
// being terminated, and the condition it waits on. The kernel's thread derives from it;
// below the kernel a guest thread is known only as this.
#pragma once

#include "core/base/types.h"

#include <atomic>
#include <memory>
#include <mutex>

class StillroomCondition;

class BGuestThread {
public:
    explicit BGuestThread(U32 id) : id(id) {}
    BGuestThread(const BGuestThread&) = delete;
    BGuestThread& operator=(const BGuestThread&) = delete;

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
    static constinit thread_local BGuestThread* running;

protected:
    ~BGuestThread() = default;
};
