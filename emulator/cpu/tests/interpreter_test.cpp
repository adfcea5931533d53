// The interpreter: guest code runs to the sentinel and its registers and flags match the
// host processor's (and qemu-i386's for 32-bit-only encodings); single-step mode, code
// that rewrites itself, the run step's epoch rule and the handler table.
#include "cpu/cpu.h"
#include "cpu/instructions.h"
#include "cpu/normalcpu.h"
#include "cpu/tests/oracle/oracle.h"
#include "isa/handlers/handlers.h"
#include "memory/kmemorydata.h"
#include "tools/stillroom-run/blobrunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr U32 BASE = 0x08048000;

// mov eax, 5; L: add eax, 7; dec ecx; jnz L. `dec` is the two-byte form (FF C9), which
// means the same in 64-bit mode; the one-byte form 49 is a prefix there.
const std::vector<U8> LOOP = {0xB8, 0x05, 0x00, 0x00, 0x00, 0x83,
                              0xC0, 0x07, 0xFF, 0xC9, 0x75, 0xF9};
const std::vector<U8> LOOP_SHORT_DEC = {0xB8, 0x05, 0x00, 0x00, 0x00, 0x83,
                                        0xC0, 0x07, 0x49, 0x75, 0xFA};

oracle::Outcome runInInterpreter(const std::vector<U8>& code, const oracle::State& in)
{
    BlobRunner runner(code);
    CPU* cpu = runner.cpu();
    for (U32 r = 0; r < 8; ++r) {
        if (r != ESP)
            cpu->regs[r] = in.regs[r];
    }
    cpu->setFlags(in.flags, oracle::LOADED_FLAGS);
    const BlobRunResult result = runner.run();
    oracle::Outcome out;
    out.state = in;
    EXPECT_EQ(result.stop, BlobRunResult::Stop::Sentinel);
    EXPECT_EQ(result.eip, runner.sentinelAddress());
    for (U32 r = 0; r < 8; ++r) {
        if (r != ESP)
            out.state.regs[r] = result.regs[r];
    }
    out.state.flags = result.flags;
    return out;
}

std::vector<oracle::State> loopInputs()
{
    std::vector<oracle::State> inputs;
    for (U32 count : {1u, 2u, 7u, 1000u}) {
        for (U32 flags : {0u, 0x8D5u}) {
            oracle::State state;
            state.regs[ECX] = count;
            state.regs[EAX] = 0xFFFFFFF0;
            state.regs[EDX] = 0x12345678;
            state.flags = flags;
            inputs.push_back(state);
        }
    }
    return inputs;
}

TEST(Interpreter, LoopRunsToTheSentinelWithTheHostsRegistersAndFlags)
{
    const oracle::Form loop{"loop", LOOP};
    EXPECT_TRUE(oracle::matchesHost(
        loop, loopInputs(), [](const oracle::State& in) { return runInInterpreter(LOOP, in); }));
}

TEST(Interpreter, LoopWithTheOneByteDecMatchesQemu)
{
    if (!oracle::haveQemuI386())
        GTEST_SKIP() << "qemu-i386 is not installed";
    const oracle::Form loop{"loop_dec49", LOOP_SHORT_DEC};
    EXPECT_TRUE(oracle::matchesI386(loop, loopInputs(), [](const oracle::State& in) {
        return runInInterpreter(LOOP_SHORT_DEC, in);
    }));
}

TEST(Interpreter, TrapFlagStopsAfterEachInstruction)
{
    BlobRunner runner(LOOP);
    runner.cpu()->regs[ECX] = 2;
    runner.cpu()->setFlags(TF, TF);
    std::vector<U32> stops;
    std::vector<U32> traps;
    const BlobRunResult result = runner.run([&](CPU* cpu) {
        stops.push_back(cpu->getEipAddress());
        traps.push_back(runner.thread().lastSignal.status);
    });
    EXPECT_EQ(result.stop, BlobRunResult::Stop::Sentinel);
    // mov, add, dec, jnz taken: back at add; add, dec, jnz not taken: at the sentinel.
    const std::vector<U32> path = {BASE + 5, BASE + 8,  BASE + 10, BASE + 5,
                                   BASE + 8, BASE + 10, BASE + 12};
    EXPECT_EQ(stops, path);
    EXPECT_EQ(result.singleStepTraps, path.size());
    for (U32 status : traps)
        EXPECT_EQ(status, 0x4000u) << "single-step traps carry BS";
    EXPECT_EQ(runner.thread().lastSignal.code, 2u);
    EXPECT_EQ(result.regs[EAX], 5u + 14u);
}

