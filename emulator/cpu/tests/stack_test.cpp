// Stack operations and the conditional and counter branches, run through the interpreter
// and checked against qemu-i386 (the stack forms differ in 64-bit mode, so the host
// processor cannot run them) and against the processor's own rules.
#include "cpu/cpu.h"
#include "cpu/tests/oracle/oracle.h"
#include "memory/kmemory.h"
#include "tools/stillroom-run/blobrunner.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

#define REQUIRE_QEMU()                                                                             \
    do {                                                                                           \
        if (!oracle::haveQemuI386())                                                               \
            GTEST_SKIP() << "qemu-i386 is not installed";                                          \
    } while (0)

// The stack is mapped over the oracle's memory buffer, so that ESP can point into it as it
// does in the i386 runner.
BlobRunOptions stackOverBuffer()
{
    BlobRunOptions options;
    options.stackTop = oracle::I386_MEMORY_ADDRESS + 0x1000;
    options.stackSize = 0x2000;
    return options;
}

oracle::Outcome runWithStack(const std::vector<U8>& code, const oracle::State& in)
{
    BlobRunner runner(code, stackOverBuffer());
    CPU* cpu = runner.cpu();
    for (U32 r = 0; r < 8; ++r)
        cpu->regs[r] = in.regs[r];
    // The runner starts its program with ID clear; PUSHFD shows it.
    cpu->setFlags(in.flags, oracle::LOADED_FLAGS | ID);
    runner.memory().memcpy(oracle::I386_MEMORY_ADDRESS, in.memory, oracle::MEMORY_SIZE);
    const BlobRunResult result = runner.run();
    oracle::Outcome out;
    out.state = in;
    EXPECT_EQ(result.stop, BlobRunResult::Stop::Sentinel);
    for (U32 r = 0; r < 8; ++r)
        out.state.regs[r] = result.regs[r];
    out.state.flags = result.flags;
    runner.memory().memcpy(out.state.memory, oracle::I386_MEMORY_ADDRESS, oracle::MEMORY_SIZE);
    return out;
}

std::vector<oracle::State> stackInputs(U32 espOffset)
{
    std::vector<oracle::State> inputs;
    for (U32 seed : {1u, 2u, 3u}) {
        oracle::State state;
        for (U32 r = 0; r < 8; ++r)
            state.regs[r] = 0x01010101u * (r + 1) * seed ^ 0x80000000u;
        state.regs[ESP] = oracle::I386_MEMORY_ADDRESS + espOffset;
        for (U32 i = 0; i < oracle::MEMORY_SIZE; ++i)
            state.memory[i] = U8(i * 7 + seed);
        state.flags = seed == 2 ? 0x8D5u : 0u;
        inputs.push_back(state);
    }
    return inputs;
}

struct StackForm {
    const char* name;
    std::vector<U8> bytes;
    U32 espOffset;  // where ESP starts inside the buffer
};

const StackForm stackForms[] = {
    {"push_eax_pop_ebx", {0x50, 0x5B}, 32},
    {"push_esp", {0x54}, 32},
    {"pop_esp", {0x5C}, 32},
    {"push_ax_pop_bx", {0x66, 0x50, 0x66, 0x5B}, 32},
    {"push_imm32", {0x68, 0x78, 0x56, 0x34, 0x12}, 32},
    {"push_imm8", {0x6A, 0x80}, 32},
    {"push_imm16", {0x66, 0x68, 0x34, 0x12}, 32},
    {"push_mem32_ebp", {0xFF, 0x75, 0x04}, 32},          // push dword [ebp + 4]
    {"push_mem16_esp", {0x66, 0xFF, 0x34, 0x24}, 32},    // push word [esp]
    {"pop_mem_esp", {0x8F, 0x04, 0x24}, 32},             // pop dword [esp]
    {"pop_mem_esp_disp", {0x8F, 0x44, 0x24, 0x04}, 32},  // pop dword [esp + 4]
    {"pop_mem16_esp", {0x66, 0x8F, 0x04, 0x24}, 32},     // pop word [esp]
    {"pushad", {0x60}, 48},
    {"popad", {0x61}, 8},
    {"pushad_popad", {0x60, 0x61}, 48},
    {"pushaw", {0x66, 0x60}, 48},
    {"popaw", {0x66, 0x61}, 8},
    {"pushfd", {0x9C}, 32},
    {"pushfw", {0x66, 0x9C}, 32},
    {"add_pushfd", {0x83, 0xC0, 0x7F, 0x9C}, 32},  // the flags of the ADD, folded
    {"popfd", {0x9D}, 32},
    {"popfw", {0x66, 0x9D}, 32},
};

class StackOperation : public ::testing::TestWithParam<StackForm> {};

