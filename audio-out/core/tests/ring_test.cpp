#include "ring.h"

#include <gtest/gtest.h>

#include <vector>

namespace audioout {
namespace {

constexpr uint32_t kSize = 176400;

struct RingTest : ::testing::Test {
    std::vector<uint8_t> memory = std::vector<uint8_t>(kSize);
    Ring ring;
    void SetUp() override { ring.attach(memory.data(), kSize); }
};

TEST_F(RingTest, FreeSpaceIsAtMostHalfAndNothingBelowAnEighth)
{
    EXPECT_EQ(ring.freeSpace(), kSize / 2);
    Ring::Reservation r;
    ASSERT_TRUE(ring.reserve(kSize - 22050, r));  // 22050 left behind the write pointer
    EXPECT_EQ(ring.freeSpace(), 22050u);
    ASSERT_TRUE(ring.reserve(4, r));
    EXPECT_EQ(ring.freeSpace(), 0u);
}

TEST_F(RingTest, PiecesWrapToTheBaseAndComeBackInOrder)
{
    Ring::Reservation a, b, c;
    ASSERT_TRUE(ring.reserve(80000, a));
    ASSERT_TRUE(ring.reserve(80000, b));
    // 16400 left at the end: the next piece does not fit there and nothing before the
    // read pointer is free yet.
    EXPECT_FALSE(ring.reserve(20000, c));
    ring.release(a.data + 80000);
    ASSERT_TRUE(ring.reserve(20000, c));
    EXPECT_EQ(c.data, memory.data());
    EXPECT_TRUE(ring.wrapped());
    ring.release(b.data + 80000);  // beyond the read pointer, before the end
    EXPECT_TRUE(ring.wrapped());
    ring.release(c.data + 20000);  // at the write pointer: unwrapped, both back at the base
    EXPECT_FALSE(ring.wrapped());
    EXPECT_EQ(ring.readOffset(), 0u);
    EXPECT_EQ(ring.writeOffset(), 0u);
}

TEST_F(RingTest, CancelTakesBackTheNewestPieceWrappedOrNot)
{
    Ring::Reservation a, b, c;
    ASSERT_TRUE(ring.reserve(100000, a));
    ASSERT_TRUE(ring.reserve(30000, b));
    ring.cancel(b);
    EXPECT_EQ(ring.writeOffset(), 100000u);
    ring.release(a.data + 90000);
    ASSERT_TRUE(ring.reserve(80000, c));  // does not fit behind: wraps
    EXPECT_TRUE(ring.wrapped());
    ring.cancel(c);
    EXPECT_FALSE(ring.wrapped());
    EXPECT_EQ(ring.writeOffset(), 100000u);
}

}  // namespace
}  // namespace audioout
