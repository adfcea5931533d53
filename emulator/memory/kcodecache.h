// The decoded-op cache as guest memory sees it. Each address space's storage owns one; the
// CPU floor above defines it (DecodedOpCache) and attaches it to a storage when the first
// CPU of that address space is made, so guest memory reaches decoded code only through
// these operations. A storage without one has no decoded code, and the operations that
// remove code have nothing to do.
//
// Locking: as DecodedOpCache's: everything but the lookups under the address space's lock.
#pragma once

#include "base/types.h"

#include <atomic>
#include <cstdint>
#include <vector>

struct DecodedOp;

// What the cache knows of a thread that runs guest code of its address space: its id
// and the last epoch it has seen. The CPU of a guest thread is one (it derives from this
// record, so `cpu->seenOpCacheEpoch` and `registerThread(cpu)` work on it directly).
struct OpCacheParticipant {
    // seenOpCacheEpoch of a thread that is blocked outside guest code: it runs no op, so
    // it holds nothing back. Above every epoch, so the reclaim needs no test for it.
    static constexpr uint64_t QUIESCENT = ~uint64_t(0);

    uint32_t opCacheThreadId = 0;  // the guest thread's id; 0 for none
    // 0 while not registered with the cache; else the epoch the thread read at the start
    // of its current run step, or QUIESCENT. Written by its own thread, read by reclaims.
    std::atomic<uint64_t> seenOpCacheEpoch{0};
};

// A range of guest bytes whose ops a prepared batch will remove.
struct DecodedOpRange {
    uint32_t address;
    uint32_t length;
};

class KCodeCache {
public:
    virtual ~KCodeCache() = default;

    // The op cached at address, or null (no lock).
    virtual DecodedOp* lookup(uint32_t address) const = 0;
    // The slot of address, made when missing.
    virtual DecodedOp** getLocation(uint32_t address) = 0;
    // Whether a byte of the range was rewritten so often that it counts as dynamic code.
    virtual bool isAddressDynamic(uint32_t address, uint32_t length) const = 0;
    // Caches the chain of opCount ops from first at address.
    virtual void add(DecodedOp* first, uint32_t address, uint32_t opCount) = 0;
    // Removes the ops that cover the range, retiring them onto threadId's list (0: a host
    // thread); countWrites adds one to the write counters of the removed bytes.
    virtual void remove(uint32_t threadId, uint32_t address, uint32_t length, bool countWrites) = 0;
    // The two-phase removal: prepare may throw (nothing changed), the removals inside the
    // batch then cannot fail; finish closes it.
    virtual DecodedOp* prepareRemoveRanges(uint32_t threadId,
                                           const std::vector<DecodedOpRange>& ranges) = 0;
    virtual void finishPreparedRemove() = 0;
    virtual void registerThread(OpCacheParticipant* participant) = 0;
    virtual void threadCleanup(uint32_t threadId) = 0;
    // Drops every op.
    virtual void clear() = 0;
    virtual void clearPageWriteCounts(uint32_t page) = 0;
};