// pushfd; or dword [esp], TF; popfd; mov ebx, 3; <faulting>; mov ecx, 9. The instruction
// after the POPFD runs as a single step, so the faulting one runs in single-step mode.
std::vector<U8> trappedThenFaulting(const std::vector<U8>& faulting)
{
    std::vector<U8> code = {0x9C, 0x81, 0x0C, 0x24, 0x00, 0x01, 0x00,
                            0x00, 0x9D, 0xBB, 0x03, 0x00, 0x00, 0x00};
    for (U8 b : faulting)
        code.push_back(b);
    for (U8 b : {0xB9, 0x09, 0x00, 0x00, 0x00})
        code.push_back(b);
    return code;
}

constexpr U32 FAULTING_AT = BASE + 14;
constexpr U32 UNMAPPED = 0x00400000;

// An instruction that faults while single-stepping stops the run at the fault, as it does
// without the trap flag, instead of being retried for ever.
TEST(Interpreter, AFaultUnderTheTrapFlagStopsTheRunAtTheFaultingInstruction)
{
    struct Case {
        const char* name;
        std::vector<U8> faulting;
        BlobRunResult::Stop stop;
    };
    const Case cases[] = {
        {"load from an unmapped page (mov eax, [esi])", {0x8B, 0x06}, BlobRunResult::Stop::Fault},
        {"privileged HLT", {0xF4}, BlobRunResult::Stop::Exception},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<U8> code = trappedThenFaulting(c.faulting);
        // The same code with the POPFD loading what PUSHFD stored (the OR's immediate is 0).
        std::vector<U8> untrapped = code;
        untrapped[5] = 0x00;
        BlobRunResult results[2];
        for (int trapped = 0; trapped < 2; ++trapped) {
            BlobRunner runner(trapped ? code : untrapped);
            runner.cpu()->regs[EAX] = 0x11111111;
            runner.cpu()->regs[ESI] = UNMAPPED;
            results[trapped] = runner.run();
        }
        const BlobRunResult& plain = results[0];
        const BlobRunResult& stepped = results[1];
        ASSERT_EQ(plain.stop, c.stop);
        ASSERT_EQ(stepped.stop, c.stop);
        EXPECT_EQ(plain.singleStepTraps, 0u);
        EXPECT_GE(stepped.singleStepTraps, 1u) << "the MOV after the POPFD trapped";
        EXPECT_EQ(stepped.eip, plain.eip);
        EXPECT_EQ(stepped.flags & TF, TF);
        for (U32 r = 0; r < 8; ++r)
            EXPECT_EQ(stepped.regs[r], plain.regs[r]) << "register " << r;
        EXPECT_EQ(stepped.regs[EBX], 3u);
        EXPECT_EQ(stepped.regs[EAX], 0x11111111u) << "the faulting instruction wrote nothing";
        EXPECT_EQ(stepped.regs[ECX], 0u) << "nothing after it ran";
        if (c.stop == BlobRunResult::Stop::Fault) {
            EXPECT_EQ(stepped.eip, FAULTING_AT);
            EXPECT_EQ(stepped.fault.eip, FAULTING_AT);
            EXPECT_EQ(stepped.fault.address, UNMAPPED);
            EXPECT_EQ(stepped.fault.signal, plain.fault.signal);
            EXPECT_EQ(stepped.fault.error, plain.fault.error);
        } else {
            EXPECT_EQ(stepped.signal.signal, plain.signal.signal);
            EXPECT_EQ(stepped.signal.status, 13u) << "general protection";
            EXPECT_EQ(stepped.signal.eip, plain.signal.eip);
            EXPECT_EQ(stepped.exception.trap, plain.exception.trap);
        }
    }
}

