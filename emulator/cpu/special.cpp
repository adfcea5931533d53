// The handlers of the special ids, which the interpreter itself binds: the invalid
// instruction, the done op that ends cut blocks, the test-end sentinel, NOP and the signal
// return of the callback page.
#include "cpu/cpugate.h"
#include "cpu/handler.h"

// Every id without a handler of its own: the illegal-instruction signal (ILL_ILLOPN), then
// the op at the EIP the signal left.
void normal_invalid(CPU* cpu, DecodedOp* op)
{
    // An instruction longer than 15 bytes is no invalid opcode but a general-protection
    // fault (SIGSEGV), with EIP at the instruction.
    if (op->flags & OP_TOO_LONG) {
        cpu->prepareException(GENERAL_PROTECTION, 0);
        endChain(cpu);
        return;
    }
    if (cpu->thread)
        cpuIllegalInstruction(cpu, 5);
    endChain(cpu);
}

// The op that ends a cut block, and that stands in for a successor whose code was removed:
// looks the op at EIP up afresh.
void normal_done(CPU* cpu, DecodedOp*)
{
    endChain(cpu);
}

// The sentinel that test runners place after guest code: the chain stops on it and leaves
// it as the next op, EIP at its address.
void onTestEnd(CPU* cpu, DecodedOp* op)
{
    cpu->nextOp = op;
}

void normal_nop(CPU* cpu, DecodedOp* op)
{
    return continueChain(cpu, op);
}

// The op of the callback page's stub: the kernel's return from a guest signal handler.
void onExitSignal(CPU* cpu, DecodedOp* op)
{
    // Without a kernel no guest handler can have run: the stub is reached like any other
    // address the guest may not execute.
    if (!cpuGate.signalReturn)
        cpuInstructionFetchFault(cpu, cpu->getEipAddress());
    cpuGate.signalReturn(cpu, op);
    endChain(cpu);
}
