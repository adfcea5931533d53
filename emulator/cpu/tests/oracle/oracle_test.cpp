// The oracle itself: what the host runs report, and that a wrong emulation is caught.

#include "oracle.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

namespace {

oracle::State withRegs(U32 eax, U32 ecx, U32 flags = 0)
{
    oracle::State in;
    in.regs[0] = eax;
    in.regs[1] = ecx;
    in.flags = flags;
    return in;
}

TEST(Oracle, RunsTheBytesBetweenLoadAndStore)
{
    // ADD EAX, ECX with CF in: 0xFFFFFFFF + 1 sets CF and ZF.
    const auto out = oracle::runOnHost({0x01, 0xC8}, {withRegs(0xFFFFFFFF, 1), withRegs(2, 3)});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].state.regs[0], 0u);
    EXPECT_EQ(out[0].state.flags & 0x8D5, 0x1u | 0x4 | 0x10 | 0x40);
    EXPECT_EQ(out[1].state.regs[0], 5u);
    EXPECT_EQ(out[1].fault.signal, 0);
}

TEST(Oracle, LoadsEveryRegisterFlagAndDirection)
{
    oracle::State in;
    for (U32 i = 0; i < 8; ++i)
        in.regs[i] = 0x11111111 * (i + 1);
    in.flags = 0x8D5 | 0x400;
    // NOP: everything comes back as loaded, ESP included.
    const auto out = oracle::runOnHost({0x90}, {in});
    for (U32 i = 0; i < 8; ++i)
        EXPECT_EQ(out[0].state.regs[i], in.regs[i]) << i;
    EXPECT_EQ(out[0].state.flags & oracle::LOADED_FLAGS, oracle::LOADED_FLAGS);
}

TEST(Oracle, MemoryOperandsUseTheLowBuffer)
{
    // ADD [ECX], EAX on a dword of the buffer, addressed by a 32-bit register.
    oracle::State in = withRegs(5, oracle::memoryAddress() + 8);
    in.memory[8] = 0xFE;
    const auto out = oracle::runOnHost({0x01, 0x01}, {in});
    EXPECT_EQ(out[0].state.memory[8], 0x03);
    EXPECT_EQ(out[0].state.memory[9], 0x01);
}

TEST(Oracle, FaultsAreReportedAndTheNextCaseRuns)
{
    // MOV EAX, [ECX]: the first page is never mapped.
    const auto out =
        oracle::runOnHost({0x8B, 0x01}, {withRegs(0, 0x10), withRegs(0, oracle::memoryAddress())});
    EXPECT_EQ(out[0].fault.signal, SIGSEGV);
    EXPECT_EQ(out[0].fault.address, 0x10u);
    EXPECT_EQ(out[0].state.regs[1], 0x10u);
    EXPECT_EQ(out[1].fault.signal, 0);

    const auto divide = oracle::runOnHost({0xF7, 0xF1}, {withRegs(1, 0)});
    EXPECT_EQ(divide[0].fault.signal, SIGFPE);
    EXPECT_EQ(divide[0].fault.code, FPE_INTDIV);

    const auto undefined = oracle::runOnHost({0x0F, 0x0B}, {withRegs(0, 0)});
    EXPECT_EQ(undefined[0].fault.signal, SIGILL);
}

TEST(Oracle, LoadsAndStoresTheSimdState)
{
    oracle::State in;
    const float a[4] = {1.0f, 2.0f, 3.0f, 4.0f}, b[4] = {0.5f, 0.25f, -3.0f, 8.0f};
    std::memcpy(in.xmm[0], a, 16);
    std::memcpy(in.xmm[1], b, 16);
    in.xmm[7][15] = 0xAB;
    in.mm[0] = 0x0000000100000002ull;
    in.mm[1] = 0x0000001000000020ull;
    // ADDPS XMM0, XMM1; PADDD MM0, MM1.
    const auto out = oracle::runOnHost({0x0F, 0x58, 0xC1, 0x0F, 0xFE, 0xC1}, {in});
    float sum[4];
    std::memcpy(sum, out[0].state.xmm[0], 16);
    EXPECT_EQ(sum[0], 1.5f);
    EXPECT_EQ(sum[2], 0.0f);
    EXPECT_EQ(sum[3], 12.0f);
    EXPECT_EQ(out[0].state.xmm[7][15], 0xAB);
    EXPECT_EQ(out[0].state.mm[0], 0x0000001100000022ull);
    EXPECT_EQ(out[0].state.mxcsr, 0x1F80u);
}

TEST(Oracle, MxcsrRoundingAppliesAndItsStatusComesBack)
{
    oracle::State nearest;
    const float value = 1.5f;
    std::memcpy(nearest.xmm[0], &value, 4);
    oracle::State down = nearest;
    down.mxcsr = 0x3F80;
    // CVTSS2SI EAX, XMM0.
    const auto out = oracle::runOnHost({0xF3, 0x0F, 0x2D, 0xC0}, {nearest, down});
    EXPECT_EQ(out[0].state.regs[0], 2u);
    EXPECT_EQ(out[1].state.regs[0], 1u);
    EXPECT_EQ(out[0].state.mxcsr, 0x1F80u | 0x20);  // inexact
}

