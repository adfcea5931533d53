// The part of a guest thread that the base library's waits need: its id, whether it is
// being terminated, and the condition it waits on. The kernel's thread derives from it;
// below the kernel a guest thread is known only as this.
#pragma once

#include "base/types.h"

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

    // Set when a signal broke one of the thread's waits (or kept it from starting); the
    // waiting call clears it and ends its wait.
    std::atomic<bool> interrupted{false};
    // Whether a signal the thread would take now is pending. A wait does not start while
    // one is (it sets interrupted instead): whoever queues a signal does so before it looks
    // for the thread's waitingCond, and the waiter registers before it asks, so one of the
    // two always sees the other.
    virtual bool hasDeliverableSignal() const { return false; }

    // The guest thread that the current host thread runs; null on other host threads.
    static constinit thread_local BGuestThread* running;

protected:
    virtual ~BGuestThread() = default;
};
