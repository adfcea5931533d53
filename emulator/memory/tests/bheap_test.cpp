#include "memory/bheap.h"
#include "core/base/bnativeheap.h"
#include "core/base/platform.h"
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

    ::testing::internal::CaptureStdout();
    heap.free(&memory, other + 8);  // never handed out
    heap.free(&memory, other);
    heap.free(&memory, other);  // freed twice
    const std::string warnings = ::testing::internal::GetCapturedStdout();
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
    ::testing::internal::CaptureStdout();
    heap.free(&memory, small);
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("BHeap::free"), std::string::npos);
    EXPECT_NE(heap.alloc(&memory, nullptr, 12), 0u);
}

TEST_F(BHeapTest, AFailedMappingGivesNoBlock)
{
    memory.data->failMappings = true;
    EXPECT_EQ(heap.alloc(&memory, nullptr, 12), 0u);
    EXPECT_EQ(heap.alloc(&memory, nullptr, 10000), 0u);
    EXPECT_EQ(heap.alloc(&memory, nullptr, 0xFFFFFFFF), 0u);
}

U32 headerOf(const U8* address)
{
    U32 header;
    std::memcpy(&header, address - 4, 4);
    return header;
}

TEST(BNativeHeap, ClassBlocksAndBlocksOfTheirOwn)
{
    BNativeHeap heap;
    const struct {
        U32 request;
        U32 size;
        U32 header;
    } cases[] = {
        {0, 12, 4},
        {12, 12, 4},
        {13, 28, 5},
        {32764, 32764, 15},
        {32765, 65532, 65536},
        {65532, 65532, 65536},
        {65533, 131068, 131072},
    };
    for (const auto& c : cases) {
        U32 size = 0;
        U8* block = heap.alloc(c.request, size);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(size, c.size) << c.request;
        EXPECT_EQ(headerOf(block), c.header) << c.request;
        EXPECT_TRUE(heap.containsAddress(block));
        EXPECT_TRUE(heap.containsAddress(block + size - 1));
        std::memset(block, 0x5A, size);
    }
    U32 size = 0;
    U8* large = heap.alloc(100000, size);
    heap.free(large);
    EXPECT_FALSE(heap.containsAddress(large));
    EXPECT_FALSE(heap.containsAddress(nullptr));
}

TEST(BNativeHeap, FreedBlocksAreReusedOldestFirstWithTheirBytesZeroed)
{
    BNativeHeap heap;
    U32 size = 0;
    // A 64 KB chunk holds two 32 KB blocks.
    U8* first = heap.alloc(20000, size);
    U8* second = heap.alloc(20000, size);
    EXPECT_EQ(second, first - 32768);
    std::memset(first, 0xFF, size);
    std::memset(second, 0xEE, size);
    heap.free(first);
    heap.free(second);
    // A freed block joins the far end of the queue: the one freed first comes back first.
    EXPECT_EQ(heap.alloc(20000, size), first);
    EXPECT_EQ(headerOf(first), 15u);
    for (U32 i = 0; i < 20000; ++i)
        ASSERT_EQ(first[i], 0) << i;
    EXPECT_EQ(first[20000], 0xFF);  // only the bytes asked for are cleared
    EXPECT_EQ(heap.alloc(20000, size), second);
    heap.free(nullptr);
}

TEST(BNativeHeap, FreedBlocksRestForTheDelay)
{
    int released = 0;
    BNativeHeap heap(0xFFFFFFFF, false, [&](U8*, U32) {
        ++released;
        return true;
    });
    U32 size = 0;
    // Fresh blocks need no rest: both come from the one chunk, the highest first.
    U8* first = heap.alloc(12, size);
    U8* second = heap.alloc(12, size);
    EXPECT_EQ(second, first - 16);
    heap.free(first);
    U8* third = heap.alloc(12, size);
    EXPECT_NE(third, first);  // the freed one still rests
    EXPECT_EQ(third, second - 16);

    U8* large = heap.alloc(70000, size);
    heap.free(large);
    EXPECT_TRUE(heap.containsAddress(large));  // delayed, not yet released
    heap.alloc(12, size);
    EXPECT_EQ(released, 0);
    heap.freeAll();
    EXPECT_FALSE(heap.containsAddress(large));
    EXPECT_FALSE(heap.containsAddress(first));
}

TEST(BNativeHeap, CodeWrittenIntoTheHeapRuns)
{
    BNativeHeap heap(0, true);
    U32 size = 0;
    U8* block = heap.alloc(16, size);
    // mov eax, 42; ret
    const U8 code[] = {0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3};
    Platform::writeCodeToMemory(block, sizeof code, [&] { std::memcpy(block, code, sizeof code); });
    int (*function)() = reinterpret_cast<int (*)()>(block);
    EXPECT_EQ(function(), 42);
}

}  // namespace
