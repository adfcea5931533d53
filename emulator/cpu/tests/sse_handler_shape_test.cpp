// The two handler shapes of the SSE floating-point group, on one op with a successor: a
// checked handler goes on to the successor when its body raised nothing and ends the chain
// at the guest's handler when a raised exception moved EIP; a plain handler always goes on.
#include "cpu/decodedop.h"
#include "cpu/instructions.h"
#include "cpu/normalcpu.h"
#include "cpu_test_support.h"
#include "isa/sse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

constexpr U32 CODE = 0x30000;
constexpr U32 GUEST_HANDLER = 0x30100;

int successorRuns = 0;

void countSuccessor(CPU*, DecodedOp*)
{
    ++successorRuns;
}

struct ShapeFixture {
    TestCpu cpu;
    DecodedOp op;
    DecodedOp successor;

    // A register-register op of id `id` (XMM1 and XMM2, three bytes long) at CODE, with a
    // successor that counts its runs; a page of NOPs holds the guest's handler.
    explicit ShapeFixture(U32 id)
    {
        EXPECT_EQ(cpu.memory.mmap(nullptr, CODE, 4096, K_PROT_READ | K_PROT_WRITE | K_PROT_EXEC,
                                  K_MAP_PRIVATE | K_MAP_ANONYMOUS, -1, 0),
                  CODE);
        const U8 nops[16] = {0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90,
                             0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90};
        cpu.memory.memcpy(GUEST_HANDLER, nops, sizeof nops);
        op.inst = U16(id);
        op.reg = 1;
        op.rm = 2;
        op.len = 3;
        op.codeFlags = OP_CODE32;
        op.handler = NormalCPU::getFunctionForOp(&op);
        op.next = &successor;
        successor.handler = countSuccessor;
        cpu->eip = CODE;
        cpu->nextOp = nullptr;
        successorRuns = 0;
        for (U32 lane = 0; lane < 4; ++lane) {
            cpu->xmm[1].ps[lane] = 1.0f;
            cpu->xmm[2].ps[lane] = lane == 2 ? 0.0f : 2.0f;
        }
    }

    void run() { op.handler(cpu.get(), &op); }
};

TEST(SseHandlerShape, CheckedHandlerGoesOnWhenNothingIsRaised)
{
    ShapeFixture f(inst::divpsXmm);
    f.run();
    EXPECT_EQ(successorRuns, 1);
    EXPECT_EQ(f.cpu->eip, CODE + 3);
    EXPECT_EQ(f.cpu->xmm[1].ps[0], 0.5f);
    EXPECT_TRUE(std::isinf(f.cpu->xmm[1].ps[2]));
    EXPECT_FALSE(lastFpuException.raised);
}

TEST(SseHandlerShape, CheckedHandlerEndsTheChainAtTheGuestHandler)
{
    ShapeFixture f(inst::divpsXmm);
    f.cpu->mxcsr = 0x1D80;  // division by zero unmasked
    fpuExceptionHandlerEip = GUEST_HANDLER;
    const CpuXmmRegister before = f.cpu->xmm[1];
    f.run();
    EXPECT_TRUE(lastFpuException.raised);
    EXPECT_EQ(lastFpuException.code, SSE_FPE_FLTDIV);
    EXPECT_EQ(successorRuns, 0) << "the op after the division ran";
    EXPECT_EQ(f.cpu->eip, GUEST_HANDLER);
    ASSERT_NE(f.cpu->nextOp, nullptr);
    EXPECT_EQ(f.cpu->nextOp->inst, inst::nop);
    EXPECT_EQ(std::memcmp(&f.cpu->xmm[1], &before, sizeof before), 0);
}

TEST(SseHandlerShape, PlainHandlerAlwaysGoesOn)
{
    ShapeFixture f(inst::divpdXmmXmm);
    f.cpu->mxcsr = 0x1D80;
    fpuExceptionHandlerEip = GUEST_HANDLER;
    f.run();
    EXPECT_FALSE(lastFpuException.raised);
    EXPECT_EQ(successorRuns, 1);
    EXPECT_EQ(f.cpu->eip, CODE + 3);
    EXPECT_EQ(f.cpu->mxcsr, 0x1D80u) << "DIVPD sets no flag";
}

}  // namespace
