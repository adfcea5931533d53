// The SSE and SSE2 instructions that move, combine and rearrange bits without arithmetic:
// bitwise logic and unpacks of the single- and double-precision registers, the full, half,
// scalar and doubleword moves between XMM registers, MMX registers, general registers and
// memory, the sign masks, the masked byte stores, the non-temporal stores, SHUFPS and
// SHUFPD, and the fences, prefetches, PAUSE and CLFLUSH.
//
// Registers are raw bits here: NaNs and denormals pass unchanged. No alignment is checked.
// A 16-byte load stores the low quadword as soon as it has read it and only then reads the
// high one; a 16-byte store writes the low quadword first. So a fault on the high half
// leaves the low half loaded or stored.
#include "cpu/instructions.h"
#include "simd.h"

#include <atomic>

namespace {

CpuXmmRegister& xmmAt(CPU* cpu, U32 i)
{
    return cpu->xmm[i & 7];
}

// The 16-byte loads and stores; the aligned forms raise #GP on a misaligned address first.
template <bool aligned> void load128(CPU* cpu, U32 reg, U32 address)
{
    if constexpr (aligned)
        sseRequireAligned(cpu, address);
    CpuXmmRegister& x = xmmAt(cpu, reg);
    x.pi64[0] = cpu->memory->readq(address);
    x.pi64[1] = cpu->memory->readq(address + 8);
}

template <bool aligned> void store128(CPU* cpu, U32 reg, U32 address)
{
    if constexpr (aligned)
        sseRequireAligned(cpu, address);
    const CpuXmmRegister& x = xmmAt(cpu, reg);
    cpu->memory->writeq(address, x.pi64[0]);
    cpu->memory->writeq(address + 8, x.pi64[1]);
}

void copy128(CPU* cpu, U32 reg, U32 rm)
{
    xmmAt(cpu, reg) = xmmAt(cpu, rm);
}

// The masked byte store of n bytes (8 or 16): the whole span is read first, so a span that
// cannot be read faults whatever the mask; then only the selected bytes are written, one by
// one, so a concurrent store of another thread to an unselected byte is never undone. The
// span is read with the faulting quadword reads: the host-side block copy of the address
// space treats an unmapped page as fatal rather than as the guest's fault.
void storeSelectedBytes(CPU* cpu, const U8* data, const U8* mask, U32 n, U32 address)
{
    for (U32 offset = 0; offset < n; offset += 8)
        static_cast<void>(cpu->memory->readq(address + offset));
    for (U32 i = 0; i < n; ++i) {
        if (mask[i] & 0x80)
            cpu->memory->writeb(address + i, data[i]);
    }
}

// ThreadSanitizer cannot model a stand-alone fence and says so at compile time; the fence is
// still what the guest's instruction asks for, so it stays, without the diagnostic.
#if defined(__SANITIZE_THREAD__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wtsan"
#endif
void fence()
{
    std::atomic_thread_fence(std::memory_order_seq_cst);
}
#if defined(__SANITIZE_THREAD__)
#pragma GCC diagnostic pop
#endif

}  // namespace

// ---- logic and unpacks

#define SIMD_DEFINE_XMM_BINARY(name, operation)                                                    \
    void common_##name##XmmXmm(CPU* cpu, U32 reg, U32 rm)                                          \
    {                                                                                              \
        const simd::V128 a = simd::fromXmm(xmmAt(cpu, reg)), b = simd::fromXmm(xmmAt(cpu, rm));    \
        xmmAt(cpu, reg) = simd::toXmm(operation(a, b));                                            \
    }                                                                                              \
    void common_##name##XmmE128(CPU* cpu, U32 reg, U32 address)                                    \
    {                                                                                              \
        const simd::V128 b = simd::fromXmm(sseReadE128(cpu, address));                             \
        xmmAt(cpu, reg) = simd::toXmm(operation(simd::fromXmm(xmmAt(cpu, reg)), b));               \
    }
SIMD_FLOAT_XMM_BINARY(SIMD_DEFINE_XMM_BINARY)
#undef SIMD_DEFINE_XMM_BINARY

// ---- 16-byte moves

