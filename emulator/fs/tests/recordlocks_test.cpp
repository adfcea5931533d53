// Record locks on a node: shared read locks, half-open ranges, locks to the end of any
// file, replacement and splitting within one owner, and every waiter woken by a change.
// Also the memory file's limits, which no guest twin can show (Linux allows them).
#include "base/kerrno.h"
#include "fs/fsmemnode.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>

namespace {

FsRecordLock lockOf(U32 pid, U32 type, U64 start, U64 end)
{
    FsRecordLock lock;
    lock.pid = pid;
    lock.type = type;
    lock.start = start;
    lock.end = end;
    return lock;
}

constexpr U32 R = FsRecordLock::Read;
constexpr U32 W = FsRecordLock::Write;
constexpr U64 END = FsRecordLock::ToEnd;

std::shared_ptr<FsMemNode> newNode()
{
    return std::make_shared<FsMemNode>(7, 1, BString("locks", true));
}

struct ConflictCase {
    const char* what;
    FsRecordLock held;
    FsRecordLock asked;
    S32 result;
};

TEST(RecordLocks, ConflictsFollowTypesOwnersAndHalfOpenRanges)
{
    const ConflictCase cases[] = {
        {"write inside a write", lockOf(1, W, 0, 10), lockOf(2, W, 5, 7), -K_EAGAIN},
        {"read locks are shared", lockOf(1, R, 0, 10), lockOf(2, R, 5, 7), 0},
        {"write over a read", lockOf(1, R, 0, 10), lockOf(2, W, 5, 7), -K_EAGAIN},
        {"read over a write", lockOf(1, W, 0, 10), lockOf(2, R, 9, 20), -K_EAGAIN},
        {"adjacent ranges", lockOf(1, W, 0, 10), lockOf(2, W, 10, 12), 0},
        {"adjacent below", lockOf(1, W, 10, 20), lockOf(2, W, 0, 10), 0},
        {"to the end reaches past 4 GiB", lockOf(1, W, 0, END), lockOf(2, W, 1ull << 40, (1ull << 40) + 1), -K_EAGAIN},
        {"held range contains the asked one", lockOf(1, W, 0, 100), lockOf(2, W, 10, 20), -K_EAGAIN},
        {"the same owner", lockOf(1, W, 0, 10), lockOf(1, W, 5, 7), 0},
    };
    for (const ConflictCase& c : cases) {
        const auto node = newNode();
        ASSERT_EQ(node->addLock(c.held), 0) << c.what;
        EXPECT_EQ(node->addLock(c.asked), c.result) << c.what;
        const std::optional<FsRecordLock> conflict = node->getLock(c.asked);
        EXPECT_EQ(conflict.has_value(), c.result != 0) << c.what;
        if (conflict) {
            EXPECT_EQ(*conflict, c.held) << c.what;
        }
    }
}

TEST(RecordLocks, UnlockingTheMiddleSplitsAndNewLocksReplaceAndJoin)
{
    const auto node = newNode();
    ASSERT_EQ(node->addLock(lockOf(1, W, 0, 100)), 0);
    EXPECT_TRUE(node->unlock(lockOf(1, FsRecordLock::Unlock, 40, 60)));
    EXPECT_EQ(node->heldLocks(), (std::vector{lockOf(1, W, 0, 40), lockOf(1, W, 60, 100)}));
    EXPECT_EQ(node->addLock(lockOf(2, W, 40, 60)), 0);
    EXPECT_EQ(node->addLock(lockOf(2, W, 39, 41)), -K_EAGAIN);
    EXPECT_FALSE(node->unlock(lockOf(3, FsRecordLock::Unlock, 0, END)));

    // The owner's new type replaces the old one over the range only; touching locks of one
    // type become one lock.
    const auto other = newNode();
    ASSERT_EQ(other->addLock(lockOf(1, R, 0, 10)), 0);
    ASSERT_EQ(other->addLock(lockOf(1, W, 5, 15)), 0);
    EXPECT_EQ(other->heldLocks(), (std::vector{lockOf(1, R, 0, 5), lockOf(1, W, 5, 15)}));
    ASSERT_EQ(other->addLock(lockOf(1, W, 15, 20)), 0);
    EXPECT_EQ(other->heldLocks(), (std::vector{lockOf(1, R, 0, 5), lockOf(1, W, 5, 20)}));
    EXPECT_FALSE(other->getLock(lockOf(2, R, 0, 5)));
    EXPECT_EQ(other->getLock(lockOf(2, W, 0, 1)), lockOf(1, R, 0, 5));

    other->unlockAll(1);
    EXPECT_TRUE(other->heldLocks().empty());
}

// Two waiters on different ranges of one owner's locks: freeing one range lets its
// waiter in however the other waiter fares, and freeing the rest lets the other in.
TEST(RecordLocks, EveryWaiterIsWokenToCheckAgain)
{
    const auto node = newNode();
    ASSERT_EQ(node->addLock(lockOf(1, W, 0, 10)), 0);
    ASSERT_EQ(node->addLock(lockOf(1, W, 50, 60)), 0);
    const auto keepWaiting = [] { return 0; };
    std::future<S32> low = std::async(std::launch::async, [&] {
        return node->addLockAndWait(lockOf(2, W, 0, 10), keepWaiting);
    });
    std::future<S32> high = std::async(std::launch::async, [&] {
        return node->addLockAndWait(lockOf(3, W, 50, 60), keepWaiting);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_TRUE(node->unlock(lockOf(1, FsRecordLock::Unlock, 50, 60)));
    EXPECT_EQ(high.get(), 0);
    node->unlockAll(1);
    EXPECT_EQ(low.get(), 0);
    EXPECT_EQ(node->heldLocks().size(), 2u);
}

TEST(RecordLocks, AWaitEndsWithWhatTheStopCheckSays)
{
    const auto node = newNode();
    ASSERT_EQ(node->addLock(lockOf(1, W, 0, 10)), 0);
    std::atomic<bool> stop{false};
    std::future<S32> waiter = std::async(std::launch::async, [&] {
        return node->addLockAndWait(lockOf(2, R, 0, 1), [&] { return stop ? -K_EINTR : 0; });
    });
    stop = true;
    // Any change of the table wakes the waiter, which then asks whether to stop.
    while (waiter.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
        ASSERT_EQ(node->addLock(lockOf(1, W, 20, 30)), 0);
        ASSERT_TRUE(node->unlock(lockOf(1, FsRecordLock::Unlock, 20, 30)));
    }
    EXPECT_EQ(waiter.get(), -K_EINTR);
}

TEST(MemoryFile, WritesGrowWithZerosAndStopBelowFourGiB)
{
    const auto node = std::make_shared<FsMemNode>(1, 1, BString("m", true));
    FsMemOpenNode file(2, node);
    node->openNode = &file;
    U8 byte = 'x';
    file.seek(10);
    EXPECT_EQ(file.writeNative(&byte, 1), 1);
    EXPECT_EQ(file.length(), 11);
    EXPECT_EQ(node->length(), 11u);
    U8 back[11] = {1};
    file.seek(0);
    EXPECT_EQ(file.readNative(back, 20), 11);
    EXPECT_EQ(back[0], 0);
    EXPECT_EQ(back[10], 'x');

    file.seek(0xFFFFFFFFll);
    EXPECT_EQ(file.writeNative(&byte, 1), -K_EFBIG);
    file.seek(-1);
    EXPECT_EQ(file.writeNative(&byte, 1), -K_EINVAL);
    EXPECT_FALSE(file.setLength(0x100000000ll));
    EXPECT_EQ(file.lastLengthError, -K_EFBIG);
    EXPECT_TRUE(file.setLength(0));
    EXPECT_EQ(file.length(), 0);
}

}  // namespace
