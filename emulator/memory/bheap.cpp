#include "memory/bheap.h"

#include "base/log.h"
#include "memory/kmemory.h"

namespace {

constexpr U32 pageSize = 4096;

U32 mapGuest(KMemory* memory, BGuestThread* thread, U32 length)
{
    return memory->mmap(thread, 0, length, K_PROT_READ | K_PROT_WRITE,
                        K_MAP_PRIVATE | K_MAP_ANONYMOUS | K_MAP_INTERNAL, -1, 0);
}

}  // namespace

U32 BHeap::alloc(KMemory* memory, BGuestThread* thread, U32 length)
{
    const U64 needed = U64(length) + 4;
    U32 level = 4;
    while ((U64(1) << level) < needed)
        ++level;
    if ((U64(1) << level) > pageSize) {
        const U64 mapLength = (needed + pageSize - 1) & ~U64(pageSize - 1);
        if (mapLength > 0xFFFFF000u)
            return 0;
        const U32 address = mapGuest(memory, thread, U32(mapLength));
        if (kmemoryMapFailed(address))
            return 0;
        memory->writed(address, U32(mapLength));
        handedOut.set(address + 4, U32(mapLength));
        return address + 4;
    }
    const U32 k = level - 4;
    std::vector<U32>& freeList = freeLists[k];
    if (freeList.empty()) {
        const U32 page = mapGuest(memory, thread, pageSize);
        if (kmemoryMapFailed(page))
            return 0;
        pages.push_back(page);
        const U32 blockSize = 16u << k;
        for (U32 block = page; block < page + pageSize; block += blockSize) {
            memory->writed(block, k);
            freeList.push_back(block + 4);
        }
    }
    const U32 address = freeList.back();
    freeList.pop_back();
    handedOut.set(address, k);
    return address;
}

void BHeap::free(KMemory* memory, U32 address)
{
    if (address == 0)
        return;
    U32 recorded;
    if (!handedOut.get(address, recorded)) {
        kwarn_fmt("BHeap::free: 0x%08X is not a block in use of this heap", address);
        return;
    }
    handedOut.remove(address);
    if (recorded >= classCount) {
        memory->unmap(address - 4, recorded);
        return;
    }
    // The header may have been overwritten by the guest: restore it with the block.
    memory->writed(address - 4, recorded);
    memory->memset(address, 0, (16u << recorded) - 4);
    freeLists[recorded].push_back(address);
}

void BHeap::freeAll(KMemory* memory)
{
    for (const U32 page : pages)
        memory->unmap(page, pageSize);
    pages.clear();
    for (auto& freeList : freeLists)
        freeList.clear();
    handedOut = BHashTable<U32, U32>();
}
