// The SSE execution model: the single-precision division check and its signal (checked
// against the host kernel's SIGFPE), the flags it leaves, the reciprocal approximations
// against their documented error bound and special values, MMX mode, and what a cloned CPU
// inherits.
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

#ifndef SSE_APPROXIMATION_CASES
#define SSE_APPROXIMATION_CASES 200000
#endif

namespace {

void setLanes(CPU* cpu, U32 reg, float l0, float l1, float l2, float l3)
{
    cpu->xmm[reg].pi32[0] = bitsOfF32(l0);
    cpu->xmm[reg].pi32[1] = bitsOfF32(l1);
    cpu->xmm[reg].pi32[2] = bitsOfF32(l2);
    cpu->xmm[reg].pi32[3] = bitsOfF32(l3);
}

// Exits with the si_code in bits 0-3 and the interrupted context's MXCSR flags IE and ZE
// in bits 4 and 6.
void exitWithSignalCode(int, siginfo_t* info, void* context)
{
    const U32 mxcsr = static_cast<ucontext_t*>(context)->uc_mcontext.fpregs->mxcsr;
    _exit(info->si_code | ((mxcsr & (MXCSR_IE | MXCSR_ZE)) << 4));
}

// DIVPS, or DIVSS when scalar, on the host under mxcsr.
void hostDivide(bool scalar, __m128& x, __m128 y, U32 mxcsr)
{
    if (scalar)
        asm volatile("ldmxcsr %[m]\n\tdivss %[y], %[x]" : [x] "+x"(x) : [y] "x"(y), [m] "m"(mxcsr));
    else
        asm volatile("ldmxcsr %[m]\n\tdivps %[y], %[x]" : [x] "+x"(x) : [y] "x"(y), [m] "m"(mxcsr));
}

// The SIGFPE the host kernel delivers for DIVPS or DIVSS of (dividend, divisor) lane
// patterns under mxcsr, run in a child process: the si_code, with the MXCSR flags of the
// signal context above it as exitWithSignalCode encodes them; 0 when nothing is raised.
int hostDivideSignal(bool scalar, const U32 a[4], const U32 b[4], U32 mxcsr)
{
    const pid_t child = fork();
    if (child == 0) {
        struct sigaction action {};
        action.sa_flags = SA_SIGINFO;
        action.sa_sigaction = exitWithSignalCode;
        sigaction(SIGFPE, &action, nullptr);
        __m128 x;
        __m128 y;
        std::memcpy(&x, a, 16);
        std::memcpy(&y, b, 16);
        hostDivide(scalar, x, y, mxcsr);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The host's MXCSR flags after a masked DIVPS or DIVSS.
U32 hostDivideFlags(bool scalar, const U32 a[4], const U32 b[4])
{
    __m128 x;
    __m128 y;
    std::memcpy(&x, a, 16);
    std::memcpy(&y, b, 16);
    hostDivide(scalar, x, y, 0x1F80);
    U32 after = 0;
    const U32 restore = 0x1F80;
    asm volatile("stmxcsr %[a]\n\tldmxcsr %[r]" : [a] "=m"(after) : [r] "m"(restore));
    return after;
}

constexpr U32 F32_ONE = 0x3F800000;
constexpr U32 F32_ZERO = 0;
constexpr U32 F32_NEG_ZERO = 0x80000000;
constexpr U32 F32_INF = 0x7F800000;
constexpr U32 F32_QNAN = 0x7FC00000;
constexpr U32 F32_SNAN = 0x7F800001;
constexpr U32 F32_DENORMAL = 0x00000001;

struct DivisionCase {
    const char* what;
    U32 a[4];
    U32 b[4];
};

const DivisionCase DIVISION_CASES[] = {
    {"finite by zero", {F32_ONE, F32_ONE, F32_ONE, F32_ONE}, {F32_ONE, F32_ZERO, F32_ONE, F32_ONE}},
    {"denormal by minus zero",
     {F32_DENORMAL, F32_ONE, F32_ONE, F32_ONE},
     {F32_NEG_ZERO, F32_ONE, F32_ONE, F32_ONE}},
    {"zero by zero",
     {F32_ZERO, F32_ONE, F32_ONE, F32_ONE},
     {F32_NEG_ZERO, F32_ONE, F32_ONE, F32_ONE}},
    {"infinity by infinity",
     {F32_ONE, F32_INF, F32_ONE, F32_ONE},
     {F32_ONE, F32_INF | F32_NEG_ZERO, F32_ONE, F32_ONE}},
    {"signalling NaN dividend",
     {F32_ONE, F32_ONE, F32_SNAN, F32_ONE},
     {F32_ONE, F32_ONE, F32_ONE, F32_ONE}},
    {"signalling NaN divisor",
     {F32_ONE, F32_ONE, F32_ONE, F32_ONE},
     {F32_ONE, F32_ONE, F32_ONE, F32_SNAN}},
    {"quiet NaN by zero",
     {F32_QNAN, F32_ONE, F32_ONE, F32_ONE},
     {F32_ZERO, F32_ONE, F32_ONE, F32_ONE}},
    {"infinity by zero",
     {F32_INF, F32_ONE, F32_ONE, F32_ONE},
     {F32_ZERO, F32_ONE, F32_ONE, F32_ONE}},
    {"invalid lane and zero-divide lane",
     {F32_ZERO, F32_ONE, F32_ONE, F32_ONE},
     {F32_ZERO, F32_ZERO, F32_ONE, F32_ONE}},
    {"nothing", {F32_ONE, F32_ONE, F32_ONE, F32_ONE}, {F32_ONE, F32_ONE, F32_ONE, F32_ONE}},
};

}  // namespace

// Every case under every combination of the two masks, packed and scalar: the raised
// si_code is the host kernel's, a raising division leaves the destination as it was, and
// the flags IE and ZE are the host's (those the signal context holds when it raises).
TEST(SseDivisionCheck, SignalCodeAndFlagsMatchTheHost)
{
    for (const DivisionCase& c : DIVISION_CASES) {
        for (bool scalar : {false, true}) {
            for (U32 masks : {0x1F80u, 0x1D80u, 0x1F00u, 0x1D00u}) {
                SCOPED_TRACE(testing::Message() << c.what << (scalar ? ", divss" : ", divps")
                                                << ", mxcsr " << std::hex << masks);
                const int hostSignal = hostDivideSignal(scalar, c.a, c.b, masks);
                const int hostCode = hostSignal & 15;
                const U32 hostFlags =
                    hostCode ? U32(hostSignal >> 4) & (MXCSR_IE | MXCSR_ZE)
                             : hostDivideFlags(scalar, c.a, c.b) & (MXCSR_IE | MXCSR_ZE);
                TestCpu cpu;
                cpu->mxcsr = masks;
                std::memcpy(cpu->xmm[1].pi32, c.a, 16);
                std::memcpy(cpu->xmm[2].pi32, c.b, 16);
                (scalar ? common_divssXmm : common_divpsXmm)(cpu.get(), 1, 2);
                EXPECT_EQ(lastFpuException.raised ? lastFpuException.code : 0, hostCode);
                if (lastFpuException.raised) {
                    EXPECT_EQ(lastFpuException.trap, 19);
                    EXPECT_EQ(std::memcmp(cpu->xmm[1].pi32, c.a, 16), 0) << "destination written";
                }
                EXPECT_EQ(cpu->mxcsr & (MXCSR_IE | MXCSR_ZE), hostFlags);
                EXPECT_EQ(cpu->mxcsr & ~(MXCSR_IE | MXCSR_ZE), masks);
            }
        }
    }
}

TEST(SseDivisionCheck, ScalarDivisionChecksLaneZeroOnly)
{
    TestCpu cpu;
    cpu->mxcsr = 0x1D80;  // division by zero unmasked
    setLanes(cpu.get(), 1, 6.0f, 1.0f, 0.0f, 1.0f);
    setLanes(cpu.get(), 2, 3.0f, 0.0f, 0.0f, 0.0f);
    common_divssXmm(cpu.get(), 1, 2);
    EXPECT_FALSE(lastFpuException.raised);
    EXPECT_EQ(cpu->xmm[1].pi32[0], bitsOfF32(2.0f));
    EXPECT_EQ(cpu->mxcsr, 0x1D80u);

    // 0/0 with both unmasked raises the invalid operation, not the division by zero.
    cpu->mxcsr = 0x1D00;
    setLanes(cpu.get(), 1, 0.0f, 1.0f, 1.0f, 1.0f);
    setLanes(cpu.get(), 2, 0.0f, 0.0f, 0.0f, 0.0f);
    common_divssXmm(cpu.get(), 1, 2);
    EXPECT_TRUE(lastFpuException.raised);
    EXPECT_EQ(lastFpuException.code, 7);
    EXPECT_EQ(cpu->xmm[1].pi32[0], 0u);
}

TEST(SseDivisionCheck, DoubleDivisionNeverChecks)
{
    TestCpu cpu;
    cpu->mxcsr = 0x1D00;
    cpu->xmm[1].pd[0] = 1.0;
    cpu->xmm[1].pd[1] = 0.0;
    cpu->xmm[2].pd[0] = 0.0;
    cpu->xmm[2].pd[1] = 0.0;
    common_divpdXmmXmm(cpu.get(), 1, 2);
    EXPECT_FALSE(lastFpuException.raised);
    EXPECT_EQ(cpu->xmm[1].pi64[0], 0x7FF0000000000000ull);
    EXPECT_EQ(cpu->xmm[1].pi64[1], SSE_F64_INDEFINITE);
    EXPECT_EQ(cpu->mxcsr, 0x1D00u);
}

TEST(SseModel, NoOtherOperationTouchesMxcsr)
{
    TestCpu cpu;
    cpu->mxcsr = 0x0000;  // everything unmasked
    setLanes(cpu.get(), 1, 1.0f, -1.0f, 0.0f, INFINITY);
    setLanes(cpu.get(), 2, 3.0f, 0.0f, 0.0f, INFINITY);
    common_sqrtpsXmm(cpu.get(), 2, 1);
    common_subpsXmm(cpu.get(), 1, 2);
    common_mulpsXmm(cpu.get(), 1, 2);
    common_cvtss2siR32Xmm(cpu.get(), EAX, 1);
    EXPECT_FALSE(lastFpuException.raised);
    EXPECT_EQ(cpu->mxcsr, 0u);
}

// The MXCSR-rounded conversions, one value under each rounding control.
TEST(SseModel, RoundedConversionsFollowTheRoundingControl)
{
    struct Case {
        double value;
        U32 results[4];  // RC 0 to 3
    };
    const Case cases[] = {
        {2.5, {2, 2, 3, 2}},
        {-2.5, {U32(-2), U32(-3), U32(-2), U32(-2)}},
        {1.9, {2, 1, 2, 1}},
        {-1.9, {U32(-2), U32(-2), U32(-1), U32(-1)}},
        {2147483647.4, {2147483647, 2147483647, 0x80000000, 2147483647}},
        {2147483647.5, {0x80000000, 2147483647, 0x80000000, 2147483647}},
        {-2147483648.4, {0x80000000u, 0x80000000u, 0x80000000u, 0x80000000u}},
        {-0.4, {0, U32(-1), 0, 0}},
        {NAN, {0x80000000, 0x80000000, 0x80000000, 0x80000000}},
    };
    for (const Case& c : cases) {
        for (U32 rc = 0; rc < 4; ++rc) {
            const U32 mxcsr = 0x1F80 | (rc << 13);
            EXPECT_EQ(commonSse2RoundToI32(c.value, mxcsr), c.results[rc])
                << c.value << " rc " << rc;
        }
    }
    // -2147483648.4 rounds to nearest, and toward zero, into range.
    EXPECT_EQ(commonSse2RoundToI32(-2147483648.4, 0x1F80), 0x80000000u);
    EXPECT_EQ(commonSse2TruncateToI32(-2147483648.9), 0x80000000u);
    EXPECT_EQ(commonSse2TruncateToI32(2147483647.9), 2147483647u);
    EXPECT_EQ(commonSse2TruncateToI32(2147483648.0), 0x80000000u);
}

TEST(SseModel, CompareFlagsFoldPendingFlagsAndClearTheOthers)
{
    TestCpu cpu;
    cpu->flags = 0x202;
    cpu->lazyKind = FLAGS_NONE;
    cpu->flags |= OF | SF | AF;
    cpu->xmm[1].pi32[0] = F32_QNAN;
    cpu->xmm[2].pi32[0] = F32_ONE;
    common_ucomissXmmXmm(cpu.get(), 1, 2);
    EXPECT_EQ(cpu->flags & (OF | SF | ZF | AF | PF | CF), ZF | PF | CF);
    EXPECT_EQ(cpu->lazyKind, FLAGS_NONE);
}

// ---- reciprocal approximations ----

namespace {

float hostRcp(float x)
{
    return _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(x)));
}

float hostRsqrt(float x)
{
    return _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(x)));
}

