#include "cpu/normalcpu.h"
#include "cpu_test_support.h"
#include "memory/kmemorydata.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// A stack page at 0x10000 in the CPU's address space.
constexpr U32 STACK_PAGE = 0x10000;

void mapStack(TestCpu& cpu)
{
    ASSERT_EQ(cpu.memory.mmap(nullptr, STACK_PAGE, 4096, K_PROT_READ | K_PROT_WRITE,
                              K_MAP_PRIVATE | K_MAP_ANONYMOUS, -1, 0),
              STACK_PAGE);
}

}  // namespace

TEST(CpuState, AllocCpuMakesAnInterpreterCpu)
{
    TestCpu cpu;
    EXPECT_NE(dynamic_cast<NormalCPU*>(cpu.get()), nullptr);
    EXPECT_EQ(cpu->memory, &cpu.memory);
    EXPECT_EQ(cpu->thread, nullptr);
    EXPECT_EQ(cpu->seenOpCacheEpoch.load(), 0u);
    EXPECT_EQ(cpu->opCacheEpoch, &DecodedOpCache::of(&cpu.memory)->epochCounter());
}

TEST(CpuState, ResetState)
{
    TestCpu cpu;
    EXPECT_EQ(cpu->flags, 0x200200u);
    EXPECT_EQ(cpu->eip, 0u);
    EXPECT_EQ(cpu->big, 1u);
    EXPECT_EQ(cpu->cpl, 3u);
    EXPECT_EQ(cpu->mxcsr, 0x1F80u);
    EXPECT_EQ(cpu->stackMask, 0xFFFFFFFFu);
    EXPECT_EQ(cpu->stackNotMask, 0u);
    EXPECT_EQ(cpu->lazyKind, FLAGS_NONE);
    EXPECT_EQ(cpu->instructionCount, 0u);
    EXPECT_EQ(cpu->nextOp, nullptr);
    for (U32 i = 0; i < 9; ++i)
        EXPECT_EQ(cpu->regs[i], 0u);
    for (U32 i = 0; i < 7; ++i)
        EXPECT_EQ(cpu->segs[i].base, 0u);
    // The flat selectors are stored in their internal form and read in the visible one.
    EXPECT_EQ(cpu->segs[CS].selector, 0x0Fu);
    EXPECT_EQ(cpu->segs[DS].selector, 0x17u);
    EXPECT_EQ(cpu->getSegValue(CS), 0x0Bu);
    for (U32 index : {ES, SS, DS})
        EXPECT_EQ(cpu->getSegValue(index), 0x13u) << index;
    EXPECT_EQ(cpu->getSegValue(FS), 0u);
    EXPECT_EQ(cpu->getSegValue(GS), 0u);
}

TEST(CpuState, ResetClearsWhatAGuestChanged)
{
    TestCpu cpu;
    cpu->regs[EAX] = 5;
    cpu->xmm[3].pi32[2] = 7;
    cpu->mxcsr = 0x9FC0;
    cpu->flags |= CF | DF;
    cpu->lazyKind = FLAGS_ADD32;
    cpu->setSeg(FS, 0x1000, 0x33);
    cpu->stackMask = 0xFFFF;
    cpu->stackNotMask = 0xFFFF0000;
    cpu->reset();
    EXPECT_EQ(cpu->regs[EAX], 0u);
    EXPECT_EQ(cpu->xmm[3].pi32[2], 0u);
    EXPECT_EQ(cpu->mxcsr, 0x1F80u);
    EXPECT_EQ(cpu->flags, 0x200200u);
    EXPECT_EQ(cpu->lazyKind, FLAGS_NONE);
    EXPECT_EQ(cpu->segs[FS].base, 0u);
    EXPECT_EQ(cpu->stackMask, 0xFFFFFFFFu);
}

TEST(CpuState, ByteRegistersAreTheLowTwoBytesOfTheFirstFour)
{
    TestCpu cpu;
    cpu->regs[EAX] = 0x11223344;
    cpu->regs[EBX] = 0xAABBCCDD;
    EXPECT_EQ(*cpu->reg8[0], 0x44);  // AL
    EXPECT_EQ(*cpu->reg8[4], 0x33);  // AH
    EXPECT_EQ(*cpu->reg8[3], 0xDD);  // BL
    EXPECT_EQ(*cpu->reg8[7], 0xCC);  // BH
    *cpu->reg8[5] = 0x99;            // CH
    EXPECT_EQ(cpu->regs[ECX], 0x9900u);
    EXPECT_EQ(*cpu->reg8[8], 0);
    EXPECT_EQ(cpu->regs[8], 0u);
}

TEST(CpuState, SelectorForms)
{
    EXPECT_EQ(CPU::makeSegmentVisible(0x0F), 0x0Bu);
    EXPECT_EQ(CPU::makeSegmentVisible(0x17), 0x13u);
    EXPECT_EQ(CPU::makeSegmentVisible(0x23), 0x23u);
    EXPECT_EQ(CPU::makeSegmentInternal(0x0B), 0x0Fu);
    EXPECT_EQ(CPU::makeSegmentInternal(0x13), 0x17u);
    EXPECT_EQ(CPU::makeSegmentInternal(0x2B), 0x2Bu);
}

