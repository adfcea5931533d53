#include "memory/kram.h"

#include "base/bhashtable.h"
#include "base/log.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace {

constexpr U32 RAM_NATIVE = 0x80000000;
constexpr U32 RAM_COUNT_MASK = K_RAM_MAX_REFERENCES;
constexpr U32 RAM_BLOCK_SIZE = 0x40000;
constexpr U32 RAM_PAGES_PER_BLOCK = RAM_BLOCK_SIZE / K_PAGE_SIZE;

struct RamPool {
    std::recursive_mutex ramMutex;
    BHashTable<RamPage, U32> refCounts;  // RamInfo records: count and native mark
    std::vector<RamPage> freeIndexes;    // used as a stack
    std::vector<void*> blocks;           // host blocks obtained, freed at shutdown
    U32 pagesInUse = 0;

    U32& info(RamPage page)
    {
        if (auto* slot = refCounts.get_slot(page))
            return slot->value;
        refCounts.set(page, 0);
        return refCounts.get_slot(page)->value;
    }
};

RamPool& pool()
{
    static RamPool* const instance = new RamPool();
    return *instance;
}

}  // namespace

RamPage ramPageAlloc()
{
    RamPool& ram = pool();
    std::lock_guard lock(ram.ramMutex);
    while (!ram.freeIndexes.empty()) {
        const RamPage page = ram.freeIndexes.back();
        ram.freeIndexes.pop_back();
        U32& info = ram.info(page);
        if (info & RAM_COUNT_MASK)
            continue;  // taken again by another path since it was freed
        info = (info & ~RAM_COUNT_MASK) | 1;
        std::memset(ramPageHostAddress(page), 0, K_PAGE_SIZE);
        ++ram.pagesInUse;
        return page;
    }
    void* block = std::aligned_alloc(K_PAGE_SIZE, RAM_BLOCK_SIZE);
    if (!block)
        throw std::bad_alloc();
    ram.blocks.push_back(block);
    const RamPage first = ramPageOf(block);
    for (U32 i = RAM_PAGES_PER_BLOCK - 1; i >= 1; --i)
        ram.freeIndexes.push_back(first + i);
    std::memset(block, 0, RAM_BLOCK_SIZE);
    U32& info = ram.info(first);
    info = (info & ~RAM_COUNT_MASK) | 1;
    ++ram.pagesInUse;
    return first;
}

RamPage ramPageAllocNative(void* hostAddress)
{
    if (reinterpret_cast<uintptr_t>(hostAddress) & K_PAGE_MASK)
        kpanic("ramPageAllocNative must be aligned to a page");
    RamPool& ram = pool();
    std::lock_guard lock(ram.ramMutex);
    const RamPage page = ramPageOf(hostAddress);
    ram.info(page) = RAM_NATIVE | 1;
    return page;
}

void ramPageRetain(RamPage page)
{
    RamPool& ram = pool();
    std::lock_guard lock(ram.ramMutex);
    U32& info = ram.info(page);
    if ((info & RAM_COUNT_MASK) == K_RAM_MAX_REFERENCES)
        kpanic_fmt("RAM page %llX has too many references", (unsigned long long)page);
    ++info;
}

void ramPageRelease(RamPage page)
{
    if (!page)
        return;
    RamPool& ram = pool();
    std::lock_guard lock(ram.ramMutex);
    U32& info = ram.info(page);
    const U32 count = info & RAM_COUNT_MASK;
    BASSERT(count > 0, "RAM page released more often than it was retained");
    info = (info & ~RAM_COUNT_MASK) | (count - 1);
    if (count != 1)
        return;
    if (info & RAM_NATIVE) {
        info = 0;
        return;
    }
    ram.freeIndexes.push_back(page);
    --ram.pagesInUse;
}

U32 ramPageUseCount(RamPage page)
{
    RamPool& ram = pool();
    std::lock_guard lock(ram.ramMutex);
    const auto* slot = ram.refCounts.get_slot(page);
    return slot ? (slot->value & RAM_COUNT_MASK) : 0;
}

U32 ramPagesInUse()
{
    RamPool& ram = pool();
    std::lock_guard lock(ram.ramMutex);
    return ram.pagesInUse;
}

void shutdownRam()
{
    RamPool& ram = pool();
    std::lock_guard lock(ram.ramMutex);
    ram.refCounts = {};
    ram.freeIndexes.clear();
    for (void* block : ram.blocks)
        std::free(block);
    ram.blocks.clear();
    ram.pagesInUse = 0;
}
