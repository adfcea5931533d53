// The operand of a bit test with a register bit offset on memory (BT, BTS, BTR, BTC m, r):
// the offset is a signed bit index into a string that starts at the effective address, so
// the address moves by whole operands and the bit is the offset modulo the width.
#pragma once

#include "handlers.h"

struct BitString {
    U32 address;
    U32 mask;
};

// T is U16 or U32. A 16-bit operand takes the register's low 16 bits as a signed offset
// (reaching 4 KB either way), a 32-bit operand the whole register. With 16-bit addressing
// the displacement joins the 16-bit offset, wrapping inside 64 KB.
template <typename T> BitString bitStringOf(CPU* cpu, DecodedOp* op, U32 offset)
{
    S32 displacement;
    U32 bit;
    if constexpr (sizeof(T) == 2) {
        displacement = (S32(S16(U16(offset))) >> 4) * 2;
        bit = offset & 15;
    } else {
        displacement = (S32(offset) >> 5) * 4;
        bit = offset & 31;
    }
    U32 address;
    if (op->flags & OP_ADDRESS16) {
        const U32 offset16 =
            U16(cpu->regs[op->rm] + cpu->regs[op->sibIndex] + U32(op->disp) + U32(displacement));
        address = cpu->segs[op->seg].base + offset16;
    } else {
        address = effectiveAddress(cpu, op) + U32(displacement);
    }
    return {address, U32(1) << bit};
}
