#include "base/bnativeheap.h"
#include "base/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

namespace {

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
#if defined(__aarch64__)
    // mov w0, #42; ret
    const U8 code[] = {0x40, 0x05, 0x80, 0x52, 0xC0, 0x03, 0x5F, 0xD6};
#else
    // mov eax, 42; ret
    const U8 code[] = {0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3};
#endif
    Platform::writeCodeToMemory(block, sizeof code, [&] { std::memcpy(block, code, sizeof code); });
    int (*function)() = reinterpret_cast<int (*)()>(block);
    EXPECT_EQ(function(), 42);
}

}  // namespace
