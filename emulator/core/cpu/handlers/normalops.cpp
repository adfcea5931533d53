// The handler of each instruction id. Every id starts at normal_invalid; the ids below
// have handlers of their own.
#include "handlers.h"
#include "instructions.h"
#include "kernel/ksignalreturn.h"

void bindNormalHandlers(OpHandler* table)
{
    // Special ids.
    table[inst::onExitSignal] = onExitSignal;
    table[inst::done] = normal_done;
    table[inst::onTestEnd] = onTestEnd;
    table[inst::nop] = normal_nop;

    // Arithmetic and logic.
    bindAluHandlers(table);

    // Data movement.
    table[inst::movr32] = normal_movr32;
    table[inst::movr32r32] = normal_movr32r32;
    table[inst::move8] = normal_move8;
    table[inst::move32r32] = normal_move32r32;
    table[inst::movr32e32] = normal_movr32e32;

    // Control transfer.
    table[inst::jumpZ] = normal_jumpZ;
    table[inst::jumpNZ] = normal_jumpNZ;
    table[inst::jmp8] = normal_jmp8;
    table[inst::jmp32] = normal_jmp32;
    table[inst::callJd] = normal_callJd;
    table[inst::retn32] = normal_retn32;
}
