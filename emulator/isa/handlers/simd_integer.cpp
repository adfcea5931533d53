// The packed integer instructions that SSE and SSE2 define: wrapping and saturating
// arithmetic, multiplications, compares, logic, averages, minimum and maximum, sums of
// differences and byte masks on XMM registers and (the SSE extensions, PADDQ, PSUBQ and
// PMULUDQ) on MMX registers; the lane and byte shifts, packs, unpacks and shuffles, and the
// word insert and extract.
//
// Every body reads all of its source (the whole 16 or 8 bytes of a memory operand) before
// it writes the destination. The MMX forms read and write the MMX registers without
// touching the x87 state, except PSHUFW from memory, which enters MMX mode after its write.
#include "cpu/instructions.h"
#include "simd.h"

namespace {

simd::V128 xmmOf(CPU* cpu, U32 i)
{
    return simd::fromXmm(cpu->xmm[i & 7]);
}

void setXmm(CPU* cpu, U32 i, const simd::V128& value)
{
    cpu->xmm[i & 7] = simd::toXmm(value);
}

simd::V128 readE128(CPU* cpu, U32 address)
{
    return simd::fromXmm(sseReadE128(cpu, address));
}

simd::V64 mmxOf(CPU* cpu, U32 i)
{
    return simd::fromU64(sseReadMmx(cpu, i));
}

void setMmx(CPU* cpu, U32 i, const simd::V64& value)
{
    sseWriteMmx(cpu, i, simd::toU64(value));
}

simd::V64 readE64(CPU* cpu, U32 address)
{
    return simd::fromU64(cpu->memory->readq(address));
}

// The count of a register or memory count form: the low quadword, unsigned.
U64 countOf(const simd::V128& source)
{
    return simd::get<U64>(source, 0);
}

}  // namespace

// ---- two-operand forms

#define SIMD_DEFINE_XMM_BINARY(name, operation)                                                    \
    void common_##name##XmmXmm(CPU* cpu, U32 reg, U32 rm)                                          \
    {                                                                                              \
        setXmm(cpu, reg, operation(xmmOf(cpu, reg), xmmOf(cpu, rm)));                              \
    }                                                                                              \
    void common_##name##XmmE128(CPU* cpu, U32 reg, U32 address)                                    \
    {                                                                                              \
        const simd::V128 source = readE128(cpu, address);                                          \
        setXmm(cpu, reg, operation(xmmOf(cpu, reg), source));                                      \
    }
#define SIMD_DEFINE_MMX_BINARY(name, operation)                                                    \
    void common_##name##MmxMmx(CPU* cpu, U32 reg, U32 rm)                                          \
    {                                                                                              \
        setMmx(cpu, reg, operation(mmxOf(cpu, reg), mmxOf(cpu, rm)));                              \
    }                                                                                              \
    void common_##name##MmxE64(CPU* cpu, U32 reg, U32 address)                                     \
    {                                                                                              \
        const simd::V64 source = readE64(cpu, address);                                            \
        setMmx(cpu, reg, operation(mmxOf(cpu, reg), source));                                      \
    }
SIMD_INTEGER_XMM_BINARY(SIMD_DEFINE_XMM_BINARY)
SIMD_INTEGER_MMX_BINARY(SIMD_DEFINE_MMX_BINARY)
SIMD_SSE2_MMX_BINARY(SIMD_DEFINE_MMX_BINARY)
#undef SIMD_DEFINE_XMM_BINARY
#undef SIMD_DEFINE_MMX_BINARY

void common_porXmmXmm(CPU* cpu, U32 reg, U32 rm)
{
    setXmm(cpu, reg, simd::bitOr(xmmOf(cpu, reg), xmmOf(cpu, rm)));
}

void common_porXmmXmmE128(CPU* cpu, U32 reg, U32 address)
{
    const simd::V128 source = readE128(cpu, address);
    setXmm(cpu, reg, simd::bitOr(xmmOf(cpu, reg), source));
}

void common_pmuludqMmxMmx(CPU* cpu, U32 reg, U32 rm)
{
    setMmx(cpu, reg, simd::mulUnsigned32to64(mmxOf(cpu, reg), mmxOf(cpu, rm)));
}

void common_pmuludqMmxE64(CPU* cpu, U32 reg, U32 address)
{
    const simd::V64 source = simd::fromU64(cpu->memory->readd(address));
    setMmx(cpu, reg, simd::mulUnsigned32to64(mmxOf(cpu, reg), source));
}

// ---- shifts

#define SIMD_DEFINE_XMM_SHIFT(name, operation)                                                     \
    void common_##name##Xmm(CPU* cpu, U32 reg, U32, U32 imm)                                       \
    {                                                                                              \
        setXmm(cpu, reg, operation(xmmOf(cpu, reg), imm));                                         \
    }                                                                                              \
    void common_##name##XmmXmm(CPU* cpu, U32 reg, U32 rm)                                          \
    {                                                                                              \
        setXmm(cpu, reg, operation(xmmOf(cpu, reg), countOf(xmmOf(cpu, rm))));                     \
    }                                                                                              \
    void common_##name##XmmE128(CPU* cpu, U32 reg, U32 address)                                    \
    {                                                                                              \
        const U64 count = countOf(readE128(cpu, address));                                         \
        setXmm(cpu, reg, operation(xmmOf(cpu, reg), count));                                       \
    }
