#include "cpu/decodedopcache.h"
#include "cpu/instruction_ids.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Ops the pool has handed out and not taken back.
size_t opsOutstanding()
{
    return freeOps.chunkCount() * 10000 - freeOps.freeCount();
}

// A run of consecutive instructions, given by their lengths.
struct Block {
    uint32_t address;
    std::vector<uint8_t> lengths;
};

// Decodes a block as the decoder would leave it (ops linked, the last one's link empty)
// and stores it. Returns its ops.
std::vector<DecodedOp*> addBlock(DecodedOpCache& cache, const Block& block)
{
    std::vector<DecodedOp*> ops;
    for (uint8_t length : block.lengths) {
        DecodedOp* op = DecodedOp::alloc();
        op->inst = inst::nop;
        op->len = length;
        op->codeFlags = OP_CODE32;
        if (!ops.empty()) {
            ops.back()->next = op;
        }
        ops.push_back(op);
    }
    cache.add(ops.front(), block.address, uint32_t(ops.size()));
    return ops;
}

class DecodedOpCacheTest : public ::testing::Test {
protected:
    DecodedOpCacheTest()
    {
        done = DecodedOp::allocDone();
        outstandingBefore = opsOutstanding();
        first.opCacheThreadId = 1;
        second.opCacheThreadId = 2;
    }
    ~DecodedOpCacheTest() override
    {
        cache.clear();
        EXPECT_EQ(opsOutstanding(), outstandingBefore) << "ops lost or freed twice";
    }

    void expectSound()
    {
        const std::vector<std::string> problems = cache.findBadLinks();
        for (const std::string& problem : problems) {
            ADD_FAILURE() << problem;
        }
    }

    // A run step of a participant: it reads the current epoch.
    void step(OpCacheParticipant& participant)
    {
        participant.seenOpCacheEpoch.store(cache.epochCounter().load());
    }

    DecodedOpCache cache;
    OpCacheParticipant first;
    OpCacheParticipant second;
    DecodedOp* done = nullptr;
    size_t outstandingBefore = 0;
};

TEST_F(DecodedOpCacheTest, AddStoresEachOpAtItsAddressAndLinksTheBlockToTheCodeAfterIt)
{
    const std::vector<DecodedOp*> after = addBlock(cache, {0x2005, {1, 2}});
    const std::vector<DecodedOp*> block = addBlock(cache, {0x2000, {3, 2}});
    EXPECT_EQ(cache.lookup(0x2000), block[0]);
    EXPECT_EQ(cache.lookup(0x2003), block[1]);
    EXPECT_EQ(cache.lookup(0x2001), nullptr);
    EXPECT_EQ(DecodedOpCache::loadNext(block[1]), after[0]);
    EXPECT_EQ(DecodedOpCache::loadNext(after[1]), nullptr);  // nothing cached after it
    // Untouched parts of the address space read as empty without a page of their own.
    EXPECT_EQ(cache.lookup(0x12345678), nullptr);
    expectSound();
}

TEST_F(DecodedOpCacheTest, ABlockAcrossAPageEndLandsInBothPages)
{
    const std::vector<DecodedOp*> block = addBlock(cache, {0x3FFE, {3, 2}});
    EXPECT_EQ(cache.lookup(0x3FFE), block[0]);
    EXPECT_EQ(cache.lookup(0x4001), block[1]);
    EXPECT_EQ(cache.getLocation(0x4001), cache.getLocation(0x4001));
    EXPECT_EQ(*cache.getLocation(0x4001), block[1]);
    expectSound();
}

TEST_F(DecodedOpCacheTest, ACutBlockKeepsTheDoneOpAndTheDoneOpIsNotStored)
{
    addBlock(cache, {0x5002, {1}});
    DecodedOp* a = DecodedOp::alloc();
    DecodedOp* b = DecodedOp::alloc();
    a->len = 1;
    b->len = 1;
    a->next = b;
    b->next = done;
    b->flags = OP_CUT;
    cache.add(a, 0x5000, 3);  // the count reaches past the done op
    EXPECT_EQ(cache.lookup(0x5001), b);
    EXPECT_EQ(DecodedOpCache::loadNext(b), done);
    expectSound();
}

TEST_F(DecodedOpCacheTest, RemovingOneByteInsideAnInstructionRemovesIt)
{
    cache.registerThread(&first);
    const std::vector<DecodedOp*> block = addBlock(cache, {0x3000, {2, 3, 2}});
    cache.remove(1, 0x3003, 1, false);
    EXPECT_EQ(cache.lookup(0x3002), nullptr);
    EXPECT_EQ(cache.lookup(0x3000), block[0]);
    EXPECT_EQ(cache.lookup(0x3005), block[2]);
    EXPECT_EQ(DecodedOpCache::loadNext(block[0]), done);
    EXPECT_EQ(cache.pendingOpCount(), 1u);
    expectSound();
}

