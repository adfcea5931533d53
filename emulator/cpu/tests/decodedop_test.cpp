#include "cpu/decodedop.h"
#include "cpu/instruction_ids.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

TEST(DecodedOp, FreshOpReadsTheResetState)
{
    DecodedOp* op = DecodedOp::alloc();
    EXPECT_EQ(op->next, nullptr);
    EXPECT_EQ(op->handler, nullptr);
    EXPECT_EQ(op->disp, 0u);
    EXPECT_EQ(op->imm, 0u);
    EXPECT_EQ(op->inst, 0u);
    EXPECT_EQ(op->reg, 0u);
    EXPECT_EQ(op->rm, 0u);
    EXPECT_EQ(op->seg, 3u);
    EXPECT_EQ(op->sibIndex, 0u);
    EXPECT_EQ(op->sibScale, 0u);
    EXPECT_EQ(op->len, 0u);
    EXPECT_EQ(op->flags, 0u);
    EXPECT_EQ(op->codeFlags, 0u);
    op->dealloc();
}

TEST(DecodedOp, ConstructionIgnoresWhatTheMemoryHeldBefore)
{
    // The pool builds its ops in raw chunks: a new op must not take any bit from the
    // bytes that were there before it.
    alignas(DecodedOp) unsigned char storage[sizeof(DecodedOp)];
    volatile unsigned char* bytes = storage;  // stores the compiler must keep
    for (size_t i = 0; i < sizeof storage; i++) {
        bytes[i] = 0xFF;
    }
    DecodedOp* op = new (storage) DecodedOp;
    EXPECT_EQ(op->flags, 0u);
    EXPECT_EQ(op->codeFlags, 0u);
    EXPECT_EQ(op->seg, 3u);
    op->~DecodedOp();
}

TEST(DecodedOp, ResetKeepsOnlyTheAddressSizeBit)
{
    DecodedOp op;
    op.inst = 5;
    op.len = 7;
    op.sibIndex = 8;
    op.flags = OP_LOCK | OP_REPZ | OP_ADDRESS16 | OP_CUT;
    op.codeFlags = OP_CODE32;
    op.reset();
    EXPECT_EQ(op.inst, 0u);
    EXPECT_EQ(op.len, 0u);
    EXPECT_EQ(op.sibIndex, 0u);
    EXPECT_EQ(op.flags, OP_ADDRESS16);
    EXPECT_EQ(op.codeFlags, 0u);
}

TEST(DecodedOp, PackedFieldsAreNibblesLowestFirst)
{
    DecodedOp op;
    op.seg = 2;
    op.sibIndex = 8;
    op.sibScale = 3;
    op.len = 15;
    uint16_t packed;
    static_assert(offsetof(DecodedOp, imm) + 8 + sizeof(packed) <= sizeof(DecodedOp));
    memcpy(&packed, reinterpret_cast<const char*>(&op) + offsetof(DecodedOp, imm) + 8,
           sizeof(packed));
    EXPECT_EQ(packed, 0xF382);
}

TEST(PtrPool, FirstGetAllocatesOneChunkAndTheNext10000TheSecond)
{
    PtrPool<DecodedOp, true> pool(10000);
    std::vector<DecodedOp*> taken{pool.get()};
    EXPECT_EQ(pool.chunkCount(), 1u);
    EXPECT_EQ(pool.freeCount(), 9999u);
    for (int i = 0; i < 9999; i++) {
        taken.push_back(pool.get());
    }
    EXPECT_EQ(pool.chunkCount(), 1u);
    EXPECT_EQ(pool.freeCount(), 0u);
    taken.push_back(pool.get());
    EXPECT_EQ(pool.chunkCount(), 2u);
    EXPECT_EQ(pool.freeCount(), 9999u);
    // Records of a chunk are handed out in order.
    EXPECT_EQ(taken[1], taken[0] + 1);
}

