// The SSE and SSE2 moves, logic, shuffles and cache control and the packed integer
// instructions on MMX and XMM registers, run through the decoder and the interpreter and
// checked against the host processor: every form over random 128-bit patterns, the
// immediates of the shuffles and the immediate shifts (every one under the "sweep" label,
// their edges and a fixed-seed sample by default), the register and memory shift counts
// 0 to 70 and 2^63, and the saturating additions, subtractions and packs over every byte
// (and, under the "sweep" label, every word) pair. Then what the host cannot show: the
// masked stores at the end of a page whose neighbour is unmapped, which forms enter MMX
// mode, and the forms that never fault.
#include "cpu/cpu.h"
#include "cpu/tests/oracle/oracle.h"
#include "isa/handlers/simd.h"
#include "isa/sse.h"
#include "memory/kmemory.h"
#include "tools/stillroom-run/blobrunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <emmintrin.h>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#ifndef SIMD_RANDOM_CASES
#define SIMD_RANDOM_CASES 24
#endif
// Every word pair of the saturating word forms and every doubleword of PACKSSDW (the
// sweep); the default run takes every word against a sample of the other operand.
#ifndef SIMD_EVERY_WORD_PAIR
#define SIMD_EVERY_WORD_PAIR 0
#endif
// Every immediate of the shuffles and every shift count 0 to 70 (the sweep); the default run
// takes the edges and a fixed-seed sample of the others.
#ifndef SIMD_EVERY_IMMEDIATE
#define SIMD_EVERY_IMMEDIATE 0
#endif

namespace {

constexpr U32 BASE = 0x08048000;

// ---- running bytes in the interpreter with an oracle State

// Maps the oracle's memory buffer at the same address in the guest.
void mapOracleMemory(BlobRunner& runner)
{
    const U32 first = oracle::memoryAddress() & ~K_PAGE_MASK;
    const U32 last = (oracle::memoryAddress() + oracle::MEMORY_SIZE - 1) & ~K_PAGE_MASK;
    const S32 fixed = K_MAP_PRIVATE | K_MAP_ANONYMOUS | K_MAP_FIXED;
    ASSERT_EQ(runner.memory().mmap(&runner.thread(), first, last - first + K_PAGE_SIZE,
                                   K_PROT_READ | K_PROT_WRITE, fixed, -1, 0),
              first);
}

// One address space for all the inputs of a form (a new one only after a fault).
class Guest {
public:
    explicit Guest(const std::vector<U8>& code) : code(code) { fresh(); }

    oracle::Outcome run(const oracle::State& in)
    {
        CPU* cpu = runner->cpu();
        cpu->eip = BASE;
        cpu->nextOp = nullptr;
        for (U32 r = 0; r < 8; ++r) {
            if (r != ESP)
                cpu->regs[r] = in.regs[r];
        }
        cpu->setFlags(in.flags, oracle::LOADED_FLAGS);
        for (U32 i = 0; i < 8; ++i) {
            std::memcpy(&cpu->xmm[i], in.xmm[i], 16);
            sseWriteMmx(cpu, i, in.mm[i]);
        }
        cpu->setMxcsr(in.mxcsr);
        runner->memory().memcpy(oracle::memoryAddress(), in.memory, oracle::MEMORY_SIZE);

        const BlobRunResult result = runner->run();
        oracle::Outcome out;
        out.state = in;
        if (result.stop == BlobRunResult::Stop::Fault) {
            out.fault = {int(result.fault.signal), int(result.fault.code), result.fault.address};
            fresh();
            return out;
        }
        EXPECT_EQ(result.stop, BlobRunResult::Stop::Sentinel) << result.instructionHandler;
        for (U32 r = 0; r < 8; ++r) {
            if (r != ESP)
                out.state.regs[r] = result.regs[r];
        }
        out.state.flags = result.flags;
        for (U32 i = 0; i < 8; ++i) {
            std::memcpy(out.state.xmm[i], &cpu->xmm[i], 16);
            out.state.mm[i] = sseReadMmx(cpu, i);
        }
        out.state.mxcsr = cpu->mxcsr;
        runner->memory().memcpy(out.state.memory, oracle::memoryAddress(), oracle::MEMORY_SIZE);
        return out;
    }

private:
    void fresh()
    {
        runner = std::make_unique<BlobRunner>(code);
        mapOracleMemory(*runner);
    }

