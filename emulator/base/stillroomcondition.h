// StillroomCondition: the named pairing of a host mutex and condition variable on which
// every blocking guest wait happens. A condition knows which guest thread waits on it, so
// that terminating the thread can wake it, and it forwards its signals to its parent
// conditions, which is how one thread waits for several objects at once (poll, select,
// epoll) and how any number of threads wait for one object. Conditions are always owned
// through shared pointers.
#pragma once

#include "base/bstring.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

class StillroomCondition : public std::enable_shared_from_this<StillroomCondition> {
public:
    explicit StillroomCondition(const BString& name);
    ~StillroomCondition();
    StillroomCondition(const StillroomCondition&) = delete;
    StillroomCondition& operator=(const StillroomCondition&) = delete;

    // Locks the mutex and records the running guest thread (-1 for a host thread) as owner.
    void lock();
    bool tryLock();
    void unlock();

    // Wake one (signal) or all (signalAll) waiters of this condition and the same of every
    // live parent: each parent is a different waiter's (a poller's) condition, and all of
    // them must re-check. The caller holds this condition's mutex.
    void signal();
    void signalAll();
    // How many times signal or signalAll ran (directly or through a child): a watcher
    // that samples it learns that something happened since, even with no one waiting.
    U32 signalCount() const { return signals.load(std::memory_order_relaxed); }

    // Waits with the caller's held lock on mutex, registered as the running guest thread's
    // waiting condition. Returns at once, without waiting, when that thread is being
    // terminated, and when a signal it would take is pending (marking it interrupted).
    // Wake-ups may be spurious: callers recheck their predicate in a loop.
    void wait(std::unique_lock<std::mutex>& lock);
    // As wait, for at most the given emulated milliseconds; 0 returns without blocking.
    void waitWithTimeout(std::unique_lock<std::mutex>& lock, U32 milliseconds);

    // Links a parent whose waiters are woken with this condition's (any number; linking one
    // already linked does nothing). Parent links must never form a cycle.
    void addParentCondition(const std::shared_ptr<StillroomCondition>& parent);
    void removeParentCondition(const std::shared_ptr<StillroomCondition>& parent);
    // Links made minus links removed: a non-zero count tells an owner that a waiter listens
    // through it.
    U32 parentsCount();

    const BString name;
    std::mutex mutex;
    std::condition_variable cond;
    // Id of the guest thread that holds the mutex; -1 for a host thread; 0 when free.
    std::atomic<S32> lockOwner{0};

private:
    bool registerWaiter();
    void unregisterWaiter();
    void signalParents(bool all);
    std::vector<std::shared_ptr<StillroomCondition>> liveParents();

    U32 parentCount = 0;
    std::atomic<U32> signals{0};
    // Usually none or one; the slot of a parent that has gone is reused.
    std::vector<std::weak_ptr<StillroomCondition>> parents;
    std::mutex parentsMutex;
};

// Holds a condition's lock for a scope.
class StillroomCriticalSectionCond {
public:
    explicit StillroomCriticalSectionCond(const std::shared_ptr<StillroomCondition>& condition)
        : condition(condition)
    {
        condition->lock();
    }
    ~StillroomCriticalSectionCond() { condition->unlock(); }
    StillroomCriticalSectionCond(const StillroomCriticalSectionCond&) = delete;
    StillroomCriticalSectionCond& operator=(const StillroomCriticalSectionCond&) = delete;

private:
    std::shared_ptr<StillroomCondition> condition;
};