TEST_P(StackOperation, MatchesQemu)
{
    REQUIRE_QEMU();
    const StackForm& row = GetParam();
    std::vector<oracle::State> inputs = stackInputs(row.espOffset);
    for (oracle::State& in : inputs) {
        // EBP points into the buffer for the memory pushes.
        in.regs[EBP] = oracle::I386_MEMORY_ADDRESS + 8;
        // POPF loads what is on the stack: keep TF, IF, DF and the upper bits clear there so
        // that the runner's own environment is not disturbed.
        if (std::strncmp(row.name, "popf", 4) == 0) {
            const U32 at = row.espOffset;
            in.memory[at + 1] &= 0x08;  // keep OF only of the high byte (no TF/IF/DF/IOPL/NT)
            in.memory[at + 2] = 0;
            in.memory[at + 3] = 0;
        }
    }
    const oracle::Form form{row.name, row.bytes, 0, nullptr, true};
    EXPECT_TRUE(oracle::matchesI386(
        form, inputs, [&](const oracle::State& in) { return runWithStack(row.bytes, in); }));
}

INSTANTIATE_TEST_SUITE_P(EveryForm, StackOperation, ::testing::ValuesIn(stackForms),
                         [](const ::testing::TestParamInfo<StackForm>& info) {
                             return std::string(info.param.name);
                         });

