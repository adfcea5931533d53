// BLOCKQUEUE: the engine's first-in first-out queue of fixed-size records.
//
// Records are copied in and out by value and kept in a chain of equal blocks. The
// minimum set of blocks made at construction is recycled rather than released, so a
// steady stream of records allocates nothing once warmed up; a drained block is the next
// one filled, so such a stream touches only as many blocks as it holds at once.
// Single-threaded.
#pragma once

#include "base/growarray.h"

#include <cstdint>

namespace qen {

struct BLOCKQUEUE {
    GROWARRAY blockArray;        // holds the block pointers
    uint8_t** blocks = nullptr;  // blockArray's data
    uint32_t blockCount = 0;     // blocks now held
    uint32_t headBlock = 0;
    uint32_t tailBlock = 0;
    uint32_t headPos = 0;  // record index inside the head block
    uint32_t tailPos = 0;  // record index inside the tail block
    uint32_t recordsPerBlock = 0;
    uint32_t recordSize = 0;
    uint32_t count = 0;      // records queued
    uint32_t minBlocks = 0;  // blocks made at construction, never released

    // Allocates the minimum blocks; false when out of memory (the queue is then empty
    // and destroy releases what was made).
    bool construct(uint32_t minimumBlocks, uint32_t recordsInBlock, uint32_t recordBytes);

    // Copies recordSize bytes to the tail. False, with nothing queued, only when a block
    // that the queue needs cannot be allocated.
    bool push(const void* record);

    // Copies the head record to out; false when the queue is empty.
    bool peek(void* out);

    // Drops the head record; false when the queue is empty.
    bool advance();

    // peek then advance.
    bool pop(void* out);

    // Empties the queue and releases every block beyond the minimum.
    void clear();

    // Releases all blocks and arrays.
    void destroy();

    bool empty() const { return headBlock == tailBlock && headPos == tailPos; }

private:
    bool appendBlock();
    void setBlockCount(uint32_t n);
};

}  // namespace qen
