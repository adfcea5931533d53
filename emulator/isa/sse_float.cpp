#include "sse_float.h"

#include "sse.h"

#include <cmath>

namespace {

// ---- lane operations on bit patterns ----

template <typename Op> U32 arithF32(U32 a, U32 b, Op op)
{
    const float r = op(f32FromBits(a), f32FromBits(b));
    return r == r ? bitsOfF32(r) : sseNaNResultF32(a, b);
}

template <typename Op> U64 arithF64(U64 a, U64 b, Op op)
{
    const double r = op(f64FromBits(a), f64FromBits(b));
    return r == r ? bitsOfF64(r) : sseNaNResultF64(a, b);
}

constexpr auto add = [](auto a, auto b) { return a + b; };
constexpr auto sub = [](auto a, auto b) { return a - b; };
constexpr auto mul = [](auto a, auto b) { return a * b; };
constexpr auto div = [](auto a, auto b) { return a / b; };

U32 addF32(U32 a, U32 b)
{
    return arithF32(a, b, add);
}
U32 subF32(U32 a, U32 b)
{
    return arithF32(a, b, sub);
}
U32 mulF32(U32 a, U32 b)
{
    return arithF32(a, b, mul);
}
U32 divF32(U32 a, U32 b)
{
    return arithF32(a, b, div);
}
U64 addF64(U64 a, U64 b)
{
    return arithF64(a, b, add);
}
U64 subF64(U64 a, U64 b)
{
    return arithF64(a, b, sub);
}
U64 mulF64(U64 a, U64 b)
{
    return arithF64(a, b, mul);
}
U64 divF64(U64 a, U64 b)
{
    return arithF64(a, b, div);
}

// MAX and MIN by the ordered compare: a NaN in either lane, or two zeros, give b as it is
// (a signalling NaN included).
U32 maxF32(U32 a, U32 b)
{
    return f32FromBits(a) > f32FromBits(b) ? a : b;
}
U32 minF32(U32 a, U32 b)
{
    return f32FromBits(a) < f32FromBits(b) ? a : b;
}
U64 maxF64(U64 a, U64 b)
{
    return f64FromBits(a) > f64FromBits(b) ? a : b;
}
U64 minF64(U64 a, U64 b)
{
    return f64FromBits(a) < f64FromBits(b) ? a : b;
}

U32 sqrtF32(U32 x)
{
    if (isNaNF32(x))
        return x | 0x00400000;
    const float value = f32FromBits(x);
    if (value < 0)
        return SSE_F32_INDEFINITE;
    return bitsOfF32(std::sqrt(value));
}

U64 sqrtF64(U64 x)
{
    if (isNaNF64(x))
        return x | 0x0008000000000000ull;
    const double value = f64FromBits(x);
    if (value < 0)
        return SSE_F64_INDEFINITE;
    return bitsOfF64(std::sqrt(value));
}

// The reciprocal and reciprocal-square-root approximations, one rule for the packed and
// the scalar forms. The processor documents a relative error of at most 1.5 * 2^-12 and
// these special values: a zero or a denormal (read as a zero of its sign) gives the
// infinity of its sign, an infinity gives the zero of its sign, a result too small for a
// normal single is flushed to zero, and the square root of a negative gives the
// indefinite. Within the bound the correctly rounded value is as good an answer as any
// processor's table.
constexpr U32 RCP_FLUSH_FROM = 0x7E800000;

U32 rcpF32(U32 x)
{
    const U32 sign = x & 0x80000000;
    if (isNaNF32(x))
        return x | 0x00400000;
    if ((x & 0x7F800000) == 0)
        return sign | 0x7F800000;
    // From 2^126 up the processor's approximation falls below the smallest normal and is
    // flushed, although the true reciprocal of 2^126 is still normal.
    if ((x & 0x7FFFFFFF) >= RCP_FLUSH_FROM)
        return sign;
    return bitsOfF32(1.0f / f32FromBits(x));
}

U32 rsqrtF32(U32 x)
{
    const U32 sign = x & 0x80000000;
    if (isNaNF32(x))
        return x | 0x00400000;
    if ((x & 0x7F800000) == 0)
        return sign | 0x7F800000;
    if (sign)
        return SSE_F32_INDEFINITE;
    return bitsOfF32(static_cast<float>(1.0 / std::sqrt(static_cast<double>(f32FromBits(x)))));
}

// CMPPS, CMPSS, CMPPD, CMPSD: the lane mask of predicate imm & 7.
template <typename F> bool predicate(F a, F b, U32 imm)
{
    switch (imm & 7) {
    case 0:
        return a == b;
    case 1:
        return a < b;
    case 2:
        return a <= b;
    case 3:
        return a != a || b != b;
    case 4:
        return !(a == b);
    case 5:
        return !(a < b);
    case 6:
        return !(a <= b);
    default:
        return a == a && b == b;
    }
}

U32 cmpF32(U32 a, U32 b, U32 imm)
{
    return predicate(f32FromBits(a), f32FromBits(b), imm) ? 0xFFFFFFFF : 0;
}

U64 cmpF64(U64 a, U64 b, U32 imm)
{
    return predicate(f64FromBits(a), f64FromBits(b), imm) ? ~0ull : 0;
}

U32 f32FromI32(U32 value)
{
    return bitsOfF32(static_cast<float>(static_cast<S32>(value)));
}

U64 f64FromI32(U32 value)
{
    return bitsOfF64(static_cast<double>(static_cast<S32>(value)));
}

U64 f64FromF32(U32 bits)
{
    return bitsOfF64(static_cast<double>(f32FromBits(bits)));
}

U32 f32FromF64(U64 bits)
{
    return bitsOfF32(static_cast<float>(f64FromBits(bits)));
}

// ---- the lane counts ----

// dst lanes 0 to n-1 = op(dst lane, src lane); the others keep their values.
template <typename Op> void lanesF32(CPU* cpu, U32 reg, const CpuXmmRegister& src, int n, Op op)
{
    CpuXmmRegister& dst = cpu->xmm[reg];
    for (int i = 0; i < n; ++i)
        dst.pi32[i] = op(dst.pi32[i], src.pi32[i]);
}

template <typename Op> void lanesF64(CPU* cpu, U32 reg, const CpuXmmRegister& src, int n, Op op)
{
    CpuXmmRegister& dst = cpu->xmm[reg];
    for (int i = 0; i < n; ++i)
        dst.pi64[i] = op(dst.pi64[i], src.pi64[i]);
}

// dst lanes 0 to n-1 = op(src lane).
template <typename Op> void unaryF32(CPU* cpu, U32 reg, const CpuXmmRegister& src, int n, Op op)
{
    CpuXmmRegister& dst = cpu->xmm[reg];
    for (int i = 0; i < n; ++i)
        dst.pi32[i] = op(src.pi32[i]);
}

template <typename Op> void unaryF64(CPU* cpu, U32 reg, const CpuXmmRegister& src, int n, Op op)
{
    CpuXmmRegister& dst = cpu->xmm[reg];
    for (int i = 0; i < n; ++i)
        dst.pi64[i] = op(src.pi64[i]);
}

// DIVPS and DIVSS: nothing is written when the check raises.
void divideF32(CPU* cpu, U32 reg, const CpuXmmRegister& src, int n)
{
    if (common_sse_check_div_exception(cpu, cpu->xmm[reg].pi32, src.pi32, n))
        return;
    lanesF32(cpu, reg, src, n, divF32);
}

void compareF32(CPU* cpu, U32 reg, const CpuXmmRegister& src, int n, U32 imm)
{
    lanesF32(cpu, reg, src, n, [imm](U32 a, U32 b) { return cmpF32(a, b, imm); });
}

void compareF64(CPU* cpu, U32 reg, const CpuXmmRegister& src, int n, U32 imm)
{
    lanesF64(cpu, reg, src, n, [imm](U64 a, U64 b) { return cmpF64(a, b, imm); });
}

void comissF32(CPU* cpu, U32 reg, U32 b)
{
    sseCompareFlags(cpu, f32FromBits(cpu->xmm[reg].pi32[0]), f32FromBits(b));
}

void comisdF64(CPU* cpu, U32 reg, U64 b)
{
    sseCompareFlags(cpu, f64FromBits(cpu->xmm[reg].pi64[0]), f64FromBits(b));
}

// The conversions that write an MMX register put the x87 unit in MMX mode afterwards.
void writeMmxPair(CPU* cpu, U32 reg, U32 low, U32 high)
{
    sseWriteMmx(cpu, reg, low | (static_cast<U64>(high) << 32));
    cpu->fpu.startMMX();
}

// Four integer lanes from four singles, or the low two from two doubles with the high
// quadword cleared.
template <typename Op> void intLanesF32(CPU* cpu, U32 reg, const CpuXmmRegister& src, Op op)
{
    CpuXmmRegister& dst = cpu->xmm[reg];
    for (int i = 0; i < 4; ++i)
        dst.pi32[i] = op(src.pi32[i]);
}

template <typename Op> void intPairF64(CPU* cpu, U32 reg, const CpuXmmRegister& src, Op op)
{
    CpuXmmRegister& dst = cpu->xmm[reg];
    const U32 low = op(f64FromBits(src.pi64[0]));
    const U32 high = op(f64FromBits(src.pi64[1]));
    dst.pi32[0] = low;
    dst.pi32[1] = high;
    dst.pi64[1] = 0;
}

}  // namespace

