// Far CALL, JMP, RET and IRET with 16- and 32-bit operand sizes, and ENTER with nesting
// levels, against the descriptor table of a guest thread.
#include "thread_cpu.h"

#include <gtest/gtest.h>

#include <vector>

using namespace threadcpu;

namespace {

constexpr int NONE = -1;

// What a transfer left: where execution goes on, or the exception it raised with the
// CPU unchanged.
struct After {
    U32 esp;
    U32 eip;
    U32 csBase;
    U32 csSelector;
    U32 big;
};

After stateOf(ThreadCpu& cpu)
{
    return {cpu->regs[ESP], cpu->eip, cpu->segs[CS].base, cpu->segs[CS].selector, cpu->big};
}

void expectState(ThreadCpu& cpu, const After& expected)
{
    EXPECT_EQ(cpu->regs[ESP], expected.esp);
    EXPECT_EQ(cpu->eip, expected.eip);
    EXPECT_EQ(cpu->segs[CS].base, expected.csBase);
    EXPECT_EQ(cpu->segs[CS].selector, expected.csSelector);
    EXPECT_EQ(cpu->big, expected.big);
}

// Writes stack slots of the operand size from ESP upwards.
void putStack(ThreadCpu& cpu, bool op32, const std::vector<U32>& slots)
{
    U32 at = cpu->segs[SS].base + (cpu->regs[ESP] & cpu->stackMask);
    for (U32 value : slots) {
        if (op32)
            cpu.memory.writed(at, value);
        else
            cpu.memory.writew(at, U16(value));
        at += op32 ? 4 : 2;
    }
}

constexpr U32 FLAT_EIP = 0x8048000;

// --- far CALL ---

struct CallCase {
    const char* what;
    bool op32;
    U32 selector;
    U32 offset;
    int exception;
    U32 error;
    After after;  // on success
};

const CallCase callCases[] = {
    {"32-bit to 32-bit code",
     true,
     CODE32,
     0x1234,
     NONE,
     0,
     {STACK_TOP - 8, 0x1234, CODE32_BASE, CODE32, 1}},
    {"16-bit to 16-bit code, offset cut to 16 bits",
     false,
     CODE16,
     0x12345,
     NONE,
     0,
     {STACK_TOP - 4, 0x2345, CODE16_BASE, CODE16, 0}},
    {"RPL becomes the privilege level",
     true,
     CODE32 & ~3u,
     0x10,
     NONE,
     0,
     {STACK_TOP - 8, 0x10, CODE32_BASE, CODE32, 1}},
    {"bits 16 to 31 of the selector are ignored",
     true,
     0xABCD0000 | CODE32,
     0x20,
     NONE,
     0,
     {STACK_TOP - 8, 0x20, CODE32_BASE, CODE32, 1}},
    {"null selector: #GP(0)", true, 3, 0x10, 13, 0, {}},
    {"cleared entry: #NP", true, CLEARED, 0x10, 11, 0x5C, {}},
    {"beyond the table: #NP", false, BEYOND_TABLE, 0x10, 11, 0x404, {}},
};

TEST(FarCall, CaseTable)
{
    for (const CallCase& c : callCases) {
        SCOPED_TRACE(c.what);
        ThreadCpu cpu;
        cpu->eip = FLAT_EIP;
        const After before = stateOf(cpu);
        cpu->call(c.op32, c.selector, c.offset, 0x8048765);
        if (c.exception == NONE) {
            EXPECT_TRUE(cpu.nothingDelivered());
            expectState(cpu, c.after);
            // The return address below the caller's CS as the guest sees it (0x0B).
            if (c.op32) {
                EXPECT_EQ(cpu.memory.readd(STACK_TOP - 4), 0x0Bu);
                EXPECT_EQ(cpu.memory.readd(STACK_TOP - 8), 0x8048765u);
            } else {
                EXPECT_EQ(cpu.memory.readw(STACK_TOP - 2), 0x0Bu);
                EXPECT_EQ(cpu.memory.readw(STACK_TOP - 4), 0x8765u);
            }
        } else {
            EXPECT_TRUE(cpu.deliveredOnly(K_SIGNAL_SEGV, U32(c.exception), c.error));
            expectState(cpu, before);
        }
    }
}

TEST(FarCall, AFaultingPushLeavesTheCpuAsItWas)
{
    // The first push fits on the stack page, the second falls below it.
    for (U32 esp : {STACK_PAGE + 2, STACK_PAGE + 4}) {
        ThreadCpu cpu;
        cpu->regs[ESP] = esp;
        cpu->eip = FLAT_EIP;
        const After before = stateOf(cpu);
        EXPECT_THROW(cpu->call(true, CODE32, 0x10, 0x20), int);
        expectState(cpu, before);
    }
}

TEST(FarCall, VirtualEightySixMode)
{
    ThreadCpu cpu;
    cpu->flags |= VM;
    cpu->setSegment(CS, 0x1000);
    cpu->call(false, 0x2000, 0x10033, 0x456);
    expectState(cpu, {STACK_TOP - 4, 0x0033, 0x20000, 0x2000, 0});
    EXPECT_EQ(cpu.memory.readw(STACK_TOP - 2), 0x1000u);
    EXPECT_EQ(cpu.memory.readw(STACK_TOP - 4), 0x456u);
}

// --- far JMP ---

TEST(FarJmp, CaseTable)
{
    const CallCase cases[] = {
        {"32-bit", true, CODE32, 0x1234, NONE, 0, {STACK_TOP, 0x1234, CODE32_BASE, CODE32, 1}},
        {"16-bit", false, CODE16, 0x12345, NONE, 0, {STACK_TOP, 0x2345, CODE16_BASE, CODE16, 0}},
        {"high selector bits ignored",
         false,
         0x10000 | CODE16,
         0x1,
         NONE,
         0,
         {STACK_TOP, 0x1, CODE16_BASE, CODE16, 0}},
        {"null selector: #GP(0)", true, 0, 0x10, 13, 0, {}},
        {"cleared entry: #NP", true, CLEARED, 0x10, 11, 0x5C, {}},
    };
    for (const CallCase& c : cases) {
        SCOPED_TRACE(c.what);
        ThreadCpu cpu;
        cpu->eip = FLAT_EIP;
        const After before = stateOf(cpu);
        cpu->jmp(c.op32, c.selector, c.offset);
        if (c.exception == NONE) {
            EXPECT_TRUE(cpu.nothingDelivered());
            expectState(cpu, c.after);
        } else {
            EXPECT_TRUE(cpu.deliveredOnly(K_SIGNAL_SEGV, U32(c.exception), c.error));
            expectState(cpu, before);
        }
    }
}

// --- far RET ---

struct RetCase {
    const char* what;
    bool op32;
    std::vector<U32> stack;  // from ESP up: offset, selector
    U32 release;
    int exception;
    U32 error;
    After after;
};

const RetCase retCases[] = {
    {"32-bit", true, {0x1111, CODE32}, 0, NONE, 0, {STACK_TOP + 8, 0x1111, CODE32_BASE, CODE32, 1}},
    {"32-bit releasing 12 bytes",
     true,
     {0x1111, CODE32},
     12,
     NONE,
     0,
     {STACK_TOP + 20, 0x1111, CODE32_BASE, CODE32, 1}},
    {"16-bit to 16-bit code",
     false,
     {0x2222, CODE16},
     2,
     NONE,
     0,
     {STACK_TOP + 6, 0x2222, CODE16_BASE, CODE16, 0}},
    {"back to the flat code selector",
     true,
     {0x8048010, 0x0B},
     0,
     NONE,
     0,
     {STACK_TOP + 8, 0x8048010, 0, 0x0F, 1}},
    // The selector slot's upper half is ignored, as the processor does.
    {"bits 16 to 31 of the selector slot",
     true,
     {0x3333, 0x12340000 | CODE32},
     0,
     NONE,
     0,
     {STACK_TOP + 8, 0x3333, CODE32_BASE, CODE32, 1}},
    {"RPL below the privilege level: #GP", true, {0x10, CODE32 & ~3u}, 0, 13, 0x4C, {}},
    {"null selector: #GP(0)", false, {0x10, 3}, 0, 13, 0, {}},
    {"cleared entry: #NP", true, {0x10, CLEARED}, 0, 11, 0x5C, {}},
};

TEST(FarRet, CaseTable)
{
    for (const RetCase& c : retCases) {
        SCOPED_TRACE(c.what);
        ThreadCpu cpu;
        cpu->eip = FLAT_EIP;
        putStack(cpu, c.op32, c.stack);
        const After before = stateOf(cpu);
        cpu->ret(c.op32, c.release);
        if (c.exception == NONE) {
            EXPECT_TRUE(cpu.nothingDelivered());
            expectState(cpu, c.after);
        } else {
            EXPECT_TRUE(cpu.deliveredOnly(K_SIGNAL_SEGV, U32(c.exception), c.error));
            expectState(cpu, before);
        }
    }
}

TEST(FarRet, ToAnOuterLevelLoadsTheStackToo)
{
    ThreadCpu cpu;
    cpu->cpl = 2;
    // offset, CS, 4 released bytes, ESP, SS.
    putStack(cpu, true, {0x4444, CODE32, 0, 0x0123, DATA16});
    cpu->ret(true, 4);
    EXPECT_TRUE(cpu.nothingDelivered());
    EXPECT_EQ(cpu->cpl, 3u);
    EXPECT_EQ(cpu->eip, 0x4444u);
    EXPECT_EQ(cpu->segs[CS].selector, CODE32);
    EXPECT_EQ(cpu->segs[SS].base, DATA16_BASE);
    EXPECT_EQ(cpu->segs[SS].selector, DATA16);
    // A 16-bit stack segment: SP = new SP + released bytes, the upper half of ESP stays.
    EXPECT_EQ(cpu->stackMask, 0xFFFFu);
    EXPECT_EQ(cpu->regs[ESP], (STACK_TOP & 0xFFFF0000) | 0x0127);
    EXPECT_TRUE(cpu.thread.loaded16BitStack);
}

TEST(FarRet, ToAnOuterLevelChecksTheStackSelector)
{
    struct {
        U32 ss;
        U32 exception;
        U32 error;
    } const cases[] = {
        {0, 13, 0},
        {DATA16 & ~1u, 13, 0x2C},  // RPL 2, CS RPL 3
        {CLEARED, 12, 0x5C},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ss);
        ThreadCpu cpu;
        cpu->cpl = 2;
        putStack(cpu, true, {0x4444, CODE32, 0x0123, c.ss});
        const After before = stateOf(cpu);
        cpu->ret(true, 0);
        EXPECT_TRUE(cpu.deliveredOnly(K_SIGNAL_SEGV, c.exception, c.error));
        expectState(cpu, before);
        EXPECT_EQ(cpu->cpl, 2u);
    }
}