TEST(Interpreter, WithoutTheTrapFlagARunStepRunsTheWholeChain)
{
    BlobRunner runner(LOOP);
    runner.cpu()->regs[ECX] = 1;
    const BlobRunResult result = runner.run();
    EXPECT_EQ(result.singleStepTraps, 0u);
    // mov, add, dec run in one chain; the jnz ends it with the sentinel as next op.
    EXPECT_EQ(result.runSteps, 1u);
}

// mov byte [L + 1], 0x2A; L: mov eax, 0x11 -- the first instruction rewrites the
// immediate of the second, which was decoded with it in one block.
std::vector<U8> selfModifying()
{
    const U32 immediate = BASE + 7 + 1;
    return {0xC6,
            0x05,
            U8(immediate),
            U8(immediate >> 8),
            U8(immediate >> 16),
            U8(immediate >> 24),
            0x2A,
            0xB8,
            0x11,
            0x00,
            0x00,
            0x00};
}

TEST(Interpreter, CodeThatOverwritesItsNextInstructionRunsTheNewBytes)
{
    BlobRunner runner(selfModifying());
    const BlobRunResult result = runner.run();
    EXPECT_EQ(result.stop, BlobRunResult::Stop::Sentinel);
    EXPECT_EQ(result.regs[EAX], 0x2Au);
    std::lock_guard lock(runner.memory());
    EXPECT_TRUE(DecodedOpCache::of(&runner.memory())->findBadLinks().empty());
}

// L: mov byte [P + 1], 0x22; P: mov eax, 0x11; add ebx, 1; dec ecx; jnz L -- a loop
// that rewrites its own body on the first pass and runs the rewritten body after.
TEST(Interpreter, ALoopBodyRewrittenAfterItRanOnceRunsTheNewBytes)
{
    const U32 immediate = BASE + 7 + 1;
    const std::vector<U8> loop = {
        0xC6,
        0x05,
        U8(immediate),
        U8(immediate >> 8),
        U8(immediate >> 16),
        U8(immediate >> 24),
        0x22,  // L: mov byte [P + 1], 0x22
        0xB8,
        0x11,
        0x00,
        0x00,
        0x00,  // P: mov eax, 0x11
        0x83,
        0xC3,
        0x01,  // add ebx, 1
        0xFF,
        0xC9,  // dec ecx
        0x75,
        0xED,  // jnz L
    };
    BlobRunner runner(loop);
    runner.cpu()->regs[ECX] = 3;
    const BlobRunResult result = runner.run();
    EXPECT_EQ(result.stop, BlobRunResult::Stop::Sentinel);
    EXPECT_EQ(result.regs[EAX], 0x22u);
    EXPECT_EQ(result.regs[EBX], 3u);
}

// L: add ebx, 1; inc byte [L + 2]; dec ecx; jnz L -- the loop's branch knows its target
// as the op three back in its own block, and each pass rewrites that op's immediate: the
// passes add 1, 2 and 3 only when the branch goes on with the op decoded afresh.
TEST(Interpreter, ALoopWhoseHeadIsRewrittenEachPassRunsTheNewHead)
{
    const U32 immediate = BASE + 2;
    const std::vector<U8> loop = {
        0x83,
        0xC3,
        0x01,  // L: add ebx, 1
        0xFE,
        0x05,
        U8(immediate),
        U8(immediate >> 8),
        U8(immediate >> 16),
        U8(immediate >> 24),  // inc byte [L + 2]
        0x49,                 // dec ecx
        0x75,
        0xF4,  // jnz L
    };
    BlobRunner runner(loop);
    runner.cpu()->regs[ECX] = 3;
    const BlobRunResult result = runner.run();
    EXPECT_EQ(result.stop, BlobRunResult::Stop::Sentinel);
    EXPECT_EQ(result.regs[EBX], 6u);
    std::lock_guard lock(runner.memory());
    EXPECT_TRUE(DecodedOpCache::of(&runner.memory())->findBadLinks().empty());
}

// Runs three passes of a loop that adds 1 to EDX and whose first pass rewrites that 1 into
// a 2: EDX ends at 5 only when the later passes run the rewritten bytes.
void expectLaterPassesAddTwo(BlobRunner& runner)
{
    runner.cpu()->regs[ECX] = 3;
    const BlobRunResult result = runner.run();
    EXPECT_EQ(result.stop, BlobRunResult::Stop::Sentinel);
    EXPECT_EQ(result.regs[EDX], 1u + 2u + 2u);
    std::lock_guard lock(runner.memory());
    EXPECT_TRUE(DecodedOpCache::of(&runner.memory())->findBadLinks().empty());
}

