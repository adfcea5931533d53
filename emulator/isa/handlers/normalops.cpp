// The handler of each instruction id, bound when the instruction set is installed. Every id
// starts at normal_invalid; the ids below have handlers of their own.
#include "cpu/instructions.h"
#include "cpu/instructionset.h"
#include "isa/handlers/handlers.h"
#include "isa/instructionset.h"

#include <mutex>

void bindNormalHandlers(OpHandler* table)
{
    // Special ids.
    table[inst::nop] = normal_nop;

    // Arithmetic and logic.
    bindAluHandlers(table);

    // Data movement, conditional moves and sets, multiply and divide.
    bindMoveHandlers(table);
    bindConditionHandlers(table);
    bindMultiplyHandlers(table);

    // Control transfer.
    table[inst::jumpZ] = normal_jumpZ;
    table[inst::jumpNZ] = normal_jumpNZ;
    table[inst::jumpO] = normal_jumpO;
    table[inst::jumpNO] = normal_jumpNO;
    table[inst::jumpB] = normal_jumpB;
    table[inst::jumpNB] = normal_jumpNB;
    table[inst::jumpBE] = normal_jumpBE;
    table[inst::jumpNBE] = normal_jumpNBE;
    table[inst::jumpS] = normal_jumpS;
    table[inst::jumpNS] = normal_jumpNS;
    table[inst::jumpP] = normal_jumpP;
    table[inst::jumpNP] = normal_jumpNP;
    table[inst::jumpL] = normal_jumpL;
    table[inst::jumpNL] = normal_jumpNL;
    table[inst::jumpLE] = normal_jumpLE;
    table[inst::jumpNLE] = normal_jumpNLE;
    table[inst::loop] = normal_loop;
    table[inst::loopz] = normal_loopz;
    table[inst::loopnz] = normal_loopnz;
    table[inst::jcxz] = normal_jcxz;
    table[inst::jmp8] = normal_jmp8;
    table[inst::jmp32] = normal_jmp32;
    table[inst::callJd] = normal_callJd;
    table[inst::retn32] = normal_retn32;

    bindStackHandlers(table);
    bindControlHandlers(table);
    bindSystemHandlers(table);

    // SSE and SSE2 moves and packed integers.
    bindSimdHandlers(table);
    bindSseFloatHandlers(table);

    // x87, MMX, FXSAVE and FXRSTOR.
    bindX87Handlers(table);
    bindMmxHandlers(table);
    bindShiftStringExchangeHandlers(table);

    // The pairs of the commonest straight-line handlers (bindPairs).
    registerPairs();
}

void installInstructionSet()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        setInstructionSet({bindNormalHandlers, shapedMoveHandler, fusedBranchHandler});
    });
}
