// MUL, IMUL, DIV and IDIV: the one-operand forms of 8, 16 and 32 bits, and the two- and
// three-operand IMUL of 16 and 32 bits.
//
// A multiplication leaves no lazy state: it drops the pending kind without folding it and
// writes CF and OF together (SF, ZF, AF and PF, which the instruction set leaves undefined,
// keep what FLAGS last held). A division runs in the routines of cpuroutines.cpp, which
// raise the divide error themselves before any register changes; the handler then ends
// the chain with EIP still at the instruction.
#include "cpuroutines.h"
#include "handlers.h"
#include "instructions.h"
#include "widths.h"

namespace {

void setCarryOverflow(CPU* cpu, bool on)
{
    cpu->lazyKind = FLAGS_NONE;
    cpu->setFlags(on ? CF | OF : 0, CF | OF);
}

// ---- the multiply bodies

void common_mul8(CPU* cpu, U8 value)
{
    const U16 product = U16(*cpu->reg8[EAX] * value);
    Width<U16>::setReg(cpu, EAX, product);
    setCarryOverflow(cpu, product > 0xFF);
}

void common_imul8(CPU* cpu, U8 value)
{
    const S16 product = S16(S8(*cpu->reg8[EAX]) * S8(value));
    Width<U16>::setReg(cpu, EAX, U16(product));
    setCarryOverflow(cpu, product != S8(product));
}

void common_mul16(CPU* cpu, U16 value)
{
    const U32 product = U32(U16(cpu->regs[EAX])) * value;
    Width<U16>::setReg(cpu, EAX, U16(product));
    Width<U16>::setReg(cpu, EDX, U16(product >> 16));
    setCarryOverflow(cpu, product > 0xFFFF);
}

void common_imul16(CPU* cpu, U16 value)
{
    const S32 product = S32(S16(cpu->regs[EAX])) * S16(value);
    Width<U16>::setReg(cpu, EAX, U16(product));
    Width<U16>::setReg(cpu, EDX, U16(U32(product) >> 16));
    setCarryOverflow(cpu, product != S16(product));
}

void common_mul32(CPU* cpu, U32 value)
{
    const U64 product = U64(cpu->regs[EAX]) * value;
    cpu->regs[EAX] = U32(product);
    cpu->regs[EDX] = U32(product >> 32);
    setCarryOverflow(cpu, product > 0xFFFFFFFF);
}

void common_imul32(CPU* cpu, U32 value)
{
    const S64 product = S64(S32(cpu->regs[EAX])) * S32(value);
    cpu->regs[EAX] = U32(product);
    cpu->regs[EDX] = U32(U64(product) >> 32);
    setCarryOverflow(cpu, product != S32(product));
}

// Two- and three-operand IMUL: register r := the low half of a * b, signed.
void common_dimul16(CPU* cpu, U16 a, U16 b, U32 r)
{
    const S32 product = S32(S16(a)) * S16(b);
    Width<U16>::setReg(cpu, r, U16(product));
    setCarryOverflow(cpu, product != S16(product));
}

void common_dimul32(CPU* cpu, U32 a, U32 b, U32 r)
{
    const S64 product = S64(S32(a)) * S32(b);
    cpu->regs[r] = U32(product);
    setCarryOverflow(cpu, product != S32(product));
}

// ---- one-operand forms: the operand is register `reg` or the guest value

template <typename T, void (*body)(CPU*, T), Pass P = Pass::Step>
void multiplyReg(CPU* cpu, DecodedOp* op)
{
    body(cpu, Width<T>::reg(cpu, op->reg));
    return continueChain<P>(cpu, op);
}

template <typename T, void (*body)(CPU*, T)> void multiplyMem(CPU* cpu, DecodedOp* op)
{
    body(cpu, Width<T>::read(cpu, effectiveAddress(cpu, op)));
    return continueChain(cpu, op);
}

template <typename T, typename D, bool (*routine)(CPU*, D)> void divideReg(CPU* cpu, DecodedOp* op)
{
    if (!routine(cpu, D(Width<T>::reg(cpu, op->reg))))
        return endChain(cpu);
    return continueChain(cpu, op);
}

template <typename T, typename D, bool (*routine)(CPU*, D)> void divideMem(CPU* cpu, DecodedOp* op)
{
    if (!routine(cpu, D(Width<T>::read(cpu, effectiveAddress(cpu, op)))))
        return endChain(cpu);
    return continueChain(cpu, op);
}

// ---- IMUL r, r/m (0F AF) and IMUL r, r/m, imm (69, 6B; imm arrives sign-extended)

template <typename T, void (*body)(CPU*, T, T, U32), Pass P = Pass::Step>
void dimulRegReg(CPU* cpu, DecodedOp* op)
{
    body(cpu, Width<T>::reg(cpu, op->rm), Width<T>::reg(cpu, op->reg), op->reg);
    return continueChain<P>(cpu, op);
}

template <typename T, void (*body)(CPU*, T, T, U32)> void dimulRegMem(CPU* cpu, DecodedOp* op)
{
    const T source = Width<T>::read(cpu, effectiveAddress(cpu, op));
    body(cpu, source, Width<T>::reg(cpu, op->reg), op->reg);
    return continueChain(cpu, op);
}

template <typename T, void (*body)(CPU*, T, T, U32), Pass P = Pass::Step>
void dimulImmReg(CPU* cpu, DecodedOp* op)
{
    body(cpu, Width<T>::reg(cpu, op->rm), T(op->imm), op->reg);
    return continueChain<P>(cpu, op);
}

template <typename T, void (*body)(CPU*, T, T, U32)> void dimulImmMem(CPU* cpu, DecodedOp* op)
{
    body(cpu, Width<T>::read(cpu, effectiveAddress(cpu, op)), T(op->imm), op->reg);
    return continueChain(cpu, op);
}

}  // namespace

