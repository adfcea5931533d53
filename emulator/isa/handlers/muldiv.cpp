// MUL, IMUL, DIV and IDIV: the one-operand forms of 8, 16 and 32 bits, and the two- and
// three-operand IMUL of 16 and 32 bits.
//
// The multiply bodies and register forms are in multiply_forms.h. A division runs in the
// routines of cpuroutines.cpp, which raise the divide error themselves before any register
// changes; the handler then ends the chain with EIP still at the instruction.
#include "cpu/instructions.h"
#include "isa/cpuroutines.h"
#include "multiply_forms.h"

namespace {

using namespace forms;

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

template <typename T, void (*body)(CPU*, T, T, U32)> void dimulRegMem(CPU* cpu, DecodedOp* op)
{
    const T source = Width<T>::read(cpu, effectiveAddress(cpu, op));
    body(cpu, source, Width<T>::reg(cpu, op->reg), op->reg);
    return continueChain(cpu, op);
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