// L: mov eax, ebx; Q: add eax, 1; add edx, eax; mov byte [Q + 2], 2; dec ecx; jnz L -- the
// move and the add run as a pair (the move goes on with the add's handler by a direct call),
// and the first pass rewrites the add: the later passes add 2, which they do only when the
// pair's first op sees that its successor is no longer the op after it. The move writes no
// guest memory, so its pair goes on to the op after it unchecked; the removal of the add
// rebinds it to the move's Land twin, which checks.
TEST(Interpreter, APairWhoseSecondOpIsRewrittenRunsTheNewBytes)
{
    const U32 immediate = BASE + 2 + 2;
    const std::vector<U8> loop = {
        0x89, 0xD8,        // L: mov eax, ebx
        0x83, 0xC0, 0x01,  // Q: add eax, 1
        0x01, 0xC2,        // add edx, eax
        0xC6, 0x05, U8(immediate), U8(immediate >> 8), U8(immediate >> 16), U8(immediate >> 24),
        0x02,        // mov byte [Q + 2], 2
        0x49,        // dec ecx
        0x75, 0xEF,  // jnz L
    };
    {
        BlobRunner unrewritten(std::vector<U8>(loop.begin(), loop.begin() + 7));
        ASSERT_EQ(unrewritten.run().stop, BlobRunResult::Stop::Sentinel);
        std::lock_guard lock(unrewritten.memory());
        const DecodedOp* first = unrewritten.memory().getDecodedOp(BASE);
        ASSERT_NE(first, nullptr);
        EXPECT_TRUE(isPairHandler(first->handler)) << "the move and the add make a pair";
    }
    BlobRunner runner(loop);
    expectLaterPassesAddTwo(runner);
    std::lock_guard lock(runner.memory());
    if (!uncheckedGlides)
        return;  // every glide checks its link; none is rebound
    const DecodedOp* first = runner.memory().getDecodedOp(BASE);
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(isPairHandler(first->handler));
    EXPECT_EQ(stepHandlerOf(first->handler), normalOps[first->inst]);
    EXPECT_EQ(checkedHandlerOf(first->handler), first->handler);
}

// L: mov eax, ebx; add eax, 1; W: add edx, 1; mov byte [W + 2], 2; dec ecx; jnz L -- the
// move heads a pair with the first add, which glides on to W unchecked. The first pass
// rewrites W: the add is rebound to a handler that checks its link, and so is the pair
// before it, which would otherwise go on with the add's handler as it was bound.
TEST(Interpreter, TheOpAfterAPairsSecondOpRewrittenRunsTheNewBytes)
{
    const U32 immediate = BASE + 2 + 3 + 2;
    const std::vector<U8> loop = {
        0x89, 0xD8,        // L: mov eax, ebx
        0x83, 0xC0, 0x01,  // add eax, 1
        0x83, 0xC2, 0x01,  // W: add edx, 1
        0xC6, 0x05, U8(immediate), U8(immediate >> 8), U8(immediate >> 16), U8(immediate >> 24),
        0x02,        // mov byte [W + 2], 2
        0x49,        // dec ecx
        0x75, 0xEE,  // jnz L
    };
    BlobRunner runner(loop);
    expectLaterPassesAddTwo(runner);
}

