// The handler shapes of the SIMD instructions (SSE and SSE2, MMX, and the packed integer
// forms on both): each forms the operands of its op, calls the instruction's body, given as
// the template argument, with them, and goes on. The operands are the register pair (reg,
// rm) of a register form, or reg and the effective address of a memory form, with the
// 8-bit immediate where the form has one.
//
// Checked handlers end the chain when their body moved EIP (it raised a guest exception,
// whose delivery moved EIP to the guest's handler); plain ones always go on with the next
// op. A body that can raise needs the checked shape; for the others the two are alike.
#pragma once

#include "handlers.h"

namespace simd {

using Body0 = void (*)(CPU* cpu);
using Body1 = void (*)(CPU* cpu, U32 address);
using Body2 = void (*)(CPU* cpu, U32 reg, U32 operand);
using Body3 = void (*)(CPU* cpu, U32 reg, U32 operand, U32 imm);

template <bool checked> inline void finish(CPU* cpu, DecodedOp* op, U32 eip)
{
    if constexpr (checked) {
        if (cpu->eip != eip) [[unlikely]] {
            endChain(cpu);
            return;
        }
    }
    return continueChain(cpu, op);
}

// (reg, rm): register forms.
template <Body2 body, bool checked> void regReg(CPU* cpu, DecodedOp* op)
{
    const U32 eip = cpu->eip;
    body(cpu, op->reg, op->rm);
    return finish<checked>(cpu, op, eip);
}

// (reg, effective address): memory forms.
template <Body2 body, bool checked> void regMem(CPU* cpu, DecodedOp* op)
{
    const U32 eip = cpu->eip;
    body(cpu, op->reg, effectiveAddress(cpu, op));
    return finish<checked>(cpu, op, eip);
}

// (reg, rm, imm8): register forms with an immediate, and the immediate shifts (whose
// bodies ignore rm).
template <Body3 body, bool checked> void regRegImm(CPU* cpu, DecodedOp* op)
{
    const U32 eip = cpu->eip;
    body(cpu, op->reg, op->rm, op->imm & 0xFF);
    return finish<checked>(cpu, op, eip);
}

// (reg, effective address, imm8).
template <Body3 body, bool checked> void regMemImm(CPU* cpu, DecodedOp* op)
{
    const U32 eip = cpu->eip;
    body(cpu, op->reg, effectiveAddress(cpu, op), op->imm & 0xFF);
    return finish<checked>(cpu, op, eip);
}

// (data register, mask register, segment base + EDI): the masked stores, which use all of
// EDI whatever the address size.
template <Body3 body, bool checked> void maskedStore(CPU* cpu, DecodedOp* op)
{
    const U32 eip = cpu->eip;
    body(cpu, op->reg, op->rm, cpu->segs[op->seg].base + cpu->regs[EDI]);
    return finish<checked>(cpu, op, eip);
}

// (reg, imm8): the MMX shifts by an immediate count.
template <Body2 body, bool checked> void regImm(CPU* cpu, DecodedOp* op)
{
    const U32 eip = cpu->eip;
    body(cpu, op->reg, op->imm & 0xFF);
    return finish<checked>(cpu, op, eip);
}

// (effective address): LDMXCSR and STMXCSR.
template <Body1 body, bool checked> void address(CPU* cpu, DecodedOp* op)
{
    const U32 eip = cpu->eip;
    body(cpu, effectiveAddress(cpu, op));
    return finish<checked>(cpu, op, eip);
}

// No operand: fences, prefetches, PAUSE, EMMS.
template <Body0 body, bool checked> void noOperand(CPU* cpu, DecodedOp* op)
{
    const U32 eip = cpu->eip;
    body(cpu);
    return finish<checked>(cpu, op, eip);
}

}  // namespace simd
