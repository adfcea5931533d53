// PUSH and POP of a 32-bit register, as forms that pairs of handlers are built from as well
// as stack.cpp's table (pairs.cpp).
#pragma once

#include "handlers.h"

namespace forms {

// PUSH r32, the direct way (pushDirect32) when the slot allows it, else (Slow) through the
// CPU's push32, with EIP made exact first. PUSH ESP pushes the value from before the
// decrement: it is read before ESP moves.
template <Pass P = Pass::Step, bool Slow = false>
[[gnu::noinline]] void pushReg32(CPU* cpu, DecodedOp* op)
{
    const U32 value = cpu->regs[op->reg];
    if constexpr (Slow) {
        exactEip<P>(cpu, op);
        cpu->push32(value);
    } else if (!pushDirect32(cpu, value)) [[unlikely]] {
        return pushReg32<unpaired(P), true>(cpu, op);
    }
    return continueChain<P, writesBy<Slow>>(cpu, op);
}

// POP r32, the same way. POP ESP: ESP is raised first, the register write comes last.
template <Pass P = Pass::Step, bool Slow = false>
[[gnu::noinline]] void popReg32(CPU* cpu, DecodedOp* op)
{
    U32 value;
    if constexpr (Slow) {
        exactEip<P>(cpu, op);
        value = cpu->pop32();
    } else if (!popDirect32(cpu, value)) [[unlikely]] {
        return popReg32<unpaired(P), true>(cpu, op);
    }
    cpu->regs[op->reg] = value;
    return continueChain<P, GuestWrites::None>(cpu, op);
}

}  // namespace forms