// A body pair whose source is an XMM register or a memory operand read by `read`; the
// register source is copied first, so a register combined with itself sees its old value.
#define XMM_SOURCE_BODIES(name, regForm, memForm, read, ...)                                       \
    void common_##name##regForm(CPU* cpu, U32 reg, U32 rm)                                         \
    {                                                                                              \
        const CpuXmmRegister src = cpu->xmm[rm];                                                   \
        __VA_ARGS__;                                                                               \
    }                                                                                              \
    void common_##name##memForm(CPU* cpu, U32 reg, U32 address)                                    \
    {                                                                                              \
        const CpuXmmRegister src = read(cpu, address);                                             \
        __VA_ARGS__;                                                                               \
    }

#define XMM_SOURCE_BODIES_IMM(name, regForm, memForm, read, ...)                                   \
    void common_##name##regForm(CPU* cpu, U32 reg, U32 rm, U32 imm)                                \
    {                                                                                              \
        const CpuXmmRegister src = cpu->xmm[rm];                                                   \
        __VA_ARGS__;                                                                               \
    }                                                                                              \
    void common_##name##memForm(CPU* cpu, U32 reg, U32 address, U32 imm)                           \
    {                                                                                              \
        const CpuXmmRegister src = read(cpu, address);                                             \
        __VA_ARGS__;                                                                               \
    }

