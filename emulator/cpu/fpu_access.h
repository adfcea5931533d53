// What the x87 unit needs of the CPU it belongs to, and nothing more: guest memory, the
// operand size of the environment images, and the FLAGS result of FCOMI.
//
// The unit calls only these functions; the CPU defines them (over its address space),
// and a test may define them over a flat buffer instead. Guest memory accesses are
// little-endian and may fault the way every handler's access does (the fault ends the
// instruction), so the unit performs each access in the order the instruction does.
#pragma once

#include "base/types.h"

class CPU;

U8 fpuReadb(CPU* cpu, U32 address);
U16 fpuReadw(CPU* cpu, U32 address);
U32 fpuReadd(CPU* cpu, U32 address);
U64 fpuReadq(CPU* cpu, U32 address);
void fpuWriteb(CPU* cpu, U32 address, U8 value);
void fpuWritew(CPU* cpu, U32 address, U16 value);
void fpuWrited(CPU* cpu, U32 address, U32 value);
void fpuWriteq(CPU* cpu, U32 address, U64 value);

// True when the CPU runs 32-bit code (its `big` field): FSTENV, FLDENV, FSAVE and FRSTOR
// then use the 28-byte environment image, else the 14-byte one.
bool fpuIsBig(CPU* cpu);

// A segment selector as the guest sees it: the unit records selectors in the CPU's own
// form (which costs nothing per instruction) and shows them through this in its images.
U32 fpuVisibleSelector(U32 selector);

// The FLAGS result of FCOMI and FUCOMI: clears OF, SF, AF, ZF, PF and CF, then sets
// those of ZF (0x40), PF (0x04) and CF (0x01) that `zfPfCf` holds, and leaves the lazy
// flags reading FLAGS as stored.
void fpuSetCompareFlags(CPU* cpu, U32 zfPfCf);
