// Stack operations: PUSH and POP of registers, memory, immediates and segment registers,
// PUSHA/POPA and PUSHF/POPF. Every access goes through the CPU's stack operations, which
// honour the stack-size masks and move ESP only once the access succeeded.
#include "cpu/instructions.h"
#include "stack_forms.h"

namespace {

using namespace forms;

// ESP raised by n under the stack masks.
inline U32 raisedEsp(const CPU* cpu, U32 n)
{
    const U32 esp = cpu->regs[ESP];
    return (esp & cpu->stackNotMask) | ((esp + n) & cpu->stackMask);
}

inline void setReg16(CPU* cpu, U32 reg, U16 value)
{
    cpu->regs[reg] = (cpu->regs[reg] & 0xFFFF0000) | value;
}

// The effective address of a POP m operand: formed with ESP already raised by n, as the
// processor does when ESP is the base or the index.
U32 normal_eaaAfterPop(CPU* cpu, DecodedOp* op, U32 n)
{
    if (op->rm != ESP && op->sibIndex != ESP)
        return effectiveAddress(cpu, op);
    const U32 esp = cpu->regs[ESP];
    cpu->regs[ESP] = raisedEsp(cpu, n);
    const U32 address = effectiveAddress(cpu, op);
    cpu->regs[ESP] = esp;
    return address;
}

// The eight slots of PUSHA lie below ESP; every one is checked writable before the first
// is written, so that a fault (a guard page in the middle) changes neither memory nor ESP.
void preflightPushA(CPU* cpu, U32 size)
{
    const U32 esp = cpu->regs[ESP];
    const U32 span = 8 * size;
    if (cpu->stackMask == 0xFFFFFFFF && esp >= span) {
        cpu->memory->preflightWrite(cpu->segs[SS].base + esp - span, span);
        return;
    }
    // A 16-bit stack can wrap inside its low half: each slot on its own.
    for (U32 i = 1; i <= 8; ++i)
        cpu->memory->preflightWrite(cpu->segs[SS].base + ((esp - i * size) & cpu->stackMask), size);
}

void common_pushA16(CPU* cpu)
{
    preflightPushA(cpu, 2);
    U32 esp = cpu->regs[ESP];
    const U16 sp = U16(esp);
    for (U32 reg : {EAX, ECX, EDX, EBX})
        esp = cpu->push16_r(esp, U16(cpu->regs[reg]));
    esp = cpu->push16_r(esp, sp);
    for (U32 reg : {EBP, ESI, EDI})
        esp = cpu->push16_r(esp, U16(cpu->regs[reg]));
    cpu->regs[ESP] = esp;
}

void common_pushA32(CPU* cpu)
{
    preflightPushA(cpu, 4);
    U32 esp = cpu->regs[ESP];
    const U32 original = esp;
    for (U32 reg : {EAX, ECX, EDX, EBX})
        esp = cpu->push32_r(esp, cpu->regs[reg]);
    esp = cpu->push32_r(esp, original);
    for (U32 reg : {EBP, ESI, EDI})
        esp = cpu->push32_r(esp, cpu->regs[reg]);
    cpu->regs[ESP] = esp;
}

// POPA reads all eight slots before it changes a register, so a fault on any of them
// leaves the registers and ESP as they were. The saved SP/ESP slot is skipped.
constexpr U32 POPA_ORDER[8] = {EDI, ESI, EBP, ESP, EBX, EDX, ECX, EAX};

void common_popA16(CPU* cpu)
{
    const U32 esp = cpu->regs[ESP];
    const U32 ss = cpu->segs[SS].base;
    U16 values[8];
    for (U32 i = 0; i < 8; ++i)
        values[i] = cpu->memory->readw(ss + ((esp + i * 2) & cpu->stackMask));
    for (U32 i = 0; i < 8; ++i) {
        if (POPA_ORDER[i] != ESP)
            setReg16(cpu, POPA_ORDER[i], values[i]);
    }
    cpu->regs[ESP] = (esp & cpu->stackNotMask) | ((esp + 16) & cpu->stackMask);
}

void common_popA32(CPU* cpu)
{
    const U32 esp = cpu->regs[ESP];
    const U32 ss = cpu->segs[SS].base;
    U32 values[8];
    for (U32 i = 0; i < 8; ++i)
        values[i] = cpu->memory->readd(ss + ((esp + i * 4) & cpu->stackMask));
    for (U32 i = 0; i < 8; ++i) {
        if (POPA_ORDER[i] != ESP)
            cpu->regs[POPA_ORDER[i]] = values[i];
    }
    cpu->regs[ESP] = (esp & cpu->stackNotMask) | ((esp + 32) & cpu->stackMask);
}

// The FLAGS bits POPF may write at the current privilege: IOPL only at privilege 0, IF only
// while the privilege is within IOPL; a change that is not allowed is ignored, not faulted.
U32 popfMask(const CPU* cpu, U32 mask)
{
    if (cpu->cpl != 0)
        mask &= ~IOPL;
    if (cpu->cpl > ((cpu->flags & IOPL) >> 12))
        mask &= ~IF;
    return mask;
}

// After POPF: a trap flag that is now set (or other debug state) ends the chain, so the
// run loop takes the trap before the next instruction.
void afterPopf(CPU* cpu, DecodedOp* op)
{
    if (cpu->debugTrapActive) {
        cpu->eip += op->len;
        endChain(cpu);
        return;
    }
    return continueChain(cpu, op);
}

}  // namespace

