// CPU routines that the instruction handlers call with plain values: the integer divisions,
// the double-precision shifts and the decimal adjusts.
//
// The divisions and AAM are the only integer routines that raise a guest exception
// themselves (the divide error); they report it by returning false, before any register
// has changed, so that the calling handler can end its chain.
#pragma once

#include "base/types.h"

class CPU;

// DIV and IDIV of AX, DX:AX or EDX:EAX. FLAGS and the lazy state are left untouched.
bool div8(CPU* cpu, U8 src);
bool idiv8(CPU* cpu, S8 src);
bool div16(CPU* cpu, U16 src);
bool idiv16(CPU* cpu, S16 src);
bool div32(CPU* cpu, U32 src);
bool idiv32(CPU* cpu, S32 src);

// SHLD and SHRD. The immediate forms get a count of 1 to 31 from the decoder; the CL forms
// take CL & 31 and do nothing at all for 0. The register forms name the destination and
// the source register; the memory forms the source register and the destination's guest
// address.
void dshlr16r16(CPU* cpu, U32 reg, U32 rm, U32 imm);
void dshlr32r32(CPU* cpu, U32 reg, U32 rm, U32 imm);
void dshrr16r16(CPU* cpu, U32 reg, U32 rm, U32 imm);
void dshrr32r32(CPU* cpu, U32 reg, U32 rm, U32 imm);
void dshle16r16(CPU* cpu, U32 reg, U32 address, U32 imm);
void dshle32r32(CPU* cpu, U32 reg, U32 address, U32 imm);
void dshre16r16(CPU* cpu, U32 reg, U32 address, U32 imm);
void dshre32r32(CPU* cpu, U32 reg, U32 address, U32 imm);
void dshlclr16r16(CPU* cpu, U32 reg, U32 rm);
void dshlclr32r32(CPU* cpu, U32 reg, U32 rm);
void dshrclr16r16(CPU* cpu, U32 reg, U32 rm);
void dshrclr32r32(CPU* cpu, U32 reg, U32 rm);
void dshlcle16r16(CPU* cpu, U32 reg, U32 address);
void dshlcle32r32(CPU* cpu, U32 reg, U32 address);
void dshrcle16r16(CPU* cpu, U32 reg, U32 address);
void dshrcle32r32(CPU* cpu, U32 reg, U32 address);

// DAA, DAS, AAA, AAS, AAD and AAM; base is the instruction's immediate (10 for the plain
// mnemonics).
void daa(CPU* cpu);
void das(CPU* cpu);
void aaa(CPU* cpu);
void aas(CPU* cpu);
void aad(CPU* cpu, U32 base);
bool aam(CPU* cpu, U32 base);
