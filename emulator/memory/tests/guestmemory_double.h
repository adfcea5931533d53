// A small stand-in for the kernel's guest address space, for testing code written against
// KMemory: anonymous private mappings of 4 KB pages, byte to quadword accesses and fills. An
// access to an unmapped page throws GuestFault (the real address space raises SIGSEGV).
#pragma once

#include "memory/kmemory.h"

#include <array>
#include <map>
#include <stdexcept>

struct GuestFault : std::runtime_error {
    explicit GuestFault(U32 address);
    U32 address;
};

class KMemoryData {
public:
    std::map<U32, std::array<U8, 4096>> pages;  // by page number
    bool failMappings = false;                  // mmap answers -ENOMEM
    U32 mapCalls = 0;

    U8& byte(U32 address);
};