// The scalar and packed forms of one approximation, which must agree in every lane.
U32 approximate(bool rsqrt, U32 x)
{
    TestCpu cpu;
    for (U32 i = 0; i < 4; ++i) {
        cpu->xmm[2].pi32[i] = x;
        cpu->xmm[3].pi32[i] = 0xDEADBEEF;
    }
    (rsqrt ? common_rsqrtpsXmm : common_rcppsXmm)(cpu.get(), 1, 2);
    (rsqrt ? common_rsqrtssXmm : common_rcpssXmm)(cpu.get(), 3, 2);
    for (U32 i = 1; i < 4; ++i) {
        EXPECT_EQ(cpu->xmm[1].pi32[i], cpu->xmm[1].pi32[0]);
        EXPECT_EQ(cpu->xmm[3].pi32[i], 0xDEADBEEFu) << "the scalar form wrote lane " << i;
    }
    EXPECT_EQ(cpu->xmm[3].pi32[0], cpu->xmm[1].pi32[0]) << "scalar and packed disagree";
    return cpu->xmm[1].pi32[0];
}

}  // namespace

// Over a large sample of normal singles, both approximations stay within the documented
// relative error of 1.5 * 2^-12 of the true value, like the host's own instruction, and the
// scalar forms give lane 0 of the packed ones.
TEST(SseApproximation, ErrorWithinTheDocumentedBound)
{
    const double bound = 1.5 * std::ldexp(1.0, -12);
    std::mt19937 rng(12345);
    TestCpu cpu;
    double worstRcp = 0;
    double worstRsqrt = 0;
    for (int i = 0; i < SSE_APPROXIMATION_CASES; i += 4) {
        for (U32 lane = 0; lane < 4; ++lane) {
            // Normal singles whose reciprocal is normal too, of either sign.
            const U32 x = 0x00800000 + rng() % (0x7E800000 - 0x00800000);
            cpu->xmm[2].pi32[lane] = x | ((lane & 1) ? 0x80000000 : 0);
            cpu->xmm[3].pi32[lane] = x;
        }
        common_rcppsXmm(cpu.get(), 1, 2);
        common_rsqrtpsXmm(cpu.get(), 4, 3);
        for (U32 lane = 0; lane < 4; ++lane) {
            const double x = f32FromBits(cpu->xmm[2].pi32[lane]);
            const double y = f32FromBits(cpu->xmm[3].pi32[lane]);
            worstRcp = std::max(worstRcp, std::fabs(f32FromBits(cpu->xmm[1].pi32[lane]) * x - 1));
            worstRsqrt = std::max(
                worstRsqrt, std::fabs(f32FromBits(cpu->xmm[4].pi32[lane]) * std::sqrt(y) - 1));
        }
        const U32 packedRcp = cpu->xmm[1].pi32[0];
        const U32 packedRsqrt = cpu->xmm[4].pi32[0];
        common_rcpssXmm(cpu.get(), 1, 2);
        common_rsqrtssXmm(cpu.get(), 4, 3);
        ASSERT_EQ(cpu->xmm[1].pi32[0], packedRcp);
        ASSERT_EQ(cpu->xmm[4].pi32[0], packedRsqrt);
        if (i % 256 == 0) {
            // The host's approximation obeys the same bound: the bound is the right one.
            const float x = f32FromBits(cpu->xmm[2].pi32[0]);
            const float y = f32FromBits(cpu->xmm[3].pi32[0]);
            ASSERT_LE(std::fabs(static_cast<double>(hostRcp(x)) * x - 1), bound) << x;
            ASSERT_LE(std::fabs(hostRsqrt(y) * std::sqrt(static_cast<double>(y)) - 1), bound) << y;
        }
    }
    EXPECT_LE(worstRcp, bound);
    EXPECT_LE(worstRsqrt, bound);
}