// PUSHAD whose slots straddle a page the guest cannot write: the fault comes before any
// slot is written, so ESP and the writable half of the stack are as they were.
TEST(StackOperation, PushadOntoAGuardPageChangesNothing)
{
    const std::vector<U8> code = {0x60};
    BlobRunner runner(code);
    CPU* cpu = runner.cpu();
    const U32 stackTop = BlobRunOptions{}.stackTop;
    const U32 guard = stackTop - 0x2000;  // the page below the top page
    ASSERT_EQ(runner.memory().mprotect(&runner.thread(), guard, 0x1000, 0), 0);
    const U32 esp = guard + 0x1000 + 16;  // four slots above the guard, four on it
    cpu->regs[ESP] = esp;
    for (U32 r = 0; r < 8; ++r) {
        if (r != ESP)
            cpu->regs[r] = 0x11111111u * (r + 1);
    }
    const U8 before[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    runner.memory().memcpy(esp - 16, before, 16);
    const BlobRunResult result = runner.run();
    ASSERT_EQ(result.stop, BlobRunResult::Stop::Fault);
    EXPECT_EQ(result.fault.signal, 11u);
    EXPECT_EQ(result.regs[ESP], esp);
    EXPECT_EQ(result.eip, BlobRunOptions{}.base) << "the fault is at the PUSHAD";
    U8 after[16];
    runner.memory().memcpy(after, esp - 16, 16);
    EXPECT_EQ(0, std::memcmp(before, after, 16)) << "no slot above the guard page was written";
}

// POPAD whose upper slots lie on an unreadable page: no register changes.
TEST(StackOperation, PopadFromAGuardPageChangesNothing)
{
    const std::vector<U8> code = {0x61};
    BlobRunner runner(code);
    CPU* cpu = runner.cpu();
    const U32 guard = BlobRunOptions{}.stackTop - 0x1000;
    ASSERT_EQ(runner.memory().mprotect(&runner.thread(), guard, 0x1000, 0), 0);
    cpu->regs[ESP] = guard - 16;
    for (U32 r = 0; r < 8; ++r) {
        if (r != ESP)
            cpu->regs[r] = 0x11111111u * (r + 1);
    }
    const BlobRunResult result = runner.run();
    ASSERT_EQ(result.stop, BlobRunResult::Stop::Fault);
    EXPECT_EQ(result.regs[ESP], guard - 16);
    for (U32 r = 0; r < 8; ++r) {
        if (r != ESP) {
            EXPECT_EQ(result.regs[r], 0x11111111u * (r + 1)) << "register " << r;
        }
    }
}

// POPFD at privilege 3 keeps IOPL and IF and takes NT, AC and ID as the processor does.
TEST(StackOperation, PopfdAtUserPrivilegeKeepsIoplAndIf)
{
    const std::vector<U8> code = {0x68, 0xD5, 0x7E, 0x24, 0x00, 0x9D};  // push 0x247ED5; popfd
    BlobRunner runner(code);
    runner.cpu()->setFlags(IF, IF | IOPL);
    const BlobRunResult result = runner.run();
    ASSERT_EQ(result.stop, BlobRunResult::Stop::Sentinel);
    EXPECT_EQ(result.flags & (IOPL | IF), IF);
    EXPECT_EQ(result.flags & (NT | AC | ID | 0x8D5), NT | AC | ID | 0x8D5);
    EXPECT_EQ(result.flags & TF, 0u);
}

// POPF that sets TF ends the block: the next instruction runs as a single step.
TEST(StackOperation, PopfSettingTheTrapFlagTrapsTheNextInstruction)
{
    // push 0x100; popfd; mov eax, 1; mov ebx, 2
    const std::vector<U8> code = {0x68, 0x00, 0x01, 0x00, 0x00, 0x9D, 0xB8, 0x01,
                                  0x00, 0x00, 0x00, 0xBB, 0x02, 0x00, 0x00, 0x00};
    BlobRunner runner(code);
    std::vector<U32> stops;
    const BlobRunResult result =
        runner.run([&](CPU* cpu) { stops.push_back(cpu->getEipAddress()); });
    EXPECT_EQ(result.stop, BlobRunResult::Stop::Sentinel);
    const U32 base = BlobRunOptions{}.base;
    ASSERT_FALSE(stops.empty());
    EXPECT_EQ(stops.front(), base + 11) << "trapped after the MOV that follows the POPFD";
}

// The conditional and counter branches against the host: each sets AL to 1 when taken.
struct BranchForm {
    const char* name;
    std::vector<U8> bytes;
};

// jcc +5 over "mov eax, 0x12345678" (B8 imm32): EAX keeps its input when taken.
std::vector<U8> overMov(std::vector<U8> branch)
{
    branch.push_back(0x05);
    for (U8 b : {0xB8, 0x78, 0x56, 0x34, 0x12})
        branch.push_back(b);
    return branch;
}

std::vector<BranchForm> branchForms()
{
    static const char* names[16] = {"jo", "jno", "jb", "jnb", "jz", "jnz", "jbe", "jnbe",
                                    "js", "jns", "jp", "jnp", "jl", "jnl", "jle", "jnle"};
    std::vector<BranchForm> forms;
    for (U8 cc = 0; cc < 16; ++cc)
        forms.push_back({names[cc], overMov({U8(0x70 + cc)})});
    forms.push_back(
        {"jnle_rel32", {0x0F, 0x8F, 0x05, 0x00, 0x00, 0x00, 0xB8, 0x78, 0x56, 0x34, 0x12}});
    return forms;
}

TEST(Branch, EveryConditionMatchesTheHost)
{
    std::vector<oracle::State> inputs;
    for (U32 flags = 0; flags < 32; ++flags) {
        // Every combination of CF, PF, ZF, SF and OF.
        const U32 bits[5] = {CF, PF, ZF, SF, OF};
        oracle::State state;
        for (U32 i = 0; i < 5; ++i) {
            if (flags & (1u << i))
                state.flags |= bits[i];
        }
        state.regs[EAX] = 0xAAAA5555;
        inputs.push_back(state);
    }
    for (const BranchForm& form : branchForms()) {
        EXPECT_TRUE(oracle::matchesHost(oracle::Form{form.name, form.bytes}, inputs,
                                        [&](const oracle::State& in) {
                                            BlobRunner runner(form.bytes);
                                            for (U32 r = 0; r < 8; ++r) {
                                                if (r != ESP)
                                                    runner.cpu()->regs[r] = in.regs[r];
                                            }
                                            runner.cpu()->setFlags(in.flags, oracle::LOADED_FLAGS);
                                            const BlobRunResult result = runner.run();
                                            oracle::Outcome out;
                                            out.state = in;
                                            for (U32 r = 0; r < 8; ++r) {
                                                if (r != ESP)
                                                    out.state.regs[r] = result.regs[r];
                                            }
                                            out.state.flags = result.flags;
                                            return out;
                                        }))
            << form.name;
    }
}

// LOOP, LOOPZ, LOOPNZ and JCXZ with 32- and 16-bit counters (67 prefix), against qemu-i386.
TEST(Branch, CounterBranchesMatchQemu)
{
    REQUIRE_QEMU();
    const std::vector<BranchForm> forms = {
        {"loop", overMov({0xE2})},         {"loopz", overMov({0xE1})},
        {"loopnz", overMov({0xE0})},       {"jecxz", overMov({0xE3})},
        {"loop16", overMov({0x67, 0xE2})}, {"loopz16", overMov({0x67, 0xE1})},
        {"jcxz16", overMov({0x67, 0xE3})},
    };
    std::vector<oracle::State> inputs;
    for (U32 ecx : {0u, 1u, 2u, 0x10000u, 0x10001u, 0xFFFFFFFFu}) {
        for (U32 flags : {0u, ZF}) {
            oracle::State state;
            state.regs[ECX] = ecx;
            state.regs[EAX] = 0xAAAA5555;
            state.flags = flags;
            inputs.push_back(state);
        }
    }
    for (const BranchForm& form : forms) {
        const oracle::Form oracleForm{form.name, form.bytes, 0, nullptr, true};
        EXPECT_TRUE(oracle::matchesI386(oracleForm, inputs, [&](const oracle::State& in) {
            BlobRunner runner(form.bytes);
            for (U32 r = 0; r < 8; ++r) {
                if (r != ESP)
                    runner.cpu()->regs[r] = in.regs[r];
            }
            runner.cpu()->setFlags(in.flags, oracle::LOADED_FLAGS);
            const BlobRunResult result = runner.run();
            oracle::Outcome out;
            out.state = in;
            for (U32 r = 0; r < 8; ++r) {
                if (r != ESP)
                    out.state.regs[r] = result.regs[r];
            }
            out.state.flags = result.flags;
            return out;
        })) << form.name;
    }
}

}  // namespace