// MOV, LEA and MOVZX whose operand is base + displacement run through handlers bound for
// that shape, in any segment; the indexed form keeps the general one. Both give the same
// values.
TEST(Interpreter, BaseDisplacementOperandsRunThroughTheirShapedHandlers)
{
    const std::vector<U8> code = {
        0xBB, 0x78, 0x56, 0x34, 0x12,                    // mov ebx, 0x12345678
        0x89, 0x5C, 0x24, 0xF8,                          // mov [esp - 8], ebx
        0x8B, 0x44, 0x24, 0xF8,                          // mov eax, [esp - 8]
        0x8D, 0x48, 0x05,                                // lea ecx, [eax + 5]
        0x0F, 0xB6, 0x54, 0x24, 0xF9,                    // movzx edx, byte [esp - 7]
        0xBE, 0x02, 0x00, 0x00, 0x00,                    // mov esi, 2
        0x8B, 0x7C, 0xB4, 0xF0,                          // mov edi, [esp + esi * 4 - 16]
        0x88, 0x5C, 0x24, 0xF0,                          // mov [esp - 16], bl
        0x8A, 0x6C, 0x24, 0xF0,                          // mov ch, [esp - 16]
        0xC6, 0x44, 0x24, 0xF1, 0x9A,                    // mov byte [esp - 15], 0x9A
        0xC7, 0x44, 0x24, 0xEC, 0x44, 0x33, 0x22, 0x11,  // mov dword [esp - 20], 0x11223344
        0x8B, 0x74, 0x24, 0xEC,                          // mov esi, [esp - 20]
        0x0F, 0xB6, 0x54, 0x24, 0xF1,                    // movzx edx, byte [esp - 15]
        0x8D, 0x5C, 0x24, 0xEC,                          // lea ebx, [esp - 20]
        0x81, 0xEB, 0x00, 0x01, 0x00, 0x00,              // sub ebx, 0x100
        0x64, 0x8B, 0x6B, 0x00,                          // mov ebp, fs:[ebx + 0]
    };
    BlobRunner runner(code);
    runner.cpu()->segs[FS].base = 0x100;
    const BlobRunResult result = runner.run();
    EXPECT_EQ(result.stop, BlobRunResult::Stop::Sentinel);
    EXPECT_EQ(result.regs[EAX], 0x12345678u);
    EXPECT_EQ(result.regs[ECX], 0x1234787Du);
    EXPECT_EQ(result.regs[EDX], 0x9Au);
    EXPECT_EQ(result.regs[ESI], 0x11223344u);
    EXPECT_EQ(result.regs[EDI], 0x12345678u);
    EXPECT_EQ(result.regs[EBP], 0x11223344u) << "through FS, whose base is not 0";
    std::lock_guard lock(runner.memory());
    for (const U32 offset : {5u, 9u, 13u, 16u, 30u, 34u, 38u, 43u, 51u, 55u, 70u}) {
        const DecodedOp* op = runner.memory().getDecodedOp(BASE + offset);
        ASSERT_NE(op, nullptr);
        EXPECT_EQ(stepHandlerOf(op->handler), shapedMoveHandler(op)) << "offset " << offset;
        EXPECT_NE(stepHandlerOf(op->handler), normalOps[op->inst]) << "offset " << offset;
    }
    const DecodedOp* indexed = runner.memory().getDecodedOp(BASE + 26);
    ASSERT_NE(indexed, nullptr);
    EXPECT_EQ(shapedMoveHandler(indexed), nullptr);
    EXPECT_EQ(stepHandlerOf(indexed->handler), normalOps[indexed->inst]);
}

TEST(Interpreter, ARunStepThatSeesANewEpochDropsItsNextOp)
{
    BlobRunner runner(LOOP);
    CPU* cpu = runner.cpu();
    cpu->regs[ECX] = 1;
    runner.run();
    DecodedOpCache& cache = *DecodedOpCache::of(&runner.memory());
    EXPECT_TRUE(cache.isRegistered(runner.thread().id));
    EXPECT_EQ(cpu->seenOpCacheEpoch.load(), cache.epochCounter().load());
    // Another thread removes the code the CPU would go on with.
    cpu->eip = BASE + 5;
    cpu->nextOp = runner.memory().getDecodedOp(BASE + 5);
    ASSERT_NE(cpu->nextOp, nullptr);
    {
        KThread other(77);
        runner.memory().removeCode(&other, BASE + 5, 1, false);
    }
    EXPECT_NE(cpu->seenOpCacheEpoch.load(), cache.epochCounter().load());
    EXPECT_GT(cache.pendingOpCount(), 0u) << "kept while this CPU has not moved on";
    cpu->regs[ECX] = 1;
    BGuestThread::running = &runner.thread();
    cpu->run();
    BGuestThread::running = nullptr;
    EXPECT_EQ(cpu->seenOpCacheEpoch.load(), cache.epochCounter().load());
    EXPECT_EQ(cpu->regs[EAX], 5u + 7u + 7u) << "the add was decoded afresh and ran";
    std::lock_guard lock(runner.memory());
    cache.reclaimPendingDeallocs();
    EXPECT_EQ(cache.pendingOpCount(), 0u);
}

