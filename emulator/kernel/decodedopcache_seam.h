// A minimal decoded-op cache for the address space to couple to until the interpreter's own
// cache takes its place: the same operations, the ops kept per guest byte address, the write
// counters per byte, and every removal recorded so that tests can see what guest memory
// asked the cache to drop. It neither frees nor relinks ops: they belong to whoever decoded
// them. Replace this header and its source with the real cache; KMemory only uses the
// operations below.
#pragma once

#include "core/base/types.h"

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <utility>
#include <vector>

struct DecodedOp;

class DecodedOpCache {
public:
    struct Removal {
        U32 address;
        U32 length;
        bool countWrites;
    };

    DecodedOpCache() = default;
    DecodedOpCache(const DecodedOpCache&) = delete;
    DecodedOpCache& operator=(const DecodedOpCache&) = delete;

    // Stores the chain of opCount ops from first, one after another from address.
    void add(DecodedOp* first, U32 address, U32 opCount);
    // Removes every op that covers a byte of [address, address + length); with countWrites
    // the bytes' write counters go up by one (saturating at 255).
    void remove(U32 address, U32 length, bool countWrites);
    DecodedOp* get(U32 address) const;
    // The slot of the op at address, created when missing.
    DecodedOp** getLocation(U32 address);
    DecodedOp* prepareRemoveRanges(const std::vector<std::pair<U32, U32>>& ranges);
    void finishPreparedRemove();
    void threadCleanup(U32 threadId);
    void clear();
    bool isAddressDynamic(U32 address, U32 length) const;
    void clearPageWriteCounts(U32 page);

    std::atomic<U32> epoch{1};
    // What was asked of the cache, in order.
    std::vector<Removal> removals;
    U32 preparedBatches = 0;
    bool batchOpen = false;

private:
    std::map<U32, DecodedOp*> ops;  // by guest address of the op's first byte
    std::map<U32, std::unique_ptr<std::array<U8, 4096>>> writeCounts;  // by page
};
