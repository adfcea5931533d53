// BNativeHeap: blocks of host memory for generated code, one heap per guest address space.
// Power-of-two classes from 16 bytes to 32 KB carved from 64 KB chunks, and a mapping of its
// own for a larger block; every block has a 4-byte header in front. A freed block can be made
// to rest for a delay before it is reused or released, so that a thread still running code
// in it finishes first. This interpreter never generates code, so the heap stays empty in
// practice; it completes the memory layer.
#pragma once

#include "base/bhashtable.h"

#include <array>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

class BNativeHeap {
public:
    // Told (host address, length) about each delayed block when it is finally reused or
    // released.
    typedef std::function<bool(U8* address, U32 length)> ReleaseCallback;

    // delay: milliseconds a freed block rests (0 = reusable at once). codeWrites: every write
    // into the heap goes through Platform::writeCodeToMemory and chunks are executable.
    explicit BNativeHeap(U32 delay = 0, bool codeWrites = false,
                         ReleaseCallback releaseCallback = nullptr);
    ~BNativeHeap();
    BNativeHeap(const BNativeHeap&) = delete;
    BNativeHeap& operator=(const BNativeHeap&) = delete;

    // A block of at least length bytes; size receives its usable size. The first length
    // bytes are zero.
    U8* alloc(U32 length, U32& size);
    void free(U8* address);
    bool containsAddress(U8* address);
    void freeAll();

private:
    static constexpr U32 chunkSize = 64 * 1024;

    U32 now() const;
    bool rested(U32 header, U32 time) const;
    void writeHeader(U8* header, U32 value);
    U32 readHeader(const U8* header) const;
    void zero(U8* address, U32 length);
    void releaseRestedLargeBlocks(U32 time);
    void carveChunk(U32 level);

    const U32 delay;
    const bool codeWrites;
    const ReleaseCallback releaseCallback;
    std::recursive_mutex mutex;
    std::array<std::deque<U8*>, 16> freeLists;  // by class level 4..15
    std::vector<U8*> chunks;
    BHashTable<U8*, U32> largeBlocks;    // block start to length
    BHashTable<U8*, U32> delayedBlocks;  // block start to the time it was freed
};
