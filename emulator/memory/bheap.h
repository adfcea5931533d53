// BHeap: blocks of guest memory inside one emulated process, for memory the kernel gives a
// guest program that did not ask for it itself. Power-of-two classes from 16 bytes to 4 KB
// carved from guest pages, and a mapping of its own for a larger block; every block has a
// 4-byte header in front and reads as zeros when handed out. All bookkeeping lives on the
// host side, the blocks it handed out included, so a header the guest overwrote cannot
// mislead free. The owning process serialises calls with its own mutex.
#pragma once

#include "base/bhashtable.h"

#include <vector>

class KMemory;
class BGuestThread;

class BHeap {
public:
    // The guest address of a new block of at least length bytes, or 0 when guest memory
    // could not be mapped.
    U32 alloc(KMemory* memory, BGuestThread* thread, U32 length);
    // Returns a block; 0 does nothing, and an address this heap did not hand out (or handed
    // out and took back already) is left alone with a warning.
    void free(KMemory* memory, U32 address);
    // Unmaps every page the heap carved and forgets every block. Blocks with a mapping of
    // their own go with the reset of the address space that follows (execve).
    void freeAll(KMemory* memory);

private:
    static constexpr int classCount = 9;  // 16 << k bytes, k = 0..8

    std::vector<U32> freeLists[classCount];
    std::vector<U32> pages;
    // Every block handed out and not yet freed: address to class index, or to the length
    // of the block's own mapping.
    BHashTable<U32, U32> handedOut;
};
