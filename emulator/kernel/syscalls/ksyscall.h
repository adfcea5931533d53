// The system-call gate: what INT 0x80 calls with the calling thread's CPU and the length of
// the instruction.
//
// The kernel's dispatcher and its table of calls come later; until then every call is kept
// in the thread's record (number and the six argument registers) and fails with -ENOSYS,
// which is what the dispatcher gives a number it has no handler for, and EIP moves past
// the instruction.
#pragma once

#include "core/base/types.h"

class CPU;

void ksyscall(CPU* cpu, U32 instructionLength);