#define SIMD_DEFINE_MOVE128(name, aligned)                                                         \
    void common_##name##XmmXmm(CPU* cpu, U32 reg, U32 rm)                                          \
    {                                                                                              \
        copy128(cpu, reg, rm);                                                                     \
    }                                                                                              \
    void common_##name##XmmE128(CPU* cpu, U32 reg, U32 address)                                    \
    {                                                                                              \
        load128<aligned>(cpu, reg, address);                                                       \
    }                                                                                              \
    void common_##name##E128Xmm(CPU* cpu, U32 reg, U32 address)                                    \
    {                                                                                              \
        store128<aligned>(cpu, reg, address);                                                      \
    }
SIMD_DEFINE_MOVE128(movaps, true)
SIMD_DEFINE_MOVE128(movups, false)
SIMD_DEFINE_MOVE128(movapd, true)
SIMD_DEFINE_MOVE128(movupd, false)
SIMD_DEFINE_MOVE128(movdqa, true)
SIMD_DEFINE_MOVE128(movdqu, false)
#undef SIMD_DEFINE_MOVE128

void common_movntpsE128Xmm(CPU* cpu, U32 reg, U32 address)
{
    store128<true>(cpu, reg, address);
}

void common_movntpdE128Xmm(CPU* cpu, U32 reg, U32 address)
{
    store128<true>(cpu, reg, address);
}

void common_movntdqE128Xmm(CPU* cpu, U32 reg, U32 address)
{
    store128<true>(cpu, reg, address);
}

void common_movntqE64Mmx(CPU* cpu, U32 reg, U32 address)
{
    cpu->memory->writeq(address, sseReadMmx(cpu, reg));
}

void common_movntiE32R32(CPU* cpu, U32 reg, U32 address)
{
    cpu->memory->writed(address, cpu->regs[reg & 7]);
}

// ---- half moves: one quadword, the other kept

void common_movhlpsXmmXmm(CPU* cpu, U32 reg, U32 rm)
{
    xmmAt(cpu, reg).pi64[0] = xmmAt(cpu, rm).pi64[1];
}

void common_movlhpsXmmXmm(CPU* cpu, U32 reg, U32 rm)
{
    xmmAt(cpu, reg).pi64[1] = xmmAt(cpu, rm).pi64[0];
}

void common_movhpsXmmE64(CPU* cpu, U32 reg, U32 address)
{
    xmmAt(cpu, reg).pi64[1] = cpu->memory->readq(address);
}

void common_movhpsE64Xmm(CPU* cpu, U32 reg, U32 address)
{
    cpu->memory->writeq(address, xmmAt(cpu, reg).pi64[1]);
}

void common_movlpsXmmE64(CPU* cpu, U32 reg, U32 address)
{
    xmmAt(cpu, reg).pi64[0] = cpu->memory->readq(address);
}

void common_movlpsE64Xmm(CPU* cpu, U32 reg, U32 address)
{
    cpu->memory->writeq(address, xmmAt(cpu, reg).pi64[0]);
}

void common_movhpdXmmE64(CPU* cpu, U32 reg, U32 address)
{
    common_movhpsXmmE64(cpu, reg, address);
}

void common_movhpdE64Xmm(CPU* cpu, U32 reg, U32 address)
{
    common_movhpsE64Xmm(cpu, reg, address);
}

void common_movlpdXmmE64(CPU* cpu, U32 reg, U32 address)
{
    common_movlpsXmmE64(cpu, reg, address);
}

void common_movlpdE64Xmm(CPU* cpu, U32 reg, U32 address)
{
    common_movlpsE64Xmm(cpu, reg, address);
}

// ---- sign masks

void common_movmskpsR32Xmm(CPU* cpu, U32 reg, U32 rm)
{
    const CpuXmmRegister& x = xmmAt(cpu, rm);
    U32 mask = 0;
    for (int i = 0; i < 4; ++i)
        mask |= (x.pi32[i] >> 31) << i;
    cpu->regs[reg & 7] = mask;
}

void common_movmskpdR32Xmm(CPU* cpu, U32 reg, U32 rm)
{
    const CpuXmmRegister& x = xmmAt(cpu, rm);
    cpu->regs[reg & 7] = U32(x.pi64[0] >> 63) | U32(x.pi64[1] >> 63) << 1;
}

// ---- scalar, quadword and doubleword moves

