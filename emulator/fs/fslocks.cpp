// The record locks of a node.
#include "fs/fsnode.h"

#include "base/kerrno.h"
#include "base/stillroomcondition.h"

#include <algorithm>

std::shared_ptr<StillroomCondition> FsNode::lockCondition()
{
    std::lock_guard lock(lockTableMutex);
    if (!lockCS)
        lockCS = std::make_shared<StillroomCondition>(BString("FsNode.lockCS", true));
    return lockCS;
}

bool FsNode::removeRange(const FsRecordLock& range)
{
    bool found = false;
    std::vector<FsRecordLock> kept;
    kept.reserve(recordLocks.size() + 1);
    for (const FsRecordLock& held : recordLocks) {
        if (held.pid != range.pid || !held.overlaps(range)) {
            kept.push_back(held);
            continue;
        }
        found = true;
        if (held.start < range.start) {
            FsRecordLock before = held;
            before.end = range.start;
            kept.push_back(before);
        }
        if (held.end > range.end) {
            FsRecordLock after = held;
            after.start = range.end;
            kept.push_back(after);
        }
    }
    recordLocks.swap(kept);
    return found;
}

namespace {

// The first lock of lock's table that conflicts with request.
const FsRecordLock* findConflict(const std::vector<FsRecordLock>& locks,
                                 const FsRecordLock& request)
{
    for (const FsRecordLock& held : locks) {
        if (held.conflictsWith(request))
            return &held;
    }
    return nullptr;
}

}  // namespace

S32 FsNode::addLock(const FsRecordLock& lock)
{
    return addLockAndWait(lock, nullptr);
}

S32 FsNode::addLockAndWait(const FsRecordLock& lock, const std::function<S32()>& stop)
{
    if (lock.type == FsRecordLock::Unlock) {
        unlock(lock);
        return 0;
    }
    const std::shared_ptr<StillroomCondition> condition = lockCondition();
    std::unique_lock guard(condition->mutex);
    while (findConflict(recordLocks, lock)) {
        if (!stop)
            return -K_EAGAIN;
        condition->wait(guard);
        if (const S32 result = stop())
            return result;
    }
    removeRange(lock);
    // Join the process's locks of the same type that touch the new one.
    FsRecordLock joined = lock;
    std::erase_if(recordLocks, [&](const FsRecordLock& held) {
        if (held.pid != lock.pid || held.type != lock.type || held.end < joined.start ||
            joined.end < held.start)
            return false;
        joined.start = std::min(joined.start, held.start);
        joined.end = std::max(joined.end, held.end);
        return true;
    });
    recordLocks.push_back(joined);
    condition->signalAll();
    return 0;
}

bool FsNode::unlock(const FsRecordLock& lock)
{
    const std::shared_ptr<StillroomCondition> condition = lockCondition();
    std::lock_guard guard(condition->mutex);
    if (!removeRange(lock))
        return false;
    condition->signalAll();
    return true;
}

void FsNode::unlockAll(U32 pid)
{
    {
        std::lock_guard lock(lockTableMutex);
        if (!lockCS)
            return;
    }
    FsRecordLock all;
    all.pid = pid;
    unlock(all);
}

std::optional<FsRecordLock> FsNode::getLock(const FsRecordLock& lock)
{
    const std::shared_ptr<StillroomCondition> condition = lockCondition();
    std::lock_guard guard(condition->mutex);
    if (const FsRecordLock* conflict = findConflict(recordLocks, lock))
        return *conflict;
    return std::nullopt;
}

std::vector<FsRecordLock> FsNode::heldLocks()
{
    const std::shared_ptr<StillroomCondition> condition = lockCondition();
    std::lock_guard guard(condition->mutex);
    return recordLocks;
}
