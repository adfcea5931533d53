// Data movement: MOV between registers, immediates and memory. No flags change.
#include "handlers.h"

void normal_movr32(CPU* cpu, DecodedOp* op)
{
    cpu->regs[op->reg] = op->imm;
    return continueChain(cpu, op);
}

void normal_movr32r32(CPU* cpu, DecodedOp* op)
{
    cpu->regs[op->reg] = cpu->regs[op->rm];
    return continueChain(cpu, op);
}

void normal_move8(CPU* cpu, DecodedOp* op)
{
    writeb(cpu, effectiveAddress(cpu, op), U8(op->imm));
    return continueChain(cpu, op);
}

void normal_move32r32(CPU* cpu, DecodedOp* op)
{
    writed(cpu, effectiveAddress(cpu, op), cpu->regs[op->reg]);
    return continueChain(cpu, op);
}

void normal_movr32e32(CPU* cpu, DecodedOp* op)
{
    cpu->regs[op->reg] = readd(cpu, effectiveAddress(cpu, op));
    return continueChain(cpu, op);
}