TEST(Interpreter, AnInstructionWithoutAHandlerRaisesTheIllegalInstructionSignal)
{
    struct Case {
        std::vector<U8> bytes;
        const char* handler;
    };
    const Case cases[] = {
        {{0x63, 0xC0}, "normal_invalid"},  // ARPL: never has a handler
        {{0x0F, 0x0B}, "normal_ud2"},      // UD2: bound with the system instructions
        {{0x0F, 0xFF}, "normal_invalid"},  // no instruction at all
    };
    for (const Case& c : cases) {
        // A nop first, so the signal comes from the second op.
        std::vector<U8> code(c.bytes.size() + 1, 0x90);
        std::copy(c.bytes.begin(), c.bytes.end(), code.begin() + 1);
        BlobRunner runner(code);
        const BlobRunResult result = runner.run();
        ASSERT_EQ(result.stop, BlobRunResult::Stop::Signal) << c.handler;
        EXPECT_EQ(result.signal.signal, 4u);
        EXPECT_EQ(result.signal.code, 5u);
        EXPECT_EQ(result.signal.eip, BASE + 1) << "EIP stays at the instruction";
        EXPECT_EQ(result.instructionHandler, c.handler);
    }
}

TEST(Interpreter, EveryIdStartsAtTheInvalidHandler)
{
    KMemory memory(nullptr);
    NormalCPU cpu(&memory);
    U32 bound = 0;
    for (U32 id = 0; id < NORMAL_OP_COUNT; ++id) {
        if (normalOps[id] != normal_invalid)
            ++bound;
        if (!std::strcmp(instructionHandlerName(id), "normal_invalid")) {
            EXPECT_EQ(normalOps[id], normal_invalid) << "id " << id;
        }
    }
    EXPECT_EQ(normalOps[inst::done], normal_done);
    EXPECT_EQ(normalOps[inst::onTestEnd], onTestEnd);
    EXPECT_EQ(DecodedOp::allocDone()->handler, normal_done);
    EXPECT_GT(bound, 3u);
}

TEST(Interpreter, AFetchFromANonExecutablePageIsAnInstructionFetchFault)
{
    BlobRunner runner(LOOP);
    // jmp into the stack, which is not executable.
    runner.cpu()->eip = 0x0BFFF000;
    const BlobRunResult result = runner.run();
    EXPECT_EQ(result.stop, BlobRunResult::Stop::Fault);
    EXPECT_EQ(result.fault.code, 2u) << "SEGV_ACCERR: the page is mapped";
    EXPECT_EQ(result.fault.error & 0x10u, 0x10u) << "an instruction fetch";
    EXPECT_EQ(result.fault.address, 0x0BFFF000u);
}

TEST(Interpreter, AWriteFaultLeavesEipAtTheInstruction)
{
    // nop; mov byte [0x100], 1 -- an unmapped address.
    BlobRunner runner({0x90, 0xC6, 0x05, 0x00, 0x01, 0x00, 0x00, 0x01});
    const BlobRunResult result = runner.run();
    EXPECT_EQ(result.stop, BlobRunResult::Stop::Fault);
    EXPECT_EQ(result.fault.address, 0x100u);
    EXPECT_EQ(result.fault.eip, BASE + 1);
    EXPECT_EQ(result.eip, BASE + 1);
}