// ---- single precision ----

XMM_SOURCE_BODIES(addps, Xmm, E128, sseReadE128, lanesF32(cpu, reg, src, 4, addF32))
XMM_SOURCE_BODIES(addss, Xmm, E32, sseReadE32, lanesF32(cpu, reg, src, 1, addF32))
XMM_SOURCE_BODIES(subps, Xmm, E128, sseReadE128, lanesF32(cpu, reg, src, 4, subF32))
XMM_SOURCE_BODIES(subss, Xmm, E32, sseReadE32, lanesF32(cpu, reg, src, 1, subF32))
XMM_SOURCE_BODIES(mulps, Xmm, E128, sseReadE128, lanesF32(cpu, reg, src, 4, mulF32))
XMM_SOURCE_BODIES(mulss, Xmm, E32, sseReadE32, lanesF32(cpu, reg, src, 1, mulF32))
XMM_SOURCE_BODIES(divps, Xmm, E128, sseReadE128, divideF32(cpu, reg, src, 4))
XMM_SOURCE_BODIES(divss, Xmm, E32, sseReadE32, divideF32(cpu, reg, src, 1))
XMM_SOURCE_BODIES(rcpps, Xmm, E128, sseReadE128, unaryF32(cpu, reg, src, 4, rcpF32))
XMM_SOURCE_BODIES(rcpss, Xmm, E32, sseReadE32, unaryF32(cpu, reg, src, 1, rcpF32))
XMM_SOURCE_BODIES(sqrtps, Xmm, E128, sseReadE128, unaryF32(cpu, reg, src, 4, sqrtF32))
XMM_SOURCE_BODIES(sqrtss, Xmm, E32, sseReadE32, unaryF32(cpu, reg, src, 1, sqrtF32))
XMM_SOURCE_BODIES(rsqrtps, Xmm, E128, sseReadE128, unaryF32(cpu, reg, src, 4, rsqrtF32))
XMM_SOURCE_BODIES(rsqrtss, Xmm, E32, sseReadE32, unaryF32(cpu, reg, src, 1, rsqrtF32))
XMM_SOURCE_BODIES(maxps, Xmm, E128, sseReadE128, lanesF32(cpu, reg, src, 4, maxF32))
XMM_SOURCE_BODIES(maxss, Xmm, E32, sseReadE32, lanesF32(cpu, reg, src, 1, maxF32))
XMM_SOURCE_BODIES(minps, Xmm, E128, sseReadE128, lanesF32(cpu, reg, src, 4, minF32))
XMM_SOURCE_BODIES(minss, Xmm, E32, sseReadE32, lanesF32(cpu, reg, src, 1, minF32))
XMM_SOURCE_BODIES_IMM(cmpps, XmmXmm, XmmE128, sseReadE128, compareF32(cpu, reg, src, 4, imm))
XMM_SOURCE_BODIES_IMM(cmpss, XmmXmm, XmmE32, sseReadE32, compareF32(cpu, reg, src, 1, imm))
XMM_SOURCE_BODIES(comiss, XmmXmm, XmmE32, sseReadE32, comissF32(cpu, reg, src.pi32[0]))
XMM_SOURCE_BODIES(ucomiss, XmmXmm, XmmE32, sseReadE32, comissF32(cpu, reg, src.pi32[0]))

