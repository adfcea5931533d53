// The SSE and SSE2 floating-point bodies against the host processor: every arithmetic,
// compare, MIN/MAX and conversion form runs on the same operands as the host instruction
// (inline assembly, host MXCSR 0x1F80 apart from the rounding control of the conversions
// that read it) and must give the same bits, through its register and its memory form.
#include "cpu_test_support.h"
#include "isa/sse.h"
#include "isa/sse_float.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <immintrin.h>
#include <random>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifndef SSE_RANDOM_CASES
#define SSE_RANDOM_CASES 3000
#endif

namespace {

constexpr U32 DATA_PAGE = 0x20000;
constexpr U32 OPERAND = DATA_PAGE + 0x100;
constexpr U32 DST = 1;    // XMM1, or EBX / MM1 for the other destinations
constexpr U32 SRC = 2;    // XMM2, or EDX / MM2 for the other sources
constexpr U32 GPR_D = 3;  // EBX
constexpr U32 GPR_S = 2;  // EDX
constexpr U32 HOST_DEFAULT_MXCSR = 0x1F80;

struct V128 {
    U64 lo = 0;
    U64 hi = 0;
    bool operator==(const V128&) const = default;
};

__m128i toHost(V128 v)
{
    return _mm_set_epi64x(static_cast<long long>(v.hi), static_cast<long long>(v.lo));
}

V128 fromHost(__m128i v)
{
    U64 lanes[2];
    std::memcpy(lanes, &v, 16);
    return {lanes[0], lanes[1]};
}

V128 fromXmm(const CpuXmmRegister& x)
{
    return {x.pi64[0], x.pi64[1]};
}

CpuXmmRegister toXmm(V128 v)
{
    CpuXmmRegister x;
    x.pi64[0] = v.lo;
    x.pi64[1] = v.hi;
    return x;
}

// ---- the host instructions ----

// Runs `insn src, dst` on the host with MXCSR = mxcsr, restoring the default after.
#define HOST_XMM(insn)                                                                             \
    [](V128 d, V128 s, U32 mxcsr) {                                                                \
        __m128i dst = toHost(d);                                                                   \
        const __m128i src = toHost(s);                                                             \
        const U32 restore = HOST_DEFAULT_MXCSR;                                                    \
        asm volatile("ldmxcsr %[m]\n\t" insn " %[s], %[d]\n\tldmxcsr %[r]"                         \
                     : [d] "+x"(dst)                                                               \
                     : [s] "x"(src), [m] "m"(mxcsr), [r] "m"(restore));                            \
        return fromHost(dst);                                                                      \
    }

// A general-register destination: the result in the low doubleword.
#define HOST_TO_GPR(insn)                                                                          \
    [](V128, V128 s, U32 mxcsr) {                                                                  \
        const __m128i src = toHost(s);                                                             \
        const U32 restore = HOST_DEFAULT_MXCSR;                                                    \
        U32 out;                                                                                   \
        asm volatile("ldmxcsr %[m]\n\t" insn " %[s], %[o]\n\tldmxcsr %[r]"                         \
                     : [o] "=&r"(out)                                                              \
                     : [s] "x"(src), [m] "m"(mxcsr), [r] "m"(restore));                            \
        return V128{out, 0};                                                                       \
    }

// A general-register source: the low doubleword of s.
#define HOST_FROM_GPR(insn)                                                                        \
    [](V128 d, V128 s, U32 mxcsr) {                                                                \
        __m128i dst = toHost(d);                                                                   \
        const U32 src = static_cast<U32>(s.lo);                                                    \
        const U32 restore = HOST_DEFAULT_MXCSR;                                                    \
        asm volatile("ldmxcsr %[m]\n\t" insn " %[s], %[d]\n\tldmxcsr %[r]"                         \
                     : [d] "+x"(dst)                                                               \
                     : [s] "r"(src), [m] "m"(mxcsr), [r] "m"(restore));                            \
        return fromHost(dst);                                                                      \
    }

// An MMX destination: the register in the low quadword.
#define HOST_TO_MMX(insn)                                                                          \
    [](V128, V128 s, U32 mxcsr) {                                                                  \
        const __m128i src = toHost(s);                                                             \
        const U32 restore = HOST_DEFAULT_MXCSR;                                                    \
        U64 out;                                                                                   \
        asm volatile("ldmxcsr %[m]\n\t" insn " %[s], %%mm1\n\tmovq %%mm1, %[o]\n\temms\n\t"        \
                     "ldmxcsr %[r]"                                                                \
                     : [o] "=&r"(out)                                                              \
                     : [s] "x"(src), [m] "m"(mxcsr), [r] "m"(restore)                              \
                     : "mm1");                                                                     \
        return V128{out, 0};                                                                       \
    }

// An MMX source: the low quadword of s.
#define HOST_FROM_MMX(insn)                                                                        \
    [](V128 d, V128 s, U32 mxcsr) {                                                                \
        __m128i dst = toHost(d);                                                                   \
        const U64 src = s.lo;                                                                      \
        const U32 restore = HOST_DEFAULT_MXCSR;                                                    \
        asm volatile("ldmxcsr %[m]\n\tmovq %[s], %%mm2\n\t" insn " %%mm2, %[d]\n\temms\n\t"        \
                     "ldmxcsr %[r]"                                                                \
                     : [d] "+x"(dst)                                                               \
                     : [s] "r"(src), [m] "m"(mxcsr), [r] "m"(restore)                              \
                     : "mm2");                                                                     \
        return fromHost(dst);                                                                      \
    }

// FLAGS after a compare: OF, SF, ZF, AF, PF and CF in their FLAGS positions.
#define HOST_FLAGS(insn)                                                                           \
    [](V128 d, V128 s, U32) {                                                                      \
        const __m128i a = toHost(d);                                                               \
        const __m128i b = toHost(s);                                                               \
        U32 ax;                                                                                    \
        asm volatile("xor %%eax, %%eax\n\t" insn " %[b], %[a]\n\tlahf\n\tseto %%al"                \
                     : "=&a"(ax)                                                                   \
                     : [a] "x"(a), [b] "x"(b)                                                      \
                     : "cc");                                                                      \
        return V128{((ax >> 8) & 0xD5) | ((ax & 1) ? 0x800u : 0u), 0};                             \
    }

// ---- the forms ----

enum class Shape {
    xmm,      // XMM destination, XMM or memory source
    toGpr,    // general-register destination
    fromGpr,  // general-register or 32-bit memory source
    toMmx,    // MMX destination; enters MMX mode
    fromMmx,  // MMX or 64-bit memory source
    flags,    // COMIS*: FLAGS
};

enum class Lanes { f32, f64 };

using Body = void (*)(CPU*, U32, U32);
using Host = V128 (*)(V128, V128, U32);

struct Form {
    const char* name;
    Body reg;
    Body mem;
    Host host;
    Shape shape;
    Lanes lanes;    // what the operands hold
    bool rounding;  // reads MXCSR's rounding control
    U32 memBytes;   // width of the memory operand
};

template <void (*F)(CPU*, U32, U32, U32), U32 P> void withImm(CPU* cpu, U32 reg, U32 src)
{
    F(cpu, reg, src, P);
}

#define CMP_FORMS(ps, ss, lanes, bytes, p, hostImm)                                                \
    Form{#ps " " #p,                                                                               \
         withImm<common_##ps##XmmXmm, p>,                                                          \
         withImm<common_##ps##XmmE128, p>,                                                         \
         HOST_XMM(#ps " $" #hostImm ","),                                                          \
         Shape::xmm,                                                                               \
         lanes,                                                                                    \
         false,                                                                                    \
         16},                                                                                      \
        Form                                                                                       \
    {                                                                                              \
#ss " " #p, withImm < common_##ss##XmmXmm, p>, withImm < common_##ss##XmmE##bytes, p>,     \
            HOST_XMM(#ss " $" #hostImm ","), Shape::xmm, lanes, false, bytes / 8                   \
    }

const Lanes F32 = Lanes::f32;
const Lanes F64 = Lanes::f64;

const std::vector<Form>& forms()
{
    static const std::vector<Form> all = {
        {"addps", common_addpsXmm, common_addpsE128, HOST_XMM("addps"), Shape::xmm, F32, false, 16},
        {"addss", common_addssXmm, common_addssE32, HOST_XMM("addss"), Shape::xmm, F32, false, 4},
        {"subps", common_subpsXmm, common_subpsE128, HOST_XMM("subps"), Shape::xmm, F32, false, 16},
        {"subss", common_subssXmm, common_subssE32, HOST_XMM("subss"), Shape::xmm, F32, false, 4},
        {"mulps", common_mulpsXmm, common_mulpsE128, HOST_XMM("mulps"), Shape::xmm, F32, false, 16},
        {"mulss", common_mulssXmm, common_mulssE32, HOST_XMM("mulss"), Shape::xmm, F32, false, 4},
        {"divps", common_divpsXmm, common_divpsE128, HOST_XMM("divps"), Shape::xmm, F32, false, 16},
        {"divss", common_divssXmm, common_divssE32, HOST_XMM("divss"), Shape::xmm, F32, false, 4},
        {"sqrtps", common_sqrtpsXmm, common_sqrtpsE128, HOST_XMM("sqrtps"), Shape::xmm, F32, false,
         16},
        {"sqrtss", common_sqrtssXmm, common_sqrtssE32, HOST_XMM("sqrtss"), Shape::xmm, F32, false,
         4},
        {"maxps", common_maxpsXmm, common_maxpsE128, HOST_XMM("maxps"), Shape::xmm, F32, false, 16},
        {"maxss", common_maxssXmm, common_maxssE32, HOST_XMM("maxss"), Shape::xmm, F32, false, 4},
        {"minps", common_minpsXmm, common_minpsE128, HOST_XMM("minps"), Shape::xmm, F32, false, 16},
        {"minss", common_minssXmm, common_minssE32, HOST_XMM("minss"), Shape::xmm, F32, false, 4},
        {"comiss", common_comissXmmXmm, common_comissXmmE32, HOST_FLAGS("comiss"), Shape::flags,
         F32, false, 4},
        {"ucomiss", common_ucomissXmmXmm, common_ucomissXmmE32, HOST_FLAGS("ucomiss"), Shape::flags,
         F32, false, 4},
        {"cvtpi2ps", common_cvtpi2psXmmMmx, common_cvtpi2psXmmE64, HOST_FROM_MMX("cvtpi2ps"),
         Shape::fromMmx, F32, false, 8},
        {"cvtps2pi", common_cvtps2piMmxXmm, common_cvtps2piMmxE64, HOST_TO_MMX("cvtps2pi"),
         Shape::toMmx, F32, true, 8},
        {"cvtsi2ss", common_cvtsi2ssXmmR32, common_cvtsi2ssXmmE32, HOST_FROM_GPR("cvtsi2ssl"),
         Shape::fromGpr, F32, false, 4},
        {"cvtss2si", common_cvtss2siR32Xmm, common_cvtss2siR32E32, HOST_TO_GPR("cvtss2si"),
         Shape::toGpr, F32, true, 4},
        {"cvttps2pi", common_cvttps2piMmxXmm, common_cvttps2piMmxE64, HOST_TO_MMX("cvttps2pi"),
         Shape::toMmx, F32, true, 8},
        {"cvttss2si", common_cvttss2siR32Xmm, common_cvttss2siR32E32, HOST_TO_GPR("cvttss2si"),
         Shape::toGpr, F32, true, 4},
        CMP_FORMS(cmpps, cmpss, F32, 32, 0, 0),
        CMP_FORMS(cmpps, cmpss, F32, 32, 1, 1),
        CMP_FORMS(cmpps, cmpss, F32, 32, 2, 2),
        CMP_FORMS(cmpps, cmpss, F32, 32, 3, 3),
        CMP_FORMS(cmpps, cmpss, F32, 32, 4, 4),
        CMP_FORMS(cmpps, cmpss, F32, 32, 5, 5),
        CMP_FORMS(cmpps, cmpss, F32, 32, 6, 6),
        CMP_FORMS(cmpps, cmpss, F32, 32, 7, 7),
        // The upper bits of the immediate are ignored.
        CMP_FORMS(cmpps, cmpss, F32, 32, 0x0D, 0x0D),

        {"addpd", common_addpdXmmXmm, common_addpdXmmE128, HOST_XMM("addpd"), Shape::xmm, F64,
         false, 16},
        {"addsd", common_addsdXmmXmm, common_addsdXmmE64, HOST_XMM("addsd"), Shape::xmm, F64, false,
         8},
        {"subpd", common_subpdXmmXmm, common_subpdXmmE128, HOST_XMM("subpd"), Shape::xmm, F64,
         false, 16},
        {"subsd", common_subsdXmmXmm, common_subsdXmmE64, HOST_XMM("subsd"), Shape::xmm, F64, false,
         8},
        {"mulpd", common_mulpdXmmXmm, common_mulpdXmmE128, HOST_XMM("mulpd"), Shape::xmm, F64,
         false, 16},
        {"mulsd", common_mulsdXmmXmm, common_mulsdXmmE64, HOST_XMM("mulsd"), Shape::xmm, F64, false,
         8},
        {"divpd", common_divpdXmmXmm, common_divpdXmmE128, HOST_XMM("divpd"), Shape::xmm, F64,
         false, 16},
        {"divsd", common_divsdXmmXmm, common_divsdXmmE64, HOST_XMM("divsd"), Shape::xmm, F64, false,
         8},
        {"maxpd", common_maxpdXmmXmm, common_maxpdXmmE128, HOST_XMM("maxpd"), Shape::xmm, F64,
         false, 16},
        {"maxsd", common_maxsdXmmXmm, common_maxsdXmmE64, HOST_XMM("maxsd"), Shape::xmm, F64, false,
         8},
        {"minpd", common_minpdXmmXmm, common_minpdXmmE128, HOST_XMM("minpd"), Shape::xmm, F64,
         false, 16},
        {"minsd", common_minsdXmmXmm, common_minsdXmmE64, HOST_XMM("minsd"), Shape::xmm, F64, false,
         8},
        {"sqrtpd", common_sqrtpdXmmXmm, common_sqrtpdXmmE128, HOST_XMM("sqrtpd"), Shape::xmm, F64,
         false, 16},
        {"sqrtsd", common_sqrtsdXmmXmm, common_sqrtsdXmmE64, HOST_XMM("sqrtsd"), Shape::xmm, F64,
         false, 8},
        {"comisd", common_comisdXmmXmm, common_comisdXmmE64, HOST_FLAGS("comisd"), Shape::flags,
         F64, false, 8},
        {"ucomisd", common_ucomisdXmmXmm, common_ucomisdXmmE64, HOST_FLAGS("ucomisd"), Shape::flags,
         F64, false, 8},
        {"cvtdq2pd", common_cvtdq2pdXmmXmm, common_cvtdq2pdXmmE128, HOST_XMM("cvtdq2pd"),
         Shape::xmm, F32, false, 16},
        {"cvtdq2ps", common_cvtdq2psXmmXmm, common_cvtdq2psXmmE128, HOST_XMM("cvtdq2ps"),
         Shape::xmm, F32, false, 16},
        {"cvtpd2pi", common_cvtpd2piMmxXmm, common_cvtpd2piMmxE128, HOST_TO_MMX("cvtpd2pi"),
         Shape::toMmx, F64, true, 16},
        {"cvtpd2dq", common_cvtpd2dqXmmXmm, common_cvtpd2dqXmmE128, HOST_XMM("cvtpd2dq"),
         Shape::xmm, F64, true, 16},
        {"cvtpd2ps", common_cvtpd2psXmmXmm, common_cvtpd2psXmmE128, HOST_XMM("cvtpd2ps"),
         Shape::xmm, F64, false, 16},
        {"cvtpi2pd", common_cvtpi2pdXmmMmx, common_cvtpi2pdXmmE64, HOST_FROM_MMX("cvtpi2pd"),
         Shape::fromMmx, F32, false, 8},
        {"cvtps2dq", common_cvtps2dqXmmXmm, common_cvtps2dqXmmE128, HOST_XMM("cvtps2dq"),
         Shape::xmm, F32, false, 16},
        {"cvtps2pd", common_cvtps2pdXmmXmm, common_cvtps2pdXmmE64, HOST_XMM("cvtps2pd"), Shape::xmm,
         F32, false, 8},
        {"cvtsd2si", common_cvtsd2siR32Xmm, common_cvtsd2siR32E64, HOST_TO_GPR("cvtsd2si"),
         Shape::toGpr, F64, true, 8},
        {"cvtsd2ss", common_cvtsd2ssXmmXmm, common_cvtsd2ssXmmE64, HOST_XMM("cvtsd2ss"), Shape::xmm,
         F64, false, 8},
        {"cvtsi2sd", common_cvtsi2sdXmmR32, common_cvtsi2sdXmmE32, HOST_FROM_GPR("cvtsi2sdl"),
         Shape::fromGpr, F64, false, 4},
        {"cvtss2sd", common_cvtss2sdXmmXmm, common_cvtss2sdXmmE32, HOST_XMM("cvtss2sd"), Shape::xmm,
         F32, false, 4},
        {"cvttpd2pi", common_cvttpd2piMmxXmm, common_cvttpd2piMmE128, HOST_TO_MMX("cvttpd2pi"),
         Shape::toMmx, F64, true, 16},
        {"cvttpd2dq", common_cvttpd2dqXmmXmm, common_cvttpd2dqXmmE128, HOST_XMM("cvttpd2dq"),
         Shape::xmm, F64, true, 16},
        {"cvttps2dq", common_cvttps2dqXmmXmm, common_cvttps2dqXmmE128, HOST_XMM("cvttps2dq"),
         Shape::xmm, F32, true, 16},
        {"cvttsd2si", common_cvttsd2siR32Xmm, common_cvttsd2siR32E64, HOST_TO_GPR("cvttsd2si"),
         Shape::toGpr, F64, true, 8},
        CMP_FORMS(cmppd, cmpsd, F64, 64, 0, 0),
        CMP_FORMS(cmppd, cmpsd, F64, 64, 1, 1),
        CMP_FORMS(cmppd, cmpsd, F64, 64, 2, 2),
        CMP_FORMS(cmppd, cmpsd, F64, 64, 3, 3),
        CMP_FORMS(cmppd, cmpsd, F64, 64, 4, 4),
        CMP_FORMS(cmppd, cmpsd, F64, 64, 5, 5),
        CMP_FORMS(cmppd, cmpsd, F64, 64, 6, 6),
        CMP_FORMS(cmppd, cmpsd, F64, 64, 7, 7),
        CMP_FORMS(cmppd, cmpsd, F64, 64, 0xF8, 0xF8),
    };
    return all;
}

// ---- operand values ----

// Singles and doubles at the edges: zeros, denormals, the normal limits, infinities, quiet
// and signalling NaNs of both signs, halves (the rounding ties) and the integer limits.
const std::vector<U32>& edgeF32()
{
    static const std::vector<U32> values = [] {
        std::vector<U32> v = {
            0x00000000, 0x00000001, 0x007FFFFF, 0x00800000, 0x3F800000, 0x3FC00000, 0x40200000,
            0x3F000000, 0x3F7FFFFF, 0x7F7FFFFF, 0x7F800000, 0x7FC00000, 0x7FC12345, 0x7F800001,
            0x7FA00000, 0x4EFFFFFF, 0x4F000000, 0x4F000001, 0x40400000, 0x40000000, 0x4B000001,
            0x4B7FFFFF, 0x3EFFFFFF, 0x3F400000, 0x4E800000, 0x4EFFFFFE, 0x4F7FFFFF, 0x7E800000,
        };
        const size_t n = v.size();
        for (size_t i = 0; i < n; ++i)
            v.push_back(v[i] | 0x80000000);
        // Integer inputs of the integer-to-float conversions: the 32-bit limits.
        v.push_back(0x7FFFFFFF);
        v.push_back(0x80000001);
        v.push_back(0x01000001);
        return v;
    }();
    return values;
}

const std::vector<U64>& edgeF64()
{
    static const std::vector<U64> values = [] {
        std::vector<U64> v = {
            0x0000000000000000ull, 0x0000000000000001ull, 0x000FFFFFFFFFFFFFull,
            0x0010000000000000ull, 0x3FF0000000000000ull, 0x3FF8000000000000ull,
            0x4004000000000000ull, 0x3FE0000000000000ull, 0x7FEFFFFFFFFFFFFFull,
            0x7FF0000000000000ull, 0x7FF8000000000000ull, 0x7FF8000012345678ull,
            0x7FF0000000000001ull, 0x7FF4000000000000ull, 0x47EFFFFFE0000000ull,
            0x36A0000000000000ull, 0x3810000000000000ull,
        };
        for (double d : {2147483647.0, 2147483647.4, 2147483647.5, 2147483647.9, 2147483648.0,
                         2147483648.5, 1e10, 0.49999999999999994, 2.5, 3.5, 1e39, 3.4028235e38,
                         1.1754942e-38, 1.4e-45, 0.7e-45})
            v.push_back(bitsOfF64(d));
        const size_t n = v.size();
        for (size_t i = 0; i < n; ++i)
            v.push_back(v[i] | 0x8000000000000000ull);
        v.push_back(bitsOfF64(-2147483648.4));
        v.push_back(bitsOfF64(-2147483648.5));
        v.push_back(bitsOfF64(-2147483648.9));
        v.push_back(bitsOfF64(-2147483649.0));
        return v;
    }();
    return values;
}

// A lane value: an edge value, a random bit pattern or a random value of modest size
// (where sums, products and roundings are interesting).
U32 randomF32(std::mt19937_64& rng)
{
    switch (rng() % 4) {
    case 0:
        return edgeF32()[rng() % edgeF32().size()];
    case 1:
        return static_cast<U32>(rng());
    default: {
        const double magnitude =
            std::ldexp(static_cast<double>(rng() % 100000) / 16, static_cast<int>(rng() % 64) - 32);
        return bitsOfF32(static_cast<float>((rng() & 1) ? -magnitude : magnitude));
    }
    }
}

U64 randomF64(std::mt19937_64& rng)
{
    switch (rng() % 4) {
    case 0:
        return edgeF64()[rng() % edgeF64().size()];
    case 1:
        return rng();
    default: {
        const double magnitude =
            std::ldexp(static_cast<double>(rng() % 100000) / 16, static_cast<int>(rng() % 80) - 40);
        return bitsOfF64((rng() & 1) ? -magnitude : magnitude);
    }
    }
}

V128 randomOperand(std::mt19937_64& rng, Lanes lanes)
{
    if (lanes == Lanes::f64)
        return {randomF64(rng), randomF64(rng)};
    auto pair = [&] { return randomF32(rng) | (static_cast<U64>(randomF32(rng)) << 32); };
    return {pair(), pair()};
}

// ---- running a body ----

struct Harness {
    TestCpu cpu;

    Harness()
    {
        EXPECT_EQ(cpu.memory.mmap(nullptr, DATA_PAGE, 4096, K_PROT_READ | K_PROT_WRITE,
                                  K_MAP_PRIVATE | K_MAP_ANONYMOUS, -1, 0),
                  DATA_PAGE);
    }

    // The body's result as the host reference reports it.
    V128 run(const Form& form, V128 dst, V128 src, U32 mxcsr, bool memory)
    {
        CPU* c = cpu.get();
        c->mxcsr = mxcsr;
        c->xmm[DST] = toXmm(dst);
        c->xmm[SRC] = toXmm({~src.lo, ~src.hi});  // a register the memory forms must not read
        if (memory) {
            cpu.memory.writeq(OPERAND, src.lo);
            cpu.memory.writeq(OPERAND + 8, src.hi);
            // The bytes past the operand differ from the reference's upper lanes, so a
            // body that reads too much shows.
            if (form.memBytes < 16)
                cpu.memory.writeq(OPERAND + 8, ~src.hi);
            if (form.memBytes == 4)
                cpu.memory.writed(OPERAND + 4, ~static_cast<U32>(src.lo >> 32));
        }
        const U32 source = memory ? OPERAND : SRC;
        switch (form.shape) {
        case Shape::xmm:
            if (!memory)
                c->xmm[SRC] = toXmm(src);
            (memory ? form.mem : form.reg)(c, DST, source);
            return fromXmm(c->xmm[DST]);
        case Shape::flags:
            if (!memory)
                c->xmm[SRC] = toXmm(src);
            c->flags = 0x202 | OF | SF | AF;
            (memory ? form.mem : form.reg)(c, DST, source);
            return {c->flags & (OF | SF | ZF | AF | PF | CF), 0};
        case Shape::toGpr:
            if (!memory)
                c->xmm[SRC] = toXmm(src);
            c->regs[GPR_D] = 0x5A5A5A5A;
            (memory ? form.mem : form.reg)(c, GPR_D, memory ? OPERAND : SRC);
            return {c->regs[GPR_D], 0};
        case Shape::fromGpr:
            c->regs[GPR_S] = static_cast<U32>(src.lo);
            (memory ? form.mem : form.reg)(c, DST, memory ? OPERAND : GPR_S);
            return fromXmm(c->xmm[DST]);
        case Shape::toMmx: {
            if (!memory)
                c->xmm[SRC] = toXmm(src);
            c->fpu.FINIT();
            (memory ? form.mem : form.reg)(c, DST, source);
            EXPECT_TRUE(c->fpu.isMMXMode) << form.name << " enters MMX mode";
            return {sseReadMmx(c, DST), 0};
        }
        case Shape::fromMmx:
            c->fpu.FINIT();
            sseWriteMmx(c, SRC, src.lo);
            (memory ? form.mem : form.reg)(c, DST, source);
            EXPECT_FALSE(c->fpu.isMMXMode) << form.name << " reads MMX without MMX mode";
            return fromXmm(c->xmm[DST]);
        }
        return {};
    }
};

std::string hex(V128 v)
{
    char text[40];
    std::snprintf(text, sizeof text, "%016llx:%016llx", static_cast<unsigned long long>(v.hi),
                  static_cast<unsigned long long>(v.lo));
    return text;
}

// Every form over the edge values paired lane by lane with each other, then over random
// operands; the rounding conversions under all four rounding controls.
void checkForm(const Form& form, int randomCases)
{
    Harness harness;
    std::mt19937_64 rng(0x5EEDF00D);
    std::vector<std::pair<V128, V128>> cases;
    if (form.lanes == Lanes::f32) {
        for (U32 a : edgeF32())
            for (U32 b : edgeF32())
                cases.push_back({{a | (static_cast<U64>(b) << 32), 0x3F8000004F000000ull},
                                 {b | (static_cast<U64>(a) << 32), 0xBFC00000C0200000ull}});
    } else {
        for (U64 a : edgeF64())
            for (U64 b : edgeF64())
                cases.push_back({{a, b}, {b, a}});
    }
    for (int i = 0; i < randomCases; ++i)
        cases.push_back({randomOperand(rng, form.lanes), randomOperand(rng, form.lanes)});

    int failures = 0;
    for (U32 rc = 0; rc < (form.rounding ? 4u : 1u); ++rc) {
        const U32 mxcsr = HOST_DEFAULT_MXCSR | (rc << MXCSR_RC_SHIFT);
        for (const auto& [dst, src] : cases) {
            const V128 expected = form.host(dst, src, mxcsr);
            for (bool memory : {false, true}) {
                const V128 got = harness.run(form, dst, src, mxcsr, memory);
                if (got != expected && ++failures <= 5) {
                    ADD_FAILURE() << form.name << (memory ? " (memory)" : " (register)")
                                  << " mxcsr " << std::hex << mxcsr << " dst " << hex(dst)
                                  << " src " << hex(src) << ": got " << hex(got) << ", host "
                                  << hex(expected);
                }
            }
        }
    }
    EXPECT_EQ(failures, 0) << form.name;
}

class SseFloatForm : public testing::TestWithParam<size_t> {};

}  // namespace

TEST_P(SseFloatForm, MatchesTheHost)
{
    checkForm(forms()[GetParam()], SSE_RANDOM_CASES);
}

INSTANTIATE_TEST_SUITE_P(AllForms, SseFloatForm, testing::Range<size_t>(0, forms().size()),
                         [](const testing::TestParamInfo<size_t>& info) {
                             std::string name = forms()[info.param].name;
                             for (char& ch : name)
                                 if (ch == ' ')
                                     ch = '_';
                             return name;
                         });
