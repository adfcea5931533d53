// FXSAVE and FXRSTOR: the image beside the host's own FXSAVE after the same instructions,
// the image read back by the host's FXRSTOR, and the round trip through the emulator.
#include "fxsave.h"
#include "hoststate.h"
#include "isa_test_support.h"
#include "mmx.h"
#include "x87.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <random>
#include <string>

namespace {

using Rng = std::mt19937_64;

constexpr U32 IMAGE = TestCpu::DATA + 0x1000;

// Offsets that the comparison with the host leaves out: the last opcode, instruction
// and data pointers (6 to 23), which the unit does not keep; bytes 10 to 15 of each
// register slot, which FXSAVE leaves alone; and from 288 on, where a 64-bit host stores
// XMM8-15 and the 32-bit image keeps what was there.
bool comparedWithHost(U32 offset)
{
    if (offset >= 6 && offset < 24) {
        return false;
    }
    if (offset >= 32 && offset < 160 && (offset - 32) % 16 >= 10) {
        return false;
    }
    return offset < 288;
}

std::string firstDifference(const U8* host, const U8* emu, bool (*compared)(U32))
{
    for (U32 k = 0; k < 512; ++k) {
        if (compared(k) && host[k] != emu[k]) {
            char text[96];
            snprintf(text, sizeof text, "offset %u: host %02X emulator %02X", k, host[k], emu[k]);
            return text;
        }
    }
    return "";
}

// A random 80-bit value of any class.
void randomRegister(Rng& rng, U8* at)
{
    U64 s = rng();
    U16 e = static_cast<U16>(rng());
    switch (rng() % 4) {
    case 0:
        e = static_cast<U16>((e & 0x8000) | (0x3FFF - 40 + rng() % 80));
        s |= 1ull << 63;
        break;
    case 1:
        e = static_cast<U16>(e | 0x7FFF);  // infinity or NaN
        break;
    case 2:
        e &= 0x8000;  // zero, denormal, pseudo-denormal
        s = rng() % 2 ? 0 : s;
        break;
    default:
        break;
    }
    setImageQword(at, 0, s);
    setImageWord(at, 8, e);
}

// The instructions both sides run: FRSTOR of a random 108-byte image (control word
// with every exception masked, any status word, any tag word), then `loads` loads of
// doubles (held as doubles by the emulator), onto a state whose XMM registers and MXCSR
// come from the initial FXRSTOR.
struct Scenario {
    U8 initial[512];
    U8 memory[host::OPERAND_SIZE];
    int loads;
};

Scenario randomScenario(Rng& rng)
{
    Scenario s;
    host::initialImage(s.initial);
    setImageDword(s.initial, 24, static_cast<U32>(0x1F80 | (rng() & 0x7E3F)));
    for (U32 k = 160; k < 288; k += 8) {
        setImageQword(s.initial, k, rng());
    }
    std::memset(s.memory, 0, sizeof s.memory);
    setImageDword(s.memory, 0, 0x007F | (rng() % 4) << 8 | (rng() % 4) << 10);
    setImageDword(s.memory, 4, static_cast<U32>(rng() & 0x7F7F & ~0x80u));
    setImageDword(s.memory, 8, static_cast<U32>(rng() & 0xFFFF));
    for (int k = 0; k < 8; ++k) {
        randomRegister(rng, s.memory + 28 + 10 * k);
    }
    s.loads = static_cast<int>(rng() % 3);
    // The processor's loads clear C1 (no stack overflow), the unit's leave it: start from 0.
    if (s.loads > 0) {
        setImageDword(s.memory, 4, imageDword(s.memory, 4) & ~FPU::SW_C1);
    }
    for (int k = 0; k < 2; ++k) {
        double d =
            std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 200) - 150);
        setImageQword(s.memory, 112 + 8 * k, std::bit_cast<U64>(rng() % 2 ? -d : d));
    }
    // The loads push; the register they push into must be empty on the host, or it
    // reports a stack overflow where the unit checks nothing.
    U16 tag = imageWord(s.memory, 8);
    U32 top = (imageWord(s.memory, 4) >> 11) & 7;
    for (int k = 1; k <= s.loads; ++k) {
        U32 r = (top - k) & 7;
        tag = static_cast<U16>(tag | 3 << (2 * r));
    }
    setImageWord(s.memory, 8, tag);
    return s;
}

std::vector<U8> scenarioBytes(const Scenario& s)
{
    std::vector<U8> bytes = host::operand({0xDD}, 4);  // frstor [buffer]
    for (int k = 0; k < s.loads; ++k) {
        std::vector<U8> load = host::operand({0xDD}, 0, 112 + 8 * k);  // fld qword
        bytes.insert(bytes.end(), load.begin(), load.end());
    }
    return bytes;
}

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
