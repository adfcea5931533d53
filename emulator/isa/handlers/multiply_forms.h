// The multiply bodies and the register forms of MUL, IMUL and two- and three-operand IMUL,
// as forms that pairs of handlers are built from as well as muldiv.cpp's table (pairs.cpp).
//
// A multiplication leaves no lazy state: it drops the pending kind without folding it and
// writes CF and OF together (SF, ZF, AF and PF, which the instruction set leaves undefined,
// keep what FLAGS last held).
#pragma once

#include "handlers.h"
#include "widths.h"

namespace forms {

inline void setCarryOverflow(CPU* cpu, bool on)
{
    cpu->lazyKind = FLAGS_NONE;
    cpu->setFlags(on ? CF | OF : 0, CF | OF);
}

// ---- the multiply bodies

inline void common_mul8(CPU* cpu, U8 value)
{
    const U16 product = U16(*cpu->reg8[EAX] * value);
    Width<U16>::setReg(cpu, EAX, product);
    setCarryOverflow(cpu, product > 0xFF);
}

inline void common_imul8(CPU* cpu, U8 value)
{
    const S16 product = S16(S8(*cpu->reg8[EAX]) * S8(value));
    Width<U16>::setReg(cpu, EAX, U16(product));
    setCarryOverflow(cpu, product != S8(product));
}

inline void common_mul16(CPU* cpu, U16 value)
{
    const U32 product = U32(U16(cpu->regs[EAX])) * value;
    Width<U16>::setReg(cpu, EAX, U16(product));
    Width<U16>::setReg(cpu, EDX, U16(product >> 16));
    setCarryOverflow(cpu, product > 0xFFFF);
}

inline void common_imul16(CPU* cpu, U16 value)
{
    const S32 product = S32(S16(cpu->regs[EAX])) * S16(value);
    Width<U16>::setReg(cpu, EAX, U16(product));
    Width<U16>::setReg(cpu, EDX, U16(U32(product) >> 16));
    setCarryOverflow(cpu, product != S16(product));
}

inline void common_mul32(CPU* cpu, U32 value)
{
    const U64 product = U64(cpu->regs[EAX]) * value;
    cpu->regs[EAX] = U32(product);
    cpu->regs[EDX] = U32(product >> 32);
    setCarryOverflow(cpu, product > 0xFFFFFFFF);
}

inline void common_imul32(CPU* cpu, U32 value)
{
    const S64 product = S64(S32(cpu->regs[EAX])) * S32(value);
    cpu->regs[EAX] = U32(product);
    cpu->regs[EDX] = U32(U64(product) >> 32);
    setCarryOverflow(cpu, product != S32(product));
}

// Two- and three-operand IMUL: register r := the low half of a * b, signed.
inline void common_dimul16(CPU* cpu, U16 a, U16 b, U32 r)
{
    const S32 product = S32(S16(a)) * S16(b);
    Width<U16>::setReg(cpu, r, U16(product));
    setCarryOverflow(cpu, product != S16(product));
}

inline void common_dimul32(CPU* cpu, U32 a, U32 b, U32 r)
{
    const S64 product = S64(S32(a)) * S32(b);
    cpu->regs[r] = U32(product);
    setCarryOverflow(cpu, product != S32(product));
}

// ---- one-operand forms: the operand is register `reg` or the guest value

template <typename T, void (*body)(CPU*, T), Pass P = Pass::Step>
[[gnu::noinline]] void multiplyReg(CPU* cpu, DecodedOp* op)
{
    body(cpu, Width<T>::reg(cpu, op->reg));
    return continueChain<P, GuestWrites::None>(cpu, op);
}

// ---- IMUL r, r/m (0F AF) and IMUL r, r/m, imm (69, 6B; imm arrives sign-extended)

template <typename T, void (*body)(CPU*, T, T, U32), Pass P = Pass::Step>
[[gnu::noinline]] void dimulRegReg(CPU* cpu, DecodedOp* op)
{
    body(cpu, Width<T>::reg(cpu, op->rm), Width<T>::reg(cpu, op->reg), op->reg);
    return continueChain<P, GuestWrites::None>(cpu, op);
}

template <typename T, void (*body)(CPU*, T, T, U32), Pass P = Pass::Step>
[[gnu::noinline]] void dimulImmReg(CPU* cpu, DecodedOp* op)
{
    body(cpu, Width<T>::reg(cpu, op->rm), T(op->imm), op->reg);
    return continueChain<P, GuestWrites::None>(cpu, op);
}

}  // namespace forms
