// The guest's Linux i386 records as every floor above the address space reads them: an
// iovec array and a timespec. Each reader checks that the record can be read and answers
// the Linux errno when it cannot; what the elements must further be (writable, within a
// limit) is the caller's to check. The constants of the ABI are in base/kabi.h.
#pragma once

#include "base/kerrno.h"
#include "base/types.h"
#include "memory/kmemory.h"

#include <vector>

// One element of a guest iovec array: two 32-bit words, the base address and the length.
struct GuestIoVec {
    U32 base;
    U32 length;
};
constexpr U32 K_IOVEC_SIZE = 8;

// Appends the count elements of the iovec array at address to elements: 0, or -EFAULT
// (nothing appended) when the array cannot be read.
inline S32 readGuestIovec(KMemory* memory, U32 address, U32 count, std::vector<GuestIoVec>& elements)
{
    if (count && !memory->canRead(address, K_IOVEC_SIZE * count))
        return -K_EFAULT;
    elements.reserve(elements.size() + count);
    for (U32 i = 0; i < count; ++i) {
        const U32 at = address + K_IOVEC_SIZE * i;
        elements.push_back({memory->readd(at), memory->readd(at + 4)});
    }
    return 0;
}

// The nanoseconds of a guest timespec: two 32-bit words (seconds, nanoseconds) or, with
// time64, a 64-bit second count and the nanoseconds at offset 8. 0; -EFAULT when it cannot
// be read; -EINVAL when it is not a time (negative, or nanoseconds of a second or more).
inline S32 readGuestTimespec(KMemory* memory, U32 address, bool time64, U64& ns)
{
    if (!memory->canRead(address, time64 ? 12 : 8))
        return -K_EFAULT;
    const S64 seconds = time64 ? S64(U64(memory->readd(address)) |
                                     (U64(memory->readd(address + 4)) << 32))
                               : S64(S32(memory->readd(address)));
    const U32 nanoseconds = memory->readd(address + (time64 ? 8 : 4));
    if (seconds < 0 || nanoseconds >= 1000000000)
        return -K_EINVAL;
    // A time beyond what 64 bits of nanoseconds hold (some 584 years) is as good as for ever.
    constexpr S64 LONGEST = S64(~U64(0) / 1000000000) - 1;
    ns = seconds > LONGEST ? ~U64(0) : U64(seconds) * 1000000000 + nanoseconds;
    return 0;
}
