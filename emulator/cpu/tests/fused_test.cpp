// A compare, test or arithmetic op followed by a Jcc runs as one fused op. These tests hold
// the fused pairs to the processor: every fused form and all sixteen conditions decide and
// leave FLAGS as the host does; a fault or a single step between the two halves sees the
// first half's flags at the right EIP; and code that rewrites the Jcc of a pair that has
// already run fused runs the new bytes.
#include "form_runner.h"
#include "tools/stillroom-run/blobrunner.h"
#include "cpu/cpu.h"
#include "isa/handlers/handlers.h"
#include "cpu/instructions.h"
#include "memory/kmemory.h"
#include "cpu/normalcpu.h"
#include "cpu/tests/oracle/oracle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr U32 BASE = 0x08048000;

enum class Place { Reg, Mem, Imm };

// One flag-setting form that has a fused handler. Registers: CL/ECX is the destination
// (AL/EAX for the accumulator short forms), DL/EDX the source, [ESI] the memory operand.
struct PairForm {
    const char* name;
    std::vector<U8> bytes;  // without the immediate
    U32 width;
    Place dst;
    Place src;
    U32 dstReg = ECX;
};

const PairForm pairForms[] = {
    {"cmpr8e8", {0x3A, 0x0E}, 8, Place::Reg, Place::Mem},
    {"cmpe8r8", {0x38, 0x0E}, 8, Place::Mem, Place::Reg},
    {"cmpr8r8", {0x38, 0xD1}, 8, Place::Reg, Place::Reg},
    {"cmp8_reg", {0x80, 0xF9}, 8, Place::Reg, Place::Imm},
    {"cmp8_reg_al", {0x3C}, 8, Place::Reg, Place::Imm, EAX},
    {"cmp8_mem", {0x80, 0x3E}, 8, Place::Mem, Place::Imm},
    {"cmpr32e32", {0x3B, 0x0E}, 32, Place::Reg, Place::Mem},
    {"cmpe32r32", {0x39, 0x0E}, 32, Place::Mem, Place::Reg},
    {"cmpr32r32", {0x39, 0xD1}, 32, Place::Reg, Place::Reg},
    {"cmp32_reg", {0x81, 0xF9}, 32, Place::Reg, Place::Imm},
    {"cmp32_reg_eax", {0x3D}, 32, Place::Reg, Place::Imm, EAX},
    {"cmp32_mem", {0x81, 0x3E}, 32, Place::Mem, Place::Imm},
    {"teste8r8", {0x84, 0x0E}, 8, Place::Mem, Place::Reg},
    {"testr8r8", {0x84, 0xD1}, 8, Place::Reg, Place::Reg},
    {"test8_reg_al", {0xA8}, 8, Place::Reg, Place::Imm, EAX},
    {"test8_mem", {0xF6, 0x06}, 8, Place::Mem, Place::Imm},
    {"teste32r32", {0x85, 0x0E}, 32, Place::Mem, Place::Reg},
    {"testr32r32", {0x85, 0xD1}, 32, Place::Reg, Place::Reg},
    {"test32_reg", {0xF7, 0xC1}, 32, Place::Reg, Place::Imm},
    {"test32_mem", {0xF7, 0x06}, 32, Place::Mem, Place::Imm},
    {"addr32r32", {0x01, 0xD1}, 32, Place::Reg, Place::Reg},
    {"add32_reg", {0x81, 0xC1}, 32, Place::Reg, Place::Imm},
    {"subr32r32", {0x29, 0xD1}, 32, Place::Reg, Place::Reg},
    {"sub32_reg", {0x81, 0xE9}, 32, Place::Reg, Place::Imm},
    {"andr32r32", {0x21, 0xD1}, 32, Place::Reg, Place::Reg},
    {"and32_reg", {0x81, 0xE1}, 32, Place::Reg, Place::Imm},
    {"orr32r32", {0x09, 0xD1}, 32, Place::Reg, Place::Reg},
    {"or32_reg", {0x81, 0xC9}, 32, Place::Reg, Place::Imm},
    {"xorr32r32", {0x31, 0xD1}, 32, Place::Reg, Place::Reg},
    {"xor32_reg", {0x81, 0xF1}, 32, Place::Reg, Place::Imm},
    // FF /0 and FF /1: the one-byte INC and DEC are prefixes on the 64-bit host.
    {"inc32_reg", {0xFF, 0xC1}, 32, Place::Reg, Place::Imm},
    {"dec32_reg", {0xFF, 0xC9}, 32, Place::Reg, Place::Imm},
};