// Register moves and arithmetic glide (leave EIP for a later op to set) ahead of an access
// that faults; the fault is still reported at the faulting instruction, whether that access
// glides on itself (another op of the kind follows it) or sets EIP (the block's last op).
TEST(Interpreter, AFaultAfterARunOfRegisterOpsIsReportedAtTheFaultingInstruction)
{
    const std::vector<U8> prefix = {
        0xB8, 0x00, 0x01, 0x00, 0x00,  // mov eax, 0x100 (an unmapped page)
        0x83, 0xC0, 0x04,              // add eax, 4
        0x8D, 0x58, 0x04,              // lea ebx, [eax + 4]
    };
    struct Access {
        std::vector<U8> code;
        U32 faultsAt;  // offset of the faulting instruction in code
    };
    const Access accesses[] = {
        {{0x8B, 0x08}, 0},                          // mov ecx, [eax]
        {{0x8B, 0x48, 0x08}, 0},                    // mov ecx, [eax + 8]
        {{0x8B, 0x0C, 0x18}, 0},                    // mov ecx, [eax + ebx]
        {{0x89, 0x0B}, 0},                          // mov [ebx], ecx
        {{0x0F, 0xB6, 0x08}, 0},                    // movzx ecx, byte [eax]
        {{0x03, 0x08}, 0},                          // add ecx, [eax]
        {{0x01, 0x0B}, 0},                          // add [ebx], ecx
        {{0x83, 0x03, 0x07}, 0},                    // add dword [ebx], 7
        {{0xC7, 0x03, 0x07, 0x00, 0x00, 0x00}, 0},  // mov dword [ebx], 7
        {{0x89, 0xC4, 0x51}, 2},                    // mov esp, eax; push ecx
        {{0x89, 0xC4, 0x59}, 2},                    // mov esp, eax; pop ecx
    };
    for (const Access& access : accesses) {
        const U32 faulting = BASE + U32(prefix.size()) + access.faultsAt;
        for (const bool opAfter : {false, true}) {
            std::vector<U8> code = prefix;
            code.insert(code.end(), access.code.begin(), access.code.end());
            if (opAfter)
                code.insert(code.end(), {0xBA, 0x05, 0x00, 0x00, 0x00});  // mov edx, 5
            BlobRunner runner(code);
            const BlobRunResult result = runner.run();
            SCOPED_TRACE(testing::Message() << "access " << int(access.code[0]) << " "
                                            << int(access.code[1]) << ", op after " << opAfter);
            EXPECT_EQ(result.stop, BlobRunResult::Stop::Fault);
            EXPECT_EQ(result.fault.eip, faulting);
            EXPECT_EQ(result.eip, faulting);
            EXPECT_EQ(result.regs[EAX], 0x104u);
            EXPECT_EQ(result.regs[EBX], 0x108u);
            std::lock_guard lock(runner.memory());
            const DecodedOp* first = runner.memory().getDecodedOp(BASE);
            ASSERT_NE(first, nullptr);
            EXPECT_NE(first->handler, stepHandlerOf(first->handler)) << "the first op glides";
        }
    }
}

// Ops that set EIP from their end address take the code segment's base off it: with a base
// other than 0, a CALL after a run of them pushes the right return offset, and the run
// stops at the sentinel.
TEST(Interpreter, OpsThatSetEipFromTheirEndAddressHonourTheCodeSegmentBase)
{
    const std::vector<U8> code = {
        0xB8, 0x01, 0x00, 0x00, 0x00,  // mov eax, 1
        0x83, 0xC0, 0x02,              // add eax, 2
        0xE8, 0x00, 0x00, 0x00, 0x00,  // call P
        0x5B,                          // P: pop ebx
        0xBA, 0x05, 0x00, 0x00, 0x00,  // mov edx, 5
        0x83, 0xC2, 0x01,              // add edx, 1
    };
    constexpr U32 CODE_BASE = 0x1000;
    BlobRunner runner(code);
    runner.cpu()->segs[CS].base = CODE_BASE;
    runner.cpu()->eip = BASE - CODE_BASE;
    const BlobRunResult result = runner.run();
    EXPECT_EQ(result.stop, BlobRunResult::Stop::Sentinel);
    EXPECT_EQ(result.eip, runner.sentinelAddress());
    EXPECT_EQ(result.regs[EAX], 3u);
    EXPECT_EQ(result.regs[EBX], BASE + 13 - CODE_BASE);
    EXPECT_EQ(result.regs[EDX], 6u);
}