TEST(Oracle, AWrongEmulationIsCaughtAndUndefinedFlagsAreNot)
{
    const oracle::Form add{"add", {0x01, 0xC8}};
    auto emulate = [](const oracle::State& in, U32 flagError) {
        oracle::Outcome out;
        out.state = in;
        out.state.regs[0] = in.regs[0] + in.regs[1];
        const U32 r = out.state.regs[0];
        U32 flags = (r < in.regs[0] ? 0x1 : 0) | (r == 0 ? 0x40 : 0) | (r & 0x80000000 ? 0x80 : 0);
        flags |= __builtin_parity(r & 0xFF) ? 0 : 0x4;
        flags |= (in.regs[0] ^ in.regs[1] ^ r) & 0x10;
        flags |= ((r ^ in.regs[0]) & (r ^ in.regs[1]) & 0x80000000) ? 0x800 : 0;
        out.state.flags = flags ^ flagError;
        return out;
    };
    const std::vector<oracle::State> inputs = {withRegs(0x7FFFFFFF, 1), withRegs(0xF, 1)};
    EXPECT_TRUE(
        oracle::matchesHost(add, inputs, [&](const oracle::State& in) { return emulate(in, 0); }));
    EXPECT_FALSE(oracle::matchesHost(add, inputs,
                                     [&](const oracle::State& in) { return emulate(in, 0x10); }));
    const oracle::Form addAfUndefined{"add", {0x01, 0xC8}, 0x10};
    EXPECT_TRUE(oracle::matchesHost(addAfUndefined, inputs,
                                    [&](const oracle::State& in) { return emulate(in, 0x10); }));
}

TEST(Oracle, EveryRegisteredFormRuns)
{
    // With the forms' operand conventions: memory operands at [EBX].
    oracle::State in = withRegs(0x12, 3);
    in.regs[3] = oracle::memoryAddress();
    for (const oracle::Form& form : oracle::forms()) {
        if (form.i386Only && !oracle::haveQemuI386())
            continue;
        oracle::State formIn = in;
        if (form.i386Only)
            formIn.regs[3] = oracle::I386_MEMORY_ADDRESS;
        const auto out = form.i386Only ? oracle::runOnI386(form.bytes, {formIn})
                                       : oracle::runOnHost(form.bytes, {formIn});
        ASSERT_EQ(out.size(), 1u) << form.name;
        EXPECT_EQ(out[0].fault.signal, 0) << form.name;
    }
}

#define REQUIRE_QEMU()                                                                             \
    if (!oracle::haveQemuI386())                                                                   \
    GTEST_SKIP() << "qemu-i386 is not installed"

TEST(OracleI386, RunsThirtyTwoBitOnlyForms)
{
    REQUIRE_QEMU();
    // INC EAX (40): an INC in 32-bit mode, a REX prefix in 64-bit mode.
    const auto inc = oracle::runOnI386({0x40}, {withRegs(0x7FFFFFFF, 0, 0x001)});
    ASSERT_EQ(inc.size(), 1u);
    EXPECT_EQ(inc[0].state.regs[0], 0x80000000u);
    EXPECT_EQ(inc[0].state.flags & 0x8D5, 0x800u | 0x80 | 0x10 | 0x4 | 0x1);

    // PUSHAD onto a stack in the buffer.
    oracle::State in;
    for (U32 i = 0; i < 8; ++i)
        in.regs[i] = 0x01010101 * (i + 1);
    in.regs[4] = oracle::I386_MEMORY_ADDRESS + 40;
    const auto pusha = oracle::runOnI386({0x60}, {in});
    EXPECT_EQ(pusha[0].fault.signal, 0);
    EXPECT_EQ(pusha[0].state.regs[4], oracle::I386_MEMORY_ADDRESS + 8);
    U32 pushed[8];
    std::memcpy(pushed, pusha[0].state.memory + 8, sizeof pushed);
    EXPECT_EQ(pushed[7], 0x01010101u);  // EAX pushed first, at the top
    EXPECT_EQ(pushed[3], in.regs[4]);   // the ESP from before the instruction
    EXPECT_EQ(pushed[0], 0x08080808u);  // EDI last
}

TEST(OracleI386, FaultsAndSimdStateComeBack)
{
    REQUIRE_QEMU();
    // MOV EAX, [0x10] (absolute in 32-bit mode); then PADDD MM0, MM1.
    oracle::State in = withRegs(0, 0);
    in.mm[0] = 5;
    in.mm[1] = 6;
    const auto out = oracle::runOnI386({0x8B, 0x05, 0x10, 0, 0, 0}, {in});
    EXPECT_EQ(out[0].fault.signal, SIGSEGV);
    EXPECT_EQ(out[0].fault.address, 0x10u);
    const auto add = oracle::runOnI386({0x0F, 0xFE, 0xC1}, {in});
    EXPECT_EQ(add[0].fault.signal, 0);
    EXPECT_EQ(add[0].state.mm[0], 11u);
    EXPECT_EQ(add[0].state.mxcsr, 0x1F80u);
}

TEST(Oracle, EdgeValues)
{
    EXPECT_EQ(oracle::edgeValues(8),
              (std::vector<U32>{0, 1, 2, 0x0F, 0x10, 0x7F, 0x80, 0x81, 0xFE, 0xFF}));
    EXPECT_EQ(oracle::edgeValues(32).back(), 0xFFFFFFFFu);
}

}  // namespace