TEST(FarRet, VirtualEightySixMode)
{
    ThreadCpu cpu;
    cpu->flags |= VM;
    putStack(cpu, false, {0x0100, 0x3000});
    cpu->ret(false, 4);
    expectState(cpu, {STACK_TOP + 8, 0x0100, 0x30000, 0x3000, 0});
}

// --- IRET ---

TEST(Iret, SameLevelLoadsTheFlagsTheGuestMayChange)
{
    ThreadCpu cpu;
    // Every FLAGS bit set in the popped image; IOPL stays 0 and IF is kept at privilege
    // level 3 with IOPL 0; VM is not set here (it would enter virtual-8086 mode).
    const U32 popped = 0xFFFFFFFF & ~VM & ~NT;
    putStack(cpu, true, {0x5555, CODE32, popped});
    cpu->lazyKind = FLAGS_ADD32;
    cpu->flags &= ~IF;
    cpu->iret(true);
    EXPECT_TRUE(cpu.nothingDelivered());
    expectState(cpu, {STACK_TOP + 12, 0x5555, CODE32_BASE, CODE32, 1});
    EXPECT_EQ(cpu->lazyKind, FLAGS_NONE);
    EXPECT_EQ(cpu->flags, (popped & 0x240DD5) | 0x2);
}

TEST(Iret, SixteenBitKeepsTheUpperFlags)
{
    ThreadCpu cpu;
    cpu->flags |= AC;
    putStack(cpu, false, {0x0666, CODE16, CF | OF});
    cpu->iret(false);
    EXPECT_TRUE(cpu.nothingDelivered());
    expectState(cpu, {STACK_TOP + 6, 0x0666, CODE16_BASE, CODE16, 0});
    EXPECT_EQ(cpu->flags, ID | AC | IF | CF | OF | 0x2);
}

