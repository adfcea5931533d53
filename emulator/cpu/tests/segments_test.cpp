// Segment loads and the descriptor tests (LAR, LSL, VERR, VERW) against the descriptor
// table of a guest thread.
#include "thread_cpu.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace threadcpu;

namespace {

constexpr int NONE = -1;

struct LoadCase {
    const char* what;
    U32 index;
    U32 selector;
    int exception;  // NONE when the load succeeds
    U32 error;      // error code of the exception
    U32 base;       // on success
    U32 stored;     // selector as stored, on success
};

const LoadCase loadCases[] = {
    {"null DS", DS, 0, NONE, 0, 0, 0},
    {"null selector with RPL 3", ES, 3, NONE, 0, 0, 3},
    {"null SS is loaded as well", SS, 0, NONE, 0, 0, 0},
    {"visible flat data selector", DS, 0x13, NONE, 0, 0, 0x17},
    {"internal flat data selector", ES, 0x17, NONE, 0, 0, 0x17},
    {"visible flat code selector", CS, 0x0B, NONE, 0, 0, 0x0F},
    {"LDT data", DS, DATA16, NONE, 0, DATA16_BASE, DATA16},
    {"TLS entry in GS", GS, TLS, NONE, 0, TLS_BASE, TLS},
    {"the same entry with the table bit", FS, TLS_LDT, NONE, 0, TLS_BASE, TLS_LDT},
    {"RPL 0 is kept, privilege is not checked", DS, DATA16 & ~3u, NONE, 0, DATA16_BASE, 0x2C},
    {"selector taken as 16 bits", FS, 0x50000 | DATA16, NONE, 0, DATA16_BASE, DATA16},
    {"read/execute-only data in DS", DS, READ_ONLY, NONE, 0, READ_ONLY_BASE, READ_ONLY},
    {"32-bit code in CS", CS, CODE32, NONE, 0, CODE32_BASE, CODE32},
    {"not present in DS: #NP", DS, NOT_PRESENT, 11, 0x3C, 0, 0},
    {"not present in CS: #NP", CS, NOT_PRESENT, 11, 0x3C, 0, 0},
    {"not present in SS: #SS", SS, NOT_PRESENT, 12, 0x3C, 0, 0},
    {"cleared entry: #GP", DS, CLEARED, 13, 0x5C, 0, 0},
    {"beyond the table: #GP", GS, BEYOND_TABLE, 13, 0x404, 0, 0},
    {"code segment in SS: #GP(0)", SS, CODE32, 13, 0, 0, 0},
    {"read/execute-only data in SS: #GP(0)", SS, READ_ONLY, 13, 0, 0, 0},
};

TEST(SetSegment, CaseTable)
{
    for (const LoadCase& c : loadCases) {
        SCOPED_TRACE(c.what);
        ThreadCpu cpu;
        cpu->setSeg(c.index, 0x9000, 0x77);
        const bool loaded = cpu->setSegment(c.index, c.selector);
        if (c.exception == NONE) {
            EXPECT_TRUE(loaded);
            EXPECT_TRUE(cpu.nothingDelivered());
            EXPECT_EQ(cpu->segs[c.index].base, c.base);
            EXPECT_EQ(cpu->segs[c.index].selector, c.stored);
        } else {
            EXPECT_FALSE(loaded);
            EXPECT_TRUE(cpu.deliveredOnly(K_SIGNAL_SEGV, U32(c.exception), c.error));
            // A refused load changes nothing.
            EXPECT_EQ(cpu->segs[c.index].base, 0x9000u);
            EXPECT_EQ(cpu->segs[c.index].selector, 0x77u);
        }
    }
}

TEST(SetSegment, FlatSelectorsReadBackInTheirVisibleForm)
{
    ThreadCpu cpu;
    ASSERT_TRUE(cpu->setSegment(DS, 0x13));
    EXPECT_EQ(cpu->segs[DS].selector, 0x17u);
    EXPECT_EQ(cpu->getSegValue(DS), 0x13u);
}

TEST(SetSegment, FlatSelectorFailureReportsTheInternalSelector)
{
    ThreadCpu cpu;
    cpu.thread.ldt[2].flags |= LDT_SEG_NOT_PRESENT;
    EXPECT_FALSE(cpu->setSegment(DS, 0x13));
    EXPECT_TRUE(cpu.deliveredOnly(K_SIGNAL_SEGV, 11, 0x14));
}

TEST(SetSegment, StackSegmentSizeSetsTheStackMasks)
{
    ThreadCpu cpu;
    ASSERT_TRUE(cpu->setSegment(SS, DATA16));
    EXPECT_EQ(cpu->stackMask, 0x0000FFFFu);
    EXPECT_EQ(cpu->stackNotMask, 0xFFFF0000u);
    EXPECT_TRUE(cpu.thread.loaded16BitStack);
    ASSERT_TRUE(cpu->setSegment(SS, TLS));
    EXPECT_EQ(cpu->stackMask, 0xFFFFFFFFu);
    EXPECT_EQ(cpu->stackNotMask, 0u);
}

TEST(SetSegment, CodeSegmentSizeSetsTheCodeSize)
{
    ThreadCpu cpu;
    ASSERT_TRUE(cpu->setSegment(CS, CODE16));
    EXPECT_EQ(cpu->big, 0u);
    ASSERT_TRUE(cpu->setSegment(CS, CODE32));
    EXPECT_EQ(cpu->big, 1u);
}

TEST(SetSegment, VirtualEightySixModeTakesTheSelectorAsAParagraph)
{
    ThreadCpu cpu;
    cpu->flags |= VM;
    ASSERT_TRUE(cpu->setSegment(DS, 0x1234));
    EXPECT_EQ(cpu->segs[DS].base, 0x12340u);
    EXPECT_EQ(cpu->segs[DS].selector, 0x1234u);
    ASSERT_TRUE(cpu->setSegment(CS, 0xF000));
    EXPECT_EQ(cpu->segs[CS].base, 0xF0000u);
    EXPECT_EQ(cpu->big, 0u);
    // Any selector goes: there is no table lookup.
    ASSERT_TRUE(cpu->setSegment(SS, NOT_PRESENT));
    EXPECT_TRUE(cpu.nothingDelivered());
}

TEST(SetSegment, WithoutAHandlerTheSignalStillGoesToTheGuest)
{
    ThreadCpu cpu;
    cpu.thread.signalHandlers[K_SIGNAL_SEGV] = 0;
    EXPECT_FALSE(cpu->setSegment(DS, CLEARED));
    // The default action is the kernel's: the emulator goes on.
    EXPECT_TRUE(cpu.deliveredOnly(K_SIGNAL_SEGV, 13, 0x5C));
}

TEST(SetSegmentDeathTest, ARegisterBeyondGsIsABrokenInvariant)
{
    EXPECT_EXIT(
        {
            // No display: the fatal error's message box fails at once instead of waiting.
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            ThreadCpu cpu;
            cpu->setSegment(6, 0);
        },
        ::testing::ExitedWithCode(1), "CPU::setSegment invalid segment: 6");
}

// --- LAR, LSL, VERR, VERW ---

struct DescriptorCase {
    const char* what;
    U32 selector;
    bool larZF;
    U32 lar;
    bool lslZF;
    U32 lsl;
    bool verr;
    bool verw;
};

constexpr U32 OLD = 0xDEADBEEF;

const DescriptorCase descriptorCases[] = {
    {"null", 0, false, OLD, false, OLD, false, false},
    {"below 8 (entry 0, empty)", 7, false, OLD, false, OLD, false, false},
    {"present data", DATA16, true, 0x8F00, true, 0xFFFF, true, true},
    {"TLS entry", TLS, true, 0x8F00, true, 0xFFFFF, true, true},
    {"not present", NOT_PRESENT, true, 0x8E00, true, 0xFFF, false, false},
    {"read/execute-only", READ_ONLY, true, 0x8F00, true, 0x1FFF, true, false},
    {"code", CODE32, true, 0x8F00, true, 0xFFFF, true, true},
    // No descriptor: ZF clear and the destination kept, LAR as LSL.
    {"cleared entry", CLEARED, false, OLD, false, OLD, false, false},
    {"beyond the table", BEYOND_TABLE, false, OLD, false, OLD, false, false},
    {"above 16 bits", 0x10000 | DATA16, false, OLD, false, OLD, false, false},
};

TEST(DescriptorTests, CaseTable)
{
    for (const DescriptorCase& c : descriptorCases) {
        SCOPED_TRACE(c.what);
        ThreadCpu cpu;
        cpu->flags |= CF | SF;
        EXPECT_EQ(cpu->lar(c.selector, OLD), c.lar);
        EXPECT_EQ((cpu->flags & ZF) != 0, c.larZF);
        EXPECT_EQ(cpu->lsl(c.selector, OLD), c.lsl);
        EXPECT_EQ((cpu->flags & ZF) != 0, c.lslZF);
        cpu->verr(c.selector);
        EXPECT_EQ((cpu->flags & ZF) != 0, c.verr);
        cpu->verw(c.selector);
        EXPECT_EQ((cpu->flags & ZF) != 0, c.verw);
        // ZF alone changes; nothing is raised.
        EXPECT_EQ(cpu->flags & (CF | SF), CF | SF);
        EXPECT_TRUE(cpu.nothingDelivered());
    }
}

TEST(DescriptorTests, PendingFlagsAreFoldedInFirst)
{
    ThreadCpu cpu;
    // A pending 32-bit subtraction 0 - 1: CF and SF set, ZF clear.
    cpu->dst = 0;
    cpu->src = 1;
    cpu->result = 0xFFFFFFFF;
    cpu->lazyKind = FLAGS_SUB32;
    cpu->lar(DATA16, 0);
    EXPECT_EQ(cpu->lazyKind, FLAGS_NONE);
    EXPECT_EQ(cpu->flags & (CF | SF | ZF), CF | SF | ZF);
}

TEST(ControlRegisters, ReadAndWriteRaiseTheGeneralProtectionFault)
{
    ThreadCpu cpu;
    EXPECT_EQ(cpu->readCrx(0), 0u);
    EXPECT_EQ(cpu->writeCrx(3, 0x1000), 0u);
    ASSERT_EQ(cpu.thread.deliveredSignals.size(), 2u);
    EXPECT_EQ(cpu.thread.deliveredSignals[1].trap, 13u);
    EXPECT_EQ(cpu.thread.deliveredSignals[1].error, 0u);
}

}  // namespace
