// The shift and rotate routines: ROL, ROR, RCL, RCR, SHL, SHR and SAR of 8, 16 and 32 bits,
// with an immediate (or implicit 1) count or the CL count, on a register or in memory.
//
// Every routine takes the CPU, the destination (a register index: 8-bit 0 to 7 are AL, CL,
// DL, BL, AH, CH, DH, BH; or a guest address) and the count. The immediate routines get a
// count the decoder already masked to 5 bits (and, for RCL and RCR of bytes and words,
// reduced modulo 9 or 17, which can leave 0); the CL routines get CL as it is and mask it
// themselves. A count that comes to 0 changes nothing, flags included.
//
// A memory destination is read, the result and flags computed into locals, the result
// written, and only then are the flags committed: a faulting read or write leaves the
// flags and the lazy record as the previous instruction left them, so the restarted
// instruction (RCL and RCR read CF) sees the same inputs.
#pragma once

#include "core/base/types.h"

class CPU;

#define SHIFT_ROUTINES_OF_WIDTH(op, w)                                                             \
    void op##w##_reg(CPU* cpu, U32 reg, U32 count);                                                \
    void op##w##_mem(CPU* cpu, U32 address, U32 count);                                            \
    void op##w##cl_reg(CPU* cpu, U32 reg, U32 count);                                              \
    void op##w##cl_mem(CPU* cpu, U32 address, U32 count);
#define SHIFT_ROUTINES_OF(op)                                                                      \
    SHIFT_ROUTINES_OF_WIDTH(op, 8) SHIFT_ROUTINES_OF_WIDTH(op, 16) SHIFT_ROUTINES_OF_WIDTH(op, 32)

SHIFT_ROUTINES_OF(rol)
SHIFT_ROUTINES_OF(ror)
SHIFT_ROUTINES_OF(rcl)
SHIFT_ROUTINES_OF(rcr)
SHIFT_ROUTINES_OF(shl)
SHIFT_ROUTINES_OF(shr)
SHIFT_ROUTINES_OF(sar)

#undef SHIFT_ROUTINES_OF
#undef SHIFT_ROUTINES_OF_WIDTH
