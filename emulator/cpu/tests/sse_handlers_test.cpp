// The SSE and SSE2 floating-point handlers run through the decoder and the interpreter,
// form by form, against the host processor: every arithmetic, compare (every predicate),
// MIN/MAX, square root, reciprocal approximation and conversion form, with a register and
// a memory source, over edge values (zeros, denormals, infinities, quiet and signalling
// NaNs, values at the 32-bit integer limits and halfway between integers) and seeded
// random ones. The conversions that read MXCSR run under all four rounding controls;
// DIVPS and DIVSS with their exceptions unmasked raise SIGFPE with the host kernel's code
// and leave every register as it was.
//
// MXCSR's flag bits are compared only where the emulator keeps them (IE and ZE of the
// single-precision divisions): the processor also sets the precision, denormal, underflow
// and overflow flags and IE for every invalid operation, which no guest here relies on.
// RCPPS, RCPSS, RSQRTPS and RSQRTSS give an approximation whose bits differ from one
// processor to another: their lanes must match the host's special values and stay within
// the documented relative error of 1.5 * 2^-12 of the true value.
#include "cpu/cpu.h"
#include "cpu/tests/oracle/oracle.h"
#include "isa/sse.h"
#include "memory/kmemory.h"
#include "tools/stillroom-run/blobrunner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#ifndef SSE_HANDLER_RANDOM_CASES
#define SSE_HANDLER_RANDOM_CASES 200
#endif

