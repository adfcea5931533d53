// Data movement: MOV between registers, immediates and memory in every width, the
// accumulator moves with a direct offset, MOVZX and MOVSX, and LEA. None of them
// touches the flags. The forms, one template per operand form instantiated per width, are in
// move_forms.h; the accumulator moves are here.
#include "cpu/instructions.h"
#include "move_forms.h"

namespace {

using namespace forms;

// ---- accumulator moves with a direct offset (A0-A3)

// The address is the segment base plus the offset, without the 16-bit wrap of the general
// computation. A data segment holding a null selector refuses the access with the
// general-protection fault, EIP at the instruction.
template <typename T> void movAccFromOffset(CPU* cpu, DecodedOp* op)
{
    if (!cpu->checkSegmentAccess(op->seg))
        return endChain(cpu);
    const T value = Width<T>::read(cpu, cpu->segs[op->seg].base + U32(op->disp));
    Width<T>::setReg(cpu, EAX, value);
    return continueChain(cpu, op);
}

template <typename T> void movOffsetFromAcc(CPU* cpu, DecodedOp* op)
{
    if (!cpu->checkSegmentAccess(op->seg))
        return endChain(cpu);
    Width<T>::write(cpu, cpu->segs[op->seg].base + U32(op->disp), Width<T>::reg(cpu, EAX));
    return continueChain(cpu, op);
}

// The five MOV ids of one width from `first`: r W r W, e W r W, r W e W, r W, e W.
template <typename T> void bindMovWidth(OpHandler* table, U32 first)
{
    table[first + 0] = movRegReg<T>;
    table[first + 1] = movMemReg<T>;
    table[first + 2] = movRegMem<T>;
    table[first + 3] = movRegImm<T>;
    table[first + 4] = movMemImm<T>;
}

// The common moves of 32-bit code, in their three passes.
void registerMovePasses()
{
    EIP_PASSES(movRegReg, U32);
    EIP_PASSES(movRegImm, U32);
    EIP_PASSES(movRegReg, U8);
    EIP_PASSES(movRegImm, U8);
    EIP_PASSES(movRegMem, U32, false);
    EIP_PASSES(movRegMem, U32, true);
    EIP_PASSES(movMemReg, U32, false);
    EIP_PASSES(movMemReg, U32, true);
    EIP_PASSES(movRegMem, U8, false);
    EIP_PASSES(movRegMem, U8, true);
    EIP_PASSES(movMemReg, U8, false);
    EIP_PASSES(movMemReg, U8, true);
    EIP_PASSES(movMemImm, U32, false);
    EIP_PASSES(movMemImm, U32, true);
    EIP_PASSES(movMemImm, U8, false);
    EIP_PASSES(movMemImm, U8, true);
    EIP_PASSES(extendReg, U32, U8, false);
    EIP_PASSES(extendReg, U32, U8, true);
    EIP_PASSES(extendReg, U32, U16, false);
    EIP_PASSES(extendReg, U32, U16, true);
    EIP_PASSES(extendMem, U32, U8, false, false);
    EIP_PASSES(extendMem, U32, U8, false, true);
    EIP_PASSES(extendMem, U32, U8, true, false);
    EIP_PASSES(extendMem, U32, U16, false, false);
    EIP_PASSES(extendMem, U32, U16, true, false);
    EIP_PASSES(lea, U32, false);
    EIP_PASSES(lea, U32, true);
}

}  // namespace

void bindMoveHandlers(OpHandler* table)
{
    registerMovePasses();
    bindMovWidth<U8>(table, inst::movr8r8);
    bindMovWidth<U16>(table, inst::movr16r16);
    bindMovWidth<U32>(table, inst::movr32r32);

    table[inst::movAlOb] = movAccFromOffset<U8>;
    table[inst::movAxOw] = movAccFromOffset<U16>;
    table[inst::movEaxOd] = movAccFromOffset<U32>;
    table[inst::movObAl] = movOffsetFromAcc<U8>;
    table[inst::movOwAx] = movOffsetFromAcc<U16>;
    table[inst::movOdEax] = movOffsetFromAcc<U32>;

    table[inst::movGwXzR8] = extendReg<U16, U8, false>;
    table[inst::movGwXzE8] = extendMem<U16, U8, false>;
    table[inst::movGwSxR8] = extendReg<U16, U8, true>;
    table[inst::movGwSxE8] = extendMem<U16, U8, true>;
    table[inst::movGdXzR8] = extendReg<U32, U8, false>;
    table[inst::movGdXzE8] = extendMem<U32, U8, false>;
    table[inst::movGdSxR8] = extendReg<U32, U8, true>;
    table[inst::movGdSxE8] = extendMem<U32, U8, true>;
    table[inst::movGdXzR16] = extendReg<U32, U16, false>;
    table[inst::movGdXzE16] = extendMem<U32, U16, false>;
    table[inst::movGdSxR16] = extendReg<U32, U16, true>;
    table[inst::movGdSxE16] = extendMem<U32, U16, true>;

    table[inst::leaR16] = lea<U16>;
    table[inst::leaR32] = lea<U32>;
}

OpHandler shapedMoveHandler(const DecodedOp* op)
{
    if (!hasBaseDisplacementShape(op))
        return nullptr;
    switch (op->inst) {
    case inst::movr32e32:
        return movRegMem<U32, true>;
    case inst::move32r32:
        return movMemReg<U32, true>;
    case inst::movr8e8:
        return movRegMem<U8, true>;
    case inst::move8r8:
        return movMemReg<U8, true>;
    case inst::move32:
        return movMemImm<U32, true>;
    case inst::move8:
        return movMemImm<U8, true>;
    case inst::movGdXzE8:
        return extendMem<U32, U8, false, true>;
    case inst::leaR32:
        return lea<U32, true>;
    default:
        return nullptr;
    }
}
