// Flags that no one reads: an arithmetic op whose successor replaces the whole flag state
// leaves its own alone. What makes that sound is checked here: every instruction counted as
// replacing the flags gives the same flags and registers whatever record came before it, and
// an op whose successor is rewritten into one that reads its flags commits them again.
#include "blob_oracle.h"
#include "cpu/cpu.h"
#include "cpu/instructions.h"
#include "cpu/lazyflags.h"
#include "cpu/tests/oracle/oracle.h"
#include "isa/handlers/handlers.h"
#include "memory/kmemorydata.h"
#include "tools/stillroom-run/blobrunner.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <vector>

namespace {

constexpr U32 BASE = 0x08048000;

struct Replacer {
    U32 id;
    std::vector<U8> code;
};

// One encoding of each instruction that replaces the flags (register operands only).
std::vector<Replacer> replacers()
{
    std::vector<Replacer> list;
    // The eight-operation group: r/m8 r8, r/m32 r32, r/m16 r16, then the immediate forms.
    const struct {
        U8 group;  // the /digit of the immediate forms and the row of the r/m, reg opcodes
        U16 r8r8, i8, r16r16, i16, r32r32, i32;
    } operations[] = {
        {0, inst::addr8r8, inst::add8_reg, inst::addr16r16, inst::add16_reg, inst::addr32r32,
         inst::add32_reg},
        {1, inst::orr8r8, inst::or8_reg, inst::orr16r16, inst::or16_reg, inst::orr32r32,
         inst::or32_reg},
        {4, inst::andr8r8, inst::and8_reg, inst::andr16r16, inst::and16_reg, inst::andr32r32,
         inst::and32_reg},
        {5, inst::subr8r8, inst::sub8_reg, inst::subr16r16, inst::sub16_reg, inst::subr32r32,
         inst::sub32_reg},
        {6, inst::xorr8r8, inst::xor8_reg, inst::xorr16r16, inst::xor16_reg, inst::xorr32r32,
         inst::xor32_reg},
        {7, inst::cmpr8r8, inst::cmp8_reg, inst::cmpr16r16, inst::cmp16_reg, inst::cmpr32r32,
         inst::cmp32_reg},
    };
    for (const auto& o : operations) {
        const U8 row = U8(o.group << 3);
        const U8 modrm = U8(0xC0 | o.group << 3 | 1);  // the immediate forms on CL, CX, ECX
        list.push_back({o.r8r8, {row, 0xD1}});         // op cl, dl
        list.push_back({o.r16r16, {0x66, U8(row + 1), 0xD1}});
        list.push_back({o.r32r32, {U8(row + 1), 0xD1}});
        list.push_back({o.i8, {0x80, modrm, 0x7F}});
        list.push_back({o.i16, {0x66, 0x81, modrm, 0x01, 0x80}});
        list.push_back({o.i32, {0x81, modrm, 0x01, 0x00, 0x00, 0x80}});
    }
    list.push_back({inst::testr8r8, {0x84, 0xD1}});
    list.push_back({inst::testr16r16, {0x66, 0x85, 0xD1}});
    list.push_back({inst::testr32r32, {0x85, 0xD1}});
    list.push_back({inst::test8_reg, {0xF6, 0xC1, 0x80}});
    list.push_back({inst::test16_reg, {0x66, 0xF7, 0xC1, 0x00, 0x80}});
    list.push_back({inst::test32_reg, {0xF7, 0xC1, 0x00, 0x00, 0x00, 0x80}});
    list.push_back({inst::mulR8, {0xF6, 0xE1}});  // mul cl
    list.push_back({inst::mulR16, {0x66, 0xF7, 0xE1}});
    list.push_back({inst::mulR32, {0xF7, 0xE1}});
    list.push_back({inst::imulR8, {0xF6, 0xE9}});  // imul cl
    list.push_back({inst::imulR16, {0x66, 0xF7, 0xE9}});
    list.push_back({inst::imulR32, {0xF7, 0xE9}});
    list.push_back({inst::dimulr16r16, {0x66, 0x0F, 0xAF, 0xCA}});  // imul cx, dx
    list.push_back({inst::dimulr32r32, {0x0F, 0xAF, 0xCA}});
    list.push_back({inst::dimulcr16r16, {0x66, 0x6B, 0xCA, 0x7F}});  // imul cx, dx, 127
    list.push_back({inst::dimulcr32r32, {0x6B, 0xCA, 0x7F}});
    return list;
}

// Records an instruction may find pending: kinds whose evaluators read the operands, the
// result and the kept carry in different ways, each leaving other flags set.
struct Record {
    U8 kind;
    U32 dst, src, result, oldCF;
};
const Record RECORDS[] = {
    {FLAGS_NONE, 0, 0, 0, 0},
    {FLAGS_ADD32, 0xFFFFFFFF, 1, 0, 0},           // CF ZF AF PF
    {FLAGS_SUB8, 0, 1, 0xFF, 0},                  // CF SF AF PF
    {FLAGS_ADC32, 0x7FFFFFFF, 0, 0x80000000, 1},  // SF OF
    {FLAGS_INC32, 0x7FFFFFFF, 0, 0x80000000, 1},  // CF kept, SF OF
};

TEST(DeadFlags, AnInstructionThatReplacesTheFlagsGivesTheSameWhateverRecordCameBefore)
{
    std::set<U32> covered;
    for (const Replacer& replacer : replacers()) {
        covered.insert(replacer.id);
        EXPECT_TRUE(replacesFlags(replacer.id)) << instructionName(replacer.id);
        BlobRunResult first;
        for (const Record& record : RECORDS) {
            BlobRunner runner(replacer.code);
            CPU* cpu = runner.cpu();
            cpu->regs[EAX] = 0x80000001;
            cpu->regs[ECX] = 0x8000FF81;
            cpu->regs[EDX] = 0x7FFF00FF;
            cpu->setFlags(0x8D5, 0x8D5);  // every arithmetic flag set in FLAGS itself
            cpu->lazyKind = record.kind;
            cpu->dst = record.dst;
            cpu->src = record.src;
            cpu->result = record.result;
            cpu->oldCF = record.oldCF;
            const BlobRunResult result = runner.run();
            ASSERT_EQ(result.stop, BlobRunResult::Stop::Sentinel) << instructionName(replacer.id);
            {
                std::lock_guard lock(runner.memory());
                const DecodedOp* op = runner.memory().getDecodedOp(BASE);
                ASSERT_NE(op, nullptr);
                ASSERT_EQ(op->inst, replacer.id) << "the encoding decodes to another id";
            }
            if (&record == &RECORDS[0]) {
                first = result;
                continue;
            }
            EXPECT_EQ(result.flags, first.flags)
                << instructionName(replacer.id) << " after kind " << int(record.kind);
            for (U32 r = 0; r < 8; ++r)
                EXPECT_EQ(result.regs[r], first.regs[r]) << instructionName(replacer.id);
        }
    }
    for (U32 id = 0; id < inst::COUNT; ++id) {
        if (replacesFlags(id)) {
            EXPECT_TRUE(covered.count(id)) << instructionName(id) << " has no case here";
        }
    }
}

// L: mov eax, -1; A: add eax, 1; W: cmp edx, 0; mov byte [W + 1], 0xD6; dec ecx; jnz L --
// the add's flags are dead while the compare follows it. The first pass rewrites the compare
// into adc esi, 0, which reads the add's carry: the later passes add it to ESI only when the
// add, rebound as the compare is removed, commits its flags again.
TEST(DeadFlags, AnOpWhoseSuccessorIsRewrittenToReadItsFlagsCommitsThemAgain)
{
    const U32 modrm = BASE + 5 + 3 + 1;
    const std::vector<U8> loop = {
        0xB8, 0xFF, 0xFF,      0xFF,
        0xFF,  // L: mov eax, -1
        0x83, 0xC0,
        0x01,  // A: add eax, 1
        0x83, 0xFA,
        0x00,  // W: cmp edx, 0
        0xC6, 0x05, U8(modrm), U8(modrm >> 8), U8(modrm >> 16), U8(modrm >> 24),
        0xD6,  // mov byte [W + 1], 0xD6
        0x49,  // dec ecx
        0x75,
        0xEB,  // jnz L
    };
    {
        // Unrewritten, the add leaves its flags to the compare.
        std::vector<U8> straight(loop.begin(), loop.begin() + 11);
        BlobRunner runner(straight);
        ASSERT_EQ(runner.run().stop, BlobRunResult::Stop::Sentinel);
        std::lock_guard lock(runner.memory());
        const DecodedOp* add = runner.memory().getDecodedOp(BASE + 5);
        ASSERT_NE(add, nullptr);
        EXPECT_EQ(leavesFlagsAlone(add->handler), uncheckedGlides);
    }
    BlobRunner runner(loop);
    runner.cpu()->regs[ECX] = 3;
    runner.cpu()->regs[ESI] = 0;
    const BlobRunResult result = runner.run();
    EXPECT_EQ(result.stop, BlobRunResult::Stop::Sentinel);
    EXPECT_EQ(result.regs[ESI], 2u) << "two passes of adc esi, 0 with the add's carry";
    std::lock_guard lock(runner.memory());
    EXPECT_TRUE(DecodedOpCache::of(&runner.memory())->findBadLinks().empty());
}

// Each head below leaves its flags to the compare after it, whose carry ADC then reads:
// the head's register result and the final flags as the host processor's.
TEST(DeadFlags, OpsThatLeaveTheirFlagsAloneComputeWhatTheHostDoes)
{
    const std::vector<U8> compareThenAdc = {0x39, 0xC8, 0x83, 0xD6,
                                            0x00};  // cmp eax, ecx; adc esi, 0
    const struct {
        const char* name;
        std::vector<U8> head;
    } heads[] = {
        {"add eax, ebx", {0x01, 0xD8}},
        {"sub eax, ebx", {0x29, 0xD8}},
        {"and eax, ebx", {0x21, 0xD8}},
        {"or eax, ebx", {0x09, 0xD8}},
        {"xor eax, ebx", {0x31, 0xD8}},
        {"add eax, 127", {0x83, 0xC0, 0x7F}},
        {"sub al, 0x81", {0x80, 0xE8, 0x81}},
        {"xor al, bl", {0x30, 0xD8}},
        {"inc eax", {0xFF, 0xC0}},
        {"dec eax", {0xFF, 0xC8}},
        {"rol eax, 5", {0xC1, 0xC0, 0x05}},
        {"ror eax, 5", {0xC1, 0xC8, 0x05}},
        {"rcl eax, 5", {0xC1, 0xD0, 0x05}},
        {"rcr eax, 5", {0xC1, 0xD8, 0x05}},
        {"shl eax, 5", {0xC1, 0xE0, 0x05}},
        {"shr eax, 15", {0xC1, 0xE8, 0x0F}},
        {"sar eax, 15", {0xC1, 0xF8, 0x0F}},
        {"rol al, 3", {0xC0, 0xC0, 0x03}},
        {"ror ax, 3", {0x66, 0xC1, 0xC8, 0x03}},
    };
    std::vector<oracle::State> inputs;
    for (U32 value : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0x12345678u}) {
        for (U32 flags : {0u, 0x8D5u}) {
            oracle::State state;
            state.regs[EAX] = value;
            state.regs[EBX] = 0x80000001;
            state.regs[ECX] = 0x40000000;
            state.flags = flags;
            inputs.push_back(state);
        }
    }
    for (const auto& head : heads) {
        std::vector<U8> code = head.head;
        code.insert(code.end(), compareThenAdc.begin(), compareThenAdc.end());
        const auto emulate = [&](const oracle::State& in) {
            return blob_oracle::runWithHostBuffer(code, in, [&](BlobRunner& runner) {
                std::lock_guard lock(runner.memory());
                const DecodedOp* op = runner.memory().getDecodedOp(BASE);
                EXPECT_TRUE(op && leavesFlagsAlone(op->handler) == uncheckedGlides) << head.name;
            });
        };
        EXPECT_TRUE(oracle::matchesHost(oracle::Form{head.name, code}, inputs, emulate));
    }
}

}  // namespace
