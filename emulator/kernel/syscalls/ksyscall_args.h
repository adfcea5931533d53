// The arguments of a system call as its handler decodes them: argument 1 to 6 of the
// Linux call are EBX, ECX, EDX, ESI, EDI and EBP.
#pragma once

#include "base/bstring.h"
#include "base/kerrno.h"
#include "base/types.h"
#include "cpu/cpu.h"
#include "kernel/threads/kthread.h"
#include "memory/kmemory.h"

class KProcess;

inline U32 arg(const CPU* cpu, U32 number)
{
    static constexpr U32 registers[7] = {0, EBX, ECX, EDX, ESI, EDI, EBP};
    return cpu->regs[registers[number]];
}

// The thread that made the call and its process.
inline KThread* threadOf(const CPU* cpu)
{
    return static_cast<KThread*>(cpu->thread);
}

inline KProcess* processOf(const CPU* cpu)
{
    return threadOf(cpu)->process.get();
}

// The NUL-terminated guest string an argument points to ("" for address 0).
inline BString stringArg(const CPU* cpu, U32 number)
{
    return cpu->memory->readString(arg(cpu, number));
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

// A 64-bit value passed as two arguments, the lower-numbered one the low word.
inline U64 arg64(const CPU* cpu, U32 low)
{
    return U64(arg(cpu, low)) | (U64(arg(cpu, low + 1)) << 32);
}
