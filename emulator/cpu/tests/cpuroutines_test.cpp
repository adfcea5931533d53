// The division, double-shift and decimal-adjust routines against the host processor (DIV
// and IDIV) and against qemu-i386 running i386 programs that print what the real
// instructions do (DIV, IDIV, SHLD, SHRD for every count, the decimal adjusts).

#include "cpu/tests/oracle/oracle.h"
#include "cpu_test_support.h"
#include "isa/cpuroutines.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>

#ifndef ORACLE_RANDOM_CASES
#define ORACLE_RANDOM_CASES 300
#endif

namespace {

// si_code of the divide error's SIGFPE.
constexpr int FPE_DIVIDE = FPE_INTDIV;

using Divide = bool (*)(CPU* cpu, U32 divisor);

struct DivideRow {
    const char* form;  // oracle form: divides by CL, CX or ECX
    const char* i386;  // name in the i386 program's output
    Divide divide;
    U32 divisorMask;
};

const DivideRow divideRows[] = {
    {"divR8", "div8", [](CPU* cpu, U32 v) { return div8(cpu, U8(v)); }, 0xFF},
    {"divR16", "div16", [](CPU* cpu, U32 v) { return div16(cpu, U16(v)); }, 0xFFFF},
    {"divR32", "div32", [](CPU* cpu, U32 v) { return div32(cpu, v); }, 0xFFFFFFFF},
    {"idivR8", "idiv8", [](CPU* cpu, U32 v) { return idiv8(cpu, S8(v)); }, 0xFF},
    {"idivR16", "idiv16", [](CPU* cpu, U32 v) { return idiv16(cpu, S16(v)); }, 0xFFFF},
    {"idivR32", "idiv32", [](CPU* cpu, U32 v) { return idiv32(cpu, S32(v)); }, 0xFFFFFFFF},
};

// Runs a division on a fresh CPU: the registers after it, or the divide error.
oracle::Outcome emulateDivide(const DivideRow& row, const oracle::State& in)
{
    TestCpu& cpu = resetTestCpu();
    for (U32 i = 0; i < 8; ++i)
        cpu->regs[i] = in.regs[i];
    cpu->flags = (in.flags & oracle::LOADED_FLAGS) | 0x202;
    oracle::Outcome out;
    out.state = in;
    if (!row.divide(cpu.get(), cpu->regs[ECX])) {
        EXPECT_TRUE(lastException.raised);
        EXPECT_EQ(lastException.exception, 0);
        // Error 0 for a zero divisor, 1 for a quotient out of range; the host's SIGFPE
        // carries FPE_INTDIV for both.
        EXPECT_EQ(lastException.errorCode, (in.regs[ECX] & row.divisorMask) ? 1 : 0);
        out.fault.signal = SIGFPE;
        out.fault.code = FPE_DIVIDE;
        // The registers stay as they were.
        for (U32 i = 0; i < 8; ++i)
            EXPECT_EQ(cpu->regs[i], in.regs[i]);
        return out;
    }
    EXPECT_FALSE(lastException.raised);
    EXPECT_EQ(cpu->lazyKind, FLAGS_NONE);
    for (U32 i = 0; i < 8; ++i)
        out.state.regs[i] = cpu->regs[i];
    out.state.flags = cpu->flags;
    return out;
}

std::vector<oracle::State> divideInputs(U32 seed)
{
    std::mt19937 random(seed);
    const std::vector<U32> edges = {0,      1,          2,          7,          0x7F,
                                    0x80,   0xFF,       0x100,      0x7FFF,     0x8000,
                                    0xFFFF, 0x10000,    0x7FFFFFFF, 0x80000000, 0xFFFFFFFE,
                                    0xFF80, 0xFFFF8000, 0xFFFFFFFF};
    std::vector<oracle::State> inputs;
    auto add = [&](U32 eax, U32 edx, U32 divisor) {
        oracle::State in;
        in.regs[EAX] = eax;
        in.regs[EDX] = edx;
        in.regs[ECX] = divisor;
        in.regs[EBX] = U32(random());
        inputs.push_back(in);
    };
    for (U32 eax : edges)
        for (U32 edx : edges)
            for (U32 divisor : edges)
                add(eax, edx, divisor);
    for (U32 i = 0; i < ORACLE_RANDOM_CASES; ++i) {
        U32 edx = U32(random());
        if (i & 1)
            edx >>= random() & 31;
        add(U32(random()), edx, U32(random()));
    }
    return inputs;
}

class Division : public ::testing::TestWithParam<DivideRow> {};

TEST_P(Division, MatchesTheHostIncludingDivideErrors)
{
    const DivideRow& row = GetParam();
    EXPECT_TRUE(
        oracle::matchesHost(oracle::form(row.form), divideInputs(1),
                            [&](const oracle::State& in) { return emulateDivide(row, in); }));
}

INSTANTIATE_TEST_SUITE_P(EveryWidth, Division, ::testing::ValuesIn(divideRows),
                         [](const ::testing::TestParamInfo<DivideRow>& info) {
                             return std::string(info.param.form);
                         });

// One line of an i386 program's output: a name, hex fields, a colon, hex fields or "DE".
struct I386Line {
    std::string name;
    std::vector<U32> in;
    std::vector<U32> out;
    bool divideError = false;
};

I386Line parseLine(const std::string& text)
{
    I386Line line;
    std::istringstream words(text);
    words >> line.name;
    std::string word;
    std::vector<U32>* fields = &line.in;
    while (words >> word) {
        if (word == ":") {
            fields = &line.out;
        } else if (word == "DE") {
            line.divideError = true;
            break;
        } else {
            fields->push_back(U32(std::strtoul(word.c_str(), nullptr, 16)));
        }
    }
    return line;
}

std::vector<I386Line> runProgram(const char* path)
{
    std::vector<I386Line> lines;
    for (const std::string& text : oracle::runI386(path))
        lines.push_back(parseLine(text));
    return lines;
}

#define REQUIRE_QEMU()                                                                             \
    if (!oracle::haveQemuI386())                                                                   \
    GTEST_SKIP() << "qemu-i386 is not installed"

TEST(DivisionI386, MatchesQemu)
{
    REQUIRE_QEMU();
    const std::vector<I386Line> lines = runProgram(I386_DIVIDE);
    ASSERT_GT(lines.size(), 10000u);
    int mismatches = 0;
    for (const I386Line& line : lines) {
        const DivideRow* row = nullptr;
        for (const DivideRow& candidate : divideRows)
            if (line.name == candidate.i386)
                row = &candidate;
        ASSERT_NE(row, nullptr) << line.name;
        ASSERT_EQ(line.in.size(), 3u);
        TestCpu& cpu = resetTestCpu();
        cpu->regs[EAX] = line.in[0];
        cpu->regs[EDX] = line.in[1];
        cpu->regs[ECX] = line.in[2];
        const bool done = row->divide(cpu.get(), line.in[2]);
        const bool same =
            line.divideError
                ? !done && lastException.raised && lastException.exception == 0
                : done && cpu->regs[EAX] == line.out[0] && cpu->regs[EDX] == line.out[1];
        if (!same && ++mismatches <= 10)
            ADD_FAILURE() << line.name << " " << std::hex << line.in[0] << " " << line.in[1]
                          << " / " << line.in[2] << ": got " << (done ? "" : "divide error ")
                          << cpu->regs[EAX] << " " << cpu->regs[EDX];
    }
    EXPECT_EQ(mismatches, 0);
}

// SHLD and SHRD through the CL routines: the defined flags per count (OF only for 1, AF
// never), and nothing at all compared for 16-bit counts above 16, where the result is
// undefined.
TEST(DoubleShiftI386, EveryCountMatchesQemu)
{
    REQUIRE_QEMU();
    const std::vector<I386Line> lines = runProgram(I386_DOUBLESHIFT);
    ASSERT_EQ(lines.size(), 4u * 12 * 32 * 2);
    int mismatches = 0;
    for (const I386Line& line : lines) {
        ASSERT_EQ(line.in.size(), 4u);
        ASSERT_EQ(line.out.size(), 2u);
        const U32 count = line.in[2] & 31;
        const bool wide = line.name.back() == '2';
        if (!wide && count > 16)
            continue;
        TestCpu& cpu = resetTestCpu();
        cpu->regs[EAX] = line.in[0];
        cpu->regs[EDX] = line.in[1];
        cpu->regs[ECX] = line.in[2];
        cpu->flags = line.in[3] | 0x200;
        if (line.name == "shld16")
            dshlclr16r16(cpu.get(), EAX, EDX);
        else if (line.name == "shld32")
            dshlclr32r32(cpu.get(), EAX, EDX);
        else if (line.name == "shrd16")
            dshrclr16r16(cpu.get(), EAX, EDX);
        else
            dshrclr32r32(cpu.get(), EAX, EDX);
        cpu->fillFlags();
        U32 compared = CF | PF | AF | ZF | SF | OF;
        if (count != 0)
            compared &= count == 1 ? ~AF : ~(AF | OF);
        const bool same =
            cpu->regs[EAX] == line.out[0] && (cpu->flags & compared) == (line.out[1] & compared);
        if (!same && ++mismatches <= 10)
            ADD_FAILURE() << line.name << " " << std::hex << line.in[0] << " " << line.in[1]
                          << " by " << line.in[2] << " flags " << line.in[3] << ": qemu "
                          << line.out[0] << " " << line.out[1] << ", emulator " << cpu->regs[EAX]
                          << " " << cpu->flags;
    }
    EXPECT_EQ(mismatches, 0);
}

// The decimal adjusts, with the flags the architecture defines for each.
TEST(DecimalAdjustI386, MatchesQemu)
{
    REQUIRE_QEMU();
    const std::vector<I386Line> lines = runProgram(I386_DECIMAL);
    ASSERT_EQ(lines.size(), 15u * 5 * 256 * 6);
    int mismatches = 0;
    for (const I386Line& line : lines) {
        ASSERT_EQ(line.in.size(), 3u);
        const U32 base = line.in[0];
        TestCpu& cpu = resetTestCpu();
        cpu->regs[EAX] = line.in[1];
        cpu->flags = line.in[2] | 0x200;
        bool done = true;
        U32 defined = 0;
        if (line.name == "daa") {
            daa(cpu.get());
            defined = CF | AF | SF | ZF | PF;
        } else if (line.name == "das") {
            das(cpu.get());
            defined = CF | AF | SF | ZF | PF;
        } else if (line.name == "aaa") {
            aaa(cpu.get());
            defined = CF | AF;
        } else if (line.name == "aas") {
            aas(cpu.get());
            defined = CF | AF;
        } else if (line.name == "aam") {
            done = aam(cpu.get(), base);
            defined = SF | ZF | PF;
        } else {
            ASSERT_EQ(line.name, "aad");
            aad(cpu.get(), base);
            defined = SF | ZF | PF;
        }
        EXPECT_EQ(cpu->lazyKind, FLAGS_NONE);
        bool same;
        if (line.divideError)
            same = !done && lastException.raised && cpu->regs[EAX] == line.in[1];
        else
            same = done && cpu->regs[EAX] == line.out[0] &&
                   (cpu->flags & defined) == (line.out[1] & defined);
        if (!same && ++mismatches <= 10)
            ADD_FAILURE() << line.name << " " << base << std::hex << " eax " << line.in[1]
                          << " flags " << line.in[2] << ": qemu "
                          << (line.divideError ? "divide error" : "") << " "
                          << (line.out.empty() ? 0 : line.out[0]) << ", emulator " << cpu->regs[EAX]
                          << " flags " << cpu->flags;
    }
    EXPECT_EQ(mismatches, 0);
}

// The same adjusts through the i386 runner: the real instruction in 32-bit mode, with every
// AL and AH pattern, CF and AF clear and set.
struct AdjustRow {
    const char* form;
    void (*adjust)(CPU* cpu);
};

const AdjustRow adjustRows[] = {
    {"daa", daa},
    {"das", das},
    {"aaa", aaa},
    {"aas", aas},
    {"aam", [](CPU* cpu) { EXPECT_TRUE(aam(cpu, 10)); }},
    {"aad", [](CPU* cpu) { aad(cpu, 10); }},
};

class DecimalAdjustForm : public ::testing::TestWithParam<AdjustRow> {};

TEST_P(DecimalAdjustForm, MatchesTheRealInstruction)
{
    REQUIRE_QEMU();
    const AdjustRow& row = GetParam();
    std::vector<oracle::State> inputs;
    for (U32 ah : {0x00u, 0x09u, 0x7Fu, 0xFFu})
        for (U32 al = 0; al < 256; ++al)
            for (U32 flags : {0x000u, CF, AF, CF | AF | ZF | SF | PF | OF}) {
                oracle::State in;
                in.regs[EAX] = 0x12340000 | (ah << 8) | al;
                in.flags = flags;
                inputs.push_back(in);
            }
    EXPECT_TRUE(oracle::matchesI386(oracle::form(row.form), inputs, [&](const oracle::State& in) {
        TestCpu& cpu = resetTestCpu();
        for (U32 i = 0; i < 8; ++i)
            cpu->regs[i] = in.regs[i];
        cpu->flags = (in.flags & oracle::LOADED_FLAGS) | 0x202;
        row.adjust(cpu.get());
        oracle::Outcome out;
        out.state = in;
        for (U32 i = 0; i < 8; ++i)
            out.state.regs[i] = cpu->regs[i];
        out.state.flags = cpu->flags;
        return out;
    }));
}

INSTANTIATE_TEST_SUITE_P(EveryAdjust, DecimalAdjustForm, ::testing::ValuesIn(adjustRows),
                         [](const ::testing::TestParamInfo<AdjustRow>& info) {
                             return std::string(info.param.form);
                         });

// The immediate-count forms for every count, and the memory forms, against the host.
// Destination EAX or [EBX], source EDX; 16-bit counts above 16 are left out (undefined).
struct DoubleShiftRow {
    const char* name;
    std::vector<U8> opcode;  // up to and including the 0F byte pair
    U32 width;
    void (*reg)(CPU*, U32, U32, U32);
    void (*mem)(CPU*, U32, U32, U32);
};

TEST(DoubleShift, ImmediateAndMemoryFormsMatchTheHost)
{
    const DoubleShiftRow rows[] = {
        {"shld16", {0x66, 0x0F, 0xA4}, 16, dshlr16r16, dshle16r16},
        {"shld32", {0x0F, 0xA4}, 32, dshlr32r32, dshle32r32},
        {"shrd16", {0x66, 0x0F, 0xAC}, 16, dshrr16r16, dshre16r16},
        {"shrd32", {0x0F, 0xAC}, 32, dshrr32r32, dshre32r32},
    };
    const U32 memory = oracle::memoryAddress();
    std::mt19937 random(43);
    for (const DoubleShiftRow& row : rows) {
        for (U32 count = 1; count <= (row.width == 16 ? 16u : 31u); ++count) {
            for (bool inMemory : {false, true}) {
                oracle::Form form;
                form.name = std::string(row.name) + (inMemory ? " [ebx]" : " eax") + " by " +
                            std::to_string(count);
                form.bytes = row.opcode;
                form.bytes.push_back(inMemory ? 0x13 : 0xD0);  // ModRM: EDX with [EBX] or EAX
                form.bytes.push_back(U8(count));
                form.undefinedFlags = count == 1 ? AF : AF | OF;
                std::vector<oracle::State> inputs;
                for (U32 value : oracle::edgeValues(row.width)) {
                    for (U32 source : {0u, 0xFFFFFFFFu, U32(random()), U32(random())}) {
                        oracle::State in;
                        in.regs[EAX] = inMemory ? U32(random()) : value | (U32(random()) << 16);
                        in.regs[EDX] = source;
                        in.regs[EBX] = memory;
                        for (U8& byte : in.memory)
                            byte = U8(random());
                        if (inMemory)
                            std::memcpy(in.memory, &value, row.width / 8);
                        in.flags = U32(random()) & (CF | PF | AF | ZF | SF | OF);
                        inputs.push_back(in);
                    }
                }
                EXPECT_TRUE(oracle::matchesHost(form, inputs, [&](const oracle::State& in) {
                    // One address space for every case, its page mapped once.
                    TestCpu& cpu = resetTestCpu();
                    static const U32 mapped =
                        cpu.memory.mmap(nullptr, memory, 4096, K_PROT_READ | K_PROT_WRITE,
                                        K_MAP_PRIVATE | K_MAP_ANONYMOUS, -1, 0);
                    EXPECT_EQ(mapped, memory);
                    for (U32 i = 0; i < oracle::MEMORY_SIZE; ++i)
                        cpu.memory.writeb(memory + i, in.memory[i]);
                    for (U32 i = 0; i < 8; ++i)
                        cpu->regs[i] = in.regs[i];
                    cpu->flags = (in.flags & oracle::LOADED_FLAGS) | 0x202;
                    if (inMemory)
                        row.mem(cpu.get(), EDX, memory, count);
                    else
                        row.reg(cpu.get(), EAX, EDX, count);
                    cpu->fillFlags();
                    oracle::Outcome out;
                    out.state = in;
                    for (U32 i = 0; i < 8; ++i)
                        out.state.regs[i] = cpu->regs[i];
                    for (U32 i = 0; i < oracle::MEMORY_SIZE; ++i)
                        out.state.memory[i] = cpu.memory.readb(memory + i);
                    out.state.flags = cpu->flags;
                    return out;
                }));
            }
        }
    }
}

// The cases below pin what the architecture leaves to the implementation, or what neither
// reference can show.

TEST(Division, EdgeCases)
{
    TestCpu cpu;
    cpu->regs[EAX] = 0x0400;
    EXPECT_FALSE(div8(cpu.get(), 4));  // quotient 0x100
    EXPECT_EQ(lastException.errorCode, 1);
    EXPECT_EQ(cpu->regs[EAX], 0x0400u);
    EXPECT_TRUE(div8(cpu.get(), 5));
    EXPECT_EQ(cpu->regs[EAX], 0x04CCu);

    lastException = {};
    cpu->regs[EAX] = 0xFF80;  // -128 / -1
    EXPECT_FALSE(idiv8(cpu.get(), -1));
    EXPECT_EQ(lastException.errorCode, 1);

    lastException = {};
    EXPECT_FALSE(div32(cpu.get(), 0));
    EXPECT_EQ(lastException.exception, 0);
    EXPECT_EQ(lastException.errorCode, 0);

    cpu->regs[EDX] = 0x80000000;
    cpu->regs[EAX] = 0;
    EXPECT_FALSE(idiv32(cpu.get(), -1));
    EXPECT_EQ(cpu->regs[EDX], 0x80000000u);
    EXPECT_EQ(cpu->regs[EAX], 0u);

    cpu->regs[EDX] = 0xFFFFFFFF;
    cpu->regs[EAX] = U32(-7);
    EXPECT_TRUE(idiv32(cpu.get(), 2));
    EXPECT_EQ(S32(cpu->regs[EAX]), -3);
    EXPECT_EQ(S32(cpu->regs[EDX]), -1);
}

TEST(DivisionLeavesTheFlags, StillLazy)
{
    TestCpu cpu;
    cpu->dst = 1;
    cpu->src = 2;
    cpu->result = 0xFFFFFFFF;
    cpu->lazyKind = FLAGS_SUB32;
    cpu->regs[EAX] = 100;
    EXPECT_TRUE(div32(cpu.get(), 7));
    EXPECT_EQ(cpu->lazyKind, FLAGS_SUB32);
    EXPECT_EQ(cpu->getCF(), 1u);
}

TEST(DoubleShift, ZeroCountChangesNothing)
{
    TestCpu cpu;
    cpu->regs[EAX] = 0x12345678;
    cpu->regs[EDX] = 0x9ABCDEF0;
    cpu->dst = 0;
    cpu->src = 1;
    cpu->result = 0xFFFFFFFF;
    cpu->lazyKind = FLAGS_SUB32;
    for (U32 cl : {0u, 32u, 64u}) {
        cpu->regs[ECX] = cl;
        dshlclr32r32(cpu.get(), EAX, EDX);
        dshrclr16r16(cpu.get(), EAX, EDX);
        // No memory access either: the address is not mapped.
        dshlcle32r32(cpu.get(), EDX, 0x700000);
    }
    EXPECT_EQ(cpu->regs[EAX], 0x12345678u);
    EXPECT_EQ(cpu->lazyKind, FLAGS_SUB32);
    EXPECT_EQ(cpu->getCF(), 1u);
}

// Counts above 16 on words: the result follows the 32-bit formulas exactly, and the record
// keeps the whole source:destination concatenation for SHRD.
TEST(DoubleShift, WordCountsAbove16FollowTheFormulas)
{
    TestCpu cpu;
    const U32 s = 0xABCD, d = 0x1234;
    cpu->regs[EAX] = 0xFFFF0000 | d;
    cpu->regs[EDX] = s;
    dshrr16r16(cpu.get(), EAX, EDX, 20);
    EXPECT_EQ(cpu->dst, (s << 16) | d);
    EXPECT_EQ(cpu->regs[EAX], 0xFFFF0000 | (((((s << 16) | d) >> 20) | (s << 12)) & 0xFFFF));
    EXPECT_EQ(cpu->lazyKind, FLAGS_DSHR16);
    EXPECT_EQ(cpu->getCF(), ((((s << 16) | d) >> 19) & 1));

    cpu->regs[EAX] = d;
    dshlr16r16(cpu.get(), EAX, EDX, 20);
    EXPECT_EQ(cpu->regs[EAX], (((((d << 16) | s) << 20) | (s << 4)) >> 16) & 0xFFFF);
    EXPECT_EQ(cpu->getCF(), 0u);
}

TEST(DoubleShift, MemoryFormsReadAndWriteTheDestination)
{
    TestCpu cpu;
    ASSERT_EQ(cpu.memory.mmap(nullptr, 0x20000, 4096, K_PROT_READ | K_PROT_WRITE,
                              K_MAP_PRIVATE | K_MAP_ANONYMOUS, -1, 0),
              0x20000u);
    cpu.memory.writed(0x20010, 0x80000001);
    cpu->regs[EBX] = 0xC0000000;
    dshle32r32(cpu.get(), EBX, 0x20010, 2);
    EXPECT_EQ(cpu.memory.readd(0x20010), 0x00000007u);
    EXPECT_EQ(cpu->getCF(), 0u);
    cpu.memory.writew(0x20020, 0x0001);
    cpu->regs[ECX] = 1;
    dshrcle16r16(cpu.get(), EBX, 0x20020);
    EXPECT_EQ(cpu.memory.readw(0x20020), 0x0000u);
    EXPECT_EQ(cpu->getCF(), 1u);
    EXPECT_EQ(cpu->getZF(), 1u);
}

TEST(DecimalAdjust, DaaUsesTheLazyAuxiliaryCarry)
{
    TestCpu cpu;
    // ADD AL, BL: 0x0F + 0x01 = 0x10, AF from the lazy record.
    cpu->regs[EAX] = 0x10;
    cpu->dst = 0x0F;
    cpu->src = 0x01;
    cpu->result = 0x10;
    cpu->lazyKind = FLAGS_ADD8;
    daa(cpu.get());
    EXPECT_EQ(cpu->regs[EAX], 0x16u);
    EXPECT_EQ(cpu->lazyKind, FLAGS_NONE);
}

TEST(DecimalAdjust, AamSplitsAndRejectsBase0)
{
    TestCpu cpu;
    cpu->regs[EAX] = 0x35;
    EXPECT_FALSE(aam(cpu.get(), 0));
    EXPECT_EQ(cpu->regs[EAX], 0x35u);
    EXPECT_EQ(lastException.exception, 0);
    EXPECT_TRUE(aam(cpu.get(), 16));
    EXPECT_EQ(cpu->regs[EAX], 0x0305u);
}

// The flags the architecture leaves undefined after AAA, AAS and DAS, as this CPU sets
// them.
TEST(DecimalAdjust, UndefinedFlagsFollowTheRules)
{
    TestCpu cpu;
    cpu->regs[EAX] = 0x7A;  // AAA: low nibble above 9, SF for 0x7A..0xF9, OF for 0x7x
    aaa(cpu.get());
    EXPECT_EQ(cpu->regs[EAX], 0x0100u);
    EXPECT_EQ(cpu->flags & (SF | OF | ZF | CF | AF), SF | OF | CF | AF);

    cpu->regs[EAX] = 0x0083;  // AAS with AF: OF for 0x80..0x85
    cpu->flags = 0x202 | AF;
    aas(cpu.get());
    EXPECT_EQ(cpu->regs[EAX], 0xFF0Du);
    EXPECT_EQ(cpu->flags & (SF | OF | CF | AF), OF | CF | AF);

    cpu->regs[EAX] = 0x80;  // DAS: bit 7 set before and clear after sets OF
    cpu->flags = 0x202 | AF;
    das(cpu.get());
    EXPECT_EQ(cpu->regs[EAX], 0x7Au);
    EXPECT_EQ(cpu->flags & OF, OF);
}

}  // namespace