// The architectural special values, the same in the scalar and the packed form, and the
// host's for each.
TEST(SseApproximation, SpecialValues)
{
    struct Case {
        U32 x;
        U32 rcp;
        U32 rsqrt;
        bool special = true;  // false: an ordinary value, whose host result is approximate
    };
    const Case cases[] = {
        {F32_ZERO, F32_INF, F32_INF},
        {F32_NEG_ZERO, F32_INF | F32_NEG_ZERO, F32_INF | F32_NEG_ZERO},
        {F32_INF, F32_ZERO, F32_ZERO},
        {F32_INF | F32_NEG_ZERO, F32_NEG_ZERO, SSE_F32_INDEFINITE},
        {F32_DENORMAL, F32_INF, F32_INF},  // a denormal reads as a zero
        {0x807FFFFF, F32_INF | F32_NEG_ZERO, F32_INF | F32_NEG_ZERO},
        {0xBF800000, 0xBF800000, SSE_F32_INDEFINITE, false},  // -1
        {F32_QNAN | F32_NEG_ZERO, F32_QNAN | F32_NEG_ZERO, F32_QNAN | F32_NEG_ZERO},
        {F32_SNAN, F32_SNAN | 0x00400000, F32_SNAN | 0x00400000},  // made quiet
        {0x7F000000, F32_ZERO, 0x1FB504F3, false},  // 2^127: the reciprocal is flushed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "x = " << c.x);
        EXPECT_EQ(approximate(false, c.x), c.rcp);
        EXPECT_EQ(approximate(true, c.x), c.rsqrt);
        if (c.special || c.rcp == F32_ZERO) {
            EXPECT_EQ(bitsOfF32(hostRcp(f32FromBits(c.x))), c.rcp);
        }
        if (c.special || c.rsqrt == SSE_F32_INDEFINITE) {
            EXPECT_EQ(bitsOfF32(hostRsqrt(f32FromBits(c.x))), c.rsqrt);
        }
    }
}

