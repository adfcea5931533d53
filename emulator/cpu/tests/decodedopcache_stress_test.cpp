// Threads of one address space decode, run and overwrite the same code at once, as guest
// threads do with code that rewrites itself. Each op carries the address it was decoded
// for, so a thread that reaches a retired and recycled op notices; ThreadSanitizer (the
// tsan preset) sees the same as a race with the pool. Afterwards no cached op may link to
// a retired one.
#include "cpu/decodedopcache.h"
#include "cpu/instruction_ids.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// The guest code: 512 bytes across a page end. Instead of machine code each byte holds
// the length of the instruction that starts there; writers change them.
constexpr uint32_t CODE_START = 0x7F00;
constexpr uint32_t CODE_SIZE = 512;
// Blocks end before this, so every instruction lies inside the code.
constexpr uint32_t CODE_LIMIT = CODE_START + CODE_SIZE - 16;

// What each op carries to prove which instruction it is.
void sign(DecodedOp* op, uint32_t address)
{
    op->reg = uint8_t(address - CODE_START);
    op->rm = uint8_t(0x80 | (address - CODE_START) >> 8);
}

bool signedFor(const DecodedOp* op, uint32_t address)
{
    return op->len != 0 && (op->rm & 0x80) &&
           (op->reg | uint32_t(op->rm & 0x7F) << 8) == address - CODE_START;
}

struct AddressSpace {
    std::recursive_mutex lock;  // the address-space lock
    DecodedOpCache cache;
    std::vector<uint8_t> lengths = std::vector<uint8_t>(CODE_SIZE, 1);
    std::atomic<int> foreignOps{0};

    uint8_t lengthAt(uint32_t address) const { return lengths[address - CODE_START]; }

    // The decoder and the lookup of NormalCPU::getOp (the lock is taken here).
    DecodedOp* getOp(uint32_t address)
    {
        if (DecodedOp* op = cache.lookup(address)) {
            return op;
        }
        std::lock_guard<std::recursive_mutex> guard(lock);
        if (DecodedOp* op = cache.lookup(address)) {
            return op;
        }
        DecodedOp* first = nullptr;
        DecodedOp* last = nullptr;
        uint32_t count = 0;
        uint32_t eip = address;
        while (true) {
            DecodedOp* op = DecodedOp::alloc();
            op->len = lengthAt(eip);
            op->codeFlags = OP_CODE32;
            sign(op, eip);
            (last ? last->next : first) = op;
            last = op;
            count++;
            eip += op->len;
            // Every eighth instruction (by address) is a conditional branch: it ends the
            // block, its target slot is taken now and its fall-through is linked later.
            if ((eip - op->len) % 8 == 5) {
                const uint32_t target = CODE_START + (eip * 37) % (CODE_LIMIT - CODE_START);
                op->inst = inst::jumpNZ;
                op->imm = target - eip;
                op->disp = reinterpret_cast<uintptr_t>(cache.getLocation(target));
                break;
            }
            op->inst = inst::nop;
            if (eip >= CODE_LIMIT || cache.lookup(eip) || count == 20) {
                break;
            }
        }
        cache.add(first, address, count);
        return first;
    }
};

// A guest thread: its participant record and the op its next run step starts with.
struct Runner : OpCacheParticipant {
    AddressSpace& space;
    std::mt19937 random;
    DecodedOp* nextOp = nullptr;
    uint32_t nextAddress = 0;

    Runner(AddressSpace& space, uint32_t id) : space(space), random(id) { opCacheThreadId = id; }

    // The epoch part of NormalCPU::run and KMemory::synchronizeDecodedOpCache.
    void synchronize()
    {
        const uint64_t epoch = space.cache.epochCounter().load(std::memory_order_acquire);
        if (epoch == seenOpCacheEpoch.load(std::memory_order_relaxed)) {
            return;
        }
        nextOp = nullptr;
        if (seenOpCacheEpoch.load(std::memory_order_relaxed) != 0) {
            seenOpCacheEpoch.store(epoch, std::memory_order_seq_cst);
        } else {
            std::lock_guard<std::recursive_mutex> guard(space.lock);
            space.cache.registerThread(this);
        }
    }

    void setNext(DecodedOp* op, uint32_t address)
    {
        nextOp = address < CODE_LIMIT ? op : nullptr;
        nextAddress = address;
    }