TEST(Iret, RefusedReturnsRaiseTheirFault)
{
    struct {
        const char* what;
        U32 flagsBefore;
        U32 cpl;
        U32 selector;
        U32 popped;
        U32 exception;
        U32 error;
    } const cases[] = {
        // NT set by POPF: a task return, which the guest cannot make.
        {"nested task", NT, 3, CODE32, 0x202, 13, 0},
        // Entering virtual-8086 mode needs privilege level 0.
        {"to virtual-8086 mode at level 3", 0, 3, CODE32, VM | 0x202, 13, 0},
        {"null selector", 0, 3, 0x3, 0x202, 13, 0},
        {"RPL below the privilege level", 0, 3, CODE32 & ~3u, 0x202, 13, 0x4C},
        {"cleared entry", 0, 3, CLEARED, 0x202, 11, 0x5C},
        {"high selector bits ignored, entry cleared", 0, 3, 0x10000 | CLEARED, 0x202, 11, 0x5C},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ThreadCpu cpu;
        cpu->flags |= c.flagsBefore;
        cpu->cpl = c.cpl;
        putStack(cpu, true, {0x5555, c.selector, c.popped});
        const After before = stateOf(cpu);
        const U32 flagsBefore = cpu->flags;
        cpu->iret(true);
        EXPECT_TRUE(cpu.deliveredOnly(K_SIGNAL_SEGV, c.exception, c.error));
        expectState(cpu, before);
        EXPECT_EQ(cpu->flags, flagsBefore);
    }
}

