// Every lazy-flag kind against the host processor: the handler's part (storing the record)
// is done here as the instruction handlers do it, then the flags are folded and compared
// with the flags the host leaves after the same instruction, under its defined-flag mask.

#include "cpu/tests/oracle/oracle.h"
#include "cpu_test_support.h"
#include "isa/cpuroutines.h"

#include <gtest/gtest.h>

#include <random>

#ifndef ORACLE_RANDOM_CASES
#define ORACLE_RANDOM_CASES 300
#endif

namespace {

enum class Operands {
    Binary,       // dst in EAX, src in ECX
    Unary,        // the operand in EAX
    Shift,        // the value in EAX, the count in CL
    DoubleShift,  // dst in EAX, source in EDX, count in CL (the routines do the work)
};

struct KindRow {
    const char* form;
    U8 kind;
    U32 width;
    Operands operands;
    // The result from dst, src (or count) and CF; null for the double shifts.
    U32 (*op)(U32 dst, U32 src, U32 cf, U32 width);
    bool writesResult = true;
};

U32 maskOf(U32 width)
{
    return width == 32 ? 0xFFFFFFFFu : (1u << width) - 1;
}

U32 signExtend(U32 value, U32 width)
{
    const U32 sign = 1u << (width - 1);
    return (value ^ sign) - sign;
}

U32 add(U32 d, U32 s, U32, U32)
{
    return d + s;
}
U32 adc(U32 d, U32 s, U32 cf, U32)
{
    return d + s + cf;
}
U32 sub(U32 d, U32 s, U32, U32)
{
    return d - s;
}
U32 sbb(U32 d, U32 s, U32 cf, U32)
{
    return d - s - cf;
}
U32 bitOr(U32 d, U32 s, U32, U32)
{
    return d | s;
}
U32 bitAnd(U32 d, U32 s, U32, U32)
{
    return d & s;
}
U32 bitXor(U32 d, U32 s, U32, U32)
{
    return d ^ s;
}
U32 inc(U32 d, U32, U32, U32)
{
    return d + 1;
}
U32 dec(U32 d, U32, U32, U32)
{
    return d - 1;
}
U32 neg(U32 d, U32, U32, U32)
{
    return 0 - d;
}
U32 shl(U32 d, U32 count, U32, U32)
{
    return U32(U64(d) << count);
}
U32 shr(U32 d, U32 count, U32, U32)
{
    return d >> count;
}
U32 sar(U32 d, U32 count, U32, U32 width)
{
    return U32(S32(signExtend(d, width)) >> count);
}

const KindRow kindRows[] = {
    {"addr8r8", FLAGS_ADD8, 8, Operands::Binary, add},
    {"addr16r16", FLAGS_ADD16, 16, Operands::Binary, add},
    {"addr32r32", FLAGS_ADD32, 32, Operands::Binary, add},
    {"orr8r8", FLAGS_OR8, 8, Operands::Binary, bitOr},
    {"orr16r16", FLAGS_OR16, 16, Operands::Binary, bitOr},
    {"orr32r32", FLAGS_OR32, 32, Operands::Binary, bitOr},
    {"adcr8r8", FLAGS_ADC8, 8, Operands::Binary, adc},
    {"adcr16r16", FLAGS_ADC16, 16, Operands::Binary, adc},
    {"adcr32r32", FLAGS_ADC32, 32, Operands::Binary, adc},
    {"sbbr8r8", FLAGS_SBB8, 8, Operands::Binary, sbb},
    {"sbbr16r16", FLAGS_SBB16, 16, Operands::Binary, sbb},
    {"sbbr32r32", FLAGS_SBB32, 32, Operands::Binary, sbb},
    {"andr8r8", FLAGS_AND8, 8, Operands::Binary, bitAnd},
    {"andr16r16", FLAGS_AND16, 16, Operands::Binary, bitAnd},
    {"andr32r32", FLAGS_AND32, 32, Operands::Binary, bitAnd},
    {"subr8r8", FLAGS_SUB8, 8, Operands::Binary, sub},
    {"subr16r16", FLAGS_SUB16, 16, Operands::Binary, sub},
    {"subr32r32", FLAGS_SUB32, 32, Operands::Binary, sub},
    {"xorr8r8", FLAGS_XOR8, 8, Operands::Binary, bitXor},
    {"xorr16r16", FLAGS_XOR16, 16, Operands::Binary, bitXor},
    {"xorr32r32", FLAGS_XOR32, 32, Operands::Binary, bitXor},
    {"inc8_reg", FLAGS_INC8, 8, Operands::Unary, inc},
    {"inc16_reg", FLAGS_INC16, 16, Operands::Unary, inc},
    {"inc32_reg", FLAGS_INC32, 32, Operands::Unary, inc},
    {"dec8_reg", FLAGS_DEC8, 8, Operands::Unary, dec},
    {"dec16_reg", FLAGS_DEC16, 16, Operands::Unary, dec},
    {"dec32_reg", FLAGS_DEC32, 32, Operands::Unary, dec},
    {"shl8cl_reg_op", FLAGS_SHL8, 8, Operands::Shift, shl},
    {"shl16cl_reg_op", FLAGS_SHL16, 16, Operands::Shift, shl},
    {"shl32cl_reg_op", FLAGS_SHL32, 32, Operands::Shift, shl},
    {"shr8cl_reg_op", FLAGS_SHR8, 8, Operands::Shift, shr},
    {"shr16cl_reg_op", FLAGS_SHR16, 16, Operands::Shift, shr},
    {"shr32cl_reg_op", FLAGS_SHR32, 32, Operands::Shift, shr},
    {"sar8cl_reg_op", FLAGS_SAR8, 8, Operands::Shift, sar},
    {"sar16cl_reg_op", FLAGS_SAR16, 16, Operands::Shift, sar},
    {"sar32cl_reg_op", FLAGS_SAR32, 32, Operands::Shift, sar},
    {"cmpr8r8", FLAGS_CMP8, 8, Operands::Binary, sub, false},
    {"cmpr16r16", FLAGS_CMP16, 16, Operands::Binary, sub, false},
    {"cmpr32r32", FLAGS_CMP32, 32, Operands::Binary, sub, false},
    {"testr8r8", FLAGS_TEST8, 8, Operands::Binary, bitAnd, false},
    {"testr16r16", FLAGS_TEST16, 16, Operands::Binary, bitAnd, false},
    {"testr32r32", FLAGS_TEST32, 32, Operands::Binary, bitAnd, false},
    {"dshlclr16r16", FLAGS_DSHL16, 16, Operands::DoubleShift, nullptr},
    {"dshlclr32r32", FLAGS_DSHL32, 32, Operands::DoubleShift, nullptr},
    {"dshrclr16r16", FLAGS_DSHR16, 16, Operands::DoubleShift, nullptr},
    {"dshrclr32r32", FLAGS_DSHR32, 32, Operands::DoubleShift, nullptr},
    {"negr8", FLAGS_NEG8, 8, Operands::Unary, neg},
    {"negr16", FLAGS_NEG16, 16, Operands::Unary, neg},
    {"negr32", FLAGS_NEG32, 32, Operands::Unary, neg},
};

// Every flag the CPU reads one by one agrees with what fillFlags folds into FLAGS.
void expectGettersAgreeWithFill(CPU* cpu)
{
    const U32 cf = cpu->getCF(), pf = cpu->getPF(), af = cpu->getAF();
    const U32 zf = cpu->getZF(), sf = cpu->getSF(), of = cpu->getOF();
    cpu->fillFlags();
    EXPECT_EQ(cpu->lazyKind, FLAGS_NONE);
    EXPECT_EQ(cf, (cpu->flags & CF) ? 1u : 0u);
    EXPECT_EQ(pf, (cpu->flags & PF) ? 1u : 0u);
    EXPECT_EQ(af, (cpu->flags & AF) ? 1u : 0u);
    EXPECT_EQ(zf, (cpu->flags & ZF) ? 1u : 0u);
    EXPECT_EQ(sf, (cpu->flags & SF) ? 1u : 0u);
    EXPECT_EQ(of, (cpu->flags & OF) ? 1u : 0u);
}

oracle::Outcome emulateKind(const KindRow& row, const oracle::State& in)
{
    TestCpu& cpu = resetTestCpu();
    for (U32 i = 0; i < 8; ++i)
        cpu->regs[i] = in.regs[i];
    cpu->flags = (in.flags & oracle::LOADED_FLAGS) | 0x202;
    const U32 mask = maskOf(row.width);
    if (row.operands == Operands::DoubleShift) {
        if (row.kind == FLAGS_DSHL16)
            dshlclr16r16(cpu.get(), EAX, EDX);
        else if (row.kind == FLAGS_DSHL32)
            dshlclr32r32(cpu.get(), EAX, EDX);
        else if (row.kind == FLAGS_DSHR16)
            dshrclr16r16(cpu.get(), EAX, EDX);
        else
            dshrclr32r32(cpu.get(), EAX, EDX);
    } else {
        const U32 dst = in.regs[EAX] & mask;
        U32 src = in.regs[ECX] & mask;
        if (row.operands == Operands::Shift)
            src = in.regs[ECX] & 31;
        const bool skip = row.operands == Operands::Shift && src == 0;
        if (!skip) {
            // As the handlers do: the carry before the instruction, then the record.
            cpu->oldCF = cpu->getCF();
            const U32 result = row.op(dst, src, cpu->oldCF, row.width) & mask;
            cpu->dst = row.kind >= FLAGS_NEG8 && row.kind <= FLAGS_NEG32 ? 0 : dst;
            cpu->src = row.operands == Operands::Unary ? (row.kind >= FLAGS_NEG8 ? dst : 1) : src;
            cpu->result = result;
            cpu->lazyKind = row.kind;
            if (row.writesResult)
                cpu->regs[EAX] = (cpu->regs[EAX] & ~mask) | result;
        }
    }
    oracle::Outcome out;
    out.state = in;
    expectGettersAgreeWithFill(cpu.get());
    for (U32 i = 0; i < 8; ++i)
        out.state.regs[i] = cpu->regs[i];
    out.state.flags = cpu->flags;
    return out;
}

// Inputs: edge and random operands with CF clear and set; the other flags and the bits
// above the width random, so that a form that keeps them is checked too.
std::vector<oracle::State> inputsFor(const KindRow& row)
{
    std::mt19937 random(row.kind * 7919u);
    std::vector<oracle::State> inputs;
    const U32 mask = maskOf(row.width);
    auto state = [&](U32 dst, U32 src, bool cf) {
        oracle::State in;
        for (U32& reg : in.regs)
            reg = U32(random());
        in.regs[EAX] = (in.regs[EAX] & ~mask) | dst;
        in.regs[ECX] = (in.regs[ECX] & ~mask) | src;
        in.flags = (U32(random()) & (PF | AF | ZF | SF | OF)) | (cf ? CF : 0);
        return in;
    };
    if (row.operands == Operands::Shift || row.operands == Operands::DoubleShift) {
        // Every count for the edge values, random counts for random values. Counts above
        // 16 leave the 16-bit double shifts undefined.
        const U32 maxCount = row.operands == Operands::DoubleShift && row.width == 16 ? 16 : 31;
        for (U32 value : oracle::edgeValues(row.width))
            for (U32 count = 0; count <= maxCount; ++count)
                for (bool cf : {false, true}) {
                    oracle::State in = state(value, count, cf);
                    in.regs[EDX] = U32(random());
                    inputs.push_back(in);
                }
        for (U32 i = 0; i < ORACLE_RANDOM_CASES; ++i) {
            oracle::State in =
                state(U32(random()) & mask, U32(random()) % (maxCount + 1), random() & 1);
            // The count is CL & 31: bits 5 to 7 of CL are ignored.
            in.regs[ECX] |= U32(random()) & 0xE0;
            inputs.push_back(in);
        }
        return inputs;
    }
    for (const oracle::OperandCase& c :
         oracle::operandCases(row.width, ORACLE_RANDOM_CASES, row.kind))
        inputs.push_back(state(c.dst, c.src, c.cf));
    return inputs;
}

class LazyKind : public ::testing::TestWithParam<KindRow> {};

TEST_P(LazyKind, FlagsMatchTheHost)
{
    const KindRow& row = GetParam();
    EXPECT_TRUE(oracle::matchesHost(oracle::form(row.form), inputsFor(row),
                                    [&](const oracle::State& in) { return emulateKind(row, in); }));
}

INSTANTIATE_TEST_SUITE_P(EveryKind, LazyKind, ::testing::ValuesIn(kindRows),
                         [](const ::testing::TestParamInfo<KindRow>& info) {
                             return std::string(info.param.form);
                         });

// Kind 50: a rotate writes CF and OF into FLAGS and leaves SF, ZF, AF and PF to the
// addition before it.
oracle::Outcome emulateAddThenRotate(const oracle::State& in, bool throughCarry)
{
    TestCpu& cpu = resetTestCpu();
    for (U32 i = 0; i < 8; ++i)
        cpu->regs[i] = in.regs[i];
    cpu->flags = (in.flags & oracle::LOADED_FLAGS) | 0x202;
    cpu->dst = cpu->regs[EAX];
    cpu->src = cpu->regs[ECX];
    cpu->result = cpu->regs[EAX] = cpu->regs[EAX] + cpu->regs[ECX];
    cpu->lazyKind = FLAGS_ADD32;
    const U32 value = cpu->regs[EDX];
    U32 rotated;
    if (throughCarry) {
        cpu->lazyFlagsCFOF(true);
        rotated = (value << 1) | cpu->getCF();
        cpu->setCF(value >> 31);
    } else {
        cpu->lazyFlagsCFOF(false);
        rotated = (value << 1) | (value >> 31);
        cpu->setCF(rotated & 1);
    }
    cpu->setOF(((rotated >> 31) ^ cpu->getCF()) != 0);
    cpu->regs[EDX] = rotated;
    EXPECT_EQ(cpu->lazyKind, FLAGS_CFOF);
    oracle::Outcome out;
    out.state = in;
    expectGettersAgreeWithFill(cpu.get());
    for (U32 i = 0; i < 8; ++i)
        out.state.regs[i] = cpu->regs[i];
    out.state.flags = cpu->flags;
    return out;
}

std::vector<oracle::State> addThenRotateInputs()
{
    std::mt19937 random(50);
    std::vector<oracle::State> inputs;
    for (const oracle::OperandCase& c : oracle::operandCases(32, ORACLE_RANDOM_CASES, 50)) {
        oracle::State in;
        in.regs[EAX] = c.dst;
        in.regs[ECX] = c.src;
        in.regs[EDX] = U32(random());
        in.flags = (U32(random()) & (PF | AF | ZF | SF | OF)) | (c.cf ? CF : 0);
        inputs.push_back(in);
    }
    return inputs;
}

TEST(LazyFlagsCarryAndOverflow, RotateAfterAddMatchesTheHost)
{
    EXPECT_TRUE(oracle::matchesHost(
        oracle::form("addr32r32+rol1"), addThenRotateInputs(),
        [](const oracle::State& in) { return emulateAddThenRotate(in, false); }));
}

TEST(LazyFlagsCarryAndOverflow, RotateThroughCarryAfterAddMatchesTheHost)
{
    EXPECT_TRUE(oracle::matchesHost(
        oracle::form("addr32r32+rcl1"), addThenRotateInputs(),
        [](const oracle::State& in) { return emulateAddThenRotate(in, true); }));
}

// The carry of a shift whose count passes the width is taken from the zeros beyond the
// operand, not from a bit at a negative position.
TEST(LazyFlags, ShiftCarriesPastTheWidthReadZero)
{
    struct Case {
        U8 kind;
        U32 dst;
        U32 count;
    };
    for (Case c :
         {Case{FLAGS_SHL8, 0xFF, 9}, Case{FLAGS_SHL8, 0xFF, 31}, Case{FLAGS_SHL16, 0xFFFF, 17},
          Case{FLAGS_SHL16, 0xFFFF, 31}, Case{FLAGS_SHR8, 0xFF, 9}, Case{FLAGS_SHR16, 0xFFFF, 31},
          Case{FLAGS_DSHL16, 0xFFFF, 17}, Case{FLAGS_DSHL16, 0xFFFF, 31}}) {
        TestCpu& cpu = resetTestCpu();
        cpu->dst = c.dst;
        cpu->src = c.count;
        cpu->result = 0;
        cpu->lazyKind = c.kind;
        EXPECT_EQ(cpu->getCF(), 0u) << int(c.kind) << " by " << c.count;
    }
    // The arithmetic shift reads copies of the sign there.
    TestCpu cpu;
    cpu->dst = 0x80;
    cpu->src = 20;
    cpu->lazyKind = FLAGS_SAR8;
    EXPECT_EQ(cpu->getCF(), 1u);
}

TEST(LazyFlags, EdgeCasesOfTheRecord)
{
    TestCpu cpu;
    // ADD AL: 0xFF + 1.
    cpu->dst = 0xFF;
    cpu->src = 1;
    cpu->result = 0x100;
    cpu->lazyKind = FLAGS_ADD8;
    EXPECT_EQ(cpu->getCF(), 1u);
    EXPECT_EQ(cpu->getZF(), 1u);
    EXPECT_EQ(cpu->getAF(), 1u);
    EXPECT_EQ(cpu->getOF(), 0u);
    EXPECT_EQ(cpu->getSF(), 0u);
    EXPECT_EQ(cpu->getPF(), 1u);
    // An INC after it keeps the carry whatever its result.
    cpu->oldCF = cpu->getCF();
    cpu->dst = 5;
    cpu->result = 6;
    cpu->lazyKind = FLAGS_INC32;
    EXPECT_EQ(cpu->getCF(), 1u);
    // CMP 1, 2, then the carry is stored and the rest stays with the comparison.
    cpu->dst = 1;
    cpu->src = 2;
    cpu->result = 0xFFFFFFFF;
    cpu->lazyKind = FLAGS_CMP8;
    cpu->flags &= ~CF;
    cpu->lazyFlagsCFOF(true);
    EXPECT_EQ(cpu->flags & CF, CF);
    EXPECT_EQ(cpu->getZF(), 0u);
    EXPECT_EQ(cpu->getSF(), 1u);
    // A second call does nothing: the comparison stays behind kind 50.
    cpu->lazyFlagsCFOF(true);
    EXPECT_EQ(cpu->previousLazyKind, FLAGS_CMP8);
}

TEST(LazyFlags, ShiftRightOverflowOnlyForACountOf1)
{
    TestCpu cpu;
    cpu->dst = 0x80;
    cpu->src = 1;
    cpu->result = 0x40;
    cpu->lazyKind = FLAGS_SHR8;
    EXPECT_EQ(cpu->getCF(), 0u);
    EXPECT_EQ(cpu->getOF(), 1u);
    cpu->src = 2;
    cpu->result = 0x20;
    EXPECT_EQ(cpu->getOF(), 0u);
}

TEST(LazyFlags, FillFlagsWithNothingPendingChangesNothing)
{
    TestCpu cpu;
    cpu->flags = 0x200A93;
    cpu->fillFlags();
    EXPECT_EQ(cpu->flags, 0x200A93u);
}

TEST(LazyFlags, PartialFillsLeaveTheFlagTheCallerSets)
{
    TestCpu cpu;
    cpu->dst = 0;
    cpu->src = 1;
    cpu->result = 0xFFFFFFFF;
    cpu->lazyKind = FLAGS_SUB32;  // CF 1, ZF 0
    cpu->flags |= ZF;
    cpu->fillFlagsNoCF();
    EXPECT_EQ(cpu->flags & (CF | ZF | SF), SF);
    cpu->lazyKind = FLAGS_SUB32;
    cpu->fillFlagsNoZF();
    EXPECT_EQ(cpu->flags & (CF | ZF | SF), CF | SF);
}

TEST(LazyFlags, ParityTable)
{
    EXPECT_EQ(parity_lookup[0x00], 1);
    EXPECT_EQ(parity_lookup[0x01], 0);
    EXPECT_EQ(parity_lookup[0x03], 1);
    EXPECT_EQ(parity_lookup[0x7F], 0);
    EXPECT_EQ(parity_lookup[0xFF], 1);
}

}  // namespace