SIMD_SHIFTS(SIMD_DEFINE_XMM_SHIFT)
#undef SIMD_DEFINE_XMM_SHIFT

void common_pslldqXmm(CPU* cpu, U32 reg, U32, U32 imm)
{
    setXmm(cpu, reg, simd::shiftBytesLeft(xmmOf(cpu, reg), imm));
}

void common_psrldqXmm(CPU* cpu, U32 reg, U32, U32 imm)
{
    setXmm(cpu, reg, simd::shiftBytesRight(xmmOf(cpu, reg), imm));
}

// ---- shuffles

void common_pshufdXmmXmm(CPU* cpu, U32 reg, U32 rm, U32 imm)
{
    setXmm(cpu, reg, simd::shuffle4<U32>(xmmOf(cpu, rm), imm, 0));
}

void common_pshufdXmmE128(CPU* cpu, U32 reg, U32 address, U32 imm)
{
    setXmm(cpu, reg, simd::shuffle4<U32>(readE128(cpu, address), imm, 0));
}

void common_pshufhwXmmXmm(CPU* cpu, U32 reg, U32 rm, U32 imm)
{
    setXmm(cpu, reg, simd::shuffle4<U16>(xmmOf(cpu, rm), imm, 4));
}

void common_pshufhwXmmE128(CPU* cpu, U32 reg, U32 address, U32 imm)
{
    setXmm(cpu, reg, simd::shuffle4<U16>(readE128(cpu, address), imm, 4));
}

void common_pshuflwXmmXmm(CPU* cpu, U32 reg, U32 rm, U32 imm)
{
    setXmm(cpu, reg, simd::shuffle4<U16>(xmmOf(cpu, rm), imm, 0));
}

void common_pshuflwXmmE128(CPU* cpu, U32 reg, U32 address, U32 imm)
{
    setXmm(cpu, reg, simd::shuffle4<U16>(readE128(cpu, address), imm, 0));
}

void common_pshufwMmxMmx(CPU* cpu, U32 reg, U32 rm, U32 imm)
{
    setMmx(cpu, reg, simd::shuffle4<U16>(mmxOf(cpu, rm), imm, 0));
}

void common_pshufwMmxE64(CPU* cpu, U32 reg, U32 address, U32 imm)
{
    setMmx(cpu, reg, simd::shuffle4<U16>(readE64(cpu, address), imm, 0));
    cpu->fpu.startMMX();
}

// ---- word extract and insert; byte masks

void common_pextrwR32Mmx(CPU* cpu, U32 reg, U32 rm, U32 imm)
{
    cpu->regs[reg & 7] = simd::get<U16>(mmxOf(cpu, rm), int(imm & 3));
}

void common_pextrwE16Mmx(CPU* cpu, U32 reg, U32 address, U32 imm)
{
    cpu->memory->writew(address, simd::get<U16>(mmxOf(cpu, reg), int(imm & 3)));
}

void common_pextrwR32Xmm(CPU* cpu, U32 reg, U32 rm, U32 imm)
{
    cpu->regs[reg & 7] = simd::get<U16>(xmmOf(cpu, rm), int(imm & 7));
}

void common_pextrwE16Xmm(CPU* cpu, U32 reg, U32 address, U32 imm)
{
    cpu->memory->writew(address, simd::get<U16>(xmmOf(cpu, reg), int(imm & 7)));
}

void common_pinsrwMmxR32(CPU* cpu, U32 reg, U32 rm, U32 imm)
{
    simd::V64 value = mmxOf(cpu, reg);
    simd::set<U16>(value, int(imm & 3), U16(cpu->regs[rm & 7]));
    setMmx(cpu, reg, value);
}

void common_pinsrwMmxE16(CPU* cpu, U32 reg, U32 address, U32 imm)
{
    const U16 word = cpu->memory->readw(address);
    simd::V64 value = mmxOf(cpu, reg);
    simd::set<U16>(value, int(imm & 3), word);
    setMmx(cpu, reg, value);
}

void common_pinsrwXmmR32(CPU* cpu, U32 reg, U32 rm, U32 imm)
{
    cpu->xmm[reg & 7].pi16[imm & 7] = U16(cpu->regs[rm & 7]);
}

void common_pinsrwXmmE16(CPU* cpu, U32 reg, U32 address, U32 imm)
{
    const U16 word = cpu->memory->readw(address);
    cpu->xmm[reg & 7].pi16[imm & 7] = word;
}

namespace {

template <int W> U32 byteMask(const simd::Vec<W>& value)
{
    U32 mask = 0;
    for (int i = 0; i < W; ++i)
        mask |= U32(value.b[i] >> 7) << i;
    return mask;
}

}  // namespace