TEST(Iret, FromLevelZeroIntoVirtualEightySixMode)
{
    ThreadCpu cpu;
    cpu->cpl = 0;
    // EIP, CS, EFLAGS, ESP, SS, ES, DS, FS, GS.
    putStack(cpu, true,
             {0x12345, 0x1000, VM | IF | CF, 0x0FFE, 0x2000, 0x3000, 0x4000, 0x5000, 0x6000});
    cpu->iret(true);
    EXPECT_TRUE(cpu.nothingDelivered());
    EXPECT_EQ(cpu->cpl, 3u);
    EXPECT_EQ(cpu->eip, 0x2345u);
    EXPECT_EQ(cpu->flags & (VM | IF | CF), VM | IF | CF);
    EXPECT_EQ(cpu->regs[ESP], 0x0FFEu);
    EXPECT_EQ(cpu->big, 0u);
    const U32 bases[] = {0x30000, 0x10000, 0x20000, 0x40000, 0x50000, 0x60000};
    for (U32 index = ES; index <= GS; ++index)
        EXPECT_EQ(cpu->segs[index].base, bases[index]) << index;
}

TEST(Iret, InVirtualEightySixModeNeedsIoplThree)
{
    ThreadCpu cpu;
    cpu->flags |= VM;
    putStack(cpu, false, {0x0100, 0x3000, 0xFFFF});
    cpu->iret(false);
    EXPECT_TRUE(cpu.deliveredOnly(K_SIGNAL_SEGV, 13, 0));

    ThreadCpu v86;
    v86->flags |= VM | IOPL | AC;
    putStack(v86, false, {0x0100, 0x3000, CF});
    v86->iret(false);
    EXPECT_TRUE(v86.nothingDelivered());
    expectState(v86, {STACK_TOP + 6, 0x0100, 0x30000, 0x3000, 0});
    // A 16-bit IRET clears AC and ID and keeps VM and IOPL.
    EXPECT_EQ(v86->flags, VM | IOPL | CF | 0x2);
}

TEST(Iret, ToAnOuterLevelLoadsTheStackAndIopl)
{
    ThreadCpu cpu;
    cpu->cpl = 0;
    putStack(cpu, true, {0x7777, CODE32, IOPL | IF | ZF, 0x00AB0000, TLS});
    cpu->iret(true);
    EXPECT_TRUE(cpu.nothingDelivered());
    EXPECT_EQ(cpu->cpl, 3u);
    EXPECT_EQ(cpu->eip, 0x7777u);
    // IOPL is loaded because the old level was 0.
    EXPECT_EQ(cpu->flags, IOPL | IF | ZF | 0x2);
    EXPECT_EQ(cpu->segs[SS].base, TLS_BASE);
    EXPECT_EQ(cpu->regs[ESP], 0x00AB0000u);
    EXPECT_EQ(cpu->stackMask, 0xFFFFFFFFu);
}