void common_movssXmmXmm(CPU* cpu, U32 reg, U32 rm)
{
    xmmAt(cpu, reg).pi32[0] = xmmAt(cpu, rm).pi32[0];
}

void common_movssXmmE32(CPU* cpu, U32 reg, U32 address)
{
    xmmAt(cpu, reg) = sseReadE32(cpu, address);
}

void common_movssE32Xmm(CPU* cpu, U32 reg, U32 address)
{
    cpu->memory->writed(address, xmmAt(cpu, reg).pi32[0]);
}

void common_movsdXmmXmm(CPU* cpu, U32 reg, U32 rm)
{
    xmmAt(cpu, reg).pi64[0] = xmmAt(cpu, rm).pi64[0];
}

void common_movsdXmmE64(CPU* cpu, U32 reg, U32 address)
{
    xmmAt(cpu, reg) = sseReadE64(cpu, address);
}

void common_movsdE64Xmm(CPU* cpu, U32 reg, U32 address)
{
    cpu->memory->writeq(address, xmmAt(cpu, reg).pi64[0]);
}

void common_movqXmmXmm(CPU* cpu, U32 reg, U32 rm)
{
    const U64 low = xmmAt(cpu, rm).pi64[0];
    CpuXmmRegister& x = xmmAt(cpu, reg);
    x.pi64[0] = low;
    x.pi64[1] = 0;
}

void common_movqXmmE64(CPU* cpu, U32 reg, U32 address)
{
    xmmAt(cpu, reg) = sseReadE64(cpu, address);
}

void common_movqE64Xmm(CPU* cpu, U32 reg, U32 address)
{
    cpu->memory->writeq(address, xmmAt(cpu, reg).pi64[0]);
}

void common_movdXmmR32(CPU* cpu, U32 reg, U32 rm)
{
    CpuXmmRegister& x = xmmAt(cpu, reg);
    x.pi64[0] = cpu->regs[rm & 7];
    x.pi64[1] = 0;
}

void common_movdXmmE32(CPU* cpu, U32 reg, U32 address)
{
    xmmAt(cpu, reg) = sseReadE32(cpu, address);
}

void common_movdR32Xmm(CPU* cpu, U32 reg, U32 rm)
{
    cpu->regs[reg & 7] = xmmAt(cpu, rm).pi32[0];
}

void common_movdE32Xmm(CPU* cpu, U32 reg, U32 address)
{
    cpu->memory->writed(address, xmmAt(cpu, reg).pi32[0]);
}

void common_movdq2qMmxXmm(CPU* cpu, U32 reg, U32 rm)
{
    sseWriteMmx(cpu, reg, xmmAt(cpu, rm).pi64[0]);
    cpu->fpu.startMMX();
}

void common_movq2dqXmmMmx(CPU* cpu, U32 reg, U32 rm)
{
    const U64 value = sseReadMmx(cpu, rm);
    CpuXmmRegister& x = xmmAt(cpu, reg);
    x.pi64[0] = value;
    x.pi64[1] = 0;
}

// ---- masked stores

void common_maskmovqEDIMmxMmx(CPU* cpu, U32 reg, U32 rm, U32 address)
{
    const U64 data = sseReadMmx(cpu, reg);
    const U64 mask = sseReadMmx(cpu, rm);
    U8 dataBytes[8], maskBytes[8];
    std::memcpy(dataBytes, &data, 8);
    std::memcpy(maskBytes, &mask, 8);
    storeSelectedBytes(cpu, dataBytes, maskBytes, 8, address);
}

void common_maskmovdquE128XmmXmm(CPU* cpu, U32 reg, U32 rm, U32 address)
{
    const simd::V128 data = simd::fromXmm(xmmAt(cpu, reg));
    const simd::V128 mask = simd::fromXmm(xmmAt(cpu, rm));
    storeSelectedBytes(cpu, data.b, mask.b, 16, address);
}

// ---- shuffles

namespace {

// SHUFPS: lanes 0 and 1 from the old destination, lanes 2 and 3 from the source.
CpuXmmRegister shuffleSingles(const CpuXmmRegister& dst, const CpuXmmRegister& src, U32 imm)
{
    CpuXmmRegister out;
    out.pi32[0] = dst.pi32[imm & 3];
    out.pi32[1] = dst.pi32[(imm >> 2) & 3];
    out.pi32[2] = src.pi32[(imm >> 4) & 3];
    out.pi32[3] = src.pi32[(imm >> 6) & 3];
    return out;
}

CpuXmmRegister shuffleDoubles(const CpuXmmRegister& dst, const CpuXmmRegister& src, U32 imm)
{
    CpuXmmRegister out;
    out.pi64[0] = dst.pi64[imm & 1];
    out.pi64[1] = src.pi64[(imm >> 1) & 1];
    return out;
}

}  // namespace

