#include "memory/bheap.h"
#include "memory/tests/guestmemory_double.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

namespace {

class BHeapTest : public ::testing::Test {
protected:
    KMemory memory{nullptr};
    BHeap heap;

    size_t mappedPages() const { return memory.data->pages.size(); }
    void fill(U32 address, U32 length, U8 value) { memory.memset(address, value, length); }
    bool allZero(U32 address, U32 length)
    {
        for (U32 i = 0; i < length; ++i) {
            if (memory.data->byte(address + i) != 0)
                return false;
        }
        return true;
    }
};

TEST_F(BHeapTest, SizeClasses)
{
    // (request, header in front of the block, bytes usable behind the header)
    const struct {
        U32 request;
        U32 header;
        U32 usable;
    } cases[] = {
        {0, 0, 12},         {12, 0, 12},          {13, 1, 28},     {28, 1, 28},
        {29, 2, 60},        {1020, 6, 1020},      {4092, 8, 4092}, {4093, 8192, 8188},
        {8188, 8192, 8188}, {8189, 12288, 12284},
    };
    for (const auto& c : cases) {
        const U32 address = heap.alloc(&memory, nullptr, c.request);
        ASSERT_NE(address, 0u) << c.request;
        EXPECT_EQ(memory.readd(address - 4), c.header) << c.request;
        EXPECT_TRUE(allZero(address, c.usable)) << c.request;
        if (c.header > 8) {
            // A block of its own starts a mapping of exactly the header's length.
            EXPECT_EQ((address - 4) & 0xFFF, 0u);
            EXPECT_NO_THROW(memory.data->byte(address - 4 + c.header - 1));
            EXPECT_THROW(memory.data->byte(address - 4 + c.header), GuestFault);
        }
    }
}

TEST_F(BHeapTest, OnePageHoldsTheBlocksOfAClass)
{
    const U32 first = heap.alloc(&memory, nullptr, 12);
    EXPECT_EQ(mappedPages(), 1u);
    // The highest block of a new page comes out first.
    EXPECT_EQ(first & 0xFFF, 4096u - 16 + 4);
    EXPECT_GE(first, 0xC0000u);
    std::set<U32> addresses{first};
    for (int i = 1; i < 256; ++i)
        addresses.insert(heap.alloc(&memory, nullptr, 12));
    EXPECT_EQ(addresses.size(), 256u);
    EXPECT_EQ(mappedPages(), 1u);
    heap.alloc(&memory, nullptr, 12);
    EXPECT_EQ(mappedPages(), 2u);
}

TEST_F(BHeapTest, AFreedBlockComesBackZeroed)
{
    const U32 block = heap.alloc(&memory, nullptr, 100);
    fill(block, 124, 0xAB);
    heap.free(&memory, block);
    EXPECT_EQ(heap.alloc(&memory, nullptr, 100), block);
    EXPECT_TRUE(allZero(block, 124));
    heap.free(&memory, 0);  // nothing
}

TEST_F(BHeapTest, LargeBlocksAreUnmappedOnFree)
{
    const U32 block = heap.alloc(&memory, nullptr, 5000);
    EXPECT_EQ(mappedPages(), 2u);
    heap.free(&memory, block);
    EXPECT_EQ(mappedPages(), 0u);
}

TEST_F(BHeapTest, FreeTrustsItsOwnBookkeepingNotTheGuestHeader)
{
    const U32 block = heap.alloc(&memory, nullptr, 12);
    const U32 other = heap.alloc(&memory, nullptr, 12);
    // The guest scribbles a mapping-sized length over the header.
    memory.writed(block - 4, 0x2000);
    heap.free(&memory, block);
    EXPECT_EQ(mappedPages(), 1u);  // nothing was unmapped
    EXPECT_EQ(memory.readd(block - 4), 0u);
    EXPECT_EQ(heap.alloc(&memory, nullptr, 12), block);

    ::testing::internal::CaptureStderr();
    heap.free(&memory, other + 8);  // never handed out
    heap.free(&memory, other);
    heap.free(&memory, other);  // freed twice
    const std::string warnings = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(warnings.find("BHeap::free"), std::string::npos) << warnings;
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), 2) << warnings;
    // The twice-freed block is handed out once only.
    EXPECT_EQ(heap.alloc(&memory, nullptr, 12), other);
    EXPECT_NE(heap.alloc(&memory, nullptr, 12), other);
}

TEST_F(BHeapTest, FreeAllReleasesThePagesAndForgetsTheBlocks)
{
    const U32 small = heap.alloc(&memory, nullptr, 12);
    heap.alloc(&memory, nullptr, 200);
    heap.freeAll(&memory);
    EXPECT_EQ(mappedPages(), 0u);
    ::testing::internal::CaptureStderr();
    heap.free(&memory, small);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("BHeap::free"), std::string::npos);
    EXPECT_NE(heap.alloc(&memory, nullptr, 12), 0u);
}

TEST_F(BHeapTest, AFailedMappingGivesNoBlock)
{
    memory.data->failMappings = true;
    EXPECT_EQ(heap.alloc(&memory, nullptr, 12), 0u);
    EXPECT_EQ(heap.alloc(&memory, nullptr, 10000), 0u);
    EXPECT_EQ(heap.alloc(&memory, nullptr, 0xFFFFFFFF), 0u);
}

}  // namespace