// Where the reciprocal of a large single stops being normal: the processor flushes it to
// zero from 2^126 on, although the true reciprocal of 2^126 is the smallest normal; just
// below, both give a normal approximation within the bound.
TEST(SseApproximation, LargeReciprocalsFlushWhereTheProcessorFlushes)
{
    for (U32 sign : {0u, 0x80000000u}) {
        for (U32 x : {0x7E7FE7FFu, 0x7E7FE800u, 0x7E7FFFFFu, 0x7E800000u, 0x7F7FFFFFu}) {
            SCOPED_TRACE(testing::Message() << std::hex << "x = " << (x | sign));
            const U32 host = bitsOfF32(hostRcp(f32FromBits(x | sign)));
            const U32 emulated = approximate(false, x | sign);
            if (x < 0x7E800000) {
                EXPECT_TRUE(std::isnormal(f32FromBits(host)));
                EXPECT_EQ(emulated & 0x80000000, sign);
                EXPECT_LE(std::fabs(f32FromBits(emulated) * double(f32FromBits(x | sign)) - 1),
                          1.5 * std::ldexp(1.0, -12));
            } else {
                EXPECT_EQ(emulated, sign);
                EXPECT_EQ(host, sign);
            }
        }
    }
}

// ---- MMX mode and threads ----

