// The unit cache's round-robin slots and the raw and G.722 unit decodes.
#include "signal/g722.h"
#include "signal/unitcache.h"

#include <gtest/gtest.h>

#include <vector>

namespace qen {
namespace {

TEST(UnitCache, KeepsTheLastTenAndRefusesWhatDoesNotFit)
{
    UNITCACHE cache(10, 8472);
    std::vector<uint8_t> bytes(8473, 7);
    EXPECT_TRUE(cache.Put({1, 8472, bytes.data()}));
    EXPECT_FALSE(cache.Put({2, 8473, bytes.data()}));
    EXPECT_EQ(cache.nextSlot(), 1u);
    EXPECT_FALSE(cache.Put({UNITCACHE::Empty, 4, bytes.data()}));

    for (uint32_t id = 2; id <= 11; ++id) {
        bytes[0] = static_cast<uint8_t>(id);
        ASSERT_TRUE(cache.Put({id, 2, bytes.data()}));
    }
    UnitCacheRecord r{1, 0, nullptr};
    EXPECT_FALSE(cache.Find(r));
    EXPECT_EQ(cache.slotId(0), 11u);
    r.id = 11;
    ASSERT_TRUE(cache.Find(r));
    EXPECT_EQ(r.length, 2u);
    EXPECT_EQ(r.buffer[0], 11);

    // A unit put twice: the lower slot answers.
    cache.Put({5, 1, bytes.data()});  // slot 1; 5 is also in slot 4
    r.id = 5;
    ASSERT_TRUE(cache.Find(r));
    EXPECT_EQ(r.length, 1u);

    const uint32_t next = cache.nextSlot();
    cache.Clear();
    r.id = 11;
    EXPECT_FALSE(cache.Find(r));
    EXPECT_EQ(cache.nextSlot(), next);
    cache.Put({3, 1, bytes.data()});
    EXPECT_EQ(cache.slotId(next), 3u);

    UNITCACHE none(0, 8472);
    EXPECT_FALSE(none.Put({1, 1, bytes.data()}));
    EXPECT_FALSE(none.Find(r));
}

TEST(UnitSamples, RawCopiesAndUnknownKindsWriteNothing)
{
    const uint8_t raw[4] = {0x34, 0x12, 0xFF, 0xFF};
    int16_t out[3] = {9, 9, 9};
    DecodeUnitSamples(unitcoding::Pcm16, raw, out, 0);
    EXPECT_EQ(out[0], 9);
    DecodeUnitSamples(unitcoding::Pcm16, raw, out, 2);
    EXPECT_EQ(out[0], 0x1234);
    EXPECT_EQ(out[1], -1);
    EXPECT_EQ(out[2], 9);
    DecodeUnitSamples(3, raw, out, 2);
    EXPECT_EQ(out[0], 0x1234);
}

TEST(UnitSamples, G722DropsTheCodecDelay)
{
    // A unit of one sample reads 18 codewords and returns decoded sample 34.
    std::vector<uint8_t> codes(18);
    for (size_t i = 0; i < codes.size(); ++i)
        codes[i] = static_cast<uint8_t>(0x9D + 37 * i);
    G722DECODER d;
    std::vector<int16_t> all(36);
    for (size_t i = 0; i < codes.size(); ++i)
        d.decode(codes[i], &all[2 * i]);
    int16_t one = 0;
    DecodeUnitSamples(unitcoding::G722, codes.data(), &one, 1);
    EXPECT_EQ(one, all[34]);
    // Every unit starts from the reset state: decoding twice gives the same samples.
    std::vector<int16_t> a(30), b(30);
    DecodeUnitSamples(unitcoding::G722, codes.data(), a.data(), 1);
    DecodeUnitSamples(unitcoding::G722, codes.data(), b.data(), 1);
    EXPECT_EQ(a[0], b[0]);
}

}  // namespace
}  // namespace qen
