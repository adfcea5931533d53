// Relative jumps. Each ends the chain: a taken branch goes on with the op in its target
// slot, one not taken with its successor link.
#include "handlers.h"

void normal_jumpZ(CPU* cpu, DecodedOp* op)
{
    if (cpu->getZF())
        branchTo(cpu, op);
    else
        fallThrough(cpu, op);
}

void normal_jumpNZ(CPU* cpu, DecodedOp* op)
{
    if (!cpu->getZF())
        branchTo(cpu, op);
    else
        fallThrough(cpu, op);
}

void normal_jmp8(CPU* cpu, DecodedOp* op)
{
    branchTo(cpu, op);
}

void normal_jmp32(CPU* cpu, DecodedOp* op)
{
    branchTo(cpu, op);
}