TEST(SseModel, OnlyTheConversionsToMmxEnterMmxMode)
{
    TestCpu cpu;
    cpu->fpu.FINIT();
    cpu->xmm[1].ps[0] = 1.5f;
    cpu->xmm[1].ps[1] = -2.5f;
    const U16 tags = cpu->fpu.GetTag(cpu.get());
    common_cvtpi2psXmmMmx(cpu.get(), 2, 3);
    EXPECT_FALSE(cpu->fpu.isMMXMode);
    EXPECT_EQ(cpu->fpu.GetTag(cpu.get()), tags);
    common_cvtps2piMmxXmm(cpu.get(), 4, 1);
    EXPECT_TRUE(cpu->fpu.isMMXMode);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(cpu->fpu.tags[i], FPU::TAG_VALID);
    EXPECT_EQ(sseReadMmx(cpu.get(), 4), 0xFFFFFFFE00000002ull);
    // The MMX register is the significand of x87 register 4; its exponent word is kept.
    EXPECT_EQ(cpu->fpu.regs[4].signif, 0xFFFFFFFE00000002ull);
}

TEST(SseModel, ACloneInheritsMxcsrXmmAndMmx)
{
    TestCpu parent;
    parent->mxcsr = 0x7F80 | MXCSR_ZE;
    parent->xmm[5].pi64[1] = 0x0123456789ABCDEFull;
    parent->xmm[5].ps[0] = 1.5f;
    parent->xmm[1].ps[0] = 2.5f;
    common_cvtps2piMmxXmm(parent.get(), 6, 1);
    TestCpu child;
    child->clone(parent.get());
    EXPECT_EQ(child->mxcsr, parent->mxcsr);
    EXPECT_EQ(std::memcmp(child->xmm, parent->xmm, sizeof parent->xmm), 0);
    EXPECT_TRUE(child->fpu.isMMXMode);
    EXPECT_EQ(sseReadMmx(child.get(), 6), 2u);  // 2.5 rounded toward zero
    // The clone rounds as its parent does.
    child->xmm[1].ps[0] = 2.5f;
    common_cvtss2siR32Xmm(child.get(), EAX, 1);
    EXPECT_EQ(child->regs[EAX], 2u);
    child->xmm[1].ps[0] = -2.5f;
    common_cvtss2siR32Xmm(child.get(), EAX, 1);
    EXPECT_EQ(child->regs[EAX], U32(-2));
}

