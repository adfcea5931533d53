#include "base/numeric.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

namespace qen {
namespace {

TEST(Numeric, Search16FindsKeysAndReportsAbsence)
{
    const uint16_t keys[] = {2, 5, 9, 100, 0xE7FF};
    struct Case {
        uint16_t key;
        int count;
        int expected;
    };
    const Case cases[] = {
        {2, 5, 0},      {5, 5, 1}, {0xE7FF, 5, 4}, {100, 5, 3}, {3, 5, 5}, {0, 5, 5},
        {0xFFFF, 5, 5}, {2, 0, 0}, {9, 3, 2},      {100, 3, 3},  // only the first three are
                                                                 // searched
    };
    for (const Case& c : cases)
        EXPECT_EQ(search16(keys, c.key, c.count), c.expected) << c.key << "/" << c.count;

    const uint16_t rows[] = {'a', 'A', 1, 'm', 'M', 2, 'z', 'Z', 3};
    EXPECT_EQ(search16Rows(rows, 'm', 3), 1);
    EXPECT_EQ(search16Rows(rows, 'z', 3), 2);
    EXPECT_EQ(search16Rows(rows, 'M', 3), 3);  // mapped values are not keys
}

TEST(Numeric, InterpolateTable)
{
    struct Case {
        int32_t y0, y1, x0, x, x1;
        bool curved, rising;
        int32_t expected;
    };
    const Case cases[] = {
        {0, 100, 0, 50, 100, false, false, 50},
        {0, 100, 0, 50, 100, true, false, 75},  // fast start: 3/4 of the step at half way
        {0, 100, 0, 50, 100, true, true, 25},   // slow start: 1/4
        {100, 0, 0, 50, 100, true, false, 25},  // falling, fast start
        {100, 0, 0, 50, 100, true, true, 75},
        {0, 10, 0, 1, 3, false, false, 3},  // truncation at every division
        {0, 10, 0, 1, 3, true, false, 5},
        {0, 10, 0, 1, 3, true, true, 1},
        {7, 9, 10, 10, 10, false, false, 7},  // x = x0 wins over x1 = x0
        {7, 9, 10, 12, 10, false, false, 9},  // x1 = x0
        {7, 9, 10, 12, 5, true, true, 9},     // x1 < x0
        {7, 7, 0, 3, 10, true, false, 7},     // flat
        {200, -200, 1000, 1020, 1040, false, false, 0},
        {0, 2000000000, 0, 1, 2, false, false, 1000000000},  // no 32-bit overflow
    };
    for (const Case& c : cases)
        EXPECT_EQ(interpolate(c.y0, c.y1, c.x0, c.x, c.x1, c.curved, c.rising), c.expected)
            << c.y0 << " " << c.y1 << " " << c.x0 << " " << c.x << " " << c.x1 << " " << c.curved
            << c.rising;
}

TEST(Numeric, Slope32)
{
    EXPECT_EQ(slope32(0, 10, 0, 5), 64);
    EXPECT_EQ(slope32(10, 0, 0, 3), -106);  // truncated toward zero
    EXPECT_EQ(slope32(0, 10, 5, 5), 0);
    EXPECT_EQ(slope32(0, 10, 6, 5), 0);
}

TEST(Numeric, ScalePercentTable)
{
    struct Case {
        int32_t v, p, expected;
    };
    const Case cases[] = {
        {200, 150, 91},  // 200 x 8500 / (50 x 200 + 8500), truncated
        {200, 100, 200},
        {-37, 100, -37},
        {200, 0, 0},
        {100, 50, 200},
        {7, 40, 18},    // (700 + 20) / 40
        {-7, 40, -18},  // half the divisor taken away from a negative dividend
        {1, 3, 33},
        {5, 200, 4},  // 42500 / 9000
        {0, 700, 0},
        {-85, 200, 0},  // the curve's divisor reaches zero: no division by it
        {2000000, 50, 4000000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(scalePercent(c.v, c.p), c.expected) << c.v << " @ " << c.p << "%";
}

TEST(Numeric, Peak16)
{
    const int16_t a[] = {-5, 3, 2};
    const int16_t b[] = {-32768, 5};
    const int16_t c[] = {3, 7, -6};
    EXPECT_EQ(peak16(a, 3), 5);
    EXPECT_EQ(peak16(b, 2), 32768);  // |minimum| does not saturate
    EXPECT_EQ(peak16(c, 3), 7);
    EXPECT_EQ(peak16(c, 1), 3);
    EXPECT_EQ(peak16(c, 0), 0);
    EXPECT_EQ(peak16(nullptr, 0), 0);
    EXPECT_EQ(peak16(c, -1), 0);
}

TEST(Numeric, MulQ14Table)
{
    struct Case {
        int32_t a, b, expected;
    };
    const Case cases[] = {
        {16384, 16384, 16384},
        {8192, 100, 50},
        {-100, 8192, -50},
        {32768, 16384, 32768},              // a halved once with the divisor
        {1 << 20, 1 << 20, 1 << 26},        // both halved six times
        {16385, 3, 3},                      // halving truncates: 8192 x 3 / 8192
        {INT32_MAX, INT32_MAX, 268435456},  // divisor exhausted: saturates for non-negatives
        {INT32_MIN, INT32_MAX, 0},          // ... and gives 0 otherwise
        {INT32_MAX, -1, 0},
        {0, 12345, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mulQ14(c.a, c.b), c.expected) << c.a << " * " << c.b;
}

TEST(Numeric, Utf16StringEnds)
{
    const char16_t s[] = u"abc";
    EXPECT_EQ(lastChar16(s), s + 2);
    EXPECT_EQ(pastEnd16(s), s + 4);
    const char16_t empty[] = u"";
    EXPECT_EQ(lastChar16(empty), empty);
    EXPECT_EQ(pastEnd16(empty), empty + 1);
}

TEST(Numeric, Clip16)
{
    EXPECT_EQ(clip16(40000), 32767);
    EXPECT_EQ(clip16(-40000), -32768);
    EXPECT_EQ(clip16(-5), -5);
}

}  // namespace
}  // namespace qen
