// Instruction ids: the number of every instruction form the interpreter distinguishes,
// with its name, branch class and handler, generated from tables/instructions.tsv.
#pragma once

#include "cpu/instruction_ids.h"

#include <cstdint>

// Bits of an id's branch class: where the decoder ends a block.
enum : uint8_t {
    BRANCH_DIRECT = 0x01,       // a relative target whose op the branch caches
    BRANCH_FALLTHROUGH = 0x02,  // may also go on with the next instruction
    BRANCH_ENDS_BLOCK = 0x04,   // control leaves; no cached target
};

// Mnemonic of an id ("" for the special ids and for ids out of range).
const char* instructionName(uint32_t id);
// Branch class of an id (0 out of range).
uint8_t instructionBranchClass(uint32_t id);
// Name of the function bound to an id, as the handler column of instructions.tsv gives it:
// "normal_invalid" where the tables give none.
const char* instructionHandlerName(uint32_t id);
// The locked form of a memory-destination id, or 0 when it has none.
uint16_t lockedInstruction(uint32_t id);
