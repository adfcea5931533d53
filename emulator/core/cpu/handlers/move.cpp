// Data movement: MOV between registers, immediates and memory in every width, the
// accumulator moves with a direct offset, MOVZX and MOVSX, and LEA. None of them
// touches the flags. One template per operand form, instantiated per width.
#include "handlers.h"
#include "instructions.h"
#include "widths.h"

namespace {

// ---- MOV

// r W r W: register `reg` := register `rm`.
template <typename T, Pass P = Pass::Step> void movRegReg(CPU* cpu, DecodedOp* op)
{
    Width<T>::setReg(cpu, op->reg, Width<T>::reg(cpu, op->rm));
    return continueChain<P>(cpu, op);
}

// e W r W: memory := register `reg`. Slow: the twin for any access but a direct one; kept
// out of line (as is each handler with such a twin), so that the tail call to it stays one.
// The twin makes EIP exact first (exactEip): the access may fault.
template <typename T, bool Shaped = false, Pass P = Pass::Step, bool Slow = false>
[[gnu::noinline]] void movMemReg(CPU* cpu, DecodedOp* op)
{
    if constexpr (Slow)
        exactEip<P>(cpu, op);
    const U32 address = addressOf<Shaped>(cpu, op);
    const T value = Width<T>::reg(cpu, op->reg);
    if (!writeOperand<T, Slow>(cpu, address, value)) [[unlikely]]
        return movMemReg<T, Shaped, P, true>(cpu, op);
    return continueChain<P>(cpu, op);
}

// r W e W: register `reg` := memory.
template <typename T, bool Shaped = false, Pass P = Pass::Step, bool Slow = false>
[[gnu::noinline]] void movRegMem(CPU* cpu, DecodedOp* op)
{
    if constexpr (Slow)
        exactEip<P>(cpu, op);
    const U32 address = addressOf<Shaped>(cpu, op);
    T value;
    if (!readOperand<T, Slow>(cpu, address, value)) [[unlikely]]
        return movRegMem<T, Shaped, P, true>(cpu, op);
    Width<T>::setReg(cpu, op->reg, value);
    return continueChain<P>(cpu, op);
}

// r W: register `reg` := the immediate.
template <typename T, Pass P = Pass::Step> void movRegImm(CPU* cpu, DecodedOp* op)
{
    Width<T>::setReg(cpu, op->reg, T(op->imm));
    return continueChain<P>(cpu, op);
}

// e W: memory := the immediate.
template <typename T, Pass P = Pass::Step, bool Slow = false>
[[gnu::noinline]] void movMemImm(CPU* cpu, DecodedOp* op)
{
    if constexpr (Slow)
        exactEip<P>(cpu, op);
    const U32 address = effectiveAddress(cpu, op);
    if (!writeOperand<T, Slow>(cpu, address, T(op->imm))) [[unlikely]]
        return movMemImm<T, P, true>(cpu, op);
    return continueChain<P>(cpu, op);
}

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

// ---- MOVZX and MOVSX: a narrower source extended to the destination's width

template <typename To, typename From, bool sign> To extend(From value)
{
    if constexpr (sign)
        return To(typename Width<To>::Signed(typename Width<From>::Signed(value)));
    return To(value);
}

template <typename To, typename From, bool sign, Pass P = Pass::Step>
void extendReg(CPU* cpu, DecodedOp* op)
{
    Width<To>::setReg(cpu, op->reg, extend<To, From, sign>(Width<From>::reg(cpu, op->rm)));
    return continueChain<P>(cpu, op);
}

template <typename To, typename From, bool sign, bool Shaped = false, Pass P = Pass::Step,
          bool Slow = false>
[[gnu::noinline]] void extendMem(CPU* cpu, DecodedOp* op)
{
    if constexpr (Slow)
        exactEip<P>(cpu, op);
    const U32 address = addressOf<Shaped>(cpu, op);
    From value;
    if (!readOperand<From, Slow>(cpu, address, value)) [[unlikely]]
        return extendMem<To, From, sign, Shaped, P, true>(cpu, op);
    Width<To>::setReg(cpu, op->reg, extend<To, From, sign>(value));
    return continueChain<P>(cpu, op);
}

// ---- LEA: the decoder gives it the segment without a base, so the effective address is
// the plain offset (zero-extended from 16 bits under 16-bit addressing).

template <typename T, bool Shaped = false, Pass P = Pass::Step> void lea(CPU* cpu, DecodedOp* op)
{
    Width<T>::setReg(cpu, op->reg, T(addressOf<Shaped>(cpu, op)));
    return continueChain<P>(cpu, op);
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
    EIP_PASSES(movMemImm, U32);
    EIP_PASSES(movMemImm, U8);
    EIP_PASSES(movMemReg, U8, false);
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
    case inst::movGdXzE8:
        return extendMem<U32, U8, false, true>;
    case inst::leaR32:
        return lea<U32, true>;
    default:
        return nullptr;
    }
}