namespace {

void cvtpi2ps(CPU* cpu, U32 reg, U64 src)
{
    cpu->xmm[reg].pi32[0] = f32FromI32(static_cast<U32>(src));
    cpu->xmm[reg].pi32[1] = f32FromI32(static_cast<U32>(src >> 32));
}

void cvtps2pi(CPU* cpu, U32 reg, U64 src)
{
    writeMmxPair(cpu, reg, commonSseRoundF32ToI32(static_cast<U32>(src), cpu->mxcsr),
                 commonSseRoundF32ToI32(static_cast<U32>(src >> 32), cpu->mxcsr));
}

void cvttps2pi(CPU* cpu, U32 reg, U64 src)
{
    writeMmxPair(cpu, reg, commonSseTruncateF32ToI32(static_cast<U32>(src)),
                 commonSseTruncateF32ToI32(static_cast<U32>(src >> 32)));
}

}  // namespace

void common_cvtpi2psXmmMmx(CPU* cpu, U32 reg, U32 rm)
{
    cvtpi2ps(cpu, reg, sseReadMmx(cpu, rm));
}

void common_cvtpi2psXmmE64(CPU* cpu, U32 reg, U32 address)
{
    cvtpi2ps(cpu, reg, cpu->memory->readq(address));
}

void common_cvtps2piMmxXmm(CPU* cpu, U32 reg, U32 rm)
{
    cvtps2pi(cpu, reg, cpu->xmm[rm].pi64[0]);
}

void common_cvtps2piMmxE64(CPU* cpu, U32 reg, U32 address)
{
    cvtps2pi(cpu, reg, cpu->memory->readq(address));
}

void common_cvtsi2ssXmmR32(CPU* cpu, U32 reg, U32 rm)
{
    cpu->xmm[reg].pi32[0] = f32FromI32(cpu->regs[rm]);
}

void common_cvtsi2ssXmmE32(CPU* cpu, U32 reg, U32 address)
{
    cpu->xmm[reg].pi32[0] = f32FromI32(cpu->memory->readd(address));
}

void common_cvtss2siR32Xmm(CPU* cpu, U32 reg, U32 rm)
{
    cpu->regs[reg] = commonSseRoundF32ToI32(cpu->xmm[rm].pi32[0], cpu->mxcsr);
}

void common_cvtss2siR32E32(CPU* cpu, U32 reg, U32 address)
{
    cpu->regs[reg] = commonSseRoundF32ToI32(cpu->memory->readd(address), cpu->mxcsr);
}

void common_cvttps2piMmxXmm(CPU* cpu, U32 reg, U32 rm)
{
    cvttps2pi(cpu, reg, cpu->xmm[rm].pi64[0]);
}

void common_cvttps2piMmxE64(CPU* cpu, U32 reg, U32 address)
{
    cvttps2pi(cpu, reg, cpu->memory->readq(address));
}

void common_cvttss2siR32Xmm(CPU* cpu, U32 reg, U32 rm)
{
    cpu->regs[reg] = commonSseTruncateF32ToI32(cpu->xmm[rm].pi32[0]);
}

void common_cvttss2siR32E32(CPU* cpu, U32 reg, U32 address)
{
    cpu->regs[reg] = commonSseTruncateF32ToI32(cpu->memory->readd(address));
}

// ---- double precision ----