TEST(CpuState, NullSegmentsRaiseTheGeneralProtectionFault)
{
    TestCpu cpu;
    EXPECT_TRUE(cpu->checkSegmentAccess(CS));
    EXPECT_TRUE(cpu->checkSegmentAccess(DS));
    EXPECT_TRUE(cpu->checkSegmentAccess(SEG_ZERO));
    EXPECT_FALSE(lastException.raised);
    EXPECT_FALSE(cpu->checkSegmentAccess(FS));
    EXPECT_TRUE(lastException.raised);
    EXPECT_EQ(lastException.exception, 13);
    EXPECT_EQ(lastException.errorCode, 0);
    cpu->setSeg(CS, 0, 0);
    EXPECT_FALSE(cpu->isNullSegment(CS));
    cpu->setSeg(GS, 0, 3);
    EXPECT_TRUE(cpu->isNullSegment(GS));
    cpu->setSeg(GS, 0, 4);
    EXPECT_FALSE(cpu->isNullSegment(GS));
}

TEST(CpuState, SetFlagsAlwaysSetsBit1AndFollowsTF)
{
    TestCpu cpu;
    cpu->setFlags(CF | ZF, CF | ZF | SF);
    EXPECT_EQ(cpu->flags, 0x200200u | CF | ZF | 0x2);
    EXPECT_EQ(cpu->debugTrapActive, 0);
    cpu->setFlags(TF, TF);
    EXPECT_EQ(cpu->debugTrapActive, 1);
    cpu->setFlags(0, TF);
    EXPECT_EQ(cpu->debugTrapActive, 0);
}

TEST(CpuState, PushAndPopOnA32BitStack)
{
    TestCpu cpu;
    mapStack(cpu);
    cpu->regs[ESP] = STACK_PAGE + 0x100;
    cpu->push32(0xDEADBEEF);
    cpu->push16(0x1234);
    EXPECT_EQ(cpu->regs[ESP], STACK_PAGE + 0xFA);
    EXPECT_EQ(cpu.memory.readd(STACK_PAGE + 0xFC), 0xDEADBEEFu);
    EXPECT_EQ(cpu->peek16(0), 0x1234u);
    EXPECT_EQ(cpu->peek32(0), 0xBEEF1234u);
    EXPECT_EQ(cpu->pop16(), 0x1234u);
    EXPECT_EQ(cpu->peek32(0), 0xDEADBEEFu);
    EXPECT_EQ(cpu->pop32(), 0xDEADBEEFu);
    EXPECT_EQ(cpu->regs[ESP], STACK_PAGE + 0x100);
}

TEST(CpuState, PushOnA16BitStackWrapsInsideTheSegment)
{
    TestCpu cpu;
    mapStack(cpu);
    cpu->setSeg(SS, STACK_PAGE - 0xF000, 0x17);
    cpu->stackMask = 0xFFFF;
    cpu->stackNotMask = 0xFFFF0000;
    cpu->regs[ESP] = 0xABCD0000;
    cpu->push32(0x01020304);
    EXPECT_EQ(cpu->regs[ESP], 0xABCDFFFCu);
    EXPECT_EQ(cpu.memory.readd(STACK_PAGE - 0xF000 + 0xFFFC), 0x01020304u);
    EXPECT_EQ(cpu->pop32(), 0x01020304u);
    EXPECT_EQ(cpu->regs[ESP], 0xABCD0000u);
}

TEST(CpuState, AFaultingPushLeavesEspUnchanged)
{
    TestCpu cpu;
    cpu->regs[ESP] = 0x500000;
    EXPECT_THROW(cpu->push32(1), int);  // the unmapped page's fault
    EXPECT_EQ(cpu->regs[ESP], 0x500000u);
}

TEST(CpuState, PushOnAHeldEspStoresNothingInEsp)
{
    TestCpu cpu;
    mapStack(cpu);
    cpu->regs[ESP] = STACK_PAGE + 0x80;
    U32 esp = cpu->push32_r(cpu->regs[ESP], 7);
    esp = cpu->push16_r(esp, 8);
    EXPECT_EQ(esp, STACK_PAGE + 0x7A);
    EXPECT_EQ(cpu->regs[ESP], STACK_PAGE + 0x80);
    EXPECT_EQ(cpu.memory.readw(STACK_PAGE + 0x7A), 8u);
}

TEST(CpuState, EipAddressUsesTheCodeSegmentBase)
{
    TestCpu cpu;
    cpu->setSeg(CS, 0x10000, 0x0F);
    cpu->eip = 0x12345;
    EXPECT_EQ(cpu->getEipAddress(), 0x22345u);
    cpu->setIsBig(0);
    EXPECT_EQ(cpu->getEipAddress(), 0x12345u);
}