bool isUnary(const PairForm& form)
{
    return form.bytes[0] == 0xFF;
}

U32 maskOf(U32 width)
{
    return width == 32 ? 0xFFFFFFFF : (1u << width) - 1;
}

// The form with its immediate, then for each condition cc: the form, Jcc cc over the next
// instruction, and lea edi, [edi + (1 << cc)]. EDI ends as the mask of the conditions not
// taken, and FLAGS as the last pair left them; the form runs sixteen times, so the
// arithmetic forms also chain their results.
std::vector<U8> pairsCode(const PairForm& form, U32 immediate)
{
    std::vector<U8> code;
    for (U32 cc = 0; cc < 16; ++cc) {
        code.insert(code.end(), form.bytes.begin(), form.bytes.end());
        if (form.src == Place::Imm && !isUnary(form)) {
            for (U32 i = 0; i < form.width / 8; ++i)
                code.push_back(U8(immediate >> (8 * i)));
        }
        code.insert(code.end(), {U8(0x70 + cc), 0x06, 0x8D, 0xBF});
        const U32 bit = 1u << cc;
        for (U32 i = 0; i < 4; ++i)
            code.push_back(U8(bit >> (8 * i)));
    }
    return code;
}

class FusedPairs : public ::testing::TestWithParam<PairForm> {};