// The inline readers answer the common kinds without their evaluator; over records whose
// upper bits are garbage (as 8- and 16-bit handlers leave them) both must agree.
TEST(LazyFlags, InlineReadersAgreeWithTheEvaluators)
{
    TestCpu cpu;
    std::mt19937 random(20261215);
    for (U32 kind = 1; kind < FLAGS_CFOF; ++kind) {
        for (int i = 0; i < 2000; ++i) {
            cpu->dst = random();
            cpu->src = i % 4 == 0 ? cpu->dst : random();
            cpu->result = i % 8 == 1 ? 0 : random();
            cpu->oldCF = random() & 1;
            cpu->lazyKind = U8(kind);
            const LazyFlags* evaluator = lazyFlags[kind];
            ASSERT_EQ(cpu->getCF(), evaluator->getCF(cpu.get()) ? 1u : 0u) << "kind " << kind;
            ASSERT_EQ(cpu->getSF(), evaluator->getSF(cpu.get()) ? 1u : 0u) << "kind " << kind;
            ASSERT_EQ(cpu->getZF(), evaluator->getZF(cpu.get()) ? 1u : 0u) << "kind " << kind;
            ASSERT_EQ(cpu->getOF(), evaluator->getOF(cpu.get()) ? 1u : 0u) << "kind " << kind;
        }
    }
}
