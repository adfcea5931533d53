// GROWARRAY: the engine's growable block of equal-sized elements.
//
// The block grows and shrinks in whole granules, so that repeated reservations of
// slowly changing sizes reallocate rarely. Single-threaded: the owner serialises use.
#pragma once

#include <cstdint>

namespace qen {

struct GROWARRAY {
    void* data = nullptr;      // the block, or null while nothing is reserved
    uint32_t granule = 0;      // growth step in bytes (elements per granule x element size)
    uint32_t elementSize = 0;  // bytes per element
    uint32_t capacity = 0;     // bytes allocated: a whole number of granules, 0 without a block

    // Sets the granule and element size; holds no block afterwards (call free first to
    // release one).
    void init(uint32_t elementsPerGranule, uint32_t elementBytes);

    // Makes room for at least count elements and returns the block. A granule of 0 gives
    // null; count 0 returns the current block unchanged. The block is reallocated, its
    // contents kept, only when it is too small or holds a whole granule or more beyond the
    // need. On failure (out of memory, or a size past 32 bits) returns null with capacity
    // 0; a block that could not be reallocated stays owned and is released by free.
    void* reserve(uint32_t count);

    // Releases the block.
    void free();

    template <class T> T* as() const { return static_cast<T*>(data); }
};

}  // namespace qen