namespace {

constexpr U32 BASE = 0x08048000;
constexpr U32 STACK_TOP = 0x0C000000;
constexpr U32 MXCSR_FLAGS = 0x3F;

// The destination is register 1 (XMM1, MM1 or ECX) and the source register 2 (XMM2, MM2
// or EDX); a memory source is [ESI], which points at the oracle's buffer.
constexpr U8 MODRM_REG = 0xCA;  // reg 1, r/m 2
constexpr U8 MODRM_MEM = 0x0E;  // reg 1, [ESI]
constexpr U32 DST = 1;
constexpr U32 SRC = 2;

enum class Lane { F32, F64, I32 };
enum class Place { Xmm, Mmx, Gpr };

struct SseForm {
    std::string name;
    std::vector<U8> opcode;  // prefixes, 0F and the opcode byte
    Place dst;
    Place src;         // of the register form; the memory form reads [ESI]
    Lane srcLane;      // what the source holds
    Lane dstLane;      // what the destination holds before (the first operand)
    U32 lanes;         // source lanes that matter: 1 for the scalar forms
    bool rounding;     // reads MXCSR's rounding control
    bool approximate;  // RCP and RSQRT
    bool rsqrt = false;
    bool divide = false;  // DIVPS, DIVSS: IE and ZE are compared, exceptions raised
    int imm = -1;         // the predicate byte of the compares
};

std::vector<SseForm> sseForms()
{
    std::vector<SseForm> forms;
    auto add = [&](const std::string& name, std::vector<U8> opcode, Place dst, Place src,
                   Lane srcLane, Lane dstLane, U32 lanes, bool rounding = false) -> SseForm& {
        forms.push_back({name, opcode, dst, src, srcLane, dstLane, lanes, rounding, false});
        return forms.back();
    };
    const Place X = Place::Xmm;
    const Lane S = Lane::F32, D = Lane::F64;
    auto arith = [&](const std::string& name, U8 op, bool approximate = false) {
        for (const auto& [suffix, opcode, lanes] :
             {std::tuple{"ps", std::vector<U8>{0x0F, op}, 4u},
              std::tuple{"ss", std::vector<U8>{0xF3, 0x0F, op}, 1u}}) {
            SseForm& form = add(name + suffix, opcode, X, X, S, S, lanes);
            form.approximate = approximate;
            form.rsqrt = name == "rsqrt";
            form.divide = name == "div";
        }
        if (approximate)
            return;
        add(name + "pd", {0x66, 0x0F, op}, X, X, D, D, 2);
        add(name + "sd", {0xF2, 0x0F, op}, X, X, D, D, 1);
    };
    arith("add", 0x58);
    arith("mul", 0x59);
    arith("sub", 0x5C);
    arith("min", 0x5D);
    arith("div", 0x5E);
    arith("max", 0x5F);
    arith("sqrt", 0x51);
    arith("rsqrt", 0x52, true);
    arith("rcp", 0x53, true);

    // Every predicate, and one immediate whose upper bits must be ignored.
    for (int imm : {0, 1, 2, 3, 4, 5, 6, 7, 0xFD}) {
        const std::string p = "_" + std::to_string(imm);
        add("cmpps" + p, {0x0F, 0xC2}, X, X, S, S, 4).imm = imm;
        add("cmpss" + p, {0xF3, 0x0F, 0xC2}, X, X, S, S, 1).imm = imm;
        add("cmppd" + p, {0x66, 0x0F, 0xC2}, X, X, D, D, 2).imm = imm;
        add("cmpsd" + p, {0xF2, 0x0F, 0xC2}, X, X, D, D, 1).imm = imm;
    }
    const Place M = Place::Mmx, G = Place::Gpr;
    const Lane I = Lane::I32;
    add("comiss", {0x0F, 0x2F}, X, X, S, S, 1);
    add("ucomiss", {0x0F, 0x2E}, X, X, S, S, 1);
    add("comisd", {0x66, 0x0F, 0x2F}, X, X, D, D, 1);
    add("ucomisd", {0x66, 0x0F, 0x2E}, X, X, D, D, 1);
    // Integers to floating point.
    add("cvtpi2ps", {0x0F, 0x2A}, X, M, I, S, 2);
    add("cvtsi2ss", {0xF3, 0x0F, 0x2A}, X, G, I, S, 1);
    add("cvtpi2pd", {0x66, 0x0F, 0x2A}, X, M, I, D, 2);
    add("cvtsi2sd", {0xF2, 0x0F, 0x2A}, X, G, I, D, 1);
    add("cvtdq2ps", {0x0F, 0x5B}, X, X, I, S, 4);
    add("cvtdq2pd", {0xF3, 0x0F, 0xE6}, X, X, I, D, 2);
    // Floating point to integers: rounded by MXCSR, truncated, or to nearest.
    add("cvtps2pi", {0x0F, 0x2D}, M, X, S, I, 2, true);
    add("cvtss2si", {0xF3, 0x0F, 0x2D}, G, X, S, I, 1, true);
    add("cvtpd2pi", {0x66, 0x0F, 0x2D}, M, X, D, I, 2, true);
    add("cvtsd2si", {0xF2, 0x0F, 0x2D}, G, X, D, I, 1, true);
    add("cvtpd2dq", {0xF2, 0x0F, 0xE6}, X, X, D, I, 2, true);
    add("cvttps2pi", {0x0F, 0x2C}, M, X, S, I, 2);
    add("cvttss2si", {0xF3, 0x0F, 0x2C}, G, X, S, I, 1);
    add("cvttpd2pi", {0x66, 0x0F, 0x2C}, M, X, D, I, 2);
    add("cvttsd2si", {0xF2, 0x0F, 0x2C}, G, X, D, I, 1);
    add("cvttpd2dq", {0x66, 0x0F, 0xE6}, X, X, D, I, 2);
    add("cvtps2dq", {0x66, 0x0F, 0x5B}, X, X, S, I, 4, true);
    add("cvttps2dq", {0xF3, 0x0F, 0x5B}, X, X, S, I, 4);
    // Between the two precisions.
    add("cvtps2pd", {0x0F, 0x5A}, X, X, S, D, 2);
    add("cvtpd2ps", {0x66, 0x0F, 0x5A}, X, X, D, S, 2);
    add("cvtsd2ss", {0xF2, 0x0F, 0x5A}, X, X, D, S, 1);
    add("cvtss2sd", {0xF3, 0x0F, 0x5A}, X, X, S, D, 1);
    return forms;
}

// ---- operand values

const std::vector<U64>& edgeF32()
{
    static const std::vector<U64> values = {
        0x00000000, 0x80000000,  // zeros
        0x00000001, 0x807FFFFF,  // denormals
        0x00800000, 0x80800000,  // the smallest normals
        0x3F800000, 0xBF800000,  // 1, -1
        0x3F000000, 0xBF000000,  // 0.5, -0.5
        0x3FC00000, 0xC0200000,  // 1.5, -2.5
        0x40200000, 0x40600000,  // 2.5, 3.5
        0x3F7FFFFF, 0x4B800001,  // just below 1, 2^24 + 2
        0x7F7FFFFF, 0xFF7FFFFF,  // the largest finite
        0x7E800000, 0x7F000000,  // 2^126, 2^127 (reciprocals below the normals)
        0x7F800000, 0xFF800000,  // infinities
        0x7FC00000, 0xFFC00001,  // quiet NaNs
        0x7F800001, 0xFFA00000,  // signalling NaNs
        0x4EFFFFFF, 0x4F000000,  // 2147483520, 2^31
        0xCF000000, 0xCF000001,  // -2^31, just below
    };
    return values;
}

U64 f64Bits(double value)
{
    return bitsOfF64(value);
}

const std::vector<U64>& edgeF64()
{
    static const std::vector<U64> values = {
        f64Bits(0.0),
        f64Bits(-0.0),
        0x0000000000000001ull,
        0x800FFFFFFFFFFFFFull,  // denormals
        0x0010000000000000ull,
        f64Bits(1.0),
        f64Bits(-1.0),
        f64Bits(0.5),
        f64Bits(-2.5),
        f64Bits(2.5),
        f64Bits(1.5),
        f64Bits(-0.5),
        f64Bits(2147483647.0),
        f64Bits(2147483647.4),
        f64Bits(2147483647.5),
        f64Bits(2147483647.9),
        f64Bits(2147483648.0),
        f64Bits(-2147483648.0),
        f64Bits(-2147483648.4),
        f64Bits(-2147483648.5),
        f64Bits(-2147483648.9),
        f64Bits(1e10),
        f64Bits(1e39),
        f64Bits(1e-40),                  // past the singles: infinity, denormal
        f64Bits(3.4028235677973366e38),  // rounds to the largest single
        0x7FEFFFFFFFFFFFFFull,
        0x7FF0000000000000ull,
        0xFFF0000000000000ull,
        0x7FF8000000000000ull,
        0xFFF8000000000001ull,
        0x7FF0000000000001ull,  // quiet and signalling NaNs
        0xFFF4000000000000ull,
    };
    return values;
}

const std::vector<U64>& edgeI32()
{
    static const std::vector<U64> values = {0,          1,          0xFFFFFFFF, 0x80000000,
                                            0x7FFFFFFF, 0x01000001, 0xFEFFFFFF, 0x7FFFFF80,
                                            0x00FFFFFF, 0x80000001, 12345,      0xFFFF8000};
    return values;
}

const std::vector<U64>& edges(Lane lane)
{
    return lane == Lane::F32 ? edgeF32() : lane == Lane::F64 ? edgeF64() : edgeI32();
}

// A random lane: raw bits, or a value of moderate size (so that arithmetic keeps most of
// its bits), or a value halfway between two integers.
U64 randomLane(Lane lane, std::mt19937_64& random)
{
    const U64 bits = random();
    const U32 pick = U32(random() % 8);
    switch (lane) {
    case Lane::I32:
        return pick < 2 ? (bits & 0xFFFF) - 0x8000 : bits & 0xFFFFFFFF;
    case Lane::F32:
        if (pick < 3)
            return bits & 0xFFFFFFFF;
        if (pick == 3)
            return bitsOfF32(float(S32(bits % 0x800000) - 0x400000) + 0.5f);
        // Exponents 2^-30 to 2^33.
        return (bits & 0x807FFFFF) | (U64(127 - 30 + (bits >> 32) % 64) << 23);
    case Lane::F64:
        if (pick < 3)
            return bits;
        if (pick == 3)
            return f64Bits(double(S64(bits % 0x200000000ull) - 0x100000000ll) + 0.5);
        return (bits & 0x800FFFFFFFFFFFFFull) | (U64(1023 - 30 + (bits >> 52) % 64) << 52);
    }
    return 0;
}

U32 laneBytes(Lane lane)
{
    return lane == Lane::F64 ? 8 : 4;
}

void putLane(U8* bytes, Lane lane, U32 index, U64 value)
{
    std::memcpy(bytes + index * laneBytes(lane), &value, laneBytes(lane));
}

U64 getLane(const U8* bytes, Lane lane, U32 index)
{
    U64 value = 0;
    std::memcpy(&value, bytes + index * laneBytes(lane), laneBytes(lane));
    return value;
}

// The inputs of one form: every pair of edge values (destination, source) spread over the
// lanes that matter, then random pairs. Everything else holds random bits, so lanes and
// registers the form must keep are visible.
std::vector<oracle::State> inputsFor(const SseForm& form, U32 mxcsr, U32 seed)
{
    std::mt19937_64 random(seed);
    const std::vector<U64>& dstEdges = edges(form.dstLane);
    const std::vector<U64>& srcEdges = edges(form.srcLane);
    const U32 pairs = U32(dstEdges.size() * srcEdges.size());
    const U32 edgeCases = (pairs + form.lanes - 1) / form.lanes;
    std::vector<oracle::State> inputs;
    for (U32 c = 0; c < edgeCases + SSE_HANDLER_RANDOM_CASES; ++c) {
        oracle::State in;
        for (U32 r = 0; r < 8; ++r) {
            in.regs[r] = U32(random());
            in.mm[r] = random();
            for (U32 b = 0; b < 16; b += 8) {
                const U64 bits = random();
                std::memcpy(&in.xmm[r][b], &bits, 8);
            }
        }
        for (U32 b = 0; b < oracle::MEMORY_SIZE; b += 8) {
            const U64 bits = random();
            std::memcpy(&in.memory[b], &bits, 8);
        }
        in.regs[ESP] = 0;
        in.regs[ESI] = oracle::memoryAddress();
        in.flags = U32(random()) & oracle::ARITHMETIC_FLAGS;
        in.mxcsr = mxcsr;

        U8 src[16];
        std::memcpy(src, in.xmm[SRC], 16);
        const U32 dstLanes = form.dstLane == Lane::F64 ? 2 : 4;
        for (U32 lane = 0; lane < form.lanes; ++lane) {
            const U32 pair = c * form.lanes + lane;
            U64 d, s;
            if (c < edgeCases) {
                d = dstEdges[(pair / srcEdges.size()) % dstEdges.size()];
                s = srcEdges[pair % srcEdges.size()];
            } else {
                d = randomLane(form.dstLane, random);
                s = randomLane(form.srcLane, random);
            }
            putLane(src, form.srcLane, lane, s);
            if (lane < dstLanes)
                putLane(in.xmm[DST], form.dstLane, lane, d);
        }
        std::memcpy(in.xmm[SRC], src, 16);
        std::memcpy(in.memory, src, 16);
        std::memcpy(&in.mm[SRC], src, 8);
        std::memcpy(&in.regs[SRC], src, 4);
        inputs.push_back(in);
    }
    return inputs;
}

// ---- the emulator side

// One guest address space per form: the form's bytes at BASE and the oracle's buffer at
// its own address, run afresh for each input.
class Emulator {
public:
    explicit Emulator(const std::vector<U8>& bytes) : runner(bytes)
    {
        const U32 first = oracle::memoryAddress() & ~K_PAGE_MASK;
        const U32 last = (oracle::memoryAddress() + oracle::MEMORY_SIZE - 1) & ~K_PAGE_MASK;
        const S32 fixed = K_MAP_PRIVATE | K_MAP_ANONYMOUS | K_MAP_FIXED;
        EXPECT_EQ(runner.memory().mmap(&runner.thread(), first, last - first + K_PAGE_SIZE,
                                       K_PROT_READ | K_PROT_WRITE, fixed, -1, 0),
                  first);
    }

