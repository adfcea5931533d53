// The string instruction routines: MOVS, CMPS, STOS, LODS and SCAS of bytes (b), words (w)
// and dwords (d), with 16-bit addressing (SI, DI, CX, wrapping at 64 KB and keeping the
// upper halves) or 32-bit addressing (ESI, EDI, ECX), single (no suffix) or repeated (r).
//
// The destination (and the second operand of CMPS, the operand of SCAS) is always in ES;
// the source of MOVS, CMPS and LODS in the segment passed. The step is the element size,
// negative with DF set. CMPS and SCAS take the repeat sense: 1 repeats while equal (REPE),
// 0 while different (REPNE); the single forms ignore it.
//
// A repeated routine runs the whole repetition. It updates the index registers and the
// counter after every element, so a fault in the middle leaves them counting the elements
// done, with EIP still at the instruction; run again, the instruction finishes the rest.
// CMPS and SCAS record the flags of the last comparison once the loop ends.
#pragma once

#include "base/types.h"

class CPU;

#define STRING_ROUTINES_OF_FORM(size, a)                                                           \
    void movs##size##a(CPU* cpu, U32 seg);                                                         \
    void movs##size##a##r(CPU* cpu, U32 seg);                                                      \
    void cmps##size##a(CPU* cpu, U32 repeatZero, U32 seg);                                         \
    void cmps##size##a##r(CPU* cpu, U32 repeatZero, U32 seg);                                      \
    void stos##size##a(CPU* cpu);                                                                  \
    void stos##size##a##r(CPU* cpu);                                                               \
    void lods##size##a(CPU* cpu, U32 seg);                                                         \
    void lods##size##a##r(CPU* cpu, U32 seg);                                                      \
    void scas##size##a(CPU* cpu, U32 repeatZero);                                                  \
    void scas##size##a##r(CPU* cpu, U32 repeatZero);
#define STRING_ROUTINES_OF_SIZE(size)                                                              \
    STRING_ROUTINES_OF_FORM(size, 16) STRING_ROUTINES_OF_FORM(size, 32)

STRING_ROUTINES_OF_SIZE(b)
STRING_ROUTINES_OF_SIZE(w)
STRING_ROUTINES_OF_SIZE(d)

#undef STRING_ROUTINES_OF_SIZE
#undef STRING_ROUTINES_OF_FORM
