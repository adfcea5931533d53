// The arguments of a system call as its handler decodes them: argument 1 to 6 of the
// Linux call are EBX, ECX, EDX, ESI, EDI and EBP.
#pragma once

#include "core/base/types.h"
#include "core/cpu/cpu.h"

inline U32 arg(const CPU* cpu, U32 number)
{
    static constexpr U32 registers[7] = {0, EBX, ECX, EDX, ESI, EDI, EBP};
    return cpu->regs[registers[number]];
}
