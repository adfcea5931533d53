// The MMX handlers: each passes its operands to the body of the same name and goes on with
// the next op. Register forms pass (reg, rm) as the decoder put them (destination, then
// source), memory forms (reg, effective address), the shifts by an immediate (reg, the
// count's low 8 bits). No MMX instruction ends a block.
#include "isa/mmx.h"

#include "core/cpu/instructions.h"
#include "handlers.h"

#define MMX_REGISTER_HANDLER(name)                                                                 \
    void normal_##name(CPU* cpu, DecodedOp* op)                                                    \
    {                                                                                              \
        common_##name(cpu, op->reg, op->rm);                                                       \
        return continueChain(cpu, op);                                                             \
    }
#define MMX_MEMORY_HANDLER(name)                                                                   \
    void normal_##name(CPU* cpu, DecodedOp* op)                                                    \
    {                                                                                              \
        common_##name(cpu, op->reg, effectiveAddress(cpu, op));                                    \
        return continueChain(cpu, op);                                                             \
    }
#define MMX_IMMEDIATE_HANDLER(name)                                                                \
    void normal_##name(CPU* cpu, DecodedOp* op)                                                    \
    {                                                                                              \
        common_##name(cpu, op->reg, op->imm & 0xFF);                                               \
        return continueChain(cpu, op);                                                             \
    }
#define MMX_BINARY_HANDLERS(name) MMX_REGISTER_HANDLER(name##Mmx) MMX_MEMORY_HANDLER(name##E64)

// Moves between MMX registers, general registers and memory.
#define MMX_REGISTER_MOVES(X) X(movPqR32) X(movPqMmx) X(movR32Pq) X(movMmxPq)
#define MMX_MEMORY_MOVES(X) X(movPqE32) X(movPqE64) X(movE32Pq) X(movE64Pq)
// The shifts by an immediate count (0F 71, 72, 73).
#define MMX_IMMEDIATE_SHIFTS(X)                                                                    \
    X(psrlw) X(psraw) X(psllw) X(psrld) X(psrad) X(pslld) X(psrlq) X(psllq)

MMX_BINARY_FORMS(MMX_BINARY_HANDLERS)
MMX_REGISTER_MOVES(MMX_REGISTER_HANDLER)
MMX_MEMORY_MOVES(MMX_MEMORY_HANDLER)
MMX_IMMEDIATE_SHIFTS(MMX_IMMEDIATE_HANDLER)

void normal_emms(CPU* cpu, DecodedOp* op)
{
    common_emms(cpu);
    return continueChain(cpu, op);
}

void bindMmxHandlers(OpHandler* table)
{
#define MMX_BIND(name) table[inst::name] = normal_##name;
#define MMX_BIND_BINARY(name) MMX_BIND(name##Mmx) MMX_BIND(name##E64)
    MMX_BINARY_FORMS(MMX_BIND_BINARY)
    MMX_REGISTER_MOVES(MMX_BIND)
    MMX_MEMORY_MOVES(MMX_BIND)
    MMX_IMMEDIATE_SHIFTS(MMX_BIND)
#undef MMX_BIND_BINARY
#undef MMX_BIND
    table[inst::emms] = normal_emms;
}