XMM_SOURCE_BODIES(addpd, XmmXmm, XmmE128, sseReadE128, lanesF64(cpu, reg, src, 2, addF64))
XMM_SOURCE_BODIES(addsd, XmmXmm, XmmE64, sseReadE64, lanesF64(cpu, reg, src, 1, addF64))
XMM_SOURCE_BODIES(subpd, XmmXmm, XmmE128, sseReadE128, lanesF64(cpu, reg, src, 2, subF64))
XMM_SOURCE_BODIES(subsd, XmmXmm, XmmE64, sseReadE64, lanesF64(cpu, reg, src, 1, subF64))
XMM_SOURCE_BODIES(mulpd, XmmXmm, XmmE128, sseReadE128, lanesF64(cpu, reg, src, 2, mulF64))
XMM_SOURCE_BODIES(mulsd, XmmXmm, XmmE64, sseReadE64, lanesF64(cpu, reg, src, 1, mulF64))
XMM_SOURCE_BODIES(divpd, XmmXmm, XmmE128, sseReadE128, lanesF64(cpu, reg, src, 2, divF64))
XMM_SOURCE_BODIES(divsd, XmmXmm, XmmE64, sseReadE64, lanesF64(cpu, reg, src, 1, divF64))
XMM_SOURCE_BODIES(maxpd, XmmXmm, XmmE128, sseReadE128, lanesF64(cpu, reg, src, 2, maxF64))
XMM_SOURCE_BODIES(maxsd, XmmXmm, XmmE64, sseReadE64, lanesF64(cpu, reg, src, 1, maxF64))
XMM_SOURCE_BODIES(minpd, XmmXmm, XmmE128, sseReadE128, lanesF64(cpu, reg, src, 2, minF64))
XMM_SOURCE_BODIES(minsd, XmmXmm, XmmE64, sseReadE64, lanesF64(cpu, reg, src, 1, minF64))
XMM_SOURCE_BODIES(sqrtpd, XmmXmm, XmmE128, sseReadE128, unaryF64(cpu, reg, src, 2, sqrtF64))
XMM_SOURCE_BODIES(sqrtsd, XmmXmm, XmmE64, sseReadE64, unaryF64(cpu, reg, src, 1, sqrtF64))
XMM_SOURCE_BODIES_IMM(cmppd, XmmXmm, XmmE128, sseReadE128, compareF64(cpu, reg, src, 2, imm))
XMM_SOURCE_BODIES_IMM(cmpsd, XmmXmm, XmmE64, sseReadE64, compareF64(cpu, reg, src, 1, imm))
XMM_SOURCE_BODIES(comisd, XmmXmm, XmmE64, sseReadE64, comisdF64(cpu, reg, src.pi64[0]))
XMM_SOURCE_BODIES(ucomisd, XmmXmm, XmmE64, sseReadE64, comisdF64(cpu, reg, src.pi64[0]))

namespace {

void cvtdq2pd(CPU* cpu, U32 reg, const CpuXmmRegister& src)
{
    CpuXmmRegister& dst = cpu->xmm[reg];
    dst.pi64[0] = f64FromI32(src.pi32[0]);
    dst.pi64[1] = f64FromI32(src.pi32[1]);
}

void cvtpd2ps(CPU* cpu, U32 reg, const CpuXmmRegister& src)
{
    CpuXmmRegister& dst = cpu->xmm[reg];
    dst.pi32[0] = f32FromF64(src.pi64[0]);
    dst.pi32[1] = f32FromF64(src.pi64[1]);
    dst.pi64[1] = 0;
}

void cvtps2pd(CPU* cpu, U32 reg, const CpuXmmRegister& src)
{
    CpuXmmRegister& dst = cpu->xmm[reg];
    dst.pi64[0] = f64FromF32(src.pi32[0]);
    dst.pi64[1] = f64FromF32(src.pi32[1]);
}

void cvtpi2pd(CPU* cpu, U32 reg, U64 src)
{
    CpuXmmRegister& dst = cpu->xmm[reg];
    dst.pi64[0] = f64FromI32(static_cast<U32>(src));
    dst.pi64[1] = f64FromI32(static_cast<U32>(src >> 32));
}

void cvtpd2pi(CPU* cpu, U32 reg, const CpuXmmRegister& src)
{
    writeMmxPair(cpu, reg, commonSse2RoundToI32(f64FromBits(src.pi64[0]), cpu->mxcsr),
                 commonSse2RoundToI32(f64FromBits(src.pi64[1]), cpu->mxcsr));
}

void cvttpd2pi(CPU* cpu, U32 reg, const CpuXmmRegister& src)
{
    writeMmxPair(cpu, reg, commonSse2TruncateToI32(f64FromBits(src.pi64[0])),
                 commonSse2TruncateToI32(f64FromBits(src.pi64[1])));
}

}  // namespace

