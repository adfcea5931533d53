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

// CALL rel32: the return address is pushed first (a faulting push changes nothing), then
// the call goes on like a taken branch.
void normal_callJd(CPU* cpu, DecodedOp* op)
{
    cpu->push32(cpu->eip + op->len);
    branchTo(cpu, op);
}

// RET: the op at the popped address, looked up every time.
void normal_retn32(CPU* cpu, DecodedOp*)
{
    cpu->eip = cpu->pop32();
    endChain(cpu);
}
