#include "base/bhashtable.h"
#include "base/bstring.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace {

// The slot mechanics below are shown with keys that hash to themselves, so that home
// slots are known; the table's own default hash mixes integer keys.
struct IdentityHash {
    size_t operator()(U32 key) const { return key; }
};
using IdentityTable = BHashTable<U32, U32, IdentityHash>;

template <typename Table> std::vector<U32> keysInOrder(const Table& table)
{
    std::vector<U32> keys;
    for (const auto& slot : table)
        keys.push_back(slot.key);
    return keys;
}

TEST(BHashTable, GrowsBeforeThreeQuartersFull)
{
    BHashTable<U32, U32> table;
    EXPECT_EQ(table.slotCount(), 0u);
    EXPECT_EQ(table.get_slot(1), nullptr);
    // (pairs inserted, slot count after the last insertion)
    const struct {
        U32 pairs;
        size_t slots;
    } steps[] = {{1, 8}, {6, 8}, {7, 16}, {12, 16}, {13, 32}, {24, 32}, {25, 64}};
    U32 inserted = 0;
    for (const auto& step : steps) {
        for (; inserted < step.pairs; ++inserted)
            EXPECT_FALSE(table.set(inserted, inserted * 10));
        EXPECT_EQ(table.slotCount(), step.slots) << step.pairs << " pairs";
        EXPECT_EQ(table.size(), step.pairs);
    }
    for (U32 key = 0; key < inserted; ++key) {
        U32 value = 0;
        EXPECT_TRUE(table.get(key, value));
        EXPECT_EQ(value, key * 10);
    }
}

TEST(BHashTable, RemovalLeavesNoTombstoneAndLookupScansTheLongestProbe)
{
    IdentityTable table;
    table.set(1, 100);
    table.set(9, 900);  // same home slot 1 in 8 slots: lands in slot 2
    EXPECT_EQ(table.longestProbe(), 1u);
    EXPECT_EQ(keysInOrder(table), (std::vector<U32>{1, 9}));
    EXPECT_TRUE(table.remove(1));
    EXPECT_FALSE(table.remove(1));
    EXPECT_EQ(table.get_slot(1), nullptr);
    ASSERT_NE(table.get_slot(9), nullptr);
    EXPECT_EQ(table.get_slot(9)->value, 900u);
    EXPECT_EQ(table.longestProbe(), 1u);  // only a rebuild lowers it
    EXPECT_EQ(table.size(), 1u);
    // A key inserted now takes the freed home slot.
    table.set(17, 1700);
    EXPECT_EQ(keysInOrder(table), (std::vector<U32>{17, 9}));
}

TEST(BHashTable, SetOverwritesAndHandsBackThePreviousValue)
{
    BHashTable<U32, std::shared_ptr<int>> table;
    auto first = std::make_shared<int>(1);
    std::shared_ptr<int> previous;
    EXPECT_FALSE(table.set(5, first, &previous));
    EXPECT_EQ(previous, nullptr);
    EXPECT_TRUE(table.set(5, std::make_shared<int>(2), &previous));
    EXPECT_EQ(previous, first);
    EXPECT_EQ(table.size(), 1u);
    previous.reset();
    // Freed slots keep nothing alive.
    table.remove(5);
    EXPECT_EQ(first.use_count(), 1);
}

TEST(BHashTable, IterationVisitsUsedSlotsInSlotOrder)
{
    IdentityTable table;
    for (U32 key : {5u, 3u, 7u, 0u})
        table.set(key, key);
    EXPECT_EQ(keysInOrder(table), (std::vector<U32>{0, 3, 5, 7}));
    table.remove(3);
    EXPECT_EQ(keysInOrder(table), (std::vector<U32>{0, 5, 7}));
    BHashTable<U32, U32> none;
    EXPECT_TRUE(none.begin() == none.end());
}

TEST(BHashTable, ReserveAndRehash)
{
    const struct {
        size_t reserve;
        size_t slots;
    } cases[] = {{0, 8}, {6, 8}, {7, 16}, {12, 16}, {13, 32}, {100, 256}};
    for (const auto& c : cases) {
        BHashTable<U32, U32> table;
        table.reserve(c.reserve);
        EXPECT_EQ(table.slotCount(), c.slots) << "reserve " << c.reserve;
    }
    // A reservation never shrinks; a rebuild keeps every pair and recomputes the probe.
    IdentityTable table;
    table.set(1, 1);
    table.set(9, 9);
    table.reserve(1);
    EXPECT_EQ(table.slotCount(), 8u);
    table.rehash(16);
    EXPECT_EQ(table.longestProbe(), 0u);
    EXPECT_EQ(keysInOrder(table), (std::vector<U32>{1, 9}));
}

TEST(BHashTable, CapacityOverflowIsALengthError)
{
    BHashTable<U32, U32> table;
    EXPECT_THROW(table.reserve(size_t(1) << 62), std::length_error);
    EXPECT_THROW((BHashTable<U32, U32>::checked_growth_size(size_t(1) << 63)), std::length_error);
    EXPECT_EQ((BHashTable<U32, U32>::checked_growth_size(0)), 8u);
    EXPECT_EQ((BHashTable<U32, U32>::checked_growth_size(8)), 16u);
    try {
        table.reserve(~size_t(0));
        FAIL();
    } catch (const std::length_error& e) {
        EXPECT_STREQ(e.what(), "BHashTable capacity is too large");
    }
}

TEST(BHashTable, AlignedIntegerKeysSpreadOverTheTable)
{
    // Large heap blocks are page-aligned guest addresses: with keys that hashed to
    // themselves, every one of them would share one home slot and probe linearly.
    const struct {
        U32 count;
        U32 stride;
    } cases[] = {{5000, 8192}, {5000, 4096}, {3000, 1u << 20}, {4000, 1}};
    for (const auto& c : cases) {
        BHashTable<U32, U32> table;
        for (U32 i = 0; i < c.count; ++i)
            table.set(i * c.stride, i);
        EXPECT_LT(table.longestProbe(), 64u) << c.count << " keys " << c.stride << " apart";
        U32 value = 0;
        for (U32 i = 0; i < c.count; ++i)
            ASSERT_TRUE(table.get(i * c.stride, value) && value == i) << i;
    }
    BHashTable<U16, U32> codes;
    for (U32 i = 0; i < 256; ++i)
        codes.set(U16(i << 8), i);
    EXPECT_LT(codes.longestProbe(), 32u);
}

TEST(BHashTable, StringAndPointerKeys)
{
    BHashTable<BString, U32> names;
    names.set(BString::copy("passwd"), 1);
    names.set(BString("group", true), 2);
    U32 value = 0;
    EXPECT_TRUE(names.get(BString("passwd", true), value));
    EXPECT_EQ(value, 1u);
    EXPECT_TRUE(names.get(BString::copy("group"), value));
    EXPECT_EQ(value, 2u);
    EXPECT_FALSE(names.get(BString::copy("shadow"), value));

    // Aligned addresses spread over the table rather than sharing a few home slots.
    std::vector<std::unique_ptr<double[]>> blocks;
    BHashTable<double*, U32> addresses;
    for (U32 i = 0; i < 200; ++i) {
        blocks.emplace_back(new double[4]);
        addresses.set(blocks.back().get(), i);
    }
    for (U32 i = 0; i < 200; ++i)
        EXPECT_TRUE(addresses.get(blocks[i].get(), value) && value == i);
    EXPECT_LT(addresses.longestProbe(), 32u);
}

}  // namespace
