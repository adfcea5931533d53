#include "mmx.h"

#include "cpu/cpu.h"
#include "simd_lanes.h"

// ---- the registers ----

U64 mmxRead(CPU* cpu, U32 i)
{
    // The 80-bit form of a register that x87 code left as a double is its exact
    // conversion; getReg makes it the current one.
    return cpu->fpu.getReg(static_cast<int>(i & 7)).signif;
}

void mmxWrite(CPU* cpu, U32 i, U64 value)
{
    FPU& fpu = cpu->fpu;
    int r = static_cast<int>(i & 7);
    // The significand of the 80-bit form is the register. Bringing that form up to date
    // first keeps the sign and exponent the register had, and leaves the 80-bit form
    // current: a stale double would otherwise win over the write in the next FXSAVE, FST
    // or x87 read.
    fpu.getReg(r);
    fpu.regs[r].signif = value;
}

// ---- lane arithmetic ----

// Each operation on a 64-bit register value is the shared lane template's on an 8-byte
// vector.
#define MMX_OPERATIONS(X) SIMD_MMX_INTEGER_OPERATIONS(X) X(por, simd::bitOr)

namespace mmx {

#define MMX_DEFINE_OPERATION(name, operation)                                                      \
    U64 name(U64 dst, U64 src)                                                                     \
    {                                                                                              \
        return simd::toU64(operation(simd::fromU64(dst), simd::fromU64(src)));                     \
    }
#define MMX_DEFINE_SHIFT(name, operation)                                                          \
    U64 name(U64 dst, U64 count)                                                                   \
    {                                                                                              \
        return simd::toU64(operation(simd::fromU64(dst), count));                                  \
    }
MMX_OPERATIONS(MMX_DEFINE_OPERATION)
SIMD_SHIFTS(MMX_DEFINE_SHIFT)
#undef MMX_DEFINE_OPERATION
#undef MMX_DEFINE_SHIFT

}  // namespace mmx

// ---- the bodies ----

void common_movPqR32(CPU* cpu, U32 reg, U32 rm)
{
    mmxWrite(cpu, reg, cpu->regs[rm & 7]);
    cpu->fpu.startMMX();
}

void common_movPqE32(CPU* cpu, U32 reg, U32 address)
{
    U32 value = cpu->memory->readd(address);
    mmxWrite(cpu, reg, value);
    cpu->fpu.startMMX();
}

void common_movPqMmx(CPU* cpu, U32 reg, U32 rm)
{
    mmxWrite(cpu, reg, mmxRead(cpu, rm));
}

void common_movPqE64(CPU* cpu, U32 reg, U32 address)
{
    U64 value = cpu->memory->readq(address);
    mmxWrite(cpu, reg, value);
    cpu->fpu.startMMX();
}

void common_movR32Pq(CPU* cpu, U32 reg, U32 rm)
{
    cpu->regs[reg & 7] = static_cast<U32>(mmxRead(cpu, rm));
}

void common_movE32Pq(CPU* cpu, U32 reg, U32 address)
{
    cpu->memory->writed(address, static_cast<U32>(mmxRead(cpu, reg)));
}

void common_movMmxPq(CPU* cpu, U32 reg, U32 rm)
{
    mmxWrite(cpu, reg, mmxRead(cpu, rm));
}

void common_movE64Pq(CPU* cpu, U32 reg, U32 address)
{
    cpu->memory->writeq(address, mmxRead(cpu, reg));
}

void common_emms(CPU* cpu)
{
    cpu->fpu.SetTag(0xFFFF);
    cpu->fpu.isMMXMode = false;
}

#define MMX_DEFINE_BINARY(name)                                                                    \
    void common_##name##Mmx(CPU* cpu, U32 reg, U32 rm)                                             \
    {                                                                                              \
        U64 src = mmxRead(cpu, rm);                                                                \
        mmxWrite(cpu, reg, mmx::name(mmxRead(cpu, reg), src));                                     \
    }                                                                                              \
    void common_##name##E64(CPU* cpu, U32 reg, U32 address)                                        \
    {                                                                                              \
        U64 src = cpu->memory->readq(address);                                                     \
        mmxWrite(cpu, reg, mmx::name(mmxRead(cpu, reg), src));                                     \
    }
MMX_BINARY_FORMS(MMX_DEFINE_BINARY)
#undef MMX_DEFINE_BINARY

#define MMX_DEFINE_IMMEDIATE_SHIFT(name)                                                           \
    void common_##name(CPU* cpu, U32 reg, U32 count)                                               \
    {                                                                                              \
        mmxWrite(cpu, reg, mmx::name(mmxRead(cpu, reg), count & 0xFF));                            \
    }
MMX_DEFINE_IMMEDIATE_SHIFT(psllw)
MMX_DEFINE_IMMEDIATE_SHIFT(pslld)
MMX_DEFINE_IMMEDIATE_SHIFT(psllq)
MMX_DEFINE_IMMEDIATE_SHIFT(psrlw)
MMX_DEFINE_IMMEDIATE_SHIFT(psrld)
MMX_DEFINE_IMMEDIATE_SHIFT(psrlq)
MMX_DEFINE_IMMEDIATE_SHIFT(psraw)
MMX_DEFINE_IMMEDIATE_SHIFT(psrad)
#undef MMX_DEFINE_IMMEDIATE_SHIFT
