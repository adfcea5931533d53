// CPUID leaves as the emulated Pentium levels report them.
#include "kernel/startup/ksystem.h"
#include "thread_cpu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace threadcpu;

namespace {

struct Registers {
    U32 eax, ebx, ecx, edx;
};

Registers cpuid(U32 leaf, U32 level = 4, Registers before = {0x11, 0x22, 0x33, 0x44})
{
    ThreadCpu cpu;
    const U32 saved = CPU::pentiumLevel;
    CPU::pentiumLevel = level;
    cpu->regs[EAX] = leaf;
    cpu->regs[EBX] = before.ebx;
    cpu->regs[ECX] = before.ecx;
    cpu->regs[EDX] = before.edx;
    cpu->cpuid();
    CPU::pentiumLevel = saved;
    return {cpu->regs[EAX], cpu->regs[EBX], cpu->regs[ECX], cpu->regs[EDX]};
}

std::string text(std::initializer_list<U32> words)
{
    std::string out;
    for (U32 word : words)
        for (int i = 0; i < 4; ++i)
            out += char(word >> (8 * i));
    return out;
}

struct LeafCase {
    const char* what;
    U32 leaf;
    U32 level;
    Registers expected;
};

const LeafCase leafCases[] = {
    {"leaf 1, Pentium II", 1, 2, {0x633, 0, 0, 0x0080A131}},
    {"leaf 1, Pentium III", 1, 3, {0x686, 0, 0, 0x0380A131}},
    {"leaf 1, Pentium 4 (the default)", 1, 4, {0xF07, 0, 0, 0x0788A131}},
    {"leaf 1, another level keeps EAX", 1, 7, {1, 0, 0, 0x0080A131}},
    {"leaf 2, cache descriptors", 2, 4, {0x03020101, 0, 0, 0x0C040843}},
    {"highest extended leaf", 0x80000000, 4, {0x80000004, 0x22, 0x33, 0x44}},
    {"extended leaf 1", 0x80000001, 4, {0, 0, 0, 0}},
    {"extended leaf 3", 0x80000003, 4, {0, 0, 0, 0}},
    {"extended leaf 4", 0x80000004, 4, {0, 0, 0, 0}},
    {"unknown leaf", 0x40000000, 4, {0, 0, 0, 0}},
    {"leaf 3 is not reported", 3, 4, {0, 0, 0, 0}},
};

TEST(Cpuid, Leaves)
{
    for (const LeafCase& c : leafCases) {
        SCOPED_TRACE(c.what);
        const Registers r = cpuid(c.leaf, c.level);
        EXPECT_EQ(r.eax, c.expected.eax);
        EXPECT_EQ(r.ebx, c.expected.ebx);
        EXPECT_EQ(r.ecx, c.expected.ecx);
        EXPECT_EQ(r.edx, c.expected.edx);
    }
}

TEST(Cpuid, VendorAndBrand)
{
    const Registers vendor = cpuid(0);
    EXPECT_EQ(vendor.eax, 2u);
    EXPECT_EQ(text({vendor.ebx, vendor.edx, vendor.ecx}), "GenuineIntel");
    const Registers brand = cpuid(0x80000002);
    EXPECT_EQ(text({brand.eax, brand.ebx, brand.ecx, brand.edx}),
              std::string("Stillroom\0\0\0\0\0\0\0", 16));
}

TEST(Cpuid, UnknownLeafIsLogged)
{
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    cpuid(0x12345678);
    const std::string out =
        ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("Unhandled CPUID Function 12345678"), std::string::npos) << out;
}

TEST(Cpuid, FeatureBitsMatchWhatTheLevelsImplement)
{
    // MMX (23) from level 2, FXSR (24) and SSE (25) from 3, SSE2 (26) from 4; never SSE3.
    const Registers p2 = cpuid(1, 2), p3 = cpuid(1, 3), p4 = cpuid(1, 4);
    EXPECT_TRUE(p2.edx & (1u << 23));
    EXPECT_FALSE(p2.edx & (1u << 25));
    EXPECT_TRUE(p3.edx & (1u << 25));
    EXPECT_FALSE(p3.edx & (1u << 26));
    EXPECT_TRUE(p4.edx & (1u << 26));
    EXPECT_EQ(p4.ecx, 0u);
}

}  // namespace