// Arithmetic on memory reads and writes the operand in place when its page allows both. On
// a page that can be read but not written the write faults at the instruction and changes
// neither the operand nor the flags; on a writable page the result lands.
TEST(Interpreter, ArithmeticOnMemoryWritesInPlaceOrFaultsHavingChangedNothing)
{
    constexpr U32 DATA = 0x20000000;
    const std::vector<U8> code = {
        0xB8, 0x00, 0x00, 0x00, 0x20,  // mov eax, DATA
        0x31, 0xC9,                    // xor ecx, ecx (ZF set)
        0x83, 0x00, 0x05,              // add dword [eax], 5
        0x01, 0x40, 0x04,              // add [eax + 4], eax
    };
    for (const bool writable : {true, false}) {
        BlobRunner runner(code);
        constexpr S32 READ = K_PROT_READ, READ_WRITE = K_PROT_READ | K_PROT_WRITE;
        ASSERT_EQ(runner.memory().mmap(&runner.thread(), DATA, K_PAGE_SIZE, READ_WRITE,
                                       K_MAP_PRIVATE | K_MAP_ANONYMOUS | K_MAP_FIXED, -1, 0),
                  DATA);
        runner.memory().writed(DATA, 0x7FFFFFFF);
        runner.memory().writed(DATA + 4, 1);
        if (!writable) {
            ASSERT_EQ(runner.memory().mprotect(&runner.thread(), DATA, K_PAGE_SIZE, READ), 0);
        }
        const BlobRunResult result = runner.run();
        SCOPED_TRACE(writable ? "writable" : "read-only");
        if (writable) {
            EXPECT_EQ(result.stop, BlobRunResult::Stop::Sentinel);
            EXPECT_EQ(runner.memory().readd(DATA), 0x80000004u);
            EXPECT_EQ(runner.memory().readd(DATA + 4), DATA + 1);
            EXPECT_EQ(result.flags & 0x8C1u, 0u) << "OF, SF, ZF, CF of the last ADD";
        } else {
            EXPECT_EQ(result.stop, BlobRunResult::Stop::Fault);
            EXPECT_EQ(result.fault.eip, BASE + 7);
            EXPECT_EQ(runner.memory().readd(DATA), 0x7FFFFFFFu);
            EXPECT_EQ(result.flags & 0x8C1u, 0x40u) << "the flags XOR left: ZF only";
        }
    }
}

// A RET goes on with the op after its CALL only when the stack says so and that code is
// unchanged: a callee that moves its return address returns where the stack says, and one
// that rewrites the instruction after the call has the new bytes run.
TEST(Interpreter, AReturnGoesWhereTheStackSaysToTheCodeAsItIsNow)
{
    const std::vector<U8> skipping = {
        0xE8, 0x0C, 0x00, 0x00, 0x00,  // call f
        0xB8, 0x01, 0x00, 0x00, 0x00,  // mov eax, 1 (skipped)
        0xBB, 0x02, 0x00, 0x00, 0x00,  // mov ebx, 2
        0xEB, 0x05,                    // jmp to the sentinel
        0x83, 0x04, 0x24, 0x05,        // f: add dword [esp], 5
        0xC3,                          // ret
    };
    const U32 immediate = BASE + 11;
    const std::vector<U8> rewriting = {
        0xB9,
        0x03,
        0x00,
        0x00,
        0x00,  // mov ecx, 3
        0xE8,
        0x0C,
        0x00,
        0x00,
        0x00,  // L: call f
        0xB8,
        0x01,
        0x00,
        0x00,
        0x00,  // mov eax, 1 (its immediate rewritten by f)
        0x01,
        0xC3,  // add ebx, eax
        0x49,  // dec ecx
        0x75,
        0xF1,  // jnz L
        0xEB,
        0x07,  // jmp to the sentinel
        0xFE,
        0x05,
        U8(immediate),
        U8(immediate >> 8),
        U8(immediate >> 16),
        U8(immediate >> 24),  // f: inc byte [L + 6]
        0xC3,                 // ret
    };
    struct Case {
        const char* name;
        const std::vector<U8>& code;
        U32 eax, ebx;
    };
    for (const Case& c : {Case{"return address moved", skipping, 0, 2},
                          Case{"code after the call rewritten", rewriting, 4, 2 + 3 + 4}}) {
        SCOPED_TRACE(c.name);
        BlobRunner runner(c.code);
        const BlobRunResult result = runner.run();
        EXPECT_EQ(result.stop, BlobRunResult::Stop::Sentinel);
        EXPECT_EQ(result.regs[EAX], c.eax);
        EXPECT_EQ(result.regs[EBX], c.ebx);
        std::lock_guard lock(runner.memory());
        EXPECT_TRUE(DecodedOpCache::of(&runner.memory())->findBadLinks().empty());
    }
}

}  // namespace