    oracle::Outcome run(const oracle::State& in)
    {
        CPU* cpu = runner.cpu();
        runner.memory().memcpy(oracle::memoryAddress(), in.memory, oracle::MEMORY_SIZE);
        for (U32 r = 0; r < 8; ++r)
            cpu->regs[r] = r == ESP ? STACK_TOP : in.regs[r];
        cpu->setFlags(in.flags, oracle::LOADED_FLAGS);
        for (U32 r = 0; r < 8; ++r) {
            std::memcpy(cpu->xmm[r].pi64, in.xmm[r], 16);
            sseWriteMmx(cpu, r, in.mm[r]);
        }
        cpu->setMxcsr(in.mxcsr);
        cpu->eip = BASE;
        cpu->nextOp = nullptr;
        runner.thread().deliveredSignals.clear();

        const BlobRunResult result = runner.run();
        oracle::Outcome out;
        // A run ends at the sentinel, or at the instruction whose exception became a signal.
        if (runner.thread().deliveredSignals.empty())
            EXPECT_EQ(result.stop, BlobRunResult::Stop::Sentinel);
        else
            EXPECT_EQ(result.stop, BlobRunResult::Stop::Exception);
        for (U32 r = 0; r < 8; ++r)
            out.state.regs[r] = r == ESP ? 0 : result.regs[r];
        out.state.flags = result.flags;
        for (U32 r = 0; r < 8; ++r) {
            std::memcpy(out.state.xmm[r], cpu->xmm[r].pi64, 16);
            out.state.mm[r] = sseReadMmx(cpu, r);
        }
        out.state.mxcsr = cpu->mxcsr;
        runner.memory().memcpy(out.state.memory, oracle::memoryAddress(), oracle::MEMORY_SIZE);
        const auto& delivered = runner.thread().deliveredSignals;
        if (!delivered.empty()) {
            EXPECT_EQ(delivered.size(), 1u);
            const KSignalRecord& record = runner.thread().signalRecords[delivered[0].signal];
            out.fault.signal = int(delivered[0].signal);
            out.fault.code = int(record.code);
            EXPECT_EQ(delivered[0].trap, 19u) << "the SIMD floating-point exception";
            EXPECT_EQ(record.eip, BASE) << "the signal names the dividing instruction";
        }
        return out;
    }

private:
    BlobRunner runner;
};

// ---- the comparison

std::string hex(U64 value, int digits)
{
    char text[24];
    std::snprintf(text, sizeof text, "%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

std::string xmmText(const U8* bytes)
{
    return hex(getLane(bytes, Lane::F64, 1), 16) + ":" + hex(getLane(bytes, Lane::F64, 0), 16);
}

// An approximation lane: the host's bits when the host gives a special value (an infinity,
// a zero, a NaN), otherwise within the documented bound of the true value.
bool approximationAgrees(U32 source, U32 host, U32 emulated, bool rsqrt)
{
    if (host == emulated)
        return true;
    const float h = f32FromBits(host);
    if (!std::isnormal(h) || !std::isnormal(f32FromBits(emulated)))
        return false;
    const double x = f32FromBits(source);
    const double exact = rsqrt ? 1.0 / std::sqrt(x) : 1.0 / x;
    return std::fabs(f32FromBits(emulated) / exact - 1) <= 1.5 * std::ldexp(1.0, -12);
}

// The written part of the destination of RCP and RSQRT is compared by approximationAgrees,
// the rest by its bits.
bool sameDestination(const SseForm& form, const oracle::State& in, const U8* host,
                     const U8* emulated)
{
    if (!form.approximate)
        return std::memcmp(host, emulated, 16) == 0;
    for (U32 lane = 0; lane < 4; ++lane) {
        const U32 h = U32(getLane(host, Lane::F32, lane));
        const U32 e = U32(getLane(emulated, Lane::F32, lane));
        if (lane >= form.lanes ? h != e
                               : !approximationAgrees(U32(getLane(in.xmm[SRC], Lane::F32, lane)), h,
                                                      e, form.rsqrt))
            return false;
    }
    return true;
}

bool sameOutcome(const SseForm& form, const oracle::State& in, const oracle::Outcome& host,
                 const oracle::Outcome& emulated)
{
    if (host.fault.signal != emulated.fault.signal || host.fault.code != emulated.fault.code)
        return false;
    // A faulting instruction changes nothing (the host reports its input); the emulator's
    // sticky division flags are checked by the division tests.
    const U32 mxcsrCompared =
        host.fault.signal ? ~MXCSR_FLAGS : ~MXCSR_FLAGS | (form.divide ? MXCSR_IE | MXCSR_ZE : 0u);
    if ((host.state.mxcsr & mxcsrCompared) != (emulated.state.mxcsr & mxcsrCompared))
        return false;
    if (std::memcmp(host.state.regs, emulated.state.regs, sizeof host.state.regs) != 0 ||
        std::memcmp(host.state.memory, emulated.state.memory, oracle::MEMORY_SIZE) != 0 ||
        std::memcmp(host.state.mm, emulated.state.mm, sizeof host.state.mm) != 0)
        return false;
    for (U32 r = 0; r < 8; ++r) {
        const bool same = r == DST
                              ? sameDestination(form, in, host.state.xmm[r], emulated.state.xmm[r])
                              : std::memcmp(host.state.xmm[r], emulated.state.xmm[r], 16) == 0;
        if (!same)
            return false;
    }
    const U32 flags = oracle::ARITHMETIC_FLAGS | 0x400;
    return (host.state.flags & flags) == (emulated.state.flags & flags);
}

std::string describe(const oracle::State& in, const oracle::Outcome& host,
                     const oracle::Outcome& emulated)
{
    std::ostringstream text;
    text << "\n  in:  xmm1 " << xmmText(in.xmm[DST]) << " xmm2 " << xmmText(in.xmm[SRC]) << " mm2 "
         << hex(in.mm[SRC], 16) << " edx " << hex(in.regs[SRC], 8) << " mxcsr " << hex(in.mxcsr, 4);
    for (const auto* side : {&host, &emulated}) {
        text << (side == &host ? "\n  real:     " : "\n  emulated: ");
        if (side->fault.signal)
            text << "signal " << side->fault.signal << " code " << side->fault.code << "; ";
        text << "xmm1 " << xmmText(side->state.xmm[DST]) << " mm1 " << hex(side->state.mm[DST], 16)
             << " ecx " << hex(side->state.regs[DST], 8) << " flags "
             << hex(side->state.flags & oracle::ARITHMETIC_FLAGS, 3) << " mxcsr "
             << hex(side->state.mxcsr, 4);
    }
    return text.str();
}

::testing::AssertionResult matchesHost(const SseForm& form, const std::vector<U8>& bytes,
                                       const std::vector<oracle::State>& inputs)
{
    const std::vector<oracle::Outcome> host = oracle::runOnHost(bytes, inputs);
    Emulator emulator(bytes);
    int mismatches = 0;
    std::string report;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const oracle::Outcome emulated = emulator.run(inputs[i]);
        if (sameOutcome(form, inputs[i], host[i], emulated))
            continue;
        if (++mismatches <= 6)
            report += describe(inputs[i], host[i], emulated);
    }
    if (mismatches == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << mismatches << " of " << inputs.size() << " cases differ" << report;
}

std::vector<U8> bytesOf(const SseForm& form, bool memory)
{
    std::vector<U8> bytes = form.opcode;
    bytes.push_back(memory ? MODRM_MEM : MODRM_REG);
    if (form.imm >= 0)
        bytes.push_back(U8(form.imm));
    return bytes;
}

class SseHandlerForm : public ::testing::TestWithParam<size_t> {};

TEST_P(SseHandlerForm, MatchesTheHost)
{
    const SseForm form = sseForms()[GetParam()];
    const std::vector<U32> controls =
        form.rounding ? std::vector<U32>{0x1F80, 0x3F80, 0x5F80, 0x7F80} : std::vector<U32>{0x1F80};
    for (bool memory : {false, true}) {
        for (U32 mxcsr : controls) {
            SCOPED_TRACE(testing::Message() << (memory ? "memory source" : "register source")
                                            << ", mxcsr " << std::hex << mxcsr);
            const std::vector<oracle::State> inputs =
                inputsFor(form, mxcsr, U32(GetParam() * 8 + mxcsr));
            EXPECT_TRUE(matchesHost(form, bytesOf(form, memory), inputs));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryForm, SseHandlerForm, ::testing::Range<size_t>(0, sseForms().size()),
                         [](const auto& info) { return sseForms()[info.param].name; });

// DIVPS and DIVSS with the invalid-operation or the division-by-zero exception unmasked,
// or both: SIGFPE with the host kernel's code (invalid operation before division by
// zero), nothing written; otherwise the quotients and the sticky IE and ZE of the host.
TEST(SseHandlerDivision, UnmaskedExceptionsRaiseSigfpeAndWriteNothing)
{
    for (const SseForm& form : sseForms()) {
        if (!form.divide)
            continue;
        for (U32 mxcsr : {0x1D80u, 0x1F00u, 0x1D00u}) {
            for (bool memory : {false, true}) {
                SCOPED_TRACE(testing::Message() << form.name << (memory ? " memory" : " register")
                                                << ", mxcsr " << std::hex << mxcsr);
                const std::vector<oracle::State> inputs = inputsFor(form, mxcsr, mxcsr + memory);
                EXPECT_TRUE(matchesHost(form, bytesOf(form, memory), inputs));
            }
        }
    }
}

// The same with the faults counted: the edge values must raise both exceptions somewhere,
// so the test above cannot pass by never raising.
TEST(SseHandlerDivision, TheEdgeValuesRaiseBothExceptions)
{
    for (const SseForm& form : sseForms()) {
        if (!form.divide)
            continue;
        SCOPED_TRACE(form.name);
        const std::vector<U8> bytes = bytesOf(form, false);
        Emulator emulator(bytes);
        int invalid = 0, zeroDivide = 0;
        for (const oracle::State& in : inputsFor(form, 0x1D00, 3)) {
            const oracle::Outcome out = emulator.run(in);
            if (out.fault.signal == SIGFPE) {
                EXPECT_EQ(std::memcmp(out.state.xmm, in.xmm, sizeof in.xmm), 0)
                    << "a raising division wrote a register";
                invalid += out.fault.code == SSE_FPE_FLTINV;
                zeroDivide += out.fault.code == SSE_FPE_FLTDIV;
            }
        }
        EXPECT_GT(invalid, 0);
        EXPECT_GT(zeroDivide, 0);
    }
}

// LDMXCSR and STMXCSR: every MXCSR value the host accepts goes in and comes back out.
TEST(SseHandlerMxcsr, LoadAndStoreMatchTheHost)
{
    std::mt19937 random(29);
    std::vector<oracle::State> inputs;
    for (U32 i = 0; i < 64; ++i) {
        oracle::State in;
        in.regs[ESI] = oracle::memoryAddress();
        const U32 value = i < 16 ? (0x1F80u ^ (1u << i)) : U32(random()) & 0xFFFF;
        std::memcpy(in.memory, &value, 4);
        in.mxcsr = i < 16 ? 0x1F80 : U32(random()) & 0xFFFF;
        inputs.push_back(in);
    }
    for (const auto& [name, modrm] : {std::pair{"ldmxcsr", U8(0x16)}, {"stmxcsr", U8(0x1E)}}) {
        SCOPED_TRACE(name);
        const std::vector<U8> bytes = {0x0F, 0xAE, modrm};
        const std::vector<oracle::Outcome> host = oracle::runOnHost(bytes, inputs);
        Emulator emulator(bytes);
        for (size_t i = 0; i < inputs.size(); ++i) {
            const oracle::Outcome out = emulator.run(inputs[i]);
            EXPECT_EQ(host[i].fault.signal, 0);
            EXPECT_EQ(out.state.mxcsr, host[i].state.mxcsr) << i;
            EXPECT_EQ(std::memcmp(out.state.memory, host[i].state.memory, oracle::MEMORY_SIZE), 0)
                << i;
        }
    }
}

// An aligned 16-byte operand on an unmapped page: the fault is reported at the instruction,
// and neither the destination nor MXCSR changed, in either shape. (A misaligned operand
// raises #GP first, so an operand of these forms never straddles a page end.)
TEST(SseHandlerFault, AFaultingOperandStopsAtTheInstructionAndWritesNothing)
{
    const U32 page = 0x20000000;
    for (const std::vector<U8>& bytes : {std::vector<U8>{0x0F, 0x5E, 0x0E},  // divps xmm1, [esi]
                                         std::vector<U8>{0x66, 0x0F, 0x58, 0x0E},     // addpd
                                         std::vector<U8>{0x66, 0x0F, 0x2D, 0x0E}}) {  // cvtpd2pi
        SCOPED_TRACE(testing::Message() << "opcode " << std::hex << int(bytes[bytes.size() - 2]));
        BlobRunner runner(bytes);
        const S32 fixed = K_MAP_PRIVATE | K_MAP_ANONYMOUS | K_MAP_FIXED;
        ASSERT_EQ(runner.memory().mmap(&runner.thread(), page, K_PAGE_SIZE,
                                       K_PROT_READ | K_PROT_WRITE, fixed, -1, 0),
                  page);
        CPU* cpu = runner.cpu();
        cpu->regs[ESI] = page + K_PAGE_SIZE;
        for (U32 lane = 0; lane < 4; ++lane)
            cpu->xmm[1].pi32[lane] = 0x3F800000 + lane;
        sseWriteMmx(cpu, 1, 0x0123456789ABCDEFull);
        cpu->setMxcsr(0x1D80);
        const CpuXmmRegister before = cpu->xmm[1];
        const BlobRunResult result = runner.run();
        ASSERT_EQ(result.stop, BlobRunResult::Stop::Fault);
        EXPECT_EQ(result.eip, BASE);
        EXPECT_EQ(result.fault.address, page + K_PAGE_SIZE);
        EXPECT_EQ(std::memcmp(&cpu->xmm[1], &before, sizeof before), 0);
        EXPECT_EQ(sseReadMmx(cpu, 1), 0x0123456789ABCDEFull);
        EXPECT_EQ(cpu->mxcsr, 0x1D80u);
        EXPECT_TRUE(runner.thread().deliveredSignals.empty());
    }
}

// A run of single-precision ops in one block, the division among them: the checked
// handlers chain on to the next op, and the result is the host's.
TEST(SseHandlerChain, ABlockOfCheckedAndPlainOpsMatchesTheHost)
{
    const std::vector<U8> bytes = {
        0x0F, 0x58, 0xCA,        // addps xmm1, xmm2
        0xF3, 0x0F, 0x5E, 0xCA,  // divss xmm1, xmm2
        0x66, 0x0F, 0x59, 0xDA,  // mulpd xmm3, xmm2
        0x0F, 0x2F, 0xCB,        // comiss xmm1, xmm3
        0xF2, 0x0F, 0x2D, 0xC9,  // cvtsd2si ecx, xmm1
        0x0F, 0xC2, 0xD1, 0x05,  // cmpps xmm2, xmm1, nlt
    };
    SseForm form = sseForms()[0];
    std::vector<oracle::State> inputs = inputsFor(form, 0x1F80, 77);
    EXPECT_TRUE(matchesHost(form, bytes, inputs));
}

}  // namespace