void common_shufpsXmmXmm(CPU* cpu, U32 reg, U32 rm, U32 imm)
{
    xmmAt(cpu, reg) = shuffleSingles(xmmAt(cpu, reg), xmmAt(cpu, rm), imm);
}

void common_shufpsXmmE128(CPU* cpu, U32 reg, U32 address, U32 imm)
{
    const CpuXmmRegister source = sseReadE128(cpu, address);
    xmmAt(cpu, reg) = shuffleSingles(xmmAt(cpu, reg), source, imm);
}

void common_shufpdXmmXmm(CPU* cpu, U32 reg, U32 rm, U32 imm)
{
    xmmAt(cpu, reg) = shuffleDoubles(xmmAt(cpu, reg), xmmAt(cpu, rm), imm);
}

void common_shufpdXmmE128(CPU* cpu, U32 reg, U32 address, U32 imm)
{
    const CpuXmmRegister source = sseReadE128(cpu, address);
    xmmAt(cpu, reg) = shuffleDoubles(xmmAt(cpu, reg), source, imm);
}

// ---- fences and hints

void common_sfence(CPU*)
{
    fence();
}

void common_lfence(CPU*)
{
    fence();
}

void common_mfence(CPU*)
{
    fence();
}

void common_pause(CPU*) {}

// The prefetches compute no address and touch nothing, so they never fault.
void common_prefetch(CPU*) {}

namespace {

// CLFLUSH forms its effective address (as every memory form does) and does nothing with
// it: no access, no fault.
void clflush(CPU* cpu, DecodedOp* op)
{
    static_cast<void>(effectiveAddress(cpu, op));
    return continueChain(cpu, op);
}

}  // namespace

// ---- binding

