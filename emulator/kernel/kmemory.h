// Guest memory: one 32-bit address space of 4 KB pages. The kernel's memory Parts build
// the class; what is declared here is the part of its surface that the base library
// already relies on.
#pragma once

#include "core/base/types.h"

class KMemoryData;
class KProcess;
class KThread;

// Protection and flag bits of guest mappings (Linux i386 values).
constexpr S32 K_PROT_READ = 0x01;
constexpr S32 K_PROT_WRITE = 0x02;
constexpr S32 K_PROT_EXEC = 0x04;
constexpr S32 K_MAP_PRIVATE = 0x02;
constexpr S32 K_MAP_ANONYMOUS = 0x20;
// Carried only by the emulator's own mappings: the search for a free place starts at
// 0xC0000.
constexpr S32 K_MAP_INTERNAL = S32(0x80000000u);

class KMemory {
public:
    explicit KMemory(KProcess* process);
    ~KMemory();
    KMemory(const KMemory&) = delete;
    KMemory& operator=(const KMemory&) = delete;

    // Maps guest memory and returns its address, or a negative errno (as U32) on failure.
    U32 mmap(KThread* thread, U32 address, U32 length, S32 protection, S32 flags, FD fildes,
             U64 offset);
    S32 unmap(U32 address, U32 length);

    // Little-endian guest accesses; a fault does not return.
    U8 readb(U32 address);
    U16 readw(U32 address);
    U32 readd(U32 address);
    U64 readq(U32 address);
    void writeb(U32 address, U8 value);
    void writew(U32 address, U16 value);
    void writed(U32 address, U32 value);
    void writeq(U32 address, U64 value);
    void memset(U32 address, U8 value, U32 length);
    // True when every page of the range is mapped readable; never faults.
    bool canRead(U32 address, U32 length);

    KProcess* const process;
    KMemoryData* const data;
};

// Whether a result of KMemory::mmap is a negative errno rather than an address.
inline bool kmemoryMapFailed(U32 result)
{
    return result >= 0xFFFFF001u;
}
