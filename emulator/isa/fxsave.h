// FXSAVE and FXRSTOR: the x87, MMX and SSE state in the 512-byte image of the x86
// architecture, at a guest address (no alignment is required):
//
//   0  control word          2  status word (TOP merged)   4  abridged tag (bit i set when
//   physical register i is not empty)   5-23  zero (opcode, instruction and data pointers:
//   the unit keeps none)   24  MXCSR   28  MXCSR mask 0x0000FFFF
//   32 + 16j  ST(j), 10 bytes (significand, then sign and exponent); bytes 10-15 untouched
//   160 + 16k XMMk, low quadword first;   288-511 untouched
//
// With TOP 0, as always while MMX code runs, MMX register i lands in slot i. MMX mode is
// left as it was. A fault part way leaves what was written (or restored) so far.
//
// XSAVE and XRSTOR have no bodies: the processor identification the guest sees offers
// neither, and their instruction ids run the invalid-instruction handler (SIGILL).
#pragma once

#include "base/types.h"

class CPU;

constexpr U32 FXSAVE_MXCSR_MASK = 0x0000FFFF;

void common_fxsave(CPU* cpu, U32 address);
void common_fxrstor(CPU* cpu, U32 address);
