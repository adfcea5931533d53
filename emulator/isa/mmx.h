// The MMX instruction bodies. MMX register i is the 64-bit significand of physical x87
// register i (lanes little-endian); a write leaves the entry's sign-and-exponent word as it
// was and makes the entry's 80-bit form the register's current one, so the value survives
// whatever form x87 code left the register in.
//
// The moves into an MMX register from a general register or from memory (movPqR32,
// movPqE32, movPqE64) enter MMX mode (FPU::startMMX) after writing; nothing else here
// does, and EMMS leaves it. Bodies read every operand before they write the destination.
//
// Arguments: register forms (Mmx, R32) take (reg, rm) = (destination, source) as the
// decoder put them; memory forms (E32, E64) take (reg, address); the immediate shifts take
// (reg, the 8-bit count).
#pragma once

#include "base/types.h"

class CPU;

// The value of MMX register i (0-7) and a write of it, as the bodies see them.
U64 mmxRead(CPU* cpu, U32 i);
void mmxWrite(CPU* cpu, U32 i, U64 value);

// ---- moves ----
void common_movPqR32(CPU* cpu, U32 reg, U32 rm);
void common_movPqE32(CPU* cpu, U32 reg, U32 address);
void common_movPqMmx(CPU* cpu, U32 reg, U32 rm);
void common_movPqE64(CPU* cpu, U32 reg, U32 address);
void common_movR32Pq(CPU* cpu, U32 reg, U32 rm);
void common_movE32Pq(CPU* cpu, U32 reg, U32 address);
void common_movMmxPq(CPU* cpu, U32 reg, U32 rm);
void common_movE64Pq(CPU* cpu, U32 reg, U32 address);
void common_emms(CPU* cpu);

// ---- two-operand forms: dst (reg) = dst op src ----
#define MMX_BINARY_FORMS(X)                                                                        \
    X(pand)                                                                                        \
    X(pandn)                                                                                       \
    X(por)                                                                                         \
    X(pxor)                                                                                        \
    X(paddb)                                                                                       \
    X(paddw)                                                                                       \
    X(paddd)                                                                                       \
    X(paddsb)                                                                                      \
    X(paddsw)                                                                                      \
    X(paddusb)                                                                                     \
    X(paddusw)                                                                                     \
    X(psubb)                                                                                       \
    X(psubw)                                                                                       \
    X(psubd)                                                                                       \
    X(psubsb)                                                                                      \
    X(psubsw)                                                                                      \
    X(psubusb)                                                                                     \
    X(psubusw)                                                                                     \
    X(pmullw)                                                                                      \
    X(pmulhw)                                                                                      \
    X(pmaddwd)                                                                                     \
    X(pcmpeqb)                                                                                     \
    X(pcmpeqw)                                                                                     \
    X(pcmpeqd)                                                                                     \
    X(pcmpgtb)                                                                                     \
    X(pcmpgtw)                                                                                     \
    X(pcmpgtd)                                                                                     \
    X(packsswb)                                                                                    \
    X(packssdw)                                                                                    \
    X(packuswb)                                                                                    \
    X(punpcklbw)                                                                                   \
    X(punpcklwd)                                                                                   \
    X(punpckldq)                                                                                   \
    X(punpckhbw)                                                                                   \
    X(punpckhwd)                                                                                   \
    X(punpckhdq)                                                                                   \
    X(psllw)                                                                                       \
    X(pslld)                                                                                       \
    X(psllq)                                                                                       \
    X(psrlw)                                                                                       \
    X(psrld)                                                                                       \
    X(psrlq)                                                                                       \
    X(psraw)                                                                                       \
    X(psrad)

#define MMX_DECLARE_BINARY(name)                                                                   \
    void common_##name##Mmx(CPU* cpu, U32 reg, U32 rm);                                            \
    void common_##name##E64(CPU* cpu, U32 reg, U32 address);
MMX_BINARY_FORMS(MMX_DECLARE_BINARY)
#undef MMX_DECLARE_BINARY

// ---- shifts by an immediate count ----
void common_psllw(CPU* cpu, U32 reg, U32 count);
void common_pslld(CPU* cpu, U32 reg, U32 count);
void common_psllq(CPU* cpu, U32 reg, U32 count);
void common_psrlw(CPU* cpu, U32 reg, U32 count);
void common_psrld(CPU* cpu, U32 reg, U32 count);
void common_psrlq(CPU* cpu, U32 reg, U32 count);
void common_psraw(CPU* cpu, U32 reg, U32 count);
void common_psrad(CPU* cpu, U32 reg, U32 count);

// The operations themselves, on 64-bit values (dst, src); a shift takes its count as src.
namespace mmx {
#define MMX_DECLARE_OPERATION(name) U64 name(U64 dst, U64 src);
MMX_BINARY_FORMS(MMX_DECLARE_OPERATION)
#undef MMX_DECLARE_OPERATION
}  // namespace mmx