// Which ops a removal takes out and which it leads to the done op, for layouts of
// instructions around the removed range. Every op that ends where a removed op began must
// stop linking to it; every other op keeps its link.
TEST_F(DecodedOpCacheTest, RemovalUnlinksEveryOpThatEndsWhereARemovedOpBegan)
{
    constexpr uint32_t B = 0x5000;  // inside a page
    constexpr uint32_t P = 0x6000;  // a page start
    const struct {
        const char* layout;
        std::vector<Block> blocks;
        uint32_t address;
        uint32_t length;
        std::vector<uint32_t> removed;
        std::vector<uint32_t> unlinked;
    } cases[] = {
        {"one op ends at the range start", {{B, {3, 2, 4}}}, B + 3, 1, {B + 3}, {B}},
        // Two instruction streams meet at B + 4: both ops that end there link to it.
        {"two ops end at the range start",
         {{B, {4, 1, 2}}, {B + 2, {2}}},
         B + 4,
         1,
         {B + 4},
         {B, B + 2}},
        {"an op before the range reaches into it", {{B, {2, 3, 5, 1}}}, B + 7, 2, {B + 5}, {B + 2}},
        {"two overlapping ops reach into the range",
         {{B, {3, 4}}, {B + 1, {3, 3}}},
         B + 6,
         1,
         {B + 3, B + 4},
         {B, B + 1}},
        {"ops in the previous page end at an op that reaches into the range",
         {{P - 5, {2, 3, 4}}, {P - 2, {2}}},
         P + 1,
         1,
         {P},
         {P - 3, P - 2}},
        {"an op crosses the page end into the range", {{P - 4, {2, 4, 1}}}, P, 1, {P - 2}, {P - 4}},
        {"a range over several ops and a page end",
         {{P - 3, {2, 2, 2, 2}}},
         P - 1,
         4,
         {P - 1, P + 1},
         {P - 3}},
        {"a range at the bottom of the address space", {{0, {2, 1, 1}}}, 2, 1, {2}, {0}},
        {"no op in the range", {{B, {3}}, {B + 5, {1}}}, B + 3, 2, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        DecodedOpCache layoutCache;
        OpCacheParticipant lagging;
        lagging.opCacheThreadId = 2;
        layoutCache.registerThread(&lagging);  // keeps the removed ops allocated
        std::map<uint32_t, DecodedOp*> ops;
        std::map<uint32_t, DecodedOp*> linkBefore;
        for (const Block& block : c.blocks) {
            const std::vector<DecodedOp*> added = addBlock(layoutCache, block);
            uint32_t address = block.address;
            for (DecodedOp* op : added) {
                ops[address] = op;
                address += op->len;
            }
        }
        for (const auto& [address, op] : ops) {
            linkBefore[address] = DecodedOpCache::loadNext(op);
        }
        layoutCache.remove(1, c.address, c.length, false);
        for (const auto& [address, op] : ops) {
            const bool removed =
                std::find(c.removed.begin(), c.removed.end(), address) != c.removed.end();
            const bool unlinked =
                std::find(c.unlinked.begin(), c.unlinked.end(), address) != c.unlinked.end();
            EXPECT_EQ(layoutCache.lookup(address), removed ? nullptr : op)
                << "op at " << std::hex << address;
            if (!removed) {
                EXPECT_EQ(DecodedOpCache::loadNext(op), unlinked ? done : linkBefore[address])
                    << "link of the op at " << std::hex << address;
            }
        }
        EXPECT_EQ(layoutCache.pendingOpCount(), c.removed.size());
        for (const std::string& problem : layoutCache.findBadLinks()) {
            ADD_FAILURE() << problem;
        }
        layoutCache.clear();
    }
}

TEST_F(DecodedOpCacheTest, TheCheckerFindsALinkToARetiredOp)
{
    cache.registerThread(&first);
    const std::vector<DecodedOp*> block = addBlock(cache, {0x7000, {2, 2}});
    DecodedOp* other = addBlock(cache, {0x7010, {1}})[0];
    cache.remove(1, 0x7002, 1, false);
    expectSound();
    block[0]->next = block[1];  // as a handler that linked it without care would
    EXPECT_EQ(cache.findBadLinks().size(), 1u);
    block[0]->next = other;
    EXPECT_EQ(cache.findBadLinks().size(), 1u);
    block[0]->next = nullptr;
    expectSound();
}

TEST_F(DecodedOpCacheTest, TheCheckerChecksBranchTargetSlots)
{
    DecodedOp* branch = DecodedOp::alloc();
    branch->inst = inst::jumpNZ;
    branch->len = 2;
    branch->imm = 0x20;
    branch->codeFlags = OP_CODE32;
    branch->disp = reinterpret_cast<uintptr_t>(cache.getLocation(0x8022));
    cache.add(branch, 0x8000, 1);
    expectSound();
    branch->disp = reinterpret_cast<uintptr_t>(cache.getLocation(0x8023));
    EXPECT_EQ(cache.findBadLinks().size(), 1u);
    branch->disp = reinterpret_cast<uintptr_t>(cache.getLocation(0x8022));
}

// ---- epochs

TEST_F(DecodedOpCacheTest, RetiredOpsAreFreedOnlyWhenEveryParticipantHasMovedOn)
{
    cache.registerThread(&first);
    cache.registerThread(&second);
    EXPECT_EQ(first.seenOpCacheEpoch.load(), 1u);
    addBlock(cache, {0x1000, {2, 2, 2}});
    const size_t cached = opsOutstanding();
    cache.remove(1, 0x1002, 2, true);
    EXPECT_EQ(cache.epochCounter().load(), 2u);
    EXPECT_EQ(cache.pendingOpCount(), 1u);
    // The remover itself still runs in the step in which it removed.
    cache.reclaimPendingDeallocs();
    EXPECT_EQ(cache.pendingOpCount(), 1u);
    step(first);
    cache.reclaimPendingDeallocs();
    EXPECT_EQ(cache.pendingOpCount(), 1u);  // the second thread may still be inside
    step(second);
    cache.reclaimPendingDeallocs();
    EXPECT_EQ(cache.pendingOpCount(), 0u);
    EXPECT_EQ(opsOutstanding(), cached - 1);
    // A removal that retires nothing leaves the epoch alone.
    cache.remove(1, 0x1800, 4, false);
    EXPECT_EQ(cache.epochCounter().load(), 2u);
}

TEST_F(DecodedOpCacheTest, AnEndedThreadHoldsNothingBack)
{
    cache.registerThread(&first);
    cache.registerThread(&second);
    addBlock(cache, {0x1000, {2, 2}});
    cache.remove(1, 0x1000, 1, false);
    step(first);
    cache.reclaimPendingDeallocs();
    EXPECT_EQ(cache.pendingOpCount(), 1u);
    cache.threadCleanup(2);
    EXPECT_EQ(second.seenOpCacheEpoch.load(), 0u);
    EXPECT_FALSE(cache.isRegistered(2));
    EXPECT_EQ(cache.pendingOpCount(), 0u);
    // An id that was never registered only reclaims.
    cache.threadCleanup(99);
    EXPECT_TRUE(cache.isRegistered(1));
}

TEST_F(DecodedOpCacheTest, ABlockedThreadHoldsNothingBackUntilItReturns)
{
    cache.registerThread(&first);
    cache.registerThread(&second);
    addBlock(cache, {0x1000, {1, 1, 1, 1}});
    DecodedOpCache::enterBlocked(&second);
    EXPECT_EQ(second.seenOpCacheEpoch.load(), OpCacheParticipant::QUIESCENT);
    cache.remove(1, 0x1000, 1, false);
    step(first);
    cache.reclaimPendingDeallocs();
    EXPECT_EQ(cache.pendingOpCount(), 0u);

    // Back from the blocking call it has seen the current epoch, and removals after that
    // wait for it again.
    const uint64_t seen = cache.leaveBlocked(&second);
    EXPECT_EQ(seen, cache.epochCounter().load());
    EXPECT_EQ(second.seenOpCacheEpoch.load(), seen);
    cache.remove(1, 0x1001, 1, false);
    step(first);
    cache.reclaimPendingDeallocs();
    EXPECT_EQ(cache.pendingOpCount(), 1u);
    step(second);
    cache.reclaimPendingDeallocs();
    EXPECT_EQ(cache.pendingOpCount(), 0u);

    // A participant the cache does not know stays unregistered, so that its next run step
    // registers it.
    OpCacheParticipant stranger;
    stranger.opCacheThreadId = 3;
    DecodedOpCache::enterBlocked(&stranger);
    EXPECT_EQ(stranger.seenOpCacheEpoch.load(), 0u);
    cache.leaveBlocked(&stranger);
    EXPECT_EQ(stranger.seenOpCacheEpoch.load(), 0u);
    // Nor does a thread forgotten while it was blocked come back registered.
    DecodedOpCache::enterBlocked(&second);
    cache.threadCleanup(2);
    cache.leaveBlocked(&second);
    EXPECT_EQ(second.seenOpCacheEpoch.load(), 0u);
}

TEST_F(DecodedOpCacheTest, TheEpochDoesNotWrapAfter32Bits)
{
    cache.epochCounter().store(0xFFFFFFFFu);
    cache.registerThread(&first);
    cache.registerThread(&second);
    addBlock(cache, {0x1000, {1, 1, 1}});
    cache.remove(1, 0x1000, 1, false);
    EXPECT_EQ(cache.epochCounter().load(), 0x100000000u);
    step(first);
    cache.reclaimPendingDeallocs();
    EXPECT_EQ(cache.pendingOpCount(), 1u);  // the second thread is still at 0xFFFFFFFF
    step(second);
    cache.reclaimPendingDeallocs();
    EXPECT_EQ(cache.pendingOpCount(), 0u);
}

TEST_F(DecodedOpCacheTest, RemovalsOfAHostThreadAreFreedOnceEveryoneMovedOn)
{
    cache.registerThread(&first);
    addBlock(cache, {0x1000, {1, 1}});
    cache.remove(0, 0x1000, 1, false);
    EXPECT_EQ(cache.pendingOpCount(), 1u);
    step(first);
    cache.reclaimPendingDeallocs();
    EXPECT_EQ(cache.pendingOpCount(), 0u);
}

TEST_F(DecodedOpCacheTest, ClearDropsEverythingAndForgetsEveryParticipant)
{
    const int64_t activeBefore = DecodedOpCache::activeOps.load();
    cache.registerThread(&first);
    cache.registerThread(&second);
    addBlock(cache, {0x1000, {1, 2, 3}});
    addBlock(cache, {0x400000, {4}});
    cache.remove(1, 0x1000, 1, true);
    EXPECT_EQ(DecodedOpCache::activeOps.load(), activeBefore + 3);
    cache.clear();
    EXPECT_EQ(DecodedOpCache::activeOps.load(), activeBefore);
    EXPECT_EQ(cache.lookup(0x1001), nullptr);
    EXPECT_EQ(cache.lookup(0x400000), nullptr);
    EXPECT_EQ(cache.pendingOpCount(), 0u);
    EXPECT_EQ(first.seenOpCacheEpoch.load(), 0u);
    EXPECT_FALSE(cache.isRegistered(1));
    EXPECT_EQ(opsOutstanding(), outstandingBefore);
    // The cache works as new afterwards.
    addBlock(cache, {0x1000, {1}});
    EXPECT_NE(cache.lookup(0x1000), nullptr);
}

TEST(DecodedOpCacheDeathTest, AParticipantWithoutAThreadIsFatal)
{
    EXPECT_EXIT(
        {
            DecodedOpCache cache;
            OpCacheParticipant nobody;
            cache.registerThread(&nobody);
        },
        ::testing::ExitedWithCode(1), "DecodedOpCache CPU has no thread");
}

// ---- the fall-through link of conditional branches

TEST_F(DecodedOpCacheTest, AnEmptySuccessorIsFilledOnlyWhileEmpty)
{
    DecodedOp* branch = addBlock(cache, {0x2000, {2}})[0];
    DecodedOp* after = addBlock(cache, {0x2002, {1}})[0];
    EXPECT_EQ(DecodedOpCache::loadNext(branch), nullptr);
    EXPECT_TRUE(DecodedOpCache::fillEmptyNext(branch, after));
    EXPECT_EQ(DecodedOpCache::loadNext(branch), after);
    EXPECT_FALSE(DecodedOpCache::fillEmptyNext(branch, done));
    EXPECT_EQ(DecodedOpCache::loadNext(branch), after);
    expectSound();
}

// A thread finds the successor of a branch without the lock, another thread removes that
// successor, and the first then fills the link: in either order the branch does not keep
// the retired op.
TEST_F(DecodedOpCacheTest, FillingASuccessorRacingItsRemovalNeverKeepsTheRetiredOp)
{
    cache.registerThread(&first);
    for (const bool fillFirst : {false, true}) {
        SCOPED_TRACE(fillFirst ? "filled before the removal" : "filled after the removal");
        DecodedOp* branch = addBlock(cache, {0x2000, {2}})[0];
        addBlock(cache, {0x2002, {1, 1}});
        DecodedOp* found = cache.lookup(0x2002);
        if (fillFirst) {
            EXPECT_TRUE(DecodedOpCache::fillEmptyNext(branch, found));
            cache.remove(1, 0x2002, 1, true);
        } else {
            cache.remove(1, 0x2002, 1, true);
            EXPECT_FALSE(DecodedOpCache::fillEmptyNext(branch, found));
        }
        EXPECT_EQ(DecodedOpCache::loadNext(branch), done);
        expectSound();
        cache.remove(1, 0x2000, 4, false);
    }
}

// ---- prepared batches

TEST_F(DecodedOpCacheTest, APreparedBatchRemovesItsRangesOntoOneList)
{
    const std::vector<DecodedOp*> block = addBlock(cache, {0x1000, {2, 2, 2, 2}});
    const std::vector<DecodedOpRange> ranges = {{0x1003, 1}, {0x1006, 2}, {0x9000, 0}};
    EXPECT_EQ(cache.prepareRemoveRanges(5, ranges), done);
    EXPECT_TRUE(cache.isBatchOpen());
    // No thread is registered, so anything retired is free at once, but the open batch's
    // list stays until the batch is closed.
    for (const DecodedOpRange& range : ranges) {
        cache.remove(5, range.address, range.length, false);
    }
    EXPECT_EQ(cache.pendingOpCount(), 2u);
    cache.finishPreparedRemove();
    EXPECT_FALSE(cache.isBatchOpen());
    EXPECT_EQ(cache.pendingOpCount(), 0u);
    EXPECT_EQ(cache.lookup(0x1000), block[0]);
    EXPECT_EQ(cache.lookup(0x1004), block[2]);
    EXPECT_EQ(DecodedOpCache::loadNext(block[0]), done);
    EXPECT_EQ(DecodedOpCache::loadNext(block[2]), done);
    expectSound();
}

TEST_F(DecodedOpCacheTest, ABatchTooLargeOrWithoutAThreadOpensNothing)
{
    addBlock(cache, {0x1000, {2, 2, 2}});
    cache.setPendingLimit(2);
    try {
        cache.prepareRemoveRanges(5, {{0x1001, 4}});  // three ops
        ADD_FAILURE() << "no length error";
    } catch (const std::length_error& e) {
        EXPECT_STREQ(e.what(), "DecodedOp removal is too large");
    }
    EXPECT_FALSE(cache.isBatchOpen());
    EXPECT_THROW(cache.prepareRemoveRanges(0, {{0x1000, 1}}), std::bad_alloc);
    EXPECT_FALSE(cache.isBatchOpen());
    EXPECT_NE(cache.lookup(0x1000), nullptr);
    EXPECT_NE(cache.lookup(0x1004), nullptr);
    // Two ops fit.
    EXPECT_EQ(cache.prepareRemoveRanges(5, {{0x1002, 3}}), done);
    cache.remove(5, 0x1002, 3, false);
    cache.finishPreparedRemove();
    EXPECT_EQ(cache.lookup(0x1002), nullptr);
    EXPECT_EQ(cache.lookup(0x1004), nullptr);
}

// ---- write counts

TEST_F(DecodedOpCacheTest, BytesWritten255TimesAreDynamicUntilTheirPageIsCleared)
{
    for (int i = 0; i < 254; i++) {
        cache.remove(1, 0x3005, 1, true);
        cache.remove(1, 0x4001, 1, true);
    }
    EXPECT_FALSE(cache.isAddressDynamic(0x3000, 16));
    cache.remove(1, 0x3005, 1, true);
    cache.remove(1, 0x4001, 1, true);
    const struct {
        uint32_t address;
        uint32_t length;
        bool dynamic;
    } ranges[] = {{0x3005, 1, true},   {0x3000, 16, true},    {0x3006, 4, false},
                  {0x3000, 5, false},  {0x3FFE, 4, true},     {0x3FFE, 3, false},
                  {0x5000, 15, false}, {0xFFFFFFFF, 1, false}};
    for (const auto& r : ranges) {
        EXPECT_EQ(cache.isAddressDynamic(r.address, r.length), r.dynamic)
            << std::hex << r.address << " + " << r.length;
    }
    cache.remove(1, 0x3005, 1, true);  // the counter stays at 255
    EXPECT_TRUE(cache.isAddressDynamic(0x3005, 1));
    cache.clearPageWriteCounts(0x3);
    EXPECT_FALSE(cache.isAddressDynamic(0x3005, 1));
    EXPECT_TRUE(cache.isAddressDynamic(0x4001, 1));
}

}  // namespace
