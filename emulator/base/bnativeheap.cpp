#include "base/bnativeheap.h"

#include "base/hooks.h"
#include "base/log.h"
#include "base/platform.h"

#include <cstring>

BNativeHeap::BNativeHeap(U32 delay, bool codeWrites, ReleaseCallback releaseCallback)
    : delay(delay), codeWrites(codeWrites), releaseCallback(std::move(releaseCallback))
{
}

BNativeHeap::~BNativeHeap()
{
    freeAll();
}

U32 BNativeHeap::now() const
{
    // Freed blocks are stamped with at least 1: a header of 0 marks a block that was never
    // used since its chunk was carved.
    const U32 time = baseMilliesSinceStart();
    return time ? time : 1;
}

bool BNativeHeap::rested(U32 header, U32 time) const
{
    // A block never used since carving has nothing running in it and need not rest. (Taken
    // as a free at time 0 instead, every block carved in the first delay milliseconds would
    // look busy, and each allocation would carve yet another chunk.)
    return delay == 0 || header == 0 || time - header >= delay;
}

void BNativeHeap::writeHeader(U8* header, U32 value)
{
    if (codeWrites)
        Platform::writeCodeToMemory(header, 4, [&] { std::memcpy(header, &value, 4); });
    else
        std::memcpy(header, &value, 4);
}

U32 BNativeHeap::readHeader(const U8* header) const
{
    U32 value;
    std::memcpy(&value, header, 4);
    return value;
}

void BNativeHeap::zero(U8* address, U32 length)
{
    if (codeWrites)
        Platform::writeCodeToMemory(address, length, [&] { std::memset(address, 0, length); });
    else
        std::memset(address, 0, length);
}

void BNativeHeap::releaseRestedLargeBlocks(U32 time)
{
    if (delayedBlocks.size() == 0)
        return;
    std::vector<U8*> rest;
    for (const auto& slot : delayedBlocks) {
        if (time - slot.value >= delay)
            rest.push_back(slot.key);
    }
    for (U8* start : rest) {
        const U32 length = readHeader(start);
        if (releaseCallback)
            releaseCallback(start, length);
        Platform::releaseNativeMemory(start, length);
        delayedBlocks.remove(start);
    }
}

void BNativeHeap::carveChunk(U32 level)
{
    U8* chunk = static_cast<U8*>(Platform::alloc64kBlock(1, codeWrites));
    chunks.push_back(chunk);
    const U32 blockSize = 1u << level;
    for (U32 offset = 0; offset < chunkSize; offset += blockSize) {
        writeHeader(chunk + offset, delay ? 0 : level);
        freeLists[level].push_back(chunk + offset + 4);
    }
}

U8* BNativeHeap::alloc(U32 length, U32& size)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const U64 needed = U64(length) + 4;
    U32 level = 4;
    while ((U64(1) << level) < needed)
        ++level;
    const U32 time = now();
    releaseRestedLargeBlocks(time);
    if (level < 16) {
        std::deque<U8*>& freeList = freeLists[level];
        if (freeList.empty() || !rested(readHeader(freeList.back() - 4), time))
            carveChunk(level);
        U8* address = freeList.back();
        U8* header = address - 4;
        if (delay && readHeader(header) != 0 && releaseCallback)
            releaseCallback(header, length + 4);
        freeList.pop_back();
        zero(address, length);
        writeHeader(header, level);
        size = (1u << level) - 4;
        return address;
    }
    const U64 blockLength = (needed + chunkSize - 1) & ~U64(chunkSize - 1);
    if (blockLength > 0xFFFF0000u)
        kpanic_fmt("BNativeHeap::alloc: %u bytes is too large", length);
    U8* start = static_cast<U8*>(Platform::alloc64kBlock(U32(blockLength / chunkSize), codeWrites));
    writeHeader(start, U32(blockLength));
    largeBlocks.set(start, U32(blockLength));
    size = U32(blockLength) - 4;
    return start + 4;
}

void BNativeHeap::free(U8* address)
{
    if (!address)
        return;
    std::lock_guard<std::recursive_mutex> lock(mutex);
    U8* header = address - 4;
    const U32 value = readHeader(header);
    if (value < chunkSize) {
        if (value < 4 || value > 15) {
            kwarn_fmt("BNativeHeap::free: %p is not a block in use", static_cast<void*>(address));
            return;
        }
        freeLists[value].push_front(address);
        if (delay)
            writeHeader(header, now());
        return;
    }
    if (delay)
        delayedBlocks.set(header, now());
    else
        Platform::releaseNativeMemory(header, value);
    largeBlocks.remove(header);
}

bool BNativeHeap::containsAddress(U8* address)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    for (U8* chunk : chunks) {
        if (address >= chunk && address < chunk + chunkSize)
            return true;
    }
    for (const auto& slot : largeBlocks) {
        if (address >= slot.key && address < slot.key + slot.value)
            return true;
    }
    for (const auto& slot : delayedBlocks) {
        if (address >= slot.key && address < slot.key + readHeader(slot.key))
            return true;
    }
    return false;
}

void BNativeHeap::freeAll()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    for (U8* chunk : chunks)
        Platform::releaseNativeMemory(chunk, chunkSize);
    for (const auto& slot : largeBlocks)
        Platform::releaseNativeMemory(slot.key, slot.value);
    for (const auto& slot : delayedBlocks)
        Platform::releaseNativeMemory(slot.key, readHeader(slot.key));
    chunks.clear();
    for (auto& freeList : freeLists)
        freeList.clear();
    largeBlocks = BHashTable<U8*, U32>();
    delayedBlocks = BHashTable<U8*, U32>();
}