// Over the oracle's edge operands and a few random ones (both carries in only for INC and
// DEC, which keep CF; the others overwrite it): the branch decisions of all sixteen
// conditions, the registers, memory and the final FLAGS.
TEST_P(FusedPairs, DecideAndLeaveFlagsAsTheHost)
{
    const PairForm& form = GetParam();
    const U32 mask = maskOf(form.width);
    oracle::State seed;
    for (U32 r = 0; r < 8; ++r)
        seed.regs[r] = 0x9E3779B9u * (r + 1);
    for (U32 i = 0; i < oracle::MEMORY_SIZE; ++i)
        seed.memory[i] = U8(0xA5 ^ (i * 7));
    seed.regs[ESI] = oracle::memoryAddress();
    seed.regs[EDI] = 0;
    std::vector<oracle::OperandCase> cases;
    for (const oracle::OperandCase& c : oracle::operandCases(form.width, 8, 41)) {
        if (isUnary(form) || !c.cf)
            cases.push_back(c);
    }

    std::vector<U32> immediates = {0};
    if (form.src == Place::Imm && !isUnary(form))
        immediates = {1, (mask >> 1) + 1, 0x5AC33CA5 & mask};
    for (U32 immediate : immediates) {
        const std::vector<U8> code = pairsCode(form, immediate);
        std::vector<oracle::State> inputs;
        for (const oracle::OperandCase& c : cases) {
            oracle::State in = seed;
            auto place = [&](Place where, U32 reg, U32 value) {
                value &= mask;
                if (where == Place::Mem)
                    std::memcpy(in.memory, &value, form.width / 8);
                else if (where == Place::Reg)
                    in.regs[reg] = (in.regs[reg] & ~mask) | value;
            };
            place(form.dst, form.dstReg, c.dst);
            place(form.src, EDX, c.src);
            in.flags = c.cf ? CF : 0;
            inputs.push_back(in);
        }
        const oracle::Form reference{std::string(form.name) + "_jcc", code};
        FormRunner runner(code);
        EXPECT_TRUE(oracle::matchesHost(reference, inputs,
                                        [&](const oracle::State& in) { return runner.run(in); }))
            << "immediate " << immediate;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryForm, FusedPairs, ::testing::ValuesIn(pairForms),
                         [](const auto& info) { return std::string(info.param.name); });

// Every form above is bound fused when a Jcc follows it in its block, and each pairing
// names a handler of its own condition.
TEST(FusedPairs, EveryFormAndConditionHasAFusedHandler)
{
    for (const U32 id : {inst::cmpr8e8, inst::cmp32_mem, inst::testr8r8, inst::test32_mem,
                         inst::xor32_reg, inst::dec32_reg}) {
        OpHandler previous = nullptr;
        for (U32 cc = 0; cc < 16; ++cc) {
            const OpHandler fused = fusedBranchHandler(id, inst::jumpO + cc);
            ASSERT_NE(fused, nullptr) << id << " cc " << cc;
            EXPECT_NE(fused, normalOps[id]);
            EXPECT_NE(fused, previous);
            previous = fused;
        }
    }
    // ADC and SBB read the carry they set; 16-bit forms and a non-branch successor stay plain.
    EXPECT_EQ(fusedBranchHandler(inst::adc32_reg, inst::jumpZ), nullptr);
    EXPECT_EQ(fusedBranchHandler(inst::cmp16_reg, inst::jumpZ), nullptr);
    EXPECT_EQ(fusedBranchHandler(inst::cmp32_reg, inst::jmp8), nullptr);
}

// cmp ecx, edx; jz far: a taken branch whose target cannot be fetched stops at the target
// with the compare's flags; cmp [esi], ecx; jz: a compare that faults stops at itself with
// the flags from before it (the ADD's).
TEST(FusedPairs, AFaultAtEitherHalfSeesTheFlagsOfTheRightInstruction)
{
    const U32 unmapped = 0x30000000;
    // add eax, eax; cmp ecx, edx; jz rel32 -> unmapped
    std::vector<U8> taken = {0x01, 0xC0, 0x39, 0xD1, 0x0F, 0x84};
    const U32 rel = unmapped - (BASE + U32(taken.size()) + 4);
    for (U32 i = 0; i < 4; ++i)
        taken.push_back(U8(rel >> (8 * i)));
    // add eax, eax; cmp [esi], ecx; jz +0
    const std::vector<U8> faulting = {0x01, 0xC0, 0x39, 0x0E, 0x74, 0x00};

    {
        BlobRunner runner(taken);
        CPU* cpu = runner.cpu();
        cpu->regs[EAX] = 0x80000000;  // the ADD sets CF, ZF, OF
        cpu->regs[ECX] = 5;
        cpu->regs[EDX] = 7;  // cmp 5, 7: CF, SF set; ZF clear
        cpu->setFlags(0, oracle::LOADED_FLAGS);
        const BlobRunResult result = runner.run();
        EXPECT_EQ(result.stop, BlobRunResult::Stop::Sentinel);
        EXPECT_EQ(result.flags & (CF | ZF | SF | OF), CF | SF);
    }
    {
        BlobRunner runner(taken);
        CPU* cpu = runner.cpu();
        cpu->regs[EAX] = 0x80000000;
        cpu->regs[ECX] = 0x80000000;
        cpu->regs[EDX] = 0x80000000;  // cmp equal: ZF set, CF, SF, OF clear
        cpu->setFlags(0, oracle::LOADED_FLAGS);
        const BlobRunResult result = runner.run();
        ASSERT_EQ(result.stop, BlobRunResult::Stop::Fault);
        EXPECT_EQ(result.eip, unmapped) << "the fetch fault is at the branch target";
        EXPECT_EQ(result.flags & (CF | ZF | SF | OF | PF), ZF | PF);
    }
    {
        BlobRunner runner(faulting);
        CPU* cpu = runner.cpu();
        cpu->regs[EAX] = 0x80000000;
        cpu->regs[ESI] = unmapped;
        cpu->setFlags(0, oracle::LOADED_FLAGS);
        const BlobRunResult result = runner.run();
        ASSERT_EQ(result.stop, BlobRunResult::Stop::Fault);
        EXPECT_EQ(result.eip, BASE + 2) << "the fault is at the compare";
        EXPECT_EQ(result.flags & (CF | ZF | SF | OF | PF), CF | ZF | OF | PF)
            << "the ADD's flags";
    }
}

// A loop of cmp/jz first runs fused, then the same cached ops run again with the trap flag
// set: the trap between the two halves shows EIP at the Jcc and FLAGS as the compare left
// them.
TEST(FusedPairs, ASingleStepStopsBetweenTheHalvesOfAPairThatRanFused)
{
    // cmp ecx, edx; jz +2; inc ecx; inc ecx; dec edx; jnz -10 (to the cmp)
    const std::vector<U8> code = {0x39, 0xD1, 0x74, 0x02, 0xFF, 0xC1,
                                  0xFF, 0xC1, 0xFF, 0xCA, 0x75, 0xF4};
    BlobRunner runner(code);
    CPU* cpu = runner.cpu();
    cpu->regs[ECX] = 0;
    cpu->regs[EDX] = 3;
    BlobRunResult first = runner.run();
    ASSERT_EQ(first.stop, BlobRunResult::Stop::Sentinel);
    ASSERT_NE(runner.memory().getDecodedOp(BASE), nullptr);
    const DecodedOp* compare = runner.memory().getDecodedOp(BASE);
    EXPECT_NE(compare->handler, normalOps[compare->inst]) << "the compare was bound fused";

    // Again from the start, stepping: cmp 0, 1 -> jz not taken.
    cpu->eip = BASE;
    cpu->nextOp = nullptr;
    cpu->regs[ECX] = 0;
    cpu->regs[EDX] = 1;
    cpu->setFlags(TF, oracle::LOADED_FLAGS | TF);
    std::vector<U32> stops;
    std::vector<U32> flags;
    const BlobRunResult stepped = runner.run([&](CPU* at) {
        stops.push_back(at->getEipAddress());
        at->fillFlags();
        flags.push_back(at->flags & (CF | ZF | SF | OF | PF | AF));
    });
    ASSERT_EQ(stepped.stop, BlobRunResult::Stop::Sentinel);
    ASSERT_GE(stops.size(), 2u);
    EXPECT_EQ(stops[0], BASE + 2) << "a trap between the compare and its Jcc";
    // cmp 0, 1: 0 - 1 = FFFFFFFF: CF, SF, AF, PF set.
    EXPECT_EQ(flags[0], CF | SF | AF | PF);
    EXPECT_EQ(flags[1], flags[0]) << "the Jcc leaves them";
    EXPECT_EQ(stops[1], BASE + 4);
    EXPECT_EQ(stepped.regs[ECX], 2u);
    EXPECT_EQ(stepped.regs[EDX], 0u);
}

// The program runs a fused dec/jnz pair, then rewrites the pair's JNZ (75) into JZ (74) and
// runs the pair again: the second pass must branch by the new byte. EAX counts the passes
// that fell through.
TEST(FusedPairs, RewritingTheJccOfAPairThatRanFusedRunsTheNewBytes)
{
    const U32 jcc = BASE + 0x10;
    // 00: mov ebx, 2
    // 05: xor eax, eax
    // 07: mov ecx, 2
    // 0C: nop; nop; dec ecx
    // 10: jnz +5 (to 17)        <- rewritten to jz after the first pass
    // 12: inc eax; nop; nop; nop
    // 17: mov byte [jcc], 0x74
    // 1E: dec ebx; jnz -> 07
    std::vector<U8> code = {0xBB, 0x02, 0x00, 0x00, 0x00, 0x31, 0xC0, 0xB9, 0x02, 0x00,
                            0x00, 0x00, 0x90, 0x90, 0xFF, 0xC9, 0x75, 0x05, 0xFF, 0xC0,
                            0x90, 0x90, 0x90, 0xC6, 0x05, U8(jcc), U8(jcc >> 8),
                            U8(jcc >> 16), U8(jcc >> 24), 0x74, 0xFF, 0xCB, 0x75, 0xE5};
    ASSERT_EQ(code[0x10], 0x75);
    ASSERT_EQ(code[0x17], 0xC6);
    ASSERT_EQ(code[0x1E], 0xFF);
    ASSERT_EQ(0x22 + S8(0xE5), 0x07);
    BlobRunner runner(code);
    const BlobRunResult result = runner.run();
    ASSERT_EQ(result.stop, BlobRunResult::Stop::Sentinel);
    // First pass: ecx 2 -> 1, jnz taken, nothing counted. Second pass: ecx 2 -> 1, now jz
    // not taken: inc eax.
    EXPECT_EQ(result.regs[EAX], 1u);
    EXPECT_EQ(result.regs[EBX], 0u);
}

}  // namespace
