#include "kernel/decodedopcache_seam.h"

#include "core/cpu/decodedop.h"

void DecodedOpCache::add(DecodedOp* first, U32 address, U32 opCount)
{
    DecodedOp* op = first;
    for (U32 i = 0; op && i < opCount; ++i, op = op->next) {
        ops[address] = op;
        address += op->len;
    }
}

void DecodedOpCache::remove(U32 address, U32 length, bool countWrites)
{
    removals.push_back({address, length, countWrites});
    const U64 end = U64(address) + length;
    // An op that starts up to 15 bytes before the range may reach into it.
    auto it = ops.lower_bound(address >= 15 ? address - 15 : 0);
    while (it != ops.end() && it->first < end) {
        if (!it->second || U64(it->first) + it->second->len > address)
            it = ops.erase(it);
        else
            ++it;
    }
    if (!countWrites)
        return;
    for (U64 byte = address; byte < end; ++byte) {
        auto& counts = writeCounts[U32(byte >> 12)];
        if (!counts)
            counts = std::make_unique<std::array<U8, 4096>>();
        U8& count = (*counts)[byte & 0xFFF];
        if (count != 255)
            ++count;
    }
}

DecodedOp* DecodedOpCache::get(U32 address) const
{
    auto found = ops.find(address);
    return found == ops.end() ? nullptr : found->second;
}

DecodedOp** DecodedOpCache::getLocation(U32 address)
{
    return &ops[address];
}

DecodedOp* DecodedOpCache::prepareRemoveRanges(const std::vector<std::pair<U32, U32>>&)
{
    ++preparedBatches;
    batchOpen = true;
    return nullptr;
}

void DecodedOpCache::finishPreparedRemove()
{
    batchOpen = false;
}

void DecodedOpCache::threadCleanup(U32) {}

void DecodedOpCache::clear()
{
    ops.clear();
    writeCounts.clear();
}

bool DecodedOpCache::isAddressDynamic(U32 address, U32 length) const
{
    for (U64 byte = address; byte < U64(address) + length; ++byte) {
        auto found = writeCounts.find(U32(byte >> 12));
        if (found != writeCounts.end() && (*found->second)[byte & 0xFFF] == 255)
            return true;
    }
    return false;
}

void DecodedOpCache::clearPageWriteCounts(U32 page)
{
    writeCounts.erase(page);
}