void normal_pushSeg16(CPU* cpu, DecodedOp* op)
{
    cpu->push16(U16(cpu->getSegValue(op->reg)));
    return continueChain(cpu, op);
}

void normal_popSeg16(CPU* cpu, DecodedOp* op)
{
    if (!cpu->setSegment(op->reg, cpu->peek16(0))) {
        endChain(cpu);
        return;
    }
    cpu->regs[ESP] = raisedEsp(cpu, 2);
    return continueChain(cpu, op);
}

void normal_pushSeg32(CPU* cpu, DecodedOp* op)
{
    cpu->push32(cpu->getSegValue(op->reg));
    return continueChain(cpu, op);
}

void normal_popSeg32(CPU* cpu, DecodedOp* op)
{
    if (!cpu->setSegment(op->reg, cpu->peek32(0) & 0xFFFF)) {
        endChain(cpu);
        return;
    }
    cpu->regs[ESP] = raisedEsp(cpu, 4);
    return continueChain(cpu, op);
}

void normal_pushEw_reg(CPU* cpu, DecodedOp* op)
{
    cpu->push16(U16(cpu->regs[op->reg]));
    return continueChain(cpu, op);
}

void normal_pushEw_mem(CPU* cpu, DecodedOp* op)
{
    cpu->push16(cpu->memory->readw(effectiveAddress(cpu, op)));
    return continueChain(cpu, op);
}

void normal_pushEd_mem(CPU* cpu, DecodedOp* op)
{
    cpu->push32(readd(cpu, effectiveAddress(cpu, op)));
    return continueChain(cpu, op);
}

// POP SP / POP ESP: the pop raises ESP first, the register write comes last.
void normal_popEw_reg(CPU* cpu, DecodedOp* op)
{
    const U16 value = cpu->pop16();
    setReg16(cpu, op->reg, value);
    return continueChain(cpu, op);
}

// POP m: read the top, write it to an address formed with ESP already raised, then raise
// ESP; a faulting write leaves ESP unchanged.
void normal_popEw_mem(CPU* cpu, DecodedOp* op)
{
    const U16 value = cpu->peek16(0);
    cpu->memory->writew(normal_eaaAfterPop(cpu, op, 2), value);
    cpu->regs[ESP] = raisedEsp(cpu, 2);
    return continueChain(cpu, op);
}