// Arithmetic and the conversions between formats round to nearest and keep denormals
// whatever MXCSR's rounding control, flush-to-zero and denormals-are-zero bits say; only the
// float-to-integer conversions read the rounding control (CVTPS2DQ under the reset value here).
TEST(SseModel, OnlyTheIntegerConversionsReadTheRoundingControl)
{
    const float third = 1.0f / 3.0f;
    const float denormal = f32FromBits(0x00000003);
    for (U32 mxcsr : {0x1F80u, 0x3F80u, 0x5F80u, 0x7F80u, 0xFFC0u}) {
        SCOPED_TRACE(testing::Message() << std::hex << "mxcsr " << mxcsr);
        TestCpu cpu;
        cpu->mxcsr = mxcsr;
        setLanes(cpu.get(), 1, 1.0f, denormal, 0.5f, -1.0f);
        setLanes(cpu.get(), 2, 3.0f, denormal, 1.5f, 3.0f);
        common_divpsXmm(cpu.get(), 1, 2);
        EXPECT_EQ(cpu->xmm[1].pi32[0], bitsOfF32(third));
        EXPECT_EQ(cpu->xmm[1].pi32[1], bitsOfF32(1.0f));  // the denormals were not zeros
        EXPECT_EQ(cpu->xmm[1].pi32[3], bitsOfF32(-third));
        setLanes(cpu.get(), 3, denormal, 0, 0, 0);
        common_addssXmm(cpu.get(), 3, 3);
        EXPECT_EQ(cpu->xmm[3].pi32[0], 0x00000006u) << "a denormal sum is kept";
        setLanes(cpu.get(), 4, 0.5f, 1.5f, 2.5f, -0.5f);
        cpu->mxcsr = MXCSR_RESET;
        common_cvtps2dqXmmXmm(cpu.get(), 5, 4);
        cpu->mxcsr = mxcsr;
        EXPECT_EQ(cpu->xmm[5].pi32[0], 0u);
        EXPECT_EQ(cpu->xmm[5].pi32[1], 2u);
        EXPECT_EQ(cpu->xmm[5].pi32[2], 2u);
        EXPECT_EQ(cpu->xmm[5].pi32[3], 0u);
        cpu->regs[EAX] = 0x7FFFFFC0;  // halfway between 2^31 - 128 and 2^31
        common_cvtsi2ssXmmR32(cpu.get(), 6, EAX);
        EXPECT_EQ(cpu->xmm[6].pi32[0], 0x4F000000u);
    }
}

