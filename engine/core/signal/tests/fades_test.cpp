#include "signal/fades.h"

#include <gtest/gtest.h>

#include <vector>

namespace qen {
namespace {

class Fades : public ::testing::Test {
protected:
    void SetUp() override { table = AcquireWindowTable(WindowLength); }
    void TearDown() override { ReleaseWindowTable(); }
    const int16_t* table = nullptr;
};

TEST_F(Fades, WindowTableEntries)
{
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table[0], 1213);
    EXPECT_EQ(table[50], 8191);
    EXPECT_EQ(table[100], 15170);
    EXPECT_EQ(table[199], 1217);
    // A rising half plus the matching falling half crossfades at unity.
    for (int k = 0; k < 100; ++k) {
        EXPECT_GE(table[k] + table[k + 100], 16382) << k;
        EXPECT_LE(table[k] + table[k + 100], 16383) << k;
    }
}

TEST_F(Fades, LinearFadeGains)
{
    std::vector<int16_t> b(8, 16384);
    LinearFade(b.data(), 8, 3, 3);
    const int16_t expected[] = {4096, 8192, 12288, 16384, 16384, 12288, 8192, 4096};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(b[static_cast<size_t>(i)], expected[i]) << i;

    std::vector<int16_t> c = {5, -7, 32767, -32768};
    LinearFade(c.data(), 4, 0, 0);
    EXPECT_EQ(c, (std::vector<int16_t>{5, -7, 32767, -32768}));

    // Fades longer than the block stop at its ends.
    std::vector<int16_t> d(4, 1000);
    LinearFade(d.data(), 4, 10, 10);
    for (int16_t v : d)
        EXPECT_LT(v, 1000);
}

TEST_F(Fades, WindowChunkWeights)
{
    std::vector<int16_t> b(5, 16384);
    WindowChunk(b.data(), 5, 5, 0, 5, 0);
    for (int j = 0; j < 5; ++j)
        EXPECT_EQ(b[static_cast<size_t>(j)], table[j * 20]) << j;

    // A rise end past the block means its middle: 10 samples, rise end 5.
    std::vector<int16_t> c(10, 16384);
    WindowChunk(c.data(), 10, 2, 2, 50, 1);
    EXPECT_EQ(c[0], table[0]);  // floor before the rise
    EXPECT_EQ(c[2], table[0]);
    EXPECT_EQ(c[3], table[(0 * 200 + 2) / 4]);  // rise over samples 3, 4
    EXPECT_EQ(c[4], table[(1 * 200 + 2) / 4]);
    EXPECT_EQ(c[5], 16384);                           // the gap
    EXPECT_EQ(c[6], table[(0 * 200 + 2) / 4 + 100]);  // fall over samples 6, 7
    EXPECT_EQ(c[7], table[(1 * 200 + 2) / 4 + 100]);
    EXPECT_EQ(c[8], table[199]);  // floor after the fall
    EXPECT_EQ(c[9], table[199]);
}

TEST_F(Fades, HammingFadeOutKeepsAFloor)
{
    // FadeChunkEnds with a Hamming tail: 10 kept samples, a 4-sample fall, 6 after it.
    std::vector<int16_t> chunk(20, 16384);
    FadeChunkEnds(true, false, chunk.data(), 20, 0, 4, 0, 10);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(chunk[static_cast<size_t>(i)], 16384) << i;
    EXPECT_EQ(chunk[10], table[100]);
    for (int i = 14; i < 20; ++i)
        EXPECT_EQ(chunk[static_cast<size_t>(i)], 1217) << i;  // not silenced

    // A linear lead-in fades only the samples that end at the kept start.
    std::vector<int16_t> lead(8, 16384);
    FadeChunkEnds(true, true, lead.data(), 8, 3, 0, 4, 4);
    EXPECT_EQ(lead[0], 16384);
    EXPECT_EQ(lead[1], 4096);
    EXPECT_EQ(lead[3], 12288);
    EXPECT_EQ(lead[4], 16384);
}

TEST_F(Fades, MixTailAddsSaturatesAndKeeps)
{
    std::vector<int16_t> block = {32000, -32000, 5, 6, 7, 8};
    std::vector<int16_t> tail = {1000, -1000, 0};
    MixTail(block.data(), tail.data(), 6, 2, 3);
    EXPECT_EQ(block[0], 32767);
    EXPECT_EQ(block[1], -32768);
    EXPECT_EQ(tail, (std::vector<int16_t>{6, 7, 8}));
}

TEST(WindowTable, ReferenceCounted)
{
    const int16_t* a = AcquireWindowTable(200);
    const int16_t* b = AcquireWindowTable(200);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    ReleaseWindowTable();
    EXPECT_EQ(a[100], 15170);  // still held by the first reference
    ReleaseWindowTable();
}

}  // namespace
}  // namespace qen
