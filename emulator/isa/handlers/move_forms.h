// The register, immediate and memory moves, MOVZX, MOVSX and LEA, as forms that pairs of
// handlers are built from as well as move.cpp's table (pairs.cpp). None of them touches the
// flags.
#pragma once

#include "handlers.h"
#include "widths.h"

namespace forms {

// ---- MOV

// r W r W: register `reg` := register `rm`.
template <typename T, Pass P = Pass::Step> [[gnu::noinline]] void movRegReg(CPU* cpu, DecodedOp* op)
{
    Width<T>::setReg(cpu, op->reg, Width<T>::reg(cpu, op->rm));
    return continueChain<P, GuestWrites::None>(cpu, op);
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
        return movMemReg<T, Shaped, unpaired(P), true>(cpu, op);
    return continueChain<P, writesBy<Slow>>(cpu, op);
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
        return movRegMem<T, Shaped, unpaired(P), true>(cpu, op);
    Width<T>::setReg(cpu, op->reg, value);
    return continueChain<P, GuestWrites::None>(cpu, op);
}

// r W: register `reg` := the immediate.
template <typename T, Pass P = Pass::Step> [[gnu::noinline]] void movRegImm(CPU* cpu, DecodedOp* op)
{
    Width<T>::setReg(cpu, op->reg, T(op->imm));
    return continueChain<P, GuestWrites::None>(cpu, op);
}

// e W: memory := the immediate.
template <typename T, bool Shaped = false, Pass P = Pass::Step, bool Slow = false>
[[gnu::noinline]] void movMemImm(CPU* cpu, DecodedOp* op)
{
    if constexpr (Slow)
        exactEip<P>(cpu, op);
    const U32 address = addressOf<Shaped>(cpu, op);
    if (!writeOperand<T, Slow>(cpu, address, T(op->imm))) [[unlikely]]
        return movMemImm<T, Shaped, unpaired(P), true>(cpu, op);
    return continueChain<P, writesBy<Slow>>(cpu, op);
}

// ---- MOVZX and MOVSX: a narrower source extended to the destination's width

template <typename To, typename From, bool sign> To extend(From value)
{
    if constexpr (sign)
        return To(typename Width<To>::Signed(typename Width<From>::Signed(value)));
    return To(value);
}

template <typename To, typename From, bool sign, Pass P = Pass::Step>
[[gnu::noinline]] void extendReg(CPU* cpu, DecodedOp* op)
{
    Width<To>::setReg(cpu, op->reg, extend<To, From, sign>(Width<From>::reg(cpu, op->rm)));
    return continueChain<P, GuestWrites::None>(cpu, op);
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
        return extendMem<To, From, sign, Shaped, unpaired(P), true>(cpu, op);
    Width<To>::setReg(cpu, op->reg, extend<To, From, sign>(value));
    return continueChain<P, GuestWrites::None>(cpu, op);
}

// ---- LEA: the operand's offset, without a segment (zero-extended from 16 bits under
// 16-bit addressing).

template <typename T, bool Shaped = false, Pass P = Pass::Step>
[[gnu::noinline]] void lea(CPU* cpu, DecodedOp* op)
{
    Width<T>::setReg(cpu, op->reg, T(offsetOf<Shaped>(cpu, op)));
    return continueChain<P, GuestWrites::None>(cpu, op);
}

}  // namespace forms
