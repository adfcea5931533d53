// The arguments of a system call as its handler decodes them: argument 1 to 6 of the
// Linux call are EBX, ECX, EDX, ESI, EDI and EBP.
#pragma once

#include "core/base/types.h"
#include "core/cpu/cpu.h"

inline U32 arg1(const CPU* cpu)
{
    return cpu->regs[EBX];
}
inline U32 arg2(const CPU* cpu)
{
    return cpu->regs[ECX];
}
inline U32 arg3(const CPU* cpu)
{
    return cpu->regs[EDX];
}
inline U32 arg4(const CPU* cpu)
{
    return cpu->regs[ESI];
}
inline U32 arg5(const CPU* cpu)
{
    return cpu->regs[EDI];
}
inline U32 arg6(const CPU* cpu)
{
    return cpu->regs[EBP];
}