TEST(PtrPool, ReturnedRecordsAreResetAndQueuedLast)
{
    PtrPool<DecodedOp, false> pool(3);
    DecodedOp* a = pool.get();
    a->inst = 42;
    a->next = a;
    pool.put(a);
    EXPECT_EQ(pool.freeCount(), 3u);
    DecodedOp* b = pool.get();
    DecodedOp* c = pool.get();
    DecodedOp* d = pool.get();
    EXPECT_NE(b, a);
    EXPECT_NE(c, a);
    EXPECT_EQ(d, a);
    EXPECT_EQ(d->inst, 0u);
    EXPECT_EQ(d->next, nullptr);
}

TEST(PtrPool, RunsAreSideBySideAndComeFromFreshRecordsOnly)
{
    PtrPool<DecodedOp, false> pool(8);
    DecodedOp* a = pool.getRun(3);
    ASSERT_NE(a, nullptr);
    DecodedOp* b = pool.getRun(3);
    EXPECT_EQ(b, a + 3);  // the chunk's next fresh records
    EXPECT_EQ(pool.freeCount(), 2u);
    // Too few fresh records left: they go to the free list and a new chunk gives the run.
    DecodedOp* c = pool.getRun(4);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(pool.chunkCount(), 2u);
    EXPECT_EQ(pool.freeCount(), 2u + 4u);
    // Records given back are not side by side any more: they serve single gets.
    for (int i = 0; i < 3; i++) {
        pool.put(a + i);
    }
    EXPECT_EQ(pool.getRun(9), nullptr);  // more than a chunk
    EXPECT_EQ(pool.getRun(0), nullptr);
    // With a chunk's worth of records given back, a run that needs a new chunk is refused
    // (the caller takes records one by one) rather than leave them unused.
    for (int i = 0; i < 3; i++) {
        pool.put(b + i);
    }
    for (int i = 0; i < 4; i++) {
        pool.put(c + i);
    }
    EXPECT_EQ(pool.getRun(8), nullptr);
    EXPECT_EQ(pool.chunkCount(), 2u);
    EXPECT_NE(pool.get(), nullptr);
}

TEST(PtrPool, ChunkSizeZeroGivesNothing)
{
    PtrPool<DecodedOp, true> pool(0);
    EXPECT_EQ(pool.get(), nullptr);
}

TEST(DecodedOp, DeallocOfTheDoneOpLeavesItInPlace)
{
    DecodedOp* done = DecodedOp::allocDone();
    EXPECT_EQ(done->inst, inst::done);
    EXPECT_EQ(DecodedOp::allocDone(), done);
    size_t before = freeOps.freeCount();
    done->dealloc();
    EXPECT_EQ(freeOps.freeCount(), before);
    EXPECT_EQ(DecodedOp::allocDone(), done);
    EXPECT_EQ(done->inst, inst::done);
}

TEST(DecodedOp, DeallocReturnsAnOpToThePool)
{
    DecodedOp* op = DecodedOp::alloc();
    size_t before = freeOps.freeCount();
    op->inst = 7;
    op->dealloc();
    EXPECT_EQ(freeOps.freeCount(), before + 1);
}

TEST(DecodedOp, TheDoneOpLivesApartFromThePool)
{
    DecodedOp* done = DecodedOp::allocDone();
    DecodedOp::clearCache();
    EXPECT_EQ(freeOps.chunkCount(), 0u);
    EXPECT_EQ(DecodedOp::allocDone(), done) << "freeing the chunks leaves it";
    EXPECT_EQ(done->inst, inst::done);
    EXPECT_EQ(freeOps.chunkCount(), 0u) << "it takes no chunk";
}

TEST(DecodedOp, LastOpReturnsAtOnce)
{
    EXPECT_EQ(lastOp.inst, inst::lastOp);
    EXPECT_EQ(lastOp.handler, &onLastOp);
    lastOp.handler(nullptr, &lastOp);
}
