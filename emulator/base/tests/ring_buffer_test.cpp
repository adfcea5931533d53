#include "base/ring_buffer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <shared_mutex>
#include <vector>

namespace {

std::vector<U8> sequence(U8 first, size_t n)
{
    std::vector<U8> bytes(n);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

template <typename Ring> void ringWrapsAroundItsStorage()
{
    Ring ring(4);
    EXPECT_EQ(ring.capacity(), 4u);
    EXPECT_FALSE(ring.can_extend());
    const std::vector<U8> in = sequence(1, 6);
    EXPECT_TRUE(ring.putbytes_(in.data(), 4));
    EXPECT_FALSE(ring.putbytes_(in.data() + 4, 1));  // full: nothing written
    EXPECT_EQ(ring.size_used(), 4u);
    U8 out[6] = {};
    EXPECT_TRUE(ring.getbytes_(out, 2));
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 2);
    // These two wrap past the end of the 5-byte storage.
    EXPECT_TRUE(ring.putbytes_(in.data() + 4, 2));
    EXPECT_EQ(ring.size_free(), 0u);
    U8 peeked[4] = {};
    EXPECT_TRUE(ring.peekbytes_(peeked, 4));
    EXPECT_EQ(ring.size_used(), 4u);
    EXPECT_TRUE(ring.getbytes_(out, 4));
    EXPECT_EQ(std::vector<U8>(out, out + 4), sequence(3, 4));
    EXPECT_EQ(std::vector<U8>(peeked, peeked + 4), sequence(3, 4));
    EXPECT_EQ(ring.size_used(), 0u);
}

TEST(RingBuffer, WrapsAroundItsStorage)
{
    ringWrapsAroundItsStorage<Ring_Buffer_Ex<false>>();
    ringWrapsAroundItsStorage<Ring_Buffer_Ex<true>>();
}

TEST(RingBuffer, ShortTransfersTakeNothing)
{
    Ring_Buffer_Ex<true> ring(8);
    const std::vector<U8> in = sequence(10, 3);
    ASSERT_TRUE(ring.putbytes_(in.data(), 3));
    U8 out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_FALSE(ring.getbytes_(out, 4));
    EXPECT_FALSE(ring.peekbytes_(out, 4));
    EXPECT_FALSE(ring.discard(4));
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(ring.size_used(), 3u);
    EXPECT_TRUE(ring.getbytes_(out, 0));
    EXPECT_TRUE(ring.putbytes_(nullptr, 0));
    EXPECT_TRUE(ring.discard(1));
    EXPECT_TRUE(ring.getbytes_(out, 2));
    EXPECT_EQ(out[0], 11);
    EXPECT_EQ(out[1], 12);
}

TEST(SoftRingBuffer, GrowsByHalfAgainAndKeepsTheOrder)
{
    Soft_Ring_Buffer_Ex<std::shared_mutex> ring(4);
    EXPECT_TRUE(ring.can_extend());
    const std::vector<U8> in = sequence(0, 23);
    // Take one byte first so that the queued bytes wrap when the ring grows.
    ASSERT_TRUE(ring.putbytes_(in.data(), 1));
    U8 first = 0xFF;
    ASSERT_TRUE(ring.getbytes_(&first, 1));
    ASSERT_TRUE(ring.putbytes_(in.data(), 3));
    EXPECT_EQ(ring.capacity(), 4u);
    EXPECT_TRUE(ring.putbytes_(in.data() + 3, 10));
    EXPECT_EQ(ring.capacity(), 16u);
    EXPECT_EQ(ring.size_used(), 13u);
    EXPECT_TRUE(ring.putbytes_(in.data() + 13, 10));
    EXPECT_EQ(ring.capacity(), 24u);
    std::vector<U8> out(23);
    EXPECT_TRUE(ring.getbytes_(out.data(), 23));
    EXPECT_EQ(out, in);
}

TEST(SoftRingBuffer, CapacitiesRunSixteenTwentyFourThirtySix)
{
    const struct {
        U64 needed;
        U64 capacity;
    } cases[] = {{1, 16}, {16, 16}, {17, 24}, {25, 36}, {37, 54}, {55, 81}, {82, 121}};
    for (const auto& c : cases) {
        Soft_Ring_Buffer_Ex<std::shared_timed_mutex> ring(0);
        std::vector<U8> bytes(c.needed, 7);
        ring.putbytes_(bytes.data(), bytes.size());
        EXPECT_EQ(ring.capacity(), c.capacity) << c.needed;
    }
}

}  // namespace