TEST(Iret, ToAnOuterLevelChecksTheStackSelector)
{
    struct {
        U32 ss;
        U32 exception;
        U32 error;
    } const cases[] = {
        {0, 13, 0},
        {TLS & ~3u, 13, 0x30},
        {0x10000 | TLS, 13, 0x30},  // beyond 16 bits
        {CLEARED, 11, 0x5C},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ss);
        ThreadCpu cpu;
        cpu->cpl = 0;
        putStack(cpu, true, {0x7777, CODE32, IF, 0x00AB0000, c.ss});
        const After before = stateOf(cpu);
        cpu->iret(true);
        EXPECT_TRUE(cpu.deliveredOnly(K_SIGNAL_SEGV, c.exception, c.error));
        expectState(cpu, before);
        EXPECT_EQ(cpu->cpl, 0u);
    }
}

// --- ENTER ---

struct EnterCase {
    const char* what;
    bool op32;
    bool stack16;
    U32 level;
    U32 size;
    U32 esp;
    U32 ebp;
    U32 espAfter;
    U32 ebpAfter;
    std::vector<U32> pushed;  // from the old ESP downwards, operand-size slots
};

const EnterCase enterCases[] = {
    {"32-bit, level 0", true, false, 0, 0x20, 0x10800, 0x10900, 0x107DC, 0x107FC, {0x10900}},
    {"32-bit, level 1",
     true,
     false,
     1,
     0x10,
     0x10800,
     0x10900,
     0x107E8,
     0x107FC,
     {0x10900, 0x107FC}},
    {"32-bit, level 3",
     true,
     false,
     3,
     0x10,
     0x10800,
     0x10900,
     0x107E0,
     0x107FC,
     {0x10900, 0xA1A1A1A1, 0xA2A2A2A2, 0x107FC}},
    // Only BP changes; the copies are read through the whole of EBP on a 32-bit stack.
    {"16-bit, level 2 on a 32-bit stack",
     false,
     false,
     2,
     0x8,
     0x10800,
     0x10900,
     0x107F2,
     0x107FE,
     {0x0900, 0xA1A1, 0x07FE}},
    {"16-bit on a 16-bit stack",
     false,
     true,
     1,
     0x4,
     0xABCD0800,
     0x0900,
     0xABCD07F8,
     0x07FE,
     {0x0900, 0x07FE}},
    {"32-bit, level 31", true, false, 31, 0, 0x10800, 0x10900, 0x10780, 0x107FC, {}},
};

TEST(Enter, CaseTable)
{
    for (const EnterCase& c : enterCases) {
        SCOPED_TRACE(c.what);
        ThreadCpu cpu;
        U32 ssBase = 0;
        if (c.stack16) {
            // A 16-bit stack segment whose base puts offset 0 at the stack page.
            cpu.thread.ldt[5].baseAddress = STACK_PAGE;
            ASSERT_TRUE(cpu->setSegment(SS, DATA16));
            ssBase = STACK_PAGE;
        }
        cpu->regs[ESP] = c.esp;
        cpu->regs[EBP] = c.ebp;
        // The caller's frame: its saved frame pointers below its EBP.
        const U32 frame = ssBase + (c.ebp & cpu->stackMask);
        for (U32 i = 1; i <= 30; ++i) {
            const U32 slot = frame - i * (c.op32 ? 4 : 2);
            if (c.op32)
                cpu.memory.writed(slot, i == 1 ? 0xA1A1A1A1 : i == 2 ? 0xA2A2A2A2 : 0xB0 + i);
            else
                cpu.memory.writew(slot, U16(i == 1 ? 0xA1A1 : 0xB0 + i));
        }
        cpu->enter(c.op32, c.size, c.level);
        EXPECT_EQ(cpu->regs[ESP], c.espAfter);
        EXPECT_EQ(cpu->regs[EBP], c.ebpAfter);
        U32 at = ssBase + (c.esp & cpu->stackMask);
        for (U32 value : c.pushed) {
            at -= c.op32 ? 4 : 2;
            EXPECT_EQ(c.op32 ? cpu.memory.readd(at) : cpu.memory.readw(at), value);
        }
    }
}

TEST(Enter, AFaultingCopyLeavesTheRegisters)
{
    ThreadCpu cpu;
    cpu->regs[ESP] = STACK_PAGE + 8;  // room for two of the five slots
    cpu->regs[EBP] = 0x10900;
    EXPECT_THROW(cpu->enter(true, 0, 4), int);
    EXPECT_EQ(cpu->regs[ESP], STACK_PAGE + 8);
    EXPECT_EQ(cpu->regs[EBP], 0x10900u);
}

}  // namespace
