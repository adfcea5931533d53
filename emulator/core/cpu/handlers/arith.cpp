// Integer arithmetic: the result is written, the operands, result and lazy kind are
// recorded, and the flags are only computed when something reads them.
#include "handlers.h"

// INC and DEC keep CF: the current one is saved before the record is overwritten.
void normal_inc32_reg(CPU* cpu, DecodedOp* op)
{
    cpu->oldCF = cpu->getCF();
    cpu->dst = cpu->regs[op->reg];
    cpu->result = cpu->dst + 1;
    cpu->lazyKind = FLAGS_INC32;
    cpu->regs[op->reg] = cpu->result;
    return continueChain(cpu, op);
}

void normal_dec32_reg(CPU* cpu, DecodedOp* op)
{
    cpu->oldCF = cpu->getCF();
    cpu->dst = cpu->regs[op->reg];
    cpu->result = cpu->dst - 1;
    cpu->lazyKind = FLAGS_DEC32;
    cpu->regs[op->reg] = cpu->result;
    return continueChain(cpu, op);
}
