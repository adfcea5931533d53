#include "base/stillroomcondition.h"

#include "base/bguestthread.h"

#include <chrono>

namespace {

S32 runningThreadId()
{
    const BGuestThread* thread = BGuestThread::running;
    return thread ? S32(thread->id) : -1;
}

}  // namespace

StillroomCondition::StillroomCondition(const BString& name) : name(name) {}

StillroomCondition::~StillroomCondition()
{
    // No thread may still be inside a locked section when the members go.
    std::lock_guard<std::mutex> lock(mutex);
}

void StillroomCondition::lock()
{
    mutex.lock();
    lockOwner.store(runningThreadId(), std::memory_order_relaxed);
}

bool StillroomCondition::tryLock()
{
    if (!mutex.try_lock())
        return false;
    lockOwner.store(runningThreadId(), std::memory_order_relaxed);
    return true;
}

void StillroomCondition::unlock()
{
    lockOwner.store(0, std::memory_order_relaxed);
    mutex.unlock();
}

std::vector<std::shared_ptr<StillroomCondition>> StillroomCondition::liveParents()
{
    std::vector<std::shared_ptr<StillroomCondition>> live;
    std::lock_guard<std::mutex> lock(parentsMutex);
    live.reserve(parents.size());
    for (const auto& slot : parents) {
        if (std::shared_ptr<StillroomCondition> parent = slot.lock())
            live.push_back(std::move(parent));
    }
    return live;
}

void StillroomCondition::signalParents(bool all)
{
    // Signalled outside parentsMutex: a parent's waiter may be linking or unlinking itself.
    for (const std::shared_ptr<StillroomCondition>& parent : liveParents()) {
        parent->lock();
        if (all)
            parent->signalAll();
        else
            parent->signal();
        parent->unlock();
    }
}

void StillroomCondition::signal()
{
    signals.fetch_add(1, std::memory_order_relaxed);
    if (parentsCount())
        signalParents(false);
    cond.notify_one();
}

void StillroomCondition::signalAll()
{
    signals.fetch_add(1, std::memory_order_relaxed);
    if (parentsCount())
        signalParents(true);
    cond.notify_all();
}

bool StillroomCondition::registerWaiter()
{
    BGuestThread* thread = BGuestThread::running;
    if (!thread)
        return true;
    std::lock_guard<std::recursive_mutex> lock(thread->waitingCondMutex);
    thread->waitingCond = shared_from_this();
    if (thread->terminating.load(std::memory_order_relaxed)) {
        thread->waitingCond = nullptr;
        return false;
    }
    if (thread->hasDeliverableSignal()) {
        thread->waitingCond = nullptr;
        thread->interrupted.store(true);
        return false;
    }
    return true;
}

void StillroomCondition::unregisterWaiter()
{
    BGuestThread* thread = BGuestThread::running;
    if (!thread)
        return;
    std::lock_guard<std::recursive_mutex> lock(thread->waitingCondMutex);
    thread->waitingCond = nullptr;
}

void StillroomCondition::wait(std::unique_lock<std::mutex>& lock)
{
    if (!registerWaiter())
        return;
    cond.wait(lock);
    unregisterWaiter();
    // Waiters on the parents re-evaluate too: this wake-up may have been theirs.
    if (parentsCount())
        signalParents(true);
}

void StillroomCondition::waitWithTimeout(std::unique_lock<std::mutex>& lock, U32 milliseconds)
{
    if (milliseconds == 0)
        return;
    if (!registerWaiter())
        return;
    cond.wait_for(lock, std::chrono::milliseconds(milliseconds));
    unregisterWaiter();
    if (parentsCount())
        signalParents(true);
}

void StillroomCondition::addParentCondition(const std::shared_ptr<StillroomCondition>& parent)
{
    std::lock_guard<std::mutex> lock(parentsMutex);
    std::weak_ptr<StillroomCondition>* freeSlot = nullptr;
    for (auto& slot : parents) {
        const std::shared_ptr<StillroomCondition> held = slot.lock();
        if (held == parent)
            return;
        if (!held && !freeSlot)
            freeSlot = &slot;
    }
    if (freeSlot)
        *freeSlot = parent;
    else
        parents.push_back(parent);
    ++parentCount;
}

void StillroomCondition::removeParentCondition(const std::shared_ptr<StillroomCondition>& parent)
{
    std::lock_guard<std::mutex> lock(parentsMutex);
    for (auto& slot : parents) {
        const std::shared_ptr<StillroomCondition> held = slot.lock();
        if (held && held == parent) {
            slot.reset();
            --parentCount;
        }
    }
}

U32 StillroomCondition::parentsCount()
{
    std::lock_guard<std::mutex> lock(parentsMutex);
    return parentCount;
}