    // One run step: a chain of ops that follows the links, as the handlers do.
    void runStep()
    {
        synchronize();
        if (!nextOp) {
            const uint32_t address = CODE_START + random() % (CODE_LIMIT - CODE_START);
            setNext(space.getOp(address), address);
        }
        DecodedOp* op = nextOp;
        uint32_t address = nextAddress;
        for (int executed = 0; op; executed++) {
            if (!signedFor(op, address)) {
                space.foreignOps++;
                nextOp = nullptr;
                return;
            }
            const uint32_t end = address + op->len;
            if (op->inst == inst::jumpNZ) {
                if (random() & 1) {
                    const uint32_t target = end + op->imm;
                    DecodedOp* found =
                        DecodedOpCache::loadSlot(reinterpret_cast<DecodedOp**>(op->disp));
                    setNext(found ? found : space.getOp(target), target);
                } else {
                    // The fall-through: the link, else the op found and linked now.
                    DecodedOp* found = DecodedOpCache::loadNext(op);
                    if (end >= CODE_LIMIT) {
                        found = nullptr;
                    } else if (!found) {
                        found = space.getOp(end);
                        // Now and then give a writer the moment to remove what was found.
                        if (random() % 4 == 0) {
                            std::this_thread::yield();
                        }
                        DecodedOpCache::fillEmptyNext(op, found);
                    } else if (found == DecodedOp::allocDone()) {
                        found = space.getOp(end);
                    }
                    setNext(found, end);
                }
                return;
            }
            DecodedOp* next = DecodedOpCache::loadNext(op);
            if (!next || next == DecodedOp::allocDone() || executed == 50) {
                setNext(end < CODE_LIMIT ? space.getOp(end) : nullptr, end);
                return;
            }
            op = next;
            address = end;
        }
    }

    // Code that writes into code: new instruction lengths, and the ops over them removed.
    void overwrite()
    {
        std::lock_guard<std::recursive_mutex> guard(space.lock);
        const uint32_t address = CODE_START + random() % (CODE_LIMIT - CODE_START);
        const uint32_t length = 1 + random() % 8;
        for (uint32_t a = address; a < address + length; a++) {
            space.lengths[a - CODE_START] = uint8_t(1 + random() % 6);
        }
        if (random() % 4 == 0) {
            // Unmapping or protecting code: a prepared batch of two ranges.
            const uint32_t other = CODE_START + random() % (CODE_LIMIT - CODE_START);
            const std::vector<DecodedOpRange> ranges = {{address, length}, {other, 3}};
            space.cache.prepareRemoveRanges(opCacheThreadId, ranges);
            for (const DecodedOpRange& range : ranges) {
                space.cache.remove(opCacheThreadId, range.address, range.length, false);
            }
            space.cache.finishPreparedRemove();
        } else {
            space.cache.remove(opCacheThreadId, address, length, true);
        }
    }

    // A system call that blocks: no op is touched meanwhile, and the next op is dropped.
    void blockingCall()
    {
        DecodedOpCache::enterBlocked(this);
        std::this_thread::yield();
        space.cache.leaveBlocked(this);
        nextOp = nullptr;
    }

    void exitThread()
    {
        std::lock_guard<std::recursive_mutex> guard(space.lock);
        space.cache.threadCleanup(opCacheThreadId);
        nextOp = nullptr;
    }

    void run(int steps)
    {
        for (int i = 0; i < steps; i++) {
            const uint32_t choice = random() % 100;
            if (choice < 80) {
                runStep();
            } else if (choice < 95) {
                overwrite();
            } else {
                blockingCall();
            }
        }
        exitThread();
    }
};

size_t opsOutstanding()
{
    return freeOps.chunkCount() * 10000 - freeOps.freeCount();
}

TEST(DecodedOpCacheThreads, DecodeRunAndOverwriteAtOnce)
{
    DecodedOp::allocDone();
    const size_t outstandingBefore = opsOutstanding();
    AddressSpace space;
    constexpr int THREADS = 4;
    constexpr int STEPS = 24000;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; t++) {
        threads.emplace_back([&space, t] {
            // Each host thread runs two guest threads one after the other, so that
            // threads end while others still run.
            for (uint32_t generation = 0; generation < 2; generation++) {
                Runner runner(space, uint32_t(t + 1 + 100 * generation));
                runner.run(STEPS / 2);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }

    std::lock_guard<std::recursive_mutex> guard(space.lock);
    EXPECT_EQ(space.foreignOps.load(), 0) << "a thread ran an op of another instruction";
    for (const std::string& problem : space.cache.findBadLinks()) {
        ADD_FAILURE() << problem;
    }
    // Every thread has ended, so nothing retired is held back any longer.
    space.cache.reclaimPendingDeallocs();
    EXPECT_EQ(space.cache.pendingOpCount(), 0u);
    EXPECT_GT(space.cache.epochCounter().load(), 100u) << "the run removed too little";
    space.cache.clear();
    EXPECT_EQ(opsOutstanding(), outstandingBefore);
}

}  // namespace