void common_pmovmskbR32Mmx(CPU* cpu, U32 reg, U32 rm)
{
    cpu->regs[reg & 7] = byteMask(mmxOf(cpu, rm));
}

void common_pmovmskbR32Xmm(CPU* cpu, U32 reg, U32 rm)
{
    cpu->regs[reg & 7] = byteMask(xmmOf(cpu, rm));
}

// ---- binding

void bindSimdIntegerHandlers(OpHandler* table)
{
    using namespace simd;
    // The XMM forms have plain handlers; the MMX forms of the SSE extensions checked ones.
#define SIMD_BIND_XMM_BINARY(name, operation)                                                      \
    table[inst::name##XmmXmm] = regReg<common_##name##XmmXmm, false>;                              \
    table[inst::name##XmmE128] = regMem<common_##name##XmmE128, false>;
#define SIMD_BIND_MMX_BINARY(name, operation)                                                      \
    table[inst::name##MmxMmx] = regReg<common_##name##MmxMmx, true>;                               \
    table[inst::name##MmxE64] = regMem<common_##name##MmxE64, true>;
#define SIMD_BIND_SSE2_MMX_BINARY(name, operation)                                                 \
    table[inst::name##MmxMmx] = regReg<common_##name##MmxMmx, false>;                              \
    table[inst::name##MmxE64] = regMem<common_##name##MmxE64, false>;
#define SIMD_BIND_XMM_SHIFT(name, operation)                                                       \
    table[inst::name##Xmm] = regRegImm<common_##name##Xmm, false>;                                 \
    table[inst::name##XmmXmm] = regReg<common_##name##XmmXmm, false>;                              \
    table[inst::name##XmmE128] = regMem<common_##name##XmmE128, false>;
    SIMD_INTEGER_XMM_BINARY(SIMD_BIND_XMM_BINARY)
    SIMD_INTEGER_MMX_BINARY(SIMD_BIND_MMX_BINARY)
    SIMD_SSE2_MMX_BINARY(SIMD_BIND_SSE2_MMX_BINARY)
    SIMD_SHIFTS(SIMD_BIND_XMM_SHIFT)
#undef SIMD_BIND_XMM_BINARY
#undef SIMD_BIND_MMX_BINARY
#undef SIMD_BIND_SSE2_MMX_BINARY
#undef SIMD_BIND_XMM_SHIFT

    table[inst::porXmmXmm] = regReg<common_porXmmXmm, false>;
    table[inst::porXmmXmmE128] = regMem<common_porXmmXmmE128, false>;
    table[inst::pmuludqMmxMmx] = regReg<common_pmuludqMmxMmx, false>;
    table[inst::pmuludqMmxE64] = regMem<common_pmuludqMmxE64, false>;
    table[inst::pslldqXmm] = regRegImm<common_pslldqXmm, false>;
    table[inst::psrldqXmm] = regRegImm<common_psrldqXmm, false>;

    table[inst::pshufdXmmXmm] = regRegImm<common_pshufdXmmXmm, false>;
    table[inst::pshufdXmmE128] = regMemImm<common_pshufdXmmE128, false>;
    table[inst::pshufhwXmmXmm] = regRegImm<common_pshufhwXmmXmm, false>;
    table[inst::pshufhwXmmE128] = regMemImm<common_pshufhwXmmE128, false>;
    table[inst::pshuflwXmmXmm] = regRegImm<common_pshuflwXmmXmm, false>;
    table[inst::pshuflwXmmE128] = regMemImm<common_pshuflwXmmE128, false>;
    table[inst::pshufwMmxMmx] = regRegImm<common_pshufwMmxMmx, true>;
    table[inst::pshufwMmxE64] = regMemImm<common_pshufwMmxE64, true>;

    table[inst::pextrwR32Mmx] = regRegImm<common_pextrwR32Mmx, true>;
    table[inst::pextrwE16Mmx] = regMemImm<common_pextrwE16Mmx, true>;
    table[inst::pextrwR32Xmm] = regRegImm<common_pextrwR32Xmm, false>;
    table[inst::pextrwE16Xmm] = regMemImm<common_pextrwE16Xmm, false>;
    table[inst::pinsrwMmxR32] = regRegImm<common_pinsrwMmxR32, true>;
    table[inst::pinsrwMmxE16] = regMemImm<common_pinsrwMmxE16, true>;
    table[inst::pinsrwXmmR32] = regRegImm<common_pinsrwXmmR32, false>;
    table[inst::pinsrwXmmE16] = regMemImm<common_pinsrwXmmE16, false>;
    table[inst::pmovmskbR32Mmx] = regReg<common_pmovmskbR32Mmx, true>;
    table[inst::pmovmskbR32Xmm] = regReg<common_pmovmskbR32Xmm, false>;
}

void bindSimdHandlers(OpHandler* table)
{
    bindSimdMoveHandlers(table);
    bindSimdIntegerHandlers(table);
}
