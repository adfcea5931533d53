// The pool of host RAM pages behind guest memory. A RAM page is the host address of a
// 4096-byte, 4096-aligned host block shifted right by 12 (0 = none). Every page handed out
// has a reference count; page-table entries and other holders take and drop references, and
// a page whose count falls to 0 goes back to the free list. Host blocks are obtained 256 KiB
// at a time and given back only at shutdown. Thread-safe: one recursive mutex, innermost of
// the memory locks.
#pragma once

#include "base/kabi.h"
#include "base/types.h"

typedef U64 RamPage;

// Most holders one RAM page can have (the count is a 31-bit field): far more than a guest
// can make, whose mappings, attachments and processes are bounded long before.
constexpr U32 K_RAM_MAX_REFERENCES = 0x7FFFFFFF;

inline U8* ramPageHostAddress(RamPage page)
{
    return reinterpret_cast<U8*>(static_cast<uintptr_t>(page << K_PAGE_SHIFT));
}

inline RamPage ramPageOf(const void* hostAddress)
{
    return static_cast<RamPage>(reinterpret_cast<uintptr_t>(hostAddress)) >> K_PAGE_SHIFT;
}

// A zero-filled page with a reference count of 1.
RamPage ramPageAlloc();
// Registers host memory owned elsewhere (a device's buffer) as a RAM page with count 1; it
// never enters the free list. The pointer must be 4096-aligned.
RamPage ramPageAllocNative(void* hostAddress);
void ramPageRetain(RamPage page);
// Drops one reference; page 0 is ignored.
void ramPageRelease(RamPage page);
U32 ramPageUseCount(RamPage page);
// Pages currently in use (taken from the pool and not yet returned to it), as the host main
// loop shows it.
U32 ramPagesInUse();
// At emulator shutdown: forgets every record and returns every host block to the host.
void shutdownRam();
