// The shift or rotate of a register by an immediate count, as a form that pairs of handlers
// are built from as well as shift.cpp's table (pairs.cpp).
#pragma once

#include "handlers.h"
#include "isa/shiftroutines.h"

namespace forms {

using ShiftRoutine = void (*)(CPU* cpu, U32 destination, U32 count);

// valueOnly is the routine that leaves the flags alone, run when they are dead.
template <ShiftRoutine routine, ShiftRoutine valueOnly, Pass P = Pass::Step>
[[gnu::noinline]] void shiftRegImm(CPU* cpu, DecodedOp* op)
{
    if constexpr (P.flagsDead)
        valueOnly(cpu, op->reg, op->imm);
    else
        routine(cpu, op->reg, op->imm);
    return continueChain<P, GuestWrites::None>(cpu, op);
}

}  // namespace forms
