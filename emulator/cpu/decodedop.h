// DecodedOp: one guest instruction decoded once, the unit of the interpreter's chains.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

class CPU;
struct DecodedOp;

// A handler runs one op on one CPU (bound by instruction id when a block is cached).
using OpHandler = void (*)(CPU* cpu, DecodedOp* op);

// Bits of DecodedOp::flags.
enum : uint8_t {
    OP_LOCK = 0x01,       // LOCK prefix seen
    OP_REPZ = 0x02,       // F3 prefix (REP/REPE)
    OP_REPNZ = 0x04,      // F2 prefix (REPNE)
    OP_ADDRESS16 = 0x08,  // 16-bit addressing
    OP_CUT = 0x10,        // the decoder cut the block after this op; next is the done op
    OP_TOO_LONG = 0x20,   // longer than 15 bytes: the processor refuses it with #GP
    OP_DYNAMIC = 0x40,    // covers guest bytes rewritten 255 times
};

// Bits of DecodedOp::codeFlags.
enum : uint8_t {
    OP_CODE32 = 0x80,  // decoded for a 32-bit code segment
};

// Register number meaning "no register": it names the CPU's register slot that reads 0.
constexpr uint8_t REG_NONE = 8;
// Segment number of ops that form a plain offset (LEA): the slot with base 0.
constexpr uint8_t SEG_ZERO = 6;

struct DecodedOp {
    DecodedOp* next;        // following op of the block; null at the end of an unlinked block
    uintptr_t disp;         // displacement (low 32 bits), branch-target cache slot, or far offset
    OpHandler handler;      // bound from the handler table by instruction id
    uint32_t imm;           // immediate as the decoder prepared it
    uint16_t inst;          // instruction id
    uint8_t reg;            // register operand
    uint8_t rm;             // second register, or base register of a memory operand (8: none)
    uint16_t seg : 4;       // segment of the effective address (0 ES .. 5 GS, 6 base 0)
    uint16_t sibIndex : 4;  // index register (8: none)
    uint16_t sibScale : 4;  // index shift 0 to 3
    uint16_t len : 4;       // instruction length in bytes, 1 to 15
    uint8_t flags;          // OP_* prefix and block bits
    uint8_t codeFlags;      // OP_CODE32
    uint32_t end;           // linear address just past the instruction (0 when not decoded)

    // reset keeps a bit of flags, so a new op first gives it a value of its own rather
    // than keep a bit of whatever the memory held.
    DecodedOp() : flags(0) { reset(); }

    // Back to the state of an op fresh from the pool: everything 0 but segment DS;
    // the 16-bit addressing bit is kept (the decoder always writes it afresh).
    void reset();

    // An op from the process-wide pool.
    static DecodedOp* alloc();
    // count ops side by side from the pool, or null when it has no such run to give.
    static DecodedOp* allocRun(uint32_t count);
    // Returns this op to the pool; the shared done op stays where it is.
    void dealloc();
    // The shared op that ends cut blocks and stands in for removed successors.
    static DecodedOp* allocDone();
    // Frees every chunk of the pool. Only at shutdown: no op may be used afterwards.
    static void clearCache();

    // Mnemonic of the op's instruction id; empty for the special ids.
    const char* name() const;
    // Tracing hook; records nothing.
    void log(CPU* cpu) const;
};

static_assert(sizeof(void*) != 8 || sizeof(DecodedOp) == 40,
              "the pool's chunks hold 40-byte ops on 64-bit hosts");

// A pool of fixed-size records handed out from chunks and recycled, so that decoding
// allocates nothing from the host heap in the common case. Threadsafe selects whether
// a recursive mutex serialises get, put and clear.
template <typename T, bool Threadsafe> class PtrPool {
public:
    explicit PtrPool(size_t chunkSize) : chunkSize(chunkSize) {}
    PtrPool(const PtrPool&) = delete;
    PtrPool& operator=(const PtrPool&) = delete;
    ~PtrPool() { clear(); }

    // A record reset to its initial state; null only for a pool with chunk size 0. The
    // newest chunk's records come first, in order, then the records given back.
    T* get()
    {
        Guard guard(mutex);
        if (fresh != freshEnd) {
            return fresh++;
        }
        if (!freeList.empty()) {
            T* t = freeList.front();
            freeList.pop_front();
            return t;
        }
        if (!addChunk()) {
            return nullptr;
        }
        return fresh++;
    }

    // count records that lie side by side in memory, each reset, or null when the pool
    // cannot give them so (more than a chunk, or so many records given back that a new
    // chunk would leave them unused); the caller then takes them one by one. The
    // interpreter lays a block's ops out this way so that each op's successor is simply
    // the record after it.
    T* getRun(size_t count)
    {
        Guard guard(mutex);
        if (count == 0 || count > chunkSize) {
            return nullptr;
        }
        if (size_t(freshEnd - fresh) < count) {
            if (freeList.size() >= chunkSize) {
                return nullptr;
            }
            while (fresh != freshEnd) {
                freeList.push_back(fresh++);
            }
            if (!addChunk()) {
                return nullptr;
            }
        }
        T* run = fresh;
        fresh += count;
        return run;
    }

    // Takes a record back; it is reset and queued behind the other free ones.
    void put(T* t)
    {
        Guard guard(mutex);
        t->reset();
        freeList.push_back(t);
    }

    // Frees every chunk; records handed out before become invalid.
    void clear()
    {
        Guard guard(mutex);
        for (T* chunk : chunks) {
            delete[] chunk;
        }
        chunks.clear();
        freeList.clear();
        fresh = freshEnd = nullptr;
    }

    size_t freeCount()
    {
        Guard guard(mutex);
        return freeList.size() + size_t(freshEnd - fresh);
    }

    size_t chunkCount()
    {
        Guard guard(mutex);
        return chunks.size();
    }

    // The pool's lock, for callers that must act together with it (the done op).
    template <typename F> auto withLock(F&& f)
    {
        Guard guard(mutex);
        return f();
    }

private:
    struct NoMutex {
        void lock() {}
        void unlock() {}
    };
    using Mutex = std::conditional_t<Threadsafe, std::recursive_mutex, NoMutex>;
    using Guard = std::lock_guard<Mutex>;

    // A new chunk, every record reset, becomes the fresh range.
    bool addChunk()
    {
        if (chunkSize == 0) {
            return false;
        }
        T* chunk = new T[chunkSize];
        chunks.push_back(chunk);
        fresh = chunk;
        freshEnd = chunk + chunkSize;
        return true;
    }

    Mutex mutex;
    std::deque<T*> freeList;
    T* fresh = nullptr;  // the newest chunk's records never handed out: [fresh, freshEnd)
    T* freshEnd = nullptr;
    std::vector<T*> chunks;
    const size_t chunkSize;
};

// The process-wide op pool (10000 ops per chunk).
extern PtrPool<DecodedOp, true> freeOps;

// The static successor of the single copied op that single-step mode runs.
extern DecodedOp lastOp;

// Handler of lastOp: returns at once, ending the chain.
void onLastOp(CPU* cpu, DecodedOp* op);
