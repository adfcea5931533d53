// The MMX handlers: the plain shapes of simd_forms.h, each with the body of the id's name.
// Register forms pass (reg, rm) as the decoder put them (destination, then source), memory
// forms (reg, effective address), the shifts by an immediate (reg, the count's low 8 bits).
// No MMX instruction ends a block.
#include "isa/mmx.h"

#include "cpu/instructions.h"
#include "simd_forms.h"

// Moves between MMX registers, general registers and memory.
#define MMX_REGISTER_MOVES(X) X(movPqR32) X(movPqMmx) X(movR32Pq) X(movMmxPq)
#define MMX_MEMORY_MOVES(X) X(movPqE32) X(movPqE64) X(movE32Pq) X(movE64Pq)
// The shifts by an immediate count (0F 71, 72, 73).
#define MMX_IMMEDIATE_SHIFTS(X)                                                                    \
    X(psrlw) X(psraw) X(psllw) X(psrld) X(psrad) X(pslld) X(psrlq) X(psllq)

void bindMmxHandlers(OpHandler* table)
{
#define MMX_BIND_REGISTER(name) table[inst::name] = simd::regReg<common_##name, false>;
#define MMX_BIND_MEMORY(name) table[inst::name] = simd::regMem<common_##name, false>;
#define MMX_BIND_IMMEDIATE(name) table[inst::name] = simd::regImm<common_##name, false>;
#define MMX_BIND_BINARY(name) MMX_BIND_REGISTER(name##Mmx) MMX_BIND_MEMORY(name##E64)
    MMX_BINARY_FORMS(MMX_BIND_BINARY)
    MMX_REGISTER_MOVES(MMX_BIND_REGISTER)
    MMX_MEMORY_MOVES(MMX_BIND_MEMORY)
    MMX_IMMEDIATE_SHIFTS(MMX_BIND_IMMEDIATE)
#undef MMX_BIND_BINARY
#undef MMX_BIND_IMMEDIATE
#undef MMX_BIND_MEMORY
#undef MMX_BIND_REGISTER
    table[inst::emms] = simd::noOperand<common_emms, false>;
}