void bindMultiplyHandlers(OpHandler* table)
{
    table[inst::mulR8] = multiplyReg<U8, common_mul8>;
    table[inst::mulE8] = multiplyMem<U8, common_mul8>;
    table[inst::mulR16] = multiplyReg<U16, common_mul16>;
    table[inst::mulE16] = multiplyMem<U16, common_mul16>;
    table[inst::mulR32] = multiplyReg<U32, common_mul32>;
    table[inst::mulE32] = multiplyMem<U32, common_mul32>;
    table[inst::imulR8] = multiplyReg<U8, common_imul8>;
    table[inst::imulE8] = multiplyMem<U8, common_imul8>;
    table[inst::imulR16] = multiplyReg<U16, common_imul16>;
    table[inst::imulE16] = multiplyMem<U16, common_imul16>;
    table[inst::imulR32] = multiplyReg<U32, common_imul32>;
    table[inst::imulE32] = multiplyMem<U32, common_imul32>;

    table[inst::divR8] = divideReg<U8, U8, div8>;
    table[inst::divE8] = divideMem<U8, U8, div8>;
    table[inst::divR16] = divideReg<U16, U16, div16>;
    table[inst::divE16] = divideMem<U16, U16, div16>;
    table[inst::divR32] = divideReg<U32, U32, div32>;
    table[inst::divE32] = divideMem<U32, U32, div32>;
    table[inst::idivR8] = divideReg<U8, S8, idiv8>;
    table[inst::idivE8] = divideMem<U8, S8, idiv8>;
    table[inst::idivR16] = divideReg<U16, S16, idiv16>;
    table[inst::idivE16] = divideMem<U16, S16, idiv16>;
    table[inst::idivR32] = divideReg<U32, S32, idiv32>;
    table[inst::idivE32] = divideMem<U32, S32, idiv32>;

    table[inst::dimulr16r16] = dimulRegReg<U16, common_dimul16>;
    table[inst::dimulr16e16] = dimulRegMem<U16, common_dimul16>;
    table[inst::dimulr32r32] = dimulRegReg<U32, common_dimul32>;
    table[inst::dimulr32e32] = dimulRegMem<U32, common_dimul32>;
    table[inst::dimulcr16e16] = dimulImmMem<U16, common_dimul16>;
    table[inst::dimulcr16r16] = dimulImmReg<U16, common_dimul16>;
    table[inst::dimulcr32e32] = dimulImmMem<U32, common_dimul32>;
    table[inst::dimulcr32r32] = dimulImmReg<U32, common_dimul32>;

    EIP_PASSES(multiplyReg, U32, common_mul32);
    EIP_PASSES(multiplyReg, U32, common_imul32);
    EIP_PASSES(dimulRegReg, U32, common_dimul32);
    EIP_PASSES(dimulImmReg, U32, common_dimul32);
}