TEST(SseModel, MxcsrLoadKeepsItsSixteenBitsAndStoreGivesThemBack)
{
    TestCpu cpu;
    ASSERT_EQ(cpu.memory.mmap(nullptr, 0x30000, 4096, K_PROT_READ | K_PROT_WRITE,
                              K_MAP_PRIVATE | K_MAP_ANONYMOUS, -1, 0),
              0x30000u);
    EXPECT_EQ(cpu->mxcsr, MXCSR_RESET);
    cpu.memory.writed(0x30010, 0xFFFF);
    EXPECT_TRUE(common_ldmxcsr(cpu.get(), 0x30010));
    EXPECT_EQ(cpu->mxcsr, 0xFFFFu);
    common_stmxcsr(cpu.get(), 0x30020);
    EXPECT_EQ(cpu.memory.readd(0x30020), 0xFFFFu);
    // A faulting load changes nothing.
    EXPECT_ANY_THROW(common_ldmxcsr(cpu.get(), 0x50000));
    EXPECT_EQ(cpu->mxcsr, 0xFFFFu);
}

// A packed operand whose high quadword cannot be read faults before any register changes.
TEST(SseModel, AFaultingOperandLeavesTheRegistersAsTheyWere)
{
    TestCpu cpu;
    ASSERT_EQ(cpu.memory.mmap(nullptr, 0x30000, 4096, K_PROT_READ | K_PROT_WRITE,
                              K_MAP_PRIVATE | K_MAP_ANONYMOUS, -1, 0),
              0x30000u);
    setLanes(cpu.get(), 1, 1.0f, 2.0f, 3.0f, 4.0f);
    const CpuXmmRegister before = cpu->xmm[1];
    const U32 address = 0x31000 - 8;
    EXPECT_ANY_THROW(common_addpsE128(cpu.get(), 1, address));
    EXPECT_ANY_THROW(common_cvtpd2dqXmmE128(cpu.get(), 1, address));
    EXPECT_ANY_THROW(common_divpsE128(cpu.get(), 1, address));
    EXPECT_EQ(std::memcmp(&cpu->xmm[1], &before, sizeof before), 0);
    cpu->fpu.FINIT();
    EXPECT_ANY_THROW(common_cvtpd2piMmxE128(cpu.get(), 0, address));
    EXPECT_FALSE(cpu->fpu.isMMXMode);
}
