// FXSAVE and FXRSTOR: the image beside the host's own FXSAVE after the same instructions,
// the image read back by the host's FXRSTOR, and the round trip through the emulator.
#include "fxsave_scenario.h"
#include "hoststate.h"
#include "isa/fxsave.h"
#include "isa/mmx.h"
#include "isa/x87.h"
#include "isa_test_support.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <random>
#include <string>

namespace {

using namespace fxsavescenario;

constexpr U32 IMAGE = TestCpu::DATA + 0x1000;

void runOnEmulator(TestCpu& cpu, const Scenario& s, U8 image[512])
{
    cpu.write(IMAGE, s.initial, 512);
    common_fxrstor(cpu.get(), IMAGE);
    cpu.write(TestCpu::DATA, s.memory, host::OPERAND_SIZE);
    common_FRSTOR(cpu.get(), TestCpu::DATA);
    for (int k = 0; k < s.loads; ++k) {
        common_FLD_DOUBLE_REAL(cpu.get(), TestCpu::DATA + 112 + 8 * k);
    }
    U8 fill[512];
    std::memset(fill, 0, sizeof fill);
    cpu.write(IMAGE, fill, 512);
    common_fxsave(cpu.get(), IMAGE);
    cpu.read(IMAGE, image, 512);
}

TEST(Fxsave, ImageMatchesTheHostsAfterTheSameInstructions)
{
    Rng rng(0x465853);
    TestCpu cpu;
    for (int k = 0; k < 300; ++k) {
        Scenario s = randomScenario(rng);
        host::Run run;
        std::memcpy(run.in, s.initial, 512);
        std::memcpy(run.memory, s.memory, sizeof run.memory);
        host::run(scenarioBytes(s), run);
        U8 image[512];
        runOnEmulator(cpu, s, image);
        std::string difference = firstDifference(run.out, image, comparedWithHost);
        ASSERT_EQ(difference, "") << "case " << k;
    }
}

// An image the emulator wrote, loaded by the host's FXRSTOR and saved again, comes back
// the same: the host reads every field the way the emulator wrote it.
TEST(Fxsave, TheHostReadsTheImageBack)
{
    Rng rng(0x585253);
    TestCpu cpu;
    for (int k = 0; k < 200; ++k) {
        Scenario s = randomScenario(rng);
        U8 image[512];
        runOnEmulator(cpu, s, image);
        // The host's own MXCSR mask and reserved bytes go into its image; every exception
        // stays masked so that nothing traps while the image is loaded.
        host::Run run;
        std::memcpy(run.in, image, 512);
        host::run({0x90}, run);
        std::string difference = firstDifference(run.out, image, comparedWithHost);
        ASSERT_EQ(difference, "") << "case " << k;
    }
}

// FXSAVE, a scrambled state, FXRSTOR: every field is back, and a second FXSAVE writes the
// same image, the untouched bytes included.
TEST(Fxsave, SaveThenRestoreRoundTripsEveryField)
{
    Rng rng(0x525452);
    for (int k = 0; k < 200; ++k) {
        TestCpu cpu;
        Scenario s = randomScenario(rng);
        U8 first[512];
        runOnEmulator(cpu, s, first);
        // Reserved bytes with a pattern, which neither instruction may touch.
        for (U32 j = 0; j < 8; ++j) {
            for (U32 b = 10; b < 16; ++b) {
                first[32 + 16 * j + b] = static_cast<U8>(0xA0 + j);
            }
        }
        for (U32 b = 288; b < 512; ++b) {
            first[b] = static_cast<U8>(b);
        }
        cpu.write(IMAGE, first, 512);

        FPU before = cpu->fpu;
        CpuXmmRegister xmm[8];
        std::memcpy(xmm, cpu->xmm, sizeof xmm);
        U32 mxcsr = cpu->mxcsr;

        cpu->fpu.FINIT();
        common_FLD1(cpu.get());
        std::memset(cpu->xmm, 0x5A, sizeof cpu->xmm);
        cpu->setMxcsr(0x1F80);
        common_fxrstor(cpu.get(), IMAGE);

        EXPECT_EQ(cpu->fpu.controlWord, before.controlWord);
        EXPECT_EQ(cpu->fpu.SW(), before.SW());
        EXPECT_EQ(cpu->fpu.top, before.top);
        // The image keeps empty or not; a restored register is valid, zero or special by
        // its value.
        EXPECT_EQ(cpu->fpu.GetAbridgedTag(cpu.get()), before.GetAbridgedTag(cpu.get()));
        for (int r = 0; r < 8; ++r) {
            F80 a = cpu->fpu.getReg(r);
            F80 b = before.getReg(r);
            if (before.reportedTag(r) != FPU::TAG_EMPTY) {
                EXPECT_TRUE(a.identical(b)) << "register " << r;
            }
        }
        EXPECT_EQ(std::memcmp(cpu->xmm, xmm, sizeof xmm), 0);
        EXPECT_EQ(cpu->mxcsr, mxcsr);

        common_fxsave(cpu.get(), IMAGE);
        U8 second[512];
        cpu.read(IMAGE, second, 512);
        ASSERT_EQ(std::memcmp(first, second, 512), 0) << "case " << k;
    }
}

TEST(Fxsave, RegistersInStackOrder)
{
    TestCpu cpu;
    // MMX register 1 with TOP 0 lands in slot 1 (offset 48).
    cpu.memory.writeq(TestCpu::DATA, 0x1122334455667788ull);
    common_movPqE64(cpu.get(), 1, TestCpu::DATA);
    common_fxsave(cpu.get(), IMAGE);
    EXPECT_EQ(cpu.memory.readq(IMAGE + 48), 0x1122334455667788ull);

    // With TOP 5, physical register 5 is slot 0 and physical register 4 slot 7.
    TestCpu other;
    for (int k = 0; k < 8; ++k) {
        other->fpu.LD80(k, 0x8000000000000000ull | U64(k), 0x3FFF);
    }
    other->fpu.SetTag(0);
    other->fpu.top = 5;
    common_fxsave(other.get(), IMAGE);
    EXPECT_EQ(other.memory.readq(IMAGE + 32), 0x8000000000000005ull);
    EXPECT_EQ(other.memory.readq(IMAGE + 32 + 16 * 7), 0x8000000000000004ull);
    EXPECT_EQ(other.memory.readw(IMAGE + 2) >> 11 & 7, 5);
    EXPECT_EQ(other.memory.readd(IMAGE + 28), FXSAVE_MXCSR_MASK);
}

TEST(Fxsave, ADoubleIsStoredAsItsExactExtendedForm)
{
    TestCpu cpu;
    const double third = 1.0 / 3.0;
    cpu.memory.writeq(TestCpu::DATA, std::bit_cast<U64>(third));
    common_FLD_DOUBLE_REAL(cpu.get(), TestCpu::DATA);
    common_fxsave(cpu.get(), IMAGE);
    F80 exact = f80FromF64(third);
    EXPECT_EQ(cpu.memory.readq(IMAGE + 32), exact.signif);
    EXPECT_EQ(cpu.memory.readw(IMAGE + 40), exact.signExp);
    EXPECT_FALSE(cpu->fpu.isDoubleCurrent[cpu->fpu.STV(0)]);
}

TEST(Fxsave, MmxModeIsLeftAsItWas)
{
    TestCpu cpu;
    cpu->regs[EAX] = 1;
    common_movPqR32(cpu.get(), 0, EAX);
    common_fxsave(cpu.get(), IMAGE);
    common_fxrstor(cpu.get(), IMAGE);
    EXPECT_TRUE(cpu->fpu.isMMXMode);
}

}  // namespace
