#include "base/blockqueue.h"
#include "base/growarray.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <set>

namespace qen {
namespace {

TEST(GrowArray, GrowsAndShrinksInWholeGranules)
{
    GROWARRAY a;
    a.init(4, 8);  // granule of 32 bytes
    ASSERT_EQ(a.granule, 32u);
    EXPECT_EQ(a.reserve(0), nullptr);  // nothing held yet

    struct Step {
        uint32_t count;
        uint32_t capacity;
    };
    // Within the last granule the block is kept; a full granule or more beyond the need
    // shrinks it.
    const Step steps[] = {{1, 32}, {4, 32}, {5, 64}, {8, 64}, {9, 96}, {5, 64}, {4, 32}, {1, 32}};
    for (const Step& s : steps) {
        ASSERT_NE(a.reserve(s.count), nullptr) << s.count;
        EXPECT_EQ(a.capacity, s.capacity) << "reserve(" << s.count << ")";
    }
    a.free();
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(a.capacity, 0u);
}

TEST(GrowArray, KeepsContentsAcrossGrowth)
{
    GROWARRAY a;
    a.init(2, sizeof(int32_t));
    auto* p = static_cast<int32_t*>(a.reserve(2));
    p[0] = 11;
    p[1] = 22;
    p = static_cast<int32_t*>(a.reserve(100));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 11);
    EXPECT_EQ(p[1], 22);
    EXPECT_EQ(a.reserve(0), p);
    a.free();
}

TEST(GrowArray, RefusesZeroGranuleAndImpossibleSizes)
{
    GROWARRAY a;
    a.init(0, 4);
    EXPECT_EQ(a.reserve(10), nullptr);

    a.init(1, 0x10000);
    ASSERT_NE(a.reserve(1), nullptr);
    // 0x10000 x 0x10000 bytes does not fit the 32-bit size: refused, block kept.
    EXPECT_EQ(a.reserve(0x10000), nullptr);
    EXPECT_EQ(a.capacity, 0u);
    EXPECT_NE(a.data, nullptr);
    a.free();
}

TEST(BlockQueue, FillingOneBlockMovesTheTailAndDrainingRecyclesIt)
{
    BLOCKQUEUE q;
    ASSERT_TRUE(q.construct(2, 4, sizeof(uint32_t)));
    uint8_t* first = q.blocks[0];
    uint8_t* second = q.blocks[1];

    for (uint32_t i = 0; i < 4; ++i)
        ASSERT_TRUE(q.push(&i));
    EXPECT_EQ(q.tailBlock, 1u);
    EXPECT_EQ(q.tailPos, 0u);
    EXPECT_EQ(q.count, 4u);
    EXPECT_EQ(q.blockCount, 2u);

    for (uint32_t i = 0; i < 4; ++i) {
        uint32_t v = 99;
        ASSERT_TRUE(q.pop(&v));
        EXPECT_EQ(v, i);
    }
    // At minimum size the drained block moves behind the tail block.
    EXPECT_EQ(q.blocks[0], second);
    EXPECT_EQ(q.blocks[1], first);
    EXPECT_EQ(q.blockCount, 2u);
    EXPECT_EQ(q.count, 0u);

    uint32_t v;
    EXPECT_FALSE(q.peek(&v));
    EXPECT_FALSE(q.advance());
    EXPECT_EQ(q.headBlock, 0u);
    EXPECT_EQ(q.tailBlock, 0u);
    EXPECT_EQ(q.headPos, 0u);
    EXPECT_EQ(q.tailPos, 0u);
    q.destroy();
}

TEST(BlockQueue, GivesBackExtraBlocksAsTheHeadPassesAndOnClear)
{
    BLOCKQUEUE q;
    ASSERT_TRUE(q.construct(1, 2, sizeof(uint32_t)));
    for (uint32_t i = 0; i < 5; ++i)
        ASSERT_TRUE(q.push(&i));
    EXPECT_EQ(q.blockCount, 3u);

    uint32_t v;
    ASSERT_TRUE(q.pop(&v));
    ASSERT_TRUE(q.pop(&v));
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(q.blockCount, 2u);  // above the minimum: the drained block is released
    EXPECT_EQ(q.tailBlock, 1u);

    for (uint32_t i = 5; i < 9; ++i)
        ASSERT_TRUE(q.push(&i));
    EXPECT_EQ(q.blockCount, 4u);
    q.clear();
    EXPECT_EQ(q.blockCount, 1u);
    EXPECT_EQ(q.count, 0u);
    EXPECT_FALSE(q.peek(&v));

    // Usable after clear.
    uint32_t w = 42;
    ASSERT_TRUE(q.push(&w));
    ASSERT_TRUE(q.pop(&v));
    EXPECT_EQ(v, 42u);
    q.destroy();
}

// A long interleaved stream keeps first-in first-out order across many wrap-arounds, and
// once warmed up uses only its minimum blocks.
TEST(BlockQueue, SteadyStreamWrapsAroundWithoutAllocating)
{
    struct Rec {
        uint32_t seq;
        int32_t value;
    };
    BLOCKQUEUE q;
    ASSERT_TRUE(q.construct(3, 5, sizeof(Rec)));
    const std::set<uint8_t*> original(q.blocks, q.blocks + q.blockCount);

    std::deque<Rec> model;
    uint32_t seq = 0;
    uint32_t state = 12345;
    for (int step = 0; step < 5000; ++step) {
        state = state * 214013u + 2531011u;
        const bool doPush = model.size() < 9 && ((state >> 16) % 3 != 0 || model.empty());
        if (doPush) {
            Rec r{seq, -static_cast<int32_t>(seq)};
            ++seq;
            ASSERT_TRUE(q.push(&r));
            model.push_back(r);
        } else {
            Rec r{};
            ASSERT_TRUE(q.pop(&r));
            EXPECT_EQ(r.seq, model.front().seq);
            EXPECT_EQ(r.value, model.front().value);
            model.pop_front();
        }
        ASSERT_EQ(q.count, model.size());
    }
    // Nine records of five per block never need a fourth block.
    EXPECT_EQ(q.blockCount, 3u);
    EXPECT_EQ(std::set<uint8_t*>(q.blocks, q.blocks + q.blockCount), original);
    q.destroy();
}

// A queue with many spare blocks that never holds more than a block's worth writes only
// to two of them however long the stream: a drained block is filled again next, so the
// spare blocks' memory is never touched (the engine's symbol queue keeps 16 blocks of
// 20 KB and holds a few at a time).
TEST(BlockQueue, ShortQueueReusesTheBlocksItHasFilled)
{
    BLOCKQUEUE q;
    ASSERT_TRUE(q.construct(8, 4, sizeof(uint32_t)));
    std::set<uint8_t*> written;
    uint32_t next = 0, expected = 0;
    for (int round = 0; round < 100; ++round) {
        for (int i = 0; i < 3; ++i) {
            written.insert(q.blocks[q.tailBlock]);
            ASSERT_TRUE(q.push(&next));
            ++next;
        }
        for (int i = 0; i < 3; ++i) {
            uint32_t v = 0;
            ASSERT_TRUE(q.pop(&v));
            ASSERT_EQ(v, expected++);
        }
    }
    EXPECT_EQ(written.size(), 2u);
    EXPECT_EQ(q.blockCount, 8u);
    q.destroy();
}

}  // namespace
}  // namespace qen