    std::vector<U8> code;
    std::unique_ptr<BlobRunner> runner;
};

::testing::AssertionResult matchesHost(const std::string& name, const std::vector<U8>& bytes,
                                       const std::vector<oracle::State>& inputs)
{
    Guest guest(bytes);
    return oracle::matchesHost(oracle::Form{name, bytes}, inputs,
                               [&](const oracle::State& in) { return guest.run(in); });
}

// Random registers, XMM and MMX registers and memory; ESI and EDI point at the memory
// buffer (the memory operand is [ESI], the masked stores write at EDI).
std::vector<oracle::State> randomStates(U32 count, U32 seed)
{
    std::mt19937_64 random(seed);
    std::vector<oracle::State> states(count);
    for (oracle::State& s : states) {
        for (U32& r : s.regs)
            r = U32(random());
        for (auto& x : s.xmm) {
            for (U8& b : x)
                b = U8(random());
        }
        for (U64& m : s.mm)
            m = random();
        for (U8& b : s.memory)
            b = U8(random());
        s.regs[ESI] = oracle::memoryAddress();
        s.regs[EDI] = oracle::memoryAddress() + 16;
        s.flags = U32(random()) & oracle::LOADED_FLAGS & ~0x400u;
    }
    return states;
}

// The same with every register and memory word drawn from the lane edges (zero, one, the
// signed and unsigned byte, word and doubleword boundaries), which random patterns almost
// never hit: saturation, the PMADDWD wrap, PMULHUW of 0xFFFF, compares of equal lanes.
std::vector<oracle::State> edgeStates(U32 count, U32 seed)
{
    static const U16 edges[] = {0x0000, 0x0001, 0x007F, 0x0080, 0x00FF, 0x0100, 0x7FFF,
                                0x8000, 0x8001, 0xFF80, 0xFFFE, 0xFFFF, 0x7F7F, 0x8080};
    std::mt19937 random(seed);
    auto edge = [&] { return edges[random() % (sizeof edges / sizeof edges[0])]; };
    std::vector<oracle::State> states = randomStates(count, seed);
    for (oracle::State& s : states) {
        auto fill = [&](U8* bytes, U32 n) {
            for (U32 i = 0; i < n; i += 2) {
                const U16 word = edge();
                std::memcpy(bytes + i, &word, 2);
            }
        };
        for (auto& x : s.xmm)
            fill(x, 16);
        for (U64& m : s.mm)
            fill(reinterpret_cast<U8*>(&m), 8);
        fill(s.memory, oracle::MEMORY_SIZE);
        // The second operand equal to the first now and then.
        if (random() % 4 == 0) {
            std::memcpy(s.xmm[2], s.xmm[1], 16);
            s.mm[2] = s.mm[1];
            std::memcpy(s.memory, s.xmm[1], 16);
        }
    }
    return states;
}

// ---- the forms

// ModRM bytes: XMM1 / MM1 / ECX with XMM2 / MM2 / EDX, and register 1 with [ESI].
constexpr U8 REG_REG = 0xCA;
constexpr U8 REG_MEM = 0x0E;

struct SimdForm {
    std::string name;       // the instruction symbol
    std::vector<U8> bytes;  // without the immediate
    bool immediate = false;
};

std::vector<U8> encode(U8 prefix, U8 opcode, U8 modrm)
{
    if (prefix)
        return {prefix, 0x0F, opcode, modrm};
    return {0x0F, opcode, modrm};
}

// The register and memory forms of a two-operand instruction.
void addPair(std::vector<SimdForm>& forms, const std::string& name, U8 prefix, U8 opcode,
             const char* regKinds, const char* memKinds, bool immediate = false)
{
    forms.push_back({name + regKinds, encode(prefix, opcode, REG_REG), immediate});
    forms.push_back({name + memKinds, encode(prefix, opcode, REG_MEM), immediate});
}

std::vector<SimdForm> allForms()
{
    std::vector<SimdForm> f;
    const U8 P66 = 0x66, F3 = 0xF3, F2 = 0xF2;
    // Two-operand XMM forms with a 66 prefix (integer and double-precision).
    const struct {
        const char* name;
        U8 opcode;
    } xmm66[] = {
        {"paddb", 0xFC},     {"paddw", 0xFD},     {"paddd", 0xFE},     {"paddq", 0xD4},
        {"paddsb", 0xEC},    {"paddsw", 0xED},    {"paddusb", 0xDC},   {"paddusw", 0xDD},
        {"psubb", 0xF8},     {"psubw", 0xF9},     {"psubd", 0xFA},     {"psubq", 0xFB},
        {"psubsb", 0xE8},    {"psubsw", 0xE9},    {"psubusb", 0xD8},   {"psubusw", 0xD9},
        {"pmaddwd", 0xF5},   {"pmulhw", 0xE5},    {"pmullw", 0xD5},    {"pmuludq", 0xF4},
        {"pand", 0xDB},      {"pandn", 0xDF},     {"pxor", 0xEF},      {"pcmpgtb", 0x64},
        {"pcmpgtw", 0x65},   {"pcmpgtd", 0x66},   {"pcmpeqb", 0x74},   {"pcmpeqw", 0x75},
        {"pcmpeqd", 0x76},   {"pavgb", 0xE0},     {"pavgw", 0xE3},     {"psadbw", 0xF6},
        {"pmaxsw", 0xEE},    {"pmaxub", 0xDE},    {"pminsw", 0xEA},    {"pminub", 0xDA},
        {"pmulhuw", 0xE4},   {"packsswb", 0x63},  {"packssdw", 0x6B},  {"packuswb", 0x67},
        {"punpcklbw", 0x60}, {"punpcklwd", 0x61}, {"punpckldq", 0x62}, {"punpcklqdq", 0x6C},
        {"punpckhbw", 0x68}, {"punpckhwd", 0x69}, {"punpckhdq", 0x6A}, {"punpckhqdq", 0x6D},
        {"psrlw", 0xD1},     {"psrld", 0xD2},     {"psrlq", 0xD3},     {"psraw", 0xE1},
        {"psrad", 0xE2},     {"psllw", 0xF1},     {"pslld", 0xF2},     {"psllq", 0xF3},
        {"andnpd", 0x55},    {"andpd", 0x54},     {"orpd", 0x56},      {"xorpd", 0x57},
        {"unpckhpd", 0x15},  {"unpcklpd", 0x14},
    };
    for (const auto& x : xmm66)
        addPair(f, x.name, P66, x.opcode, "XmmXmm", "XmmE128");
    addPair(f, "por", P66, 0xEB, "XmmXmm", "XmmXmmE128");
    // Single-precision logic and unpacks.
    const struct {
        const char* name;
        U8 opcode;
    } ps[] = {{"andnps", 0x55}, {"andps", 0x54},    {"orps", 0x56},
              {"xorps", 0x57},  {"unpckhps", 0x15}, {"unpcklps", 0x14}};
    for (const auto& x : ps)
        addPair(f, x.name, 0, x.opcode, "XmmXmm", "XmmE128");
    // MMX forms.
    const struct {
        const char* name;
        U8 opcode;
    } mmx[] = {{"pavgb", 0xE0},  {"pavgw", 0xE3},  {"psadbw", 0xF6}, {"pmaxsw", 0xEE},
               {"pmaxub", 0xDE}, {"pminsw", 0xEA}, {"pminub", 0xDA}, {"pmulhuw", 0xE4},
               {"paddq", 0xD4},  {"psubq", 0xFB},  {"pmuludq", 0xF4}};
    for (const auto& x : mmx)
        addPair(f, x.name, 0, x.opcode, "MmxMmx", "MmxE64");
    // Shuffles, word insert and extract, byte masks.
    addPair(f, "pshufd", P66, 0x70, "XmmXmm", "XmmE128", true);
    addPair(f, "pshufhw", F3, 0x70, "XmmXmm", "XmmE128", true);
    addPair(f, "pshuflw", F2, 0x70, "XmmXmm", "XmmE128", true);
    addPair(f, "pshufw", 0, 0x70, "MmxMmx", "MmxE64", true);
    addPair(f, "shufps", 0, 0xC6, "XmmXmm", "XmmE128", true);
    addPair(f, "shufpd", P66, 0xC6, "XmmXmm", "XmmE128", true);
    addPair(f, "pinsrw", 0, 0xC4, "MmxR32", "MmxE16", true);
    addPair(f, "pinsrw", P66, 0xC4, "XmmR32", "XmmE16", true);
    f.push_back({"pextrwR32Mmx", encode(0, 0xC5, REG_REG), true});
    f.push_back({"pextrwR32Xmm", encode(P66, 0xC5, REG_REG), true});
    f.push_back({"pmovmskbR32Mmx", encode(0, 0xD7, REG_REG)});
    f.push_back({"pmovmskbR32Xmm", encode(P66, 0xD7, REG_REG)});
    // Immediate shifts of XMM1: 71, 72, 73 with /2 (right), /4 (arithmetic), /6 (left),
    // and the byte shifts 73 /3 and /7.
    const struct {
        const char* name;
        U8 opcode, ext;
    } shifts[] = {{"psrlwXmm", 0x71, 2}, {"psrawXmm", 0x71, 4},  {"psllwXmm", 0x71, 6},
                  {"psrldXmm", 0x72, 2}, {"psradXmm", 0x72, 4},  {"pslldXmm", 0x72, 6},
                  {"psrlqXmm", 0x73, 2}, {"psrldqXmm", 0x73, 3}, {"psllqXmm", 0x73, 6},
                  {"pslldqXmm", 0x73, 7}};
    for (const auto& s : shifts)
        f.push_back({s.name, encode(P66, s.opcode, U8(0xC0 | s.ext << 3 | 1)), true});
    // Moves.
    const struct {
        const char* name;
        U8 prefix, load, store;
    } moves128[] = {{"movaps", 0, 0x28, 0x29},   {"movups", 0, 0x10, 0x11},
                    {"movapd", P66, 0x28, 0x29}, {"movupd", P66, 0x10, 0x11},
                    {"movdqa", P66, 0x6F, 0x7F}, {"movdqu", F3, 0x6F, 0x7F}};
    for (const auto& m : moves128) {
        const std::string n = m.name;
        f.push_back({n + "XmmXmm", encode(m.prefix, m.load, REG_REG)});
        f.push_back({n + "XmmXmm", encode(m.prefix, m.store, REG_REG)});
        f.push_back({n + "XmmE128", encode(m.prefix, m.load, REG_MEM)});
        f.push_back({n + "E128Xmm", encode(m.prefix, m.store, REG_MEM)});
    }
    f.push_back({"movhlpsXmmXmm", encode(0, 0x12, REG_REG)});
    f.push_back({"movlhpsXmmXmm", encode(0, 0x16, REG_REG)});
    f.push_back({"movlpsXmmE64", encode(0, 0x12, REG_MEM)});
    f.push_back({"movlpsE64Xmm", encode(0, 0x13, REG_MEM)});
    f.push_back({"movhpsXmmE64", encode(0, 0x16, REG_MEM)});
    f.push_back({"movhpsE64Xmm", encode(0, 0x17, REG_MEM)});
    f.push_back({"movlpdXmmE64", encode(P66, 0x12, REG_MEM)});
    f.push_back({"movlpdE64Xmm", encode(P66, 0x13, REG_MEM)});
    f.push_back({"movhpdXmmE64", encode(P66, 0x16, REG_MEM)});
    f.push_back({"movhpdE64Xmm", encode(P66, 0x17, REG_MEM)});
    f.push_back({"movmskpsR32Xmm", encode(0, 0x50, REG_REG)});
    f.push_back({"movmskpdR32Xmm", encode(P66, 0x50, REG_REG)});
    f.push_back({"movssXmmXmm", encode(F3, 0x10, REG_REG)});
    f.push_back({"movssXmmXmm", encode(F3, 0x11, REG_REG)});
    f.push_back({"movssXmmE32", encode(F3, 0x10, REG_MEM)});
    f.push_back({"movssE32Xmm", encode(F3, 0x11, REG_MEM)});
    f.push_back({"movsdXmmXmm", encode(F2, 0x10, REG_REG)});
    f.push_back({"movsdXmmXmm", encode(F2, 0x11, REG_REG)});
    f.push_back({"movsdXmmE64", encode(F2, 0x10, REG_MEM)});
    f.push_back({"movsdE64Xmm", encode(F2, 0x11, REG_MEM)});
    f.push_back({"movqXmmXmm", encode(F3, 0x7E, REG_REG)});
    f.push_back({"movqXmmXmm", encode(P66, 0xD6, REG_REG)});
    f.push_back({"movqXmmE64", encode(F3, 0x7E, REG_MEM)});
    f.push_back({"movqE64Xmm", encode(P66, 0xD6, REG_MEM)});
    f.push_back({"movdXmmR32", encode(P66, 0x6E, REG_REG)});
    f.push_back({"movdXmmE32", encode(P66, 0x6E, REG_MEM)});
    f.push_back({"movdR32Xmm", encode(P66, 0x7E, REG_REG)});
    f.push_back({"movdE32Xmm", encode(P66, 0x7E, REG_MEM)});
    f.push_back({"movdq2qMmxXmm", encode(F2, 0xD6, REG_REG)});
    f.push_back({"movq2dqXmmMmx", encode(F3, 0xD6, REG_REG)});
    f.push_back({"movntpsE128Xmm", encode(0, 0x2B, REG_MEM)});
    f.push_back({"movntpdE128Xmm", encode(P66, 0x2B, REG_MEM)});
    f.push_back({"movntdqE128Xmm", encode(P66, 0xE7, REG_MEM)});
    f.push_back({"movntqE64Mmx", encode(0, 0xE7, REG_MEM)});
    f.push_back({"movntiE32R32", encode(0, 0xC3, REG_MEM)});
    f.push_back({"maskmovqEDIMmxMmx", encode(0, 0xF7, REG_REG)});
    f.push_back({"maskmovdquE128XmmXmm", encode(P66, 0xF7, REG_REG)});
    // Cache control and hints: they change nothing the host can see.
    f.push_back({"sfence", {0x0F, 0xAE, 0xF8}});
    f.push_back({"lfence", {0x0F, 0xAE, 0xE8}});
    f.push_back({"mfence", {0x0F, 0xAE, 0xF0}});
    f.push_back({"clflush", {0x0F, 0xAE, 0x3E}});
    f.push_back({"prefetchNTA", {0x0F, 0x18, 0x06}});
    f.push_back({"prefetchT0", {0x0F, 0x18, 0x0E}});
    f.push_back({"prefetchT1", {0x0F, 0x18, 0x16}});
    f.push_back({"prefetchT2", {0x0F, 0x18, 0x1E}});
    f.push_back({"pause", {0xF3, 0x90}});
    return f;
}

std::vector<U8> withImmediate(std::vector<U8> bytes, U8 imm)
{
    bytes.push_back(imm);
    return bytes;
}

// ---- every form over random patterns

class SimdForms : public ::testing::TestWithParam<SimdForm> {};

TEST_P(SimdForms, MatchTheHostOverRandomAndEdgePatterns)
{
    const SimdForm& form = GetParam();
    auto inputs = randomStates(SIMD_RANDOM_CASES, 0x5EED + U32(form.bytes.back()));
    const auto edges = edgeStates(SIMD_RANDOM_CASES, 0xED6E + U32(form.bytes.back()));
    inputs.insert(inputs.end(), edges.begin(), edges.end());
    if (!form.immediate) {
        EXPECT_TRUE(matchesHost(form.name, form.bytes, inputs));
        return;
    }
    for (U8 imm : {0x00, 0x1B, 0x4E, 0xB1, 0xE4, 0xFF, 0x05, 0x09})
        EXPECT_TRUE(matchesHost(form.name, withImmediate(form.bytes, imm), inputs))
            << "immediate " << int(imm);
}

std::string formTestName(const ::testing::TestParamInfo<SimdForm>& info)
{
    // The store encodings of the register-to-register moves share their id's name.
    return info.param.name + "_" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(Every, SimdForms, ::testing::ValuesIn(allForms()), formTestName);

// Every immediate of the shuffles, and the immediate shift counts (under the "sweep" label;
// the default run takes a sample).
class EveryImmediate : public ::testing::TestWithParam<SimdForm> {};

// The immediates of the default run: the edges, and the others sampled with a fixed seed
// (the failure message names the immediate).
std::vector<U32> sampleImmediates(const std::vector<U32>& all, const std::vector<U32>& edges,
                                  U32 count, U32 seed)
{
    std::vector<U32> sample = edges;
    std::vector<U32> others;
    for (U32 imm : all) {
        if (std::find(edges.begin(), edges.end(), imm) == edges.end())
            others.push_back(imm);
    }
    std::mt19937 random(seed);
    std::shuffle(others.begin(), others.end(), random);
    others.resize(std::min<size_t>(others.size(), count));
    sample.insert(sample.end(), others.begin(), others.end());
    return sample;
}

TEST_P(EveryImmediate, MatchesTheHost)
{
    const SimdForm& form = GetParam();
    const auto inputs = randomStates(3, 0xC0DE);
    // Shuffles take every immediate; the immediate shifts the counts 0 to 70 and a few
    // above (every count of 16 or more clears or sign-fills alike).
    const bool shift = form.name.ends_with("Xmm") && form.name.starts_with("ps");
    std::vector<U32> immediates;
    for (U32 imm = 0; imm < (shift ? 71u : 256u); ++imm)
        immediates.push_back(imm);
    if (shift)
        immediates.insert(immediates.end(), {127, 128, 200, 255});
    if (!SIMD_EVERY_IMMEDIATE) {
        // The shifts' lane and register boundaries; the shuffles' identity, reversal,
        // swaps and broadcasts.
        const std::vector<U32> edges =
            shift ? std::vector<U32>{0,  1,  7,  8,  15, 16,  17,  31, 32,
                                     33, 63, 64, 65, 70, 127, 128, 255}
                  : std::vector<U32>{0x00, 0x1B, 0x4E, 0xB1, 0xE4, 0x55, 0xAA, 0xFF};
        immediates = sampleImmediates(immediates, edges, 8, 0x1AA7 + U32(form.bytes.back()));
    }
    for (U32 imm : immediates) {
        ASSERT_TRUE(matchesHost(form.name, withImmediate(form.bytes, U8(imm)), inputs))
            << "immediate " << imm;
    }
}

std::vector<SimdForm> immediateForms()
{
    std::vector<SimdForm> forms;
    for (const SimdForm& form : allForms()) {
        if (form.immediate && form.name.find("pinsrw") == std::string::npos &&
            form.name.find("pextrw") == std::string::npos)
            forms.push_back(form);
    }
    return forms;
}

INSTANTIATE_TEST_SUITE_P(ShufflesAndShifts, EveryImmediate, ::testing::ValuesIn(immediateForms()),
                         formTestName);

// The register and memory count forms with counts 0 to 70 and 2^63 (and 2^32 + 1, whose low
// doubleword alone would be a small count); the high quadword of the count is random.
TEST(SimdShifts, RegisterAndMemoryCountsMatchTheHost)
{
    std::vector<U64> counts;
    for (U64 c = 0; c <= 70; ++c)
        counts.push_back(c);
    counts.push_back(1ull << 63);
    counts.push_back((1ull << 32) + 1);
    counts.push_back(~0ull);
    const struct {
        const char* name;
        U8 opcode;
    } shifts[] = {{"psrlw", 0xD1}, {"psrld", 0xD2}, {"psrlq", 0xD3}, {"psraw", 0xE1},
                  {"psrad", 0xE2}, {"psllw", 0xF1}, {"pslld", 0xF2}, {"psllq", 0xF3}};
    for (const auto& s : shifts) {
        for (const bool memory : {false, true}) {
            std::vector<oracle::State> inputs = randomStates(U32(counts.size()), s.opcode);
            for (size_t i = 0; i < counts.size(); ++i) {
                U8* count = memory ? inputs[i].memory : inputs[i].xmm[2];
                std::memcpy(count, &counts[i], 8);
            }
            const std::string name = std::string(s.name) + (memory ? "XmmE128" : "XmmXmm");
            EXPECT_TRUE(
                matchesHost(name, encode(0x66, s.opcode, memory ? REG_MEM : REG_REG), inputs));
        }
    }
}

// ---- saturation tables against the host's own instructions

// The body runs on XMM1 (destination) and XMM2 (source); the host instruction on the same
// values must give the same 16 bytes.
using Body = void (*)(CPU*, U32, U32);
using HostOp = __m128i (*)(__m128i, __m128i);

class SaturationTable : public ::testing::Test {
protected:
    KMemory memory{nullptr};
    std::unique_ptr<CPU> cpu{CPU::allocCPU(&memory)};

    // Mismatches are counted and the first few shown, so that a broken lane does not
    // flood the output.
    bool same(Body body, HostOp host, const U8* dst, const U8* src)
    {
        std::memcpy(&cpu->xmm[1], dst, 16);
        std::memcpy(&cpu->xmm[2], src, 16);
        body(cpu.get(), 1, 2);
        __m128i a, b;
        std::memcpy(&a, dst, 16);
        std::memcpy(&b, src, 16);
        const __m128i expected = host(a, b);
        if (std::memcmp(&expected, &cpu->xmm[1], 16) == 0)
            return true;
        if (++mismatches <= 4) {
            ADD_FAILURE() << "dst " << dump(dst) << " src " << dump(src) << ": host "
                          << dump(reinterpret_cast<const U8*>(&expected)) << ", emulated "
                          << dump(cpu->xmm[1].pi8);
        }
        return false;
    }

    static std::string dump(const U8* bytes)
    {
        std::string text;
        char hex[4];
        for (int i = 15; i >= 0; --i) {
            std::snprintf(hex, sizeof hex, "%02X", bytes[i]);
            text += hex;
        }
        return text;
    }

    int mismatches = 0;
};

struct TableRow {
    const char* name;
    Body body;
    HostOp host;
};

#define HOST_OP(intrinsic) [](__m128i a, __m128i b) { return intrinsic(a, b); }

// Every pair of bytes: each destination byte value against all 256 source values, 16 lanes
// at a time.
TEST_F(SaturationTable, EveryBytePairOfTheByteAddsSubtractsAndPacks)
{
    const TableRow rows[] = {
        {"paddsb", common_paddsbXmmXmm, HOST_OP(_mm_adds_epi8)},
        {"paddusb", common_paddusbXmmXmm, HOST_OP(_mm_adds_epu8)},
        {"psubsb", common_psubsbXmmXmm, HOST_OP(_mm_subs_epi8)},
        {"psubusb", common_psubusbXmmXmm, HOST_OP(_mm_subs_epu8)},
        {"paddb", common_paddbXmmXmm, HOST_OP(_mm_add_epi8)},
        {"psubb", common_psubbXmmXmm, HOST_OP(_mm_sub_epi8)},
    };
    for (const TableRow& row : rows) {
        SCOPED_TRACE(row.name);
        for (U32 a = 0; a < 256; ++a) {
            U8 dst[16];
            std::memset(dst, int(a), 16);
            for (U32 b = 0; b < 256; b += 16) {
                U8 src[16];
                for (U32 i = 0; i < 16; ++i)
                    src[i] = U8(b + i);
                same(row.body, row.host, dst, src);
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// The packs of words to bytes over every word, in the destination and in the source half.
TEST_F(SaturationTable, EveryWordOfTheWordToBytePacks)
{
    const TableRow rows[] = {
        {"packsswb", common_packsswbXmmXmm, HOST_OP(_mm_packs_epi16)},
        {"packuswb", common_packuswbXmmXmm, HOST_OP(_mm_packus_epi16)},
    };
    for (const TableRow& row : rows) {
        SCOPED_TRACE(row.name);
        for (U32 w = 0; w < 0x10000; w += 8) {
            U16 words[8], reversed[8];
            for (U32 i = 0; i < 8; ++i) {
                words[i] = U16(w + i);
                reversed[7 - i] = U16(w + i);
            }
            same(row.body, row.host, reinterpret_cast<U8*>(words), reinterpret_cast<U8*>(reversed));
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// The word forms: every destination word against every source word in the sweep; in the
// default run against the edges of both ranges and a fixed-seed sample.
TEST_F(SaturationTable, WordAddsAndSubtracts)
{
    const TableRow rows[] = {
        {"paddsw", common_paddswXmmXmm, HOST_OP(_mm_adds_epi16)},
        {"paddusw", common_padduswXmmXmm, HOST_OP(_mm_adds_epu16)},
        {"psubsw", common_psubswXmmXmm, HOST_OP(_mm_subs_epi16)},
        {"psubusw", common_psubuswXmmXmm, HOST_OP(_mm_subs_epu16)},
        {"paddw", common_paddwXmmXmm, HOST_OP(_mm_add_epi16)},
        {"psubw", common_psubwXmmXmm, HOST_OP(_mm_sub_epi16)},
    };
    std::vector<U16> sources;
    if (SIMD_EVERY_WORD_PAIR) {
        for (U32 b = 0; b < 0x10000; ++b)
            sources.push_back(U16(b));
    } else {
        for (U32 edge : {0u, 1u, 2u, 0x7FFEu, 0x7FFFu, 0x8000u, 0x8001u, 0xFFFEu, 0xFFFFu})
            sources.push_back(U16(edge));
        std::mt19937 random(77);
        while (sources.size() % 8 || sources.size() < 64)
            sources.push_back(U16(random()));
    }
    for (const TableRow& row : rows) {
        SCOPED_TRACE(row.name);
        for (U32 a = 0; a < 0x10000; ++a) {
            U16 dst[8];
            for (U16& d : dst)
                d = U16(a);
            for (size_t b = 0; b + 8 <= sources.size(); b += 8)
                same(row.body, row.host, reinterpret_cast<U8*>(dst),
                     reinterpret_cast<const U8*>(&sources[b]));
            if (mismatches > 8)
                break;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// PACKSSDW over doublewords: every one in the sweep; otherwise the whole range from -70000
// to 70000, the extremes and a sample.
TEST_F(SaturationTable, DoublewordToWordPack)
{
    auto check = [&](const U32* values) {
        same(common_packssdwXmmXmm, HOST_OP(_mm_packs_epi32), reinterpret_cast<const U8*>(values),
             reinterpret_cast<const U8*>(values + 4));
    };
    if (SIMD_EVERY_WORD_PAIR) {
        for (U64 v = 0; v < (1ull << 32) && mismatches <= 8; v += 8) {
            U32 values[8];
            for (U32 i = 0; i < 8; ++i)
                values[i] = U32(v + i);
            check(values);
        }
    }
    std::vector<U32> values;
    for (S32 v = -70000; v <= 70000; ++v)
        values.push_back(U32(v));
    for (U32 v : {0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0xFFFFFFFFu, 0x00010000u})
        values.push_back(v);
    std::mt19937 random(78);
    while (values.size() % 8 || values.size() < 150000)
        values.push_back(U32(random()));
    for (size_t i = 0; i + 8 <= values.size() && mismatches <= 8; i += 8)
        check(&values[i]);
    EXPECT_EQ(mismatches, 0);
}

// ---- what the host cannot show

constexpr U32 PAGE = 0x20000000;  // mapped; the page after it is not

struct GuestRun {
    std::unique_ptr<BlobRunner> runner;
    BlobRunResult result;
};

// Runs code with a read-write page at PAGE (filled with 0xEE) and nothing after it.
GuestRun runWithPage(const std::vector<U8>& code, const std::function<void(CPU*)>& setUp)
{
    GuestRun run{std::make_unique<BlobRunner>(code), {}};
    const S32 fixed = K_MAP_PRIVATE | K_MAP_ANONYMOUS | K_MAP_FIXED;
    EXPECT_EQ(run.runner->memory().mmap(&run.runner->thread(), PAGE, K_PAGE_SIZE,
                                        K_PROT_READ | K_PROT_WRITE, fixed, -1, 0),
              PAGE);
    std::vector<U8> fill(K_PAGE_SIZE, 0xEE);
    run.runner->memory().memcpy(PAGE, fill.data(), K_PAGE_SIZE);
    setUp(run.runner->cpu());
    run.result = run.runner->run();
    return run;
}

std::vector<U8> pageBytes(GuestRun& run, U32 address, U32 n)
{
    std::vector<U8> bytes(n);
    run.runner->memory().memcpy(bytes.data(), address, n);
    return bytes;
}

// MASKMOVQ and MASKMOVDQU whose span ends at the last byte of the page: only the selected
// bytes change, the others keep their contents, nothing beyond is touched (an access there
// would fault); a span that reaches into the unmapped page faults whatever the mask, and
// changes nothing.
TEST(MaskedStores, AtTheEndOfAPageWriteOnlyTheSelectedBytes)
{
    const struct {
        const char* name;
        std::vector<U8> code;
        U32 n;
    } stores[] = {{"maskmovq", {0x0F, 0xF7, 0xCA}, 8},
                  {"maskmovdqu", {0x66, 0x0F, 0xF7, 0xCA}, 16}};
    for (const auto& store : stores) {
        SCOPED_TRACE(store.name);
        const U32 edge = PAGE + K_PAGE_SIZE - store.n;
        // Data bytes 0x10 + i; mask bit 7 set in bytes 0, 3 and the last one.
        auto setUp = [&](U32 address) {
            return [&, address](CPU* cpu) {
                U8 data[16], mask[16];
                for (U32 i = 0; i < 16; ++i) {
                    data[i] = U8(0x10 + i);
                    mask[i] = (i == 0 || i == 3 || i == store.n - 1) ? 0x80 : 0x7F;
                }
                std::memcpy(&cpu->xmm[1], data, 16);
                std::memcpy(&cpu->xmm[2], mask, 16);
                U64 low;
                std::memcpy(&low, data, 8);
                sseWriteMmx(cpu, 1, low);
                std::memcpy(&low, mask, 8);
                sseWriteMmx(cpu, 2, low);
                cpu->regs[EDI] = address;
            };
        };
        GuestRun ok = runWithPage(store.code, setUp(edge));
        ASSERT_EQ(ok.result.stop, BlobRunResult::Stop::Sentinel);
        const std::vector<U8> after = pageBytes(ok, edge - 4, store.n + 4);
        for (U32 i = 0; i < store.n + 4; ++i) {
            const bool selected = i >= 4 && (i - 4 == 0 || i - 4 == 3 || i - 4 == store.n - 1);
            EXPECT_EQ(after[i], selected ? U8(0x10 + i - 4) : 0xEE) << "byte " << i;
        }

        GuestRun crossing = runWithPage(store.code, setUp(edge + 1));
        ASSERT_EQ(crossing.result.stop, BlobRunResult::Stop::Fault);
        EXPECT_EQ(crossing.result.fault.address, PAGE + K_PAGE_SIZE);
        EXPECT_EQ(crossing.result.eip, BASE) << "EIP at the instruction";
        const std::vector<U8> untouched = pageBytes(crossing, edge, store.n);
        EXPECT_EQ(untouched, std::vector<U8>(store.n, 0xEE));
    }
}

// An all-zero mask still reads the span: at an unmapped address the store faults.
TEST(MaskedStores, AnEmptyMaskStillFaultsOnAnUnreadableSpan)
{
    GuestRun run = runWithPage({0x0F, 0xF7, 0xCA}, [](CPU* cpu) {
        sseWriteMmx(cpu, 2, 0);
        cpu->regs[EDI] = PAGE + K_PAGE_SIZE;
    });
    ASSERT_EQ(run.result.stop, BlobRunResult::Stop::Fault);
    EXPECT_EQ(run.result.fault.address, PAGE + K_PAGE_SIZE);
}

// With the 67 prefix (16-bit addressing) the masked store still uses all of EDI.
TEST(MaskedStores, UseAllOfEdiWhateverTheAddressSize)
{
    GuestRun run = runWithPage({0x67, 0x0F, 0xF7, 0xCA}, [](CPU* cpu) {
        sseWriteMmx(cpu, 1, 0x0807060504030201ull);
        sseWriteMmx(cpu, 2, 0x8000000000000080ull);
        cpu->regs[EDI] = PAGE + 0x10;
    });
    ASSERT_EQ(run.result.stop, BlobRunResult::Stop::Sentinel);
    EXPECT_EQ(pageBytes(run, PAGE + 0x10, 8),
              (std::vector<U8>{0x01, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0x08}));
}

// PSHUFW from memory, MOVDQ2Q enter MMX mode (all tags valid); PSHUFW from a register, the
// SSE integer forms on MMX registers, PEXTRW, PINSRW and MOVQ2DQ leave the tags alone.
TEST(MmxMode, OnlyPshufwFromMemoryAndMovdq2qEnterIt)
{
    const struct {
        const char* name;
        std::vector<U8> code;
        bool enters;
    } cases[] = {
        {"pshufw mm1, [esi], 0x1B", {0x0F, 0x70, 0x0E, 0x1B}, true},
        {"movdq2q mm1, xmm2", {0xF2, 0x0F, 0xD6, 0xCA}, true},
        {"pshufw mm1, mm2, 0x1B", {0x0F, 0x70, 0xCA, 0x1B}, false},
        {"pmaxsw mm1, mm2", {0x0F, 0xEE, 0xCA}, false},
        {"pavgb mm1, [esi]", {0x0F, 0xE0, 0x0E}, false},
        {"paddq mm1, mm2", {0x0F, 0xD4, 0xCA}, false},
        {"pextrw ecx, mm2, 1", {0x0F, 0xC5, 0xCA, 0x01}, false},
        {"pinsrw mm1, edx, 1", {0x0F, 0xC4, 0xCA, 0x01}, false},
        {"movq2dq xmm1, mm2", {0xF3, 0x0F, 0xD6, 0xCA}, false},
        {"maskmovq mm1, mm2", {0x0F, 0xF7, 0xCA}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GuestRun run = runWithPage(c.code, [](CPU* cpu) {
            cpu->regs[ESI] = PAGE;
            cpu->regs[EDI] = PAGE;
        });
        ASSERT_EQ(run.result.stop, BlobRunResult::Stop::Sentinel);
        CPU* cpu = run.runner->cpu();
        EXPECT_EQ(cpu->fpu.isMMXMode, c.enters);
        // Entered: no register is tagged empty any more; else all eight still are.
        const U16 tags = cpu->fpu.GetTag(cpu);
        for (int r = 0; r < 8; ++r)
            EXPECT_EQ((tags >> (2 * r) & 3) == 3, !c.enters) << "tag word " << tags;
    }
}

// Forms that never fault, and the partial effects of a 16-byte access that faults halfway.
TEST(SimdMemory, PrefetchAndClflushOfUnmappedAddressesDoNothing)
{
    for (const std::vector<U8>& code : {std::vector<U8>{0x0F, 0x18, 0x06},
                                        {0x0F, 0x18, 0x0E},
                                        {0x0F, 0x18, 0x16},
                                        {0x0F, 0x18, 0x1E},
                                        {0x0F, 0xAE, 0x3E}}) {
        GuestRun run = runWithPage(code, [](CPU* cpu) { cpu->regs[ESI] = 0x100; });
        EXPECT_EQ(run.result.stop, BlobRunResult::Stop::Sentinel);
    }
}

TEST(SimdMemory, PmuludqOnMmxReadsOnlyFourBytes)
{
    GuestRun run = runWithPage({0x0F, 0xF4, 0x0E}, [](CPU* cpu) {
        cpu->regs[ESI] = PAGE + K_PAGE_SIZE - 4;
        sseWriteMmx(cpu, 1, 0xFFFFFFFF00000003ull);
    });
    ASSERT_EQ(run.result.stop, BlobRunResult::Stop::Sentinel);
    EXPECT_EQ(sseReadMmx(run.runner->cpu(), 1), 3ull * 0xEEEEEEEEull);
}

TEST(SimdMemory, AFaultOnTheHighHalfKeepsTheLowHalf)
{
    // movdqu xmm1, [esi] with the high quadword on the unmapped page: the low quadword is
    // already loaded; movdqu [esi], xmm1 has already stored the low quadword.
    GuestRun load = runWithPage({0xF3, 0x0F, 0x6F, 0x0E}, [](CPU* cpu) {
        cpu->regs[ESI] = PAGE + K_PAGE_SIZE - 8;
        cpu->xmm[1].pi64[0] = cpu->xmm[1].pi64[1] = 0x1111111111111111ull;
    });
    ASSERT_EQ(load.result.stop, BlobRunResult::Stop::Fault);
    EXPECT_EQ(load.runner->cpu()->xmm[1].pi64[0], 0xEEEEEEEEEEEEEEEEull);
    EXPECT_EQ(load.runner->cpu()->xmm[1].pi64[1], 0x1111111111111111ull);

    GuestRun store = runWithPage({0xF3, 0x0F, 0x7F, 0x0E}, [](CPU* cpu) {
        cpu->regs[ESI] = PAGE + K_PAGE_SIZE - 8;
        cpu->xmm[1].pi64[0] = 0x0123456789ABCDEFull;
    });
    ASSERT_EQ(store.result.stop, BlobRunResult::Stop::Fault);
    U64 low = 0;
    store.runner->memory().memcpy(&low, PAGE + K_PAGE_SIZE - 8, 8);
    EXPECT_EQ(low, 0x0123456789ABCDEFull);
}

// PEXTRW to memory (0F C5 with a memory operand, which the decoder gives the E16 forms):
// the selected word of the register named by ModRM reg, stored as 2 bytes.
TEST(SimdMemory, PextrwToMemoryStoresTheSelectedWord)
{
    GuestRun mmx = runWithPage({0x0F, 0xC5, 0x0E, 0x05}, [](CPU* cpu) {
        cpu->regs[ESI] = PAGE;
        sseWriteMmx(cpu, 1, 0x4444333322221111ull);
    });
    ASSERT_EQ(mmx.result.stop, BlobRunResult::Stop::Sentinel);
    EXPECT_EQ(pageBytes(mmx, PAGE, 3), (std::vector<U8>{0x22, 0x22, 0xEE})) << "imm & 3 = 1";

    GuestRun xmm = runWithPage({0x66, 0x0F, 0xC5, 0x0E, 0x0F}, [](CPU* cpu) {
        cpu->regs[ESI] = PAGE;
        for (U32 i = 0; i < 8; ++i)
            cpu->xmm[1].pi16[i] = U16(0x1111 * (i + 1));
    });
    ASSERT_EQ(xmm.result.stop, BlobRunResult::Stop::Sentinel);
    EXPECT_EQ(pageBytes(xmm, PAGE, 3), (std::vector<U8>{0x88, 0x88, 0xEE})) << "imm & 7 = 7";
}

}  // namespace