void bindSimdMoveHandlers(OpHandler* table)
{
    using namespace simd;
    // The SSE forms have checked handlers, the SSE2 forms plain ones.
#define SIMD_BIND_XMM_BINARY(name, operation)                                                      \
    table[inst::name##XmmXmm] = regReg<common_##name##XmmXmm, checked>;                            \
    table[inst::name##XmmE128] = regMem<common_##name##XmmE128, checked>;
    {
        constexpr bool checked = true;
        SIMD_BIND_XMM_BINARY(andnps, _)
        SIMD_BIND_XMM_BINARY(andps, _)
        SIMD_BIND_XMM_BINARY(orps, _)
        SIMD_BIND_XMM_BINARY(xorps, _)
        SIMD_BIND_XMM_BINARY(unpckhps, _)
        SIMD_BIND_XMM_BINARY(unpcklps, _)
    }
    {
        constexpr bool checked = false;
        SIMD_BIND_XMM_BINARY(andnpd, _)
        SIMD_BIND_XMM_BINARY(andpd, _)
        SIMD_BIND_XMM_BINARY(orpd, _)
        SIMD_BIND_XMM_BINARY(xorpd, _)
        SIMD_BIND_XMM_BINARY(unpckhpd, _)
        SIMD_BIND_XMM_BINARY(unpcklpd, _)
    }
#undef SIMD_BIND_XMM_BINARY

#define SIMD_BIND_MOVE128(name, checked)                                                           \
    table[inst::name##XmmXmm] = regReg<common_##name##XmmXmm, checked>;                            \
    table[inst::name##XmmE128] = regMem<common_##name##XmmE128, checked>;                          \
    table[inst::name##E128Xmm] = regMem<common_##name##E128Xmm, checked>;
    SIMD_BIND_MOVE128(movaps, true)
    SIMD_BIND_MOVE128(movups, true)
    SIMD_BIND_MOVE128(movapd, false)
    SIMD_BIND_MOVE128(movupd, false)
    SIMD_BIND_MOVE128(movdqa, false)
    SIMD_BIND_MOVE128(movdqu, false)
#undef SIMD_BIND_MOVE128

    // SSE.
    table[inst::movhlpsXmmXmm] = regReg<common_movhlpsXmmXmm, true>;
    table[inst::movlhpsXmmXmm] = regReg<common_movlhpsXmmXmm, true>;
    table[inst::movhpsXmmE64] = regMem<common_movhpsXmmE64, true>;
    table[inst::movhpsE64Xmm] = regMem<common_movhpsE64Xmm, true>;
    table[inst::movlpsXmmE64] = regMem<common_movlpsXmmE64, true>;
    table[inst::movlpsE64Xmm] = regMem<common_movlpsE64Xmm, true>;
    table[inst::movmskpsR32Xmm] = regReg<common_movmskpsR32Xmm, true>;
    table[inst::movssXmmXmm] = regReg<common_movssXmmXmm, true>;
    table[inst::movssXmmE32] = regMem<common_movssXmmE32, true>;
    table[inst::movssE32Xmm] = regMem<common_movssE32Xmm, true>;
    table[inst::maskmovqEDIMmxMmx] = maskedStore<common_maskmovqEDIMmxMmx, true>;
    table[inst::movntpsE128Xmm] = regMem<common_movntpsE128Xmm, true>;
    table[inst::movntqE64Mmx] = regMem<common_movntqE64Mmx, true>;
    table[inst::shufpsXmmXmm] = regRegImm<common_shufpsXmmXmm, true>;
    table[inst::shufpsXmmE128] = regMemImm<common_shufpsXmmE128, true>;
    table[inst::prefetchT0] = noOperand<common_prefetch, true>;
    table[inst::prefetchT1] = noOperand<common_prefetch, true>;
    table[inst::prefetchT2] = noOperand<common_prefetch, true>;
    table[inst::prefetchNTA] = noOperand<common_prefetch, true>;
    table[inst::sfence] = noOperand<common_sfence, true>;

    // SSE2.
    table[inst::movqXmmXmm] = regReg<common_movqXmmXmm, false>;
    table[inst::movqE64Xmm] = regMem<common_movqE64Xmm, false>;
    table[inst::movqXmmE64] = regMem<common_movqXmmE64, false>;
    table[inst::movsdXmmXmm] = regReg<common_movsdXmmXmm, false>;
    table[inst::movsdXmmE64] = regMem<common_movsdXmmE64, false>;
    table[inst::movsdE64Xmm] = regMem<common_movsdE64Xmm, false>;
    table[inst::movhpdXmmE64] = regMem<common_movhpdXmmE64, false>;
    table[inst::movhpdE64Xmm] = regMem<common_movhpdE64Xmm, false>;
    table[inst::movlpdXmmE64] = regMem<common_movlpdXmmE64, false>;
    table[inst::movlpdE64Xmm] = regMem<common_movlpdE64Xmm, false>;
    table[inst::movmskpdR32Xmm] = regReg<common_movmskpdR32Xmm, false>;
    table[inst::movdXmmR32] = regReg<common_movdXmmR32, false>;
    table[inst::movdXmmE32] = regMem<common_movdXmmE32, false>;
    table[inst::movdR32Xmm] = regReg<common_movdR32Xmm, false>;
    table[inst::movdE32Xmm] = regMem<common_movdE32Xmm, false>;
    table[inst::movdq2qMmxXmm] = regReg<common_movdq2qMmxXmm, false>;
    table[inst::movq2dqXmmMmx] = regReg<common_movq2dqXmmMmx, false>;
    table[inst::movntpdE128Xmm] = regMem<common_movntpdE128Xmm, false>;
    table[inst::movntdqE128Xmm] = regMem<common_movntdqE128Xmm, false>;
    table[inst::movntiE32R32] = regMem<common_movntiE32R32, false>;
    table[inst::maskmovdquE128XmmXmm] = maskedStore<common_maskmovdquE128XmmXmm, false>;
    table[inst::shufpdXmmXmm] = regRegImm<common_shufpdXmmXmm, false>;
    table[inst::shufpdXmmE128] = regMemImm<common_shufpdXmmE128, false>;
    table[inst::pause] = noOperand<common_pause, false>;
    table[inst::lfence] = noOperand<common_lfence, false>;
    table[inst::mfence] = noOperand<common_mfence, false>;
    table[inst::clflush] = clflush;
}
