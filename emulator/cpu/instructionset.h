// The instruction set as the interpreter binds it. The instruction-set floor above fills
// it in once at start-up (installInstructionSet); until then every instruction id but the
// special ones the interpreter binds itself is invalid.
#pragma once

#include "base/types.h"
#include "cpu/decodedop.h"

struct InstructionSet {
    // Binds each instruction id with a handler of its own in table (which holds
    // normal_invalid everywhere else), and registers the handlers' variants (EIP passes,
    // pairs, flagsDead twins).
    void (*bindHandlers)(OpHandler* table) = nullptr;
    // The handler for an op of the base + displacement shape computing its address the
    // short way, or null.
    OpHandler (*shapedHandler)(const DecodedOp* op) = nullptr;
    // The handler of a flag-setting op fused with the Jcc that follows it, or null.
    OpHandler (*fusedBranchHandler)(U32 flagsInst, U32 branchInst) = nullptr;
};

// Binds the handler table from set. Called once, before any CPU runs.
void setInstructionSet(const InstructionSet& set);