TEST(CpuState, CloneCopiesTheThreadStateAndKeepsTheCpusOwnLinks)
{
    TestCpu parent;
    TestCpu child;
    for (U32 i = 0; i < 8; ++i)
        parent->regs[i] = 0x1000 * (i + 1);
    parent->setSeg(FS, 0x7000, 0x33);
    parent->flags = 0x200A97;
    parent->eip = 0x8048000;
    parent->setIsBig(0);
    parent->dst = 1;
    parent->src = 2;
    parent->result = 3;
    parent->oldCF = 1;
    parent->lazyKind = FLAGS_SUB32;
    parent->stackMask = 0xFFFF;
    parent->stackNotMask = 0xFFFF0000;
    parent->debugStatus = 4;
    parent->instructionCount = 99;
    child->instructionCount = 5;
    child->clone(parent.get());
    EXPECT_EQ(std::memcmp(child->regs, parent->regs, sizeof parent->regs), 0);
    EXPECT_EQ(child->segs[FS].base, 0x7000u);
    EXPECT_EQ(child->getSegValue(FS), 0x33u);
    EXPECT_EQ(child->flags, 0x200A97u);
    EXPECT_EQ(child->eip, 0x8048000u);
    EXPECT_EQ(child->big, 0u);
    EXPECT_EQ(child->lazyKind, FLAGS_SUB32);
    EXPECT_EQ(child->result, 3u);
    EXPECT_EQ(child->oldCF, 1u);
    EXPECT_EQ(child->stackMask, 0xFFFFu);
    EXPECT_EQ(child->debugStatus, 4u);
    EXPECT_EQ(child->memory, &child.memory);
    EXPECT_EQ(child->instructionCount, 5u);
}

// A new thread keeps running with its creator's rounding and flush-to-zero settings and
// SSE registers.
TEST(CpuState, CloneCopiesMxcsrAndTheXmmRegisters)
{
    TestCpu parent;
    TestCpu child;
    parent->setMxcsr(0x9FC0);  // flush to zero, denormals are zero, round toward zero
    parent->xmm[7].pd[1] = 2.5;
    parent->xmm[0].pi64[0] = 0x0123456789ABCDEFull;
    child->clone(parent.get());
    EXPECT_EQ(child->mxcsr, 0x9FC0u);
    EXPECT_EQ(child->xmm[7].pd[1], 2.5);
    EXPECT_EQ(child->xmm[0].pi64[0], 0x0123456789ABCDEFull);
}

// A clone taken after a rotate (kind 50) must read SF, ZF, AF and PF from the operation
// before the rotate, as its parent does.
TEST(CpuState, CloneCarriesTheKindBehindTheCarryAndOverflowKind)
{
    TestCpu parent;
    TestCpu child;
    parent->dst = 1;
    parent->src = 1;
    parent->result = 0;  // CMP 1, 1: ZF set
    parent->lazyKind = FLAGS_CMP32;
    parent->lazyFlagsCFOF(true);
    child->previousLazyKind = FLAGS_ADD8;
    child->clone(parent.get());
    EXPECT_EQ(child->lazyKind, FLAGS_CFOF);
    EXPECT_EQ(child->previousLazyKind, FLAGS_CMP32);
    EXPECT_EQ(child->getZF(), parent->getZF());
    EXPECT_EQ(child->getZF(), 1u);
    EXPECT_EQ(child->getPF(), 1u);
}

TEST(CpuState, CloneRecomputesTheDebugTrapMode)
{
    TestCpu parent;
    TestCpu child;
    parent->flags |= TF;
    child->clone(parent.get());
    EXPECT_EQ(child->debugTrapActive, 1);
}

// A guest that waits for the time-stamp counter to move must see it move, on every read.
TEST(CpuState, TimeStampCounterStrictlyIncreases)
{
    TestCpu cpu;
    U64 last = cpu->readTimeStampCounter(0);
    EXPECT_GT(last, 0u);
    for (U32 i = 0; i < 1000; ++i) {
        // A lower op index in a later block must not make the value go back.
        const U64 value = cpu->readTimeStampCounter(999 - i);
        ASSERT_GT(value, last);
        last = value;
    }
    // Even when the host clock is behind the last value read.
    cpu->instructionCount = ~0ull - 10;
    EXPECT_EQ(cpu->readTimeStampCounter(0), ~0ull - 9);
}

TEST(CpuState, FetchByteReadsGuestCodeAndAdvances)
{
    TestCpu cpu;
    mapStack(cpu);
    cpu.memory.writed(STACK_PAGE, 0x0000C390);
    uint32_t address = STACK_PAGE;
    EXPECT_EQ(cpu->fetchByte(address), 0x90);
    EXPECT_EQ(cpu->fetchByte(address), 0xC3);
    EXPECT_EQ(address, STACK_PAGE + 2);
}