void normal_popEd_mem(CPU* cpu, DecodedOp* op)
{
    const U32 value = cpu->peek32(0);
    writed(cpu, normal_eaaAfterPop(cpu, op, 4), value);
    cpu->regs[ESP] = raisedEsp(cpu, 4);
    return continueChain(cpu, op);
}

void normal_pushA16(CPU* cpu, DecodedOp* op)
{
    common_pushA16(cpu);
    return continueChain(cpu, op);
}

void normal_pushA32(CPU* cpu, DecodedOp* op)
{
    common_pushA32(cpu);
    return continueChain(cpu, op);
}

void normal_popA16(CPU* cpu, DecodedOp* op)
{
    common_popA16(cpu);
    return continueChain(cpu, op);
}

void normal_popA32(CPU* cpu, DecodedOp* op)
{
    common_popA32(cpu);
    return continueChain(cpu, op);
}

void normal_push16imm(CPU* cpu, DecodedOp* op)
{
    cpu->push16(U16(op->imm));
    return continueChain(cpu, op);
}

void normal_push32imm(CPU* cpu, DecodedOp* op)
{
    cpu->push32(op->imm);
    return continueChain(cpu, op);
}

void normal_pushf16(CPU* cpu, DecodedOp* op)
{
    cpu->fillFlags();
    cpu->push16(U16(cpu->flags | 2));
    return continueChain(cpu, op);
}

// PUSHFD never shows RF, VM or the bits above ID.
void normal_pushf32(CPU* cpu, DecodedOp* op)
{
    cpu->fillFlags();
    cpu->push32((cpu->flags & 0xFCFFFD) | 2);
    return continueChain(cpu, op);
}

void normal_popf16(CPU* cpu, DecodedOp* op)
{
    const U16 value = cpu->peek16(0);
    cpu->lazyKind = FLAGS_NONE;
    cpu->regs[ESP] = raisedEsp(cpu, 2);
    cpu->setFlags(value, popfMask(cpu, 0x7FD5));
    return afterPopf(cpu, op);
}

void normal_popf32(CPU* cpu, DecodedOp* op)
{
    const U32 value = cpu->peek32(0);
    cpu->lazyKind = FLAGS_NONE;
    cpu->regs[ESP] = raisedEsp(cpu, 4);
    cpu->setFlags(value, popfMask(cpu, 0x247FD5));
    return afterPopf(cpu, op);
}

void bindStackHandlers(OpHandler* table)
{
    table[inst::pushSeg16] = normal_pushSeg16;
    table[inst::popSeg16] = normal_popSeg16;
    table[inst::pushSeg32] = normal_pushSeg32;
    table[inst::popSeg32] = normal_popSeg32;
    table[inst::pushEw_reg] = normal_pushEw_reg;
    table[inst::pushEd_reg] = pushReg32<>;
    table[inst::pushEw_mem] = normal_pushEw_mem;
    table[inst::pushEd_mem] = normal_pushEd_mem;
    table[inst::popEw_reg] = normal_popEw_reg;
    table[inst::popEd_reg] = popReg32<>;
    registerEipPasses(pushReg32<Pass::Step>, pushReg32<Pass::Glide>, pushReg32<Pass::Land>);
    registerEipPasses(popReg32<Pass::Step>, popReg32<Pass::Glide>, popReg32<Pass::Land>);
    table[inst::popEw_mem] = normal_popEw_mem;
    table[inst::popEd_mem] = normal_popEd_mem;
    table[inst::pushA16] = normal_pushA16;
    table[inst::pushA32] = normal_pushA32;
    table[inst::popA16] = normal_popA16;
    table[inst::popA32] = normal_popA32;
    table[inst::push16imm] = normal_push16imm;
    table[inst::push32imm] = normal_push32imm;
    table[inst::pushf16] = normal_pushf16;
    table[inst::pushf32] = normal_pushf32;
    table[inst::popf16] = normal_popf16;
    table[inst::popf32] = normal_popf32;
}