// CVTDQ2PD reads two doublewords: a 64-bit operand, with no alignment required.
XMM_SOURCE_BODIES(cvtdq2pd, XmmXmm, XmmE128, sseReadE64, cvtdq2pd(cpu, reg, src))
XMM_SOURCE_BODIES(cvtdq2ps, XmmXmm, XmmE128, sseReadE128, unaryF32(cpu, reg, src, 4, f32FromI32))
XMM_SOURCE_BODIES(cvtpd2pi, MmxXmm, MmxE128, sseReadE128, cvtpd2pi(cpu, reg, src))
XMM_SOURCE_BODIES(cvtpd2dq, XmmXmm, XmmE128, sseReadE128,
                  intPairF64(cpu, reg, src,
                             [cpu](double x) { return commonSse2RoundToI32(x, cpu->mxcsr); }))
XMM_SOURCE_BODIES(cvtpd2ps, XmmXmm, XmmE128, sseReadE128, cvtpd2ps(cpu, reg, src))
// Like every float-to-integer conversion without the T, CVTPS2DQ rounds as MXCSR says.
XMM_SOURCE_BODIES(cvtps2dq, XmmXmm, XmmE128, sseReadE128,
                  intLanesF32(cpu, reg, src,
                              [cpu](U32 bits) { return commonSseRoundF32ToI32(bits, cpu->mxcsr); }))
XMM_SOURCE_BODIES(cvtps2pd, XmmXmm, XmmE64, sseReadE64, cvtps2pd(cpu, reg, src))
XMM_SOURCE_BODIES(cvtsd2ss, XmmXmm, XmmE64, sseReadE64,
                  cpu->xmm[reg].pi32[0] = f32FromF64(src.pi64[0]))
XMM_SOURCE_BODIES(cvtss2sd, XmmXmm, XmmE32, sseReadE32,
                  cpu->xmm[reg].pi64[0] = f64FromF32(src.pi32[0]))
XMM_SOURCE_BODIES(cvttpd2pi, MmxXmm, MmE128, sseReadE128, cvttpd2pi(cpu, reg, src))
XMM_SOURCE_BODIES(cvttpd2dq, XmmXmm, XmmE128, sseReadE128,
                  intPairF64(cpu, reg, src, commonSse2TruncateToI32))
XMM_SOURCE_BODIES(cvttps2dq, XmmXmm, XmmE128, sseReadE128,
                  intLanesF32(cpu, reg, src, commonSseTruncateF32ToI32))

void common_cvtpi2pdXmmMmx(CPU* cpu, U32 reg, U32 rm)
{
    cvtpi2pd(cpu, reg, sseReadMmx(cpu, rm));
}

void common_cvtpi2pdXmmE64(CPU* cpu, U32 reg, U32 address)
{
    cvtpi2pd(cpu, reg, cpu->memory->readq(address));
}

void common_cvtsd2siR32Xmm(CPU* cpu, U32 reg, U32 rm)
{
    cpu->regs[reg] = commonSse2RoundToI32(f64FromBits(cpu->xmm[rm].pi64[0]), cpu->mxcsr);
}

void common_cvtsd2siR32E64(CPU* cpu, U32 reg, U32 address)
{
    cpu->regs[reg] = commonSse2RoundToI32(f64FromBits(cpu->memory->readq(address)), cpu->mxcsr);
}

void common_cvtsi2sdXmmR32(CPU* cpu, U32 reg, U32 rm)
{
    cpu->xmm[reg].pi64[0] = f64FromI32(cpu->regs[rm]);
}

void common_cvtsi2sdXmmE32(CPU* cpu, U32 reg, U32 address)
{
    cpu->xmm[reg].pi64[0] = f64FromI32(cpu->memory->readd(address));
}

void common_cvttsd2siR32Xmm(CPU* cpu, U32 reg, U32 rm)
{
    cpu->regs[reg] = commonSse2TruncateToI32(f64FromBits(cpu->xmm[rm].pi64[0]));
}

void common_cvttsd2siR32E64(CPU* cpu, U32 reg, U32 address)
{
    cpu->regs[reg] = commonSse2TruncateToI32(f64FromBits(cpu->memory->readq(address)));
}
