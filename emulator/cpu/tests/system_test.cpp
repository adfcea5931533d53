// The system and miscellaneous instructions run through the interpreter: the flag and
// accumulator forms against the host processor, the decimal adjusts and segment-register
// pushes against qemu-i386, and CPUID, RDTSC, the descriptor queries, segment loads and
// SIDT against the processor's rules as a Linux user process sees them.
#include "blob_oracle.h"
#include "cpu/cpu.h"
#include "cpu/tests/oracle/oracle.h"
#include "tools/stillroom-run/blobrunner.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

#define REQUIRE_QEMU()                                                                             \
    do {                                                                                           \
        if (!oracle::haveQemuI386())                                                               \
            GTEST_SKIP() << "qemu-i386 is not installed";                                          \
    } while (0)

constexpr U32 BASE = 0x08048000;
constexpr U32 SIGSEGV_NUMBER = 11;

// Every combination of the six arithmetic flags and DF, with a few register patterns.
std::vector<oracle::State> flagInputs()
{
    const U32 bits[7] = {CF, PF, AF, ZF, SF, OF, DF};
    const U32 patterns[3] = {0x00000000, 0x8000FF7F, 0x7FFF8080};
    std::vector<oracle::State> inputs;
    for (U32 combination = 0; combination < 128; ++combination) {
        oracle::State state;
        for (U32 i = 0; i < 7; ++i) {
            if (combination & (1u << i))
                state.flags |= bits[i];
        }
        const U32 pattern = patterns[combination % 3];
        for (U32 r = 0; r < 8; ++r)
            state.regs[r] = pattern ^ (0x01010101u * r);
        inputs.push_back(state);
    }
    return inputs;
}

struct HostForm {
    const char* name;
    std::vector<U8> bytes;
};

const HostForm hostForms[] = {
    {"lahf", {0x9F}},
    {"sahf", {0x9E}},
    {"sahf_lahf", {0x9E, 0x9F}},
    {"add_lahf", {0x01, 0xC8, 0x9F}},  // the flags of the ADD, folded first
    {"cmc", {0xF5}},
    {"clc", {0xF8}},
    {"stc", {0xF9}},
    {"add_cmc", {0x01, 0xC8, 0xF5}},
    {"cld", {0xFC}},
    {"std", {0xFD}},
    {"cwd", {0x66, 0x99}},
    {"cdq", {0x99}},
};

class HostForms : public ::testing::TestWithParam<HostForm> {};

TEST_P(HostForms, MatchTheHost)
{
    const HostForm& row = GetParam();
    EXPECT_TRUE(oracle::matchesHost(
        oracle::Form{row.name, row.bytes}, flagInputs(),
        [&](const oracle::State& in) { return blob_oracle::runWithHostBuffer(row.bytes, in); }));
}

INSTANTIATE_TEST_SUITE_P(EveryForm, HostForms, ::testing::ValuesIn(hostForms),
                         [](const ::testing::TestParamInfo<HostForm>& info) {
                             return std::string(info.param.name);
                         });

// XLAT: AL indexes the table at EBX, over every in-buffer index; with an ES override too.
TEST(HostForms, XlatMatchesTheHost)
{
    std::vector<oracle::State> inputs;
    for (U32 al = 0; al < oracle::MEMORY_SIZE; ++al) {
        oracle::State state;
        state.regs[EAX] = 0x12345600 | al;
        state.regs[EBX] = oracle::memoryAddress();
        for (U32 i = 0; i < oracle::MEMORY_SIZE; ++i)
            state.memory[i] = U8(i * 37 + 5);
        inputs.push_back(state);
    }
    for (const HostForm& row : {HostForm{"xlat", {0xD7}}, HostForm{"xlat_es", {0x26, 0xD7}}}) {
        EXPECT_TRUE(oracle::matchesHost(oracle::Form{row.name, row.bytes}, inputs,
                                        [&](const oracle::State& in) {
                                            return blob_oracle::runWithHostBuffer(row.bytes, in);
                                        }));
    }
}

// XLAT with 16-bit addressing wraps BX + AL at 64 KB: BX = 0xFFFF and AL = 2 read DS:1.
TEST(Xlat, SixteenBitAddressingWraps)
{
    BlobRunner runner({0x67, 0xD7});
    const S32 fixed = K_MAP_PRIVATE | K_MAP_ANONYMOUS | K_MAP_FIXED;
    ASSERT_EQ(
        runner.memory().mmap(&runner.thread(), 0, 0x1000, K_PROT_READ | K_PROT_WRITE, fixed, -1, 0),
        0u);
    runner.memory().writeb(1, 0xA5);
    runner.cpu()->regs[EBX] = 0x1234FFFF;
    runner.cpu()->regs[EAX] = 2;
    const BlobRunResult result = runner.run();
    ASSERT_EQ(result.stop, BlobRunResult::Stop::Sentinel);
    EXPECT_EQ(result.regs[EAX], 0xA5u);
}

// ---- 32-bit-only forms against qemu-i386

struct I386Form {
    const char* name;
    std::vector<U8> bytes;
    U32 undefinedFlags;
};

constexpr U32 OF_ = OF, SF_ = SF, ZF_ = ZF, AF_ = AF, PF_ = PF, CF_ = CF;

const I386Form i386Forms[] = {
    {"daa", {0x27}, OF_},
    {"das", {0x2F}, OF_},
    {"aaa", {0x37}, OF_ | SF_ | ZF_ | PF_},
    {"aas", {0x3F}, OF_ | SF_ | ZF_ | PF_},
    {"aam", {0xD4, 0x0A}, OF_ | AF_ | CF_},
    {"aam16", {0xD4, 0x10}, OF_ | AF_ | CF_},
    {"aad", {0xD5, 0x0A}, OF_ | AF_ | CF_},
    {"aad7", {0xD5, 0x07}, OF_ | AF_ | CF_},
    {"salc", {0xD6}, 0},
    // Segment-register pushes and pops of both sizes. The selectors differ between the two
    // systems, so each pushed slot (just below ESP) is wiped afterwards by a push of 0.
    {"push_pop_ds", {0x1E, 0x1F, 0x6A, 0x00, 0x83, 0xC4, 0x04}, 0},
    {"push_pop_es16", {0x66, 0x06, 0x66, 0x07, 0x66, 0x6A, 0x00, 0x83, 0xC4, 0x02}, 0},
    {"push_ss_pop_es", {0x16, 0x07, 0x6A, 0x00, 0x83, 0xC4, 0x04}, 0},
    {"push_pop_fs", {0x0F, 0xA0, 0x0F, 0xA1, 0x6A, 0x00, 0x83, 0xC4, 0x04}, 0},
    {"push_pop_gs16", {0x66, 0x0F, 0xA8, 0x66, 0x0F, 0xA9, 0x66, 0x6A, 0x00, 0x83, 0xC4, 0x02}, 0},
    {"push_cs", {0x0E, 0x83, 0xC4, 0x04, 0x6A, 0x00, 0x83, 0xC4, 0x04}, 0},
    // LES and LDS with the program's own DS: mov [esi+n], ds; les edi, [esi] (lds di, [esi]);
    // mov eax, es (ds); mov edx, ds; sub eax, edx (0 when the selector was loaded); then
    // the selector slot is wiped: xor edx, edx; mov [esi+n], edx.
    {"les_own_ds",
     {0x8C, 0x5E, 0x04, 0xC4, 0x3E, 0x8C, 0xC0, 0x8C, 0xDA, 0x29, 0xD0, 0x31, 0xD2, 0x89, 0x56,
      0x04},
     0},
    {"lds_own_ds16",
     {0x8C, 0x5E, 0x02, 0x66, 0xC5, 0x3E, 0x8C, 0xD8, 0x8C, 0xDA, 0x29, 0xD0, 0x31, 0xD2, 0x89,
      0x56, 0x02},
     0},
    // LES of the null selector: ES = 0 and the offset loaded; then ES takes DS back: les edi,
    // [esi]; mov eax, es; mov edx, ds; mov es, edx; xor edx, edx.
    {"les_null", {0xC4, 0x3E, 0x8C, 0xC0, 0x8C, 0xDA, 0x8E, 0xC2, 0x31, 0xD2}, 0},
};

class I386Forms : public ::testing::TestWithParam<I386Form> {};

TEST_P(I386Forms, MatchQemu)
{
    REQUIRE_QEMU();
    const I386Form& row = GetParam();
    std::vector<oracle::State> inputs;
    U32 seed = 1;
    for (U32 i = 0; i < 48; ++i) {
        oracle::State state;
        seed = seed * 1103515245u + 12345u;
        for (U32 r = 0; r < 8; ++r)
            state.regs[r] = (seed >> 8) * (r + 3) ^ (i << 24);
        state.regs[EAX] = (i < 24) ? (i * 0x0B + (i << 8)) : (seed >> 12);
        state.regs[ESP] = oracle::I386_MEMORY_ADDRESS + 48;
        state.regs[ESI] = oracle::I386_MEMORY_ADDRESS + 8;
        state.flags = (i & 1 ? CF : 0) | (i & 2 ? AF : 0) | (i & 4 ? ZF : 0) | (i & 8 ? OF : 0);
        for (U32 b = 0; b < oracle::MEMORY_SIZE; ++b)
            state.memory[b] = U8(b * 29 + i);
        // The far pointer at ESI: a null selector for les_null.
        state.memory[12] = 0;
        state.memory[13] = 0;
        inputs.push_back(state);
    }
    const oracle::Form form{row.name, row.bytes, row.undefinedFlags, nullptr, true};
    EXPECT_TRUE(oracle::matchesI386(form, inputs, [&](const oracle::State& in) {
        return blob_oracle::runOverI386Buffer(row.bytes, in);
    }));
}

INSTANTIATE_TEST_SUITE_P(EveryForm, I386Forms, ::testing::ValuesIn(i386Forms),
                         [](const ::testing::TestParamInfo<I386Form>& info) {
                             return std::string(info.param.name);
                         });

// AAM 0 is the divide error: SIGFPE with FPE_INTDIV, EIP at the instruction.
TEST(DecimalAdjust, AamZeroIsTheDivideError)
{
    BlobRunner runner({0xD4, 0x00});
    runner.cpu()->regs[EAX] = 0x1234;
    const BlobRunResult result = runner.run();
    ASSERT_EQ(result.stop, BlobRunResult::Stop::Exception);
    EXPECT_EQ(result.exception.signal, 8u);
    EXPECT_EQ(result.eip, BASE);
    EXPECT_EQ(result.regs[EAX], 0x1234u);
}

// ---- CPUID and RDTSC

struct CpuidRow {
    U32 leaf;
    U32 eax, ebx, ecx, edx;
};

// The leaves of the default (Pentium 4) level; EBX, ECX and EDX start as 0x22, 0x33, 0x44.
const CpuidRow cpuidRows[] = {
    {0, 2, 0x756E6547, 0x6C65746E, 0x49656E69},  // "GenuineIntel"
    {1, 0xF07, 0, 0, 0x0788A131},
    {2, 0x03020101, 0, 0, 0x0C040843},
    {3, 0, 0, 0, 0},
    {0x80000000, 0x80000004, 0x22, 0x33, 0x44},
    {0x80000001, 0, 0, 0, 0},
};

TEST(Cpuid, TheInstructionAnswersTheLeaves)
{
    for (const CpuidRow& row : cpuidRows) {
        SCOPED_TRACE(row.leaf);
        BlobRunner runner({0x0F, 0xA2});
        CPU* cpu = runner.cpu();
        cpu->regs[EAX] = row.leaf;
        cpu->regs[EBX] = 0x22;
        cpu->regs[ECX] = 0x33;
        cpu->regs[EDX] = 0x44;
        const BlobRunResult result = runner.run();
        ASSERT_EQ(result.stop, BlobRunResult::Stop::Sentinel);
        EXPECT_EQ(result.regs[EAX], row.eax);
        EXPECT_EQ(result.regs[EBX], row.ebx);
        EXPECT_EQ(result.regs[ECX], row.ecx);
        EXPECT_EQ(result.regs[EDX], row.edx);
    }
}

// Two RDTSC in one block and a third after a loop: each later one reads more.
TEST(Rdtsc, AdvancesWithinABlockAndAcrossBlocks)
{
    // rdtsc; mov ebx, eax; mov esi, edx; nop; rdtsc; mov edi, eax; mov ebp, edx;
    // L: dec ecx; jnz L; rdtsc
    const std::vector<U8> code = {0x0F, 0x31, 0x89, 0xC3, 0x89, 0xD6, 0x90, 0x0F, 0x31,
                                  0x89, 0xC7, 0x89, 0xD5, 0x49, 0x75, 0xFD, 0x0F, 0x31};
    BlobRunner runner(code);
    runner.cpu()->regs[ECX] = 1000;
    const BlobRunResult result = runner.run();
    ASSERT_EQ(result.stop, BlobRunResult::Stop::Sentinel);
    const U64 first = (U64(result.regs[ESI]) << 32) | result.regs[EBX];
    const U64 second = (U64(result.regs[EBP]) << 32) | result.regs[EDI];
    const U64 third = (U64(result.regs[EDX]) << 32) | result.regs[EAX];
    EXPECT_GE(second, first + 3) << "three instructions apart in one block";
    EXPECT_GT(third, second);
}

// ---- descriptor queries, segment registers, SIDT

// A runner whose thread has the flat descriptors (entries 1 and 2), a 32-bit data segment
// at entry 6 (selector 0x37) and a segment marked not present at entry 7 (0x3F).
struct SegmentRunner {
    explicit SegmentRunner(const std::vector<U8>& code) : runner(code)
    {
        KThread& thread = runner.thread();
        const U32 flat = LDT_SEG_32BIT | LDT_LIMIT_IN_PAGES | LDT_USEABLE;
        thread.ldt.assign(16, KLdtEntry{0, 0, 0, LDT_READ_EXEC_ONLY | LDT_SEG_NOT_PRESENT});
        thread.ldt[1] = {1, 0, 0xFFFFF, flat | (LDT_CONTENTS_CODE << 1)};
        thread.ldt[2] = {2, 0, 0xFFFFF, flat};
        thread.ldt[6] = {6, 0x5000, 0xABC, LDT_SEG_32BIT};
        thread.ldt[7] = {7, 0x7000, 0xFFF, LDT_SEG_32BIT | LDT_SEG_NOT_PRESENT};
        thread.signalHandlers[K_SIGNAL_SEGV] = 0x8000;
    }
    BlobRunner runner;
};

// LAR, LSL, VERR and VERW on the thread's descriptors; FLAGS after each is pushed and
// popped into a register: lar eax, ecx; pushfd; lsl ebp, ecx; pushfd; push ecx;
// verr [esp]; pushfd; verw [esp + 4]; pushfd; pop edi; pop esi; pop ecx; pop edx; pop ebx.
TEST(Descriptors, LarLslVerrVerw)
{
    const std::vector<U8> code = {0x0F, 0x02, 0xC1, 0x9C, 0x0F, 0x03, 0xE9, 0x9C, 0x51,
                                  0x0F, 0x00, 0x24, 0x24, 0x9C, 0x0F, 0x00, 0x6C, 0x24,
                                  0x04, 0x9C, 0x5F, 0x5E, 0x59, 0x5A, 0x5B};
    struct Case {
        U32 selector;
        U32 lar, lsl;  // the results, or the old values when refused
        bool larZ, lslZ, verrZ, verwZ;
    };
    const Case cases[] = {
        {0x37, 0x8F00, 0xABC, true, true, true, true},
        {0x3F, 0x8E00, 0xFFF, true, true, false, false},
        {7, 0x11111111, 0x22222222, false, false, false, false},
        {0x5F, 0x11111111, 0x22222222, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selector);
        SegmentRunner run(code);
        CPU* cpu = run.runner.cpu();
        cpu->regs[ECX] = c.selector;
        cpu->regs[EAX] = 0x11111111;
        cpu->regs[EBP] = 0x22222222;
        const BlobRunResult result = run.runner.run();
        ASSERT_EQ(result.stop, BlobRunResult::Stop::Sentinel);
        EXPECT_EQ(result.regs[EAX], c.lar);
        EXPECT_EQ(result.regs[EBP], c.lsl);
        EXPECT_EQ((result.regs[EBX] & ZF) != 0, c.larZ) << "LAR";
        EXPECT_EQ((result.regs[EDX] & ZF) != 0, c.lslZ) << "LSL";
        EXPECT_EQ((result.regs[ESI] & ZF) != 0, c.verrZ) << "VERR";
        EXPECT_EQ((result.regs[EDI] & ZF) != 0, c.verwZ) << "VERW";
    }
}

// MOV from DS shows the flat data selector as the guest knows it; MOV to DS and LDS with a
// selector that names no descriptor are the general-protection fault with the selector as
// error code, EIP at the instruction, and leave the registers as they were.
TEST(SegmentRegisters, MovesAndFarPointerLoads)
{
    {
        SegmentRunner run({0x8C, 0xD8, 0x66, 0x8C, 0xDB});  // mov eax, ds; mov bx, ds
        run.runner.cpu()->regs[EBX] = 0xFFFFFFFF;
        const BlobRunResult result = run.runner.run();
        ASSERT_EQ(result.stop, BlobRunResult::Stop::Sentinel);
        EXPECT_EQ(result.regs[EAX], VISIBLE_FLAT_DATA_SELECTOR);
        EXPECT_EQ(result.regs[EBX], 0xFFFF0000u | VISIBLE_FLAT_DATA_SELECTOR);
    }
    {
        SegmentRunner run({0x90, 0x8E, 0xD8});  // nop; mov ds, eax
        run.runner.cpu()->regs[EAX] = 0x5F;
        const BlobRunResult result = run.runner.run();
        ASSERT_EQ(result.stop, BlobRunResult::Stop::Exception);
        EXPECT_EQ(result.exception.signal, SIGSEGV_NUMBER);
        EXPECT_EQ(result.exception.trap, 13u);
        EXPECT_EQ(result.exception.error, 0x5Cu);
        EXPECT_EQ(result.eip, BASE + 1);
    }
    {
        // push 0x5F; push 0x1234; lds edi, [esp]
        SegmentRunner run({0x6A, 0x5F, 0x68, 0x34, 0x12, 0x00, 0x00, 0xC5, 0x3C, 0x24});
        run.runner.cpu()->regs[EDI] = 0xABCDEF;
        const BlobRunResult result = run.runner.run();
        ASSERT_EQ(result.stop, BlobRunResult::Stop::Exception);
        EXPECT_EQ(result.exception.error, 0x5Cu);
        EXPECT_EQ(result.eip, BASE + 7);
        EXPECT_EQ(result.regs[EDI], 0xABCDEFu) << "a refused load leaves the offset register";
    }
    {
        // push 0x37; push 0x1234; lfs edi, [esp]; mov eax, fs; mov ecx, [fs:0]
        SegmentRunner run({0x6A, 0x37, 0x68, 0x34, 0x12, 0x00, 0x00, 0x0F, 0xB4, 0x3C,
                           0x24, 0x8C, 0xE0, 0x64, 0x8B, 0x0D, 0x00, 0x00, 0x00, 0x00});
        const S32 fixed = K_MAP_PRIVATE | K_MAP_ANONYMOUS | K_MAP_FIXED;
        ASSERT_EQ(run.runner.memory().mmap(&run.runner.thread(), 0x5000, 0x1000,
                                           K_PROT_READ | K_PROT_WRITE, fixed, -1, 0),
                  0x5000u);
        run.runner.memory().writed(0x5000, 0xFEEDF00D);
        const BlobRunResult result = run.runner.run();
        ASSERT_EQ(result.stop, BlobRunResult::Stop::Sentinel);
        EXPECT_EQ(result.regs[EDI], 0x1234u);
        EXPECT_EQ(result.regs[EAX], 0x37u);
        EXPECT_EQ(result.regs[ECX], 0xFEEDF00Du) << "FS has the descriptor's base";
    }
}

// SIDT stores the interrupt table a user program is shown: limit 0x3FF, base 0.
TEST(Sidt, StoresTheUserVisibleTable)
{
    BlobRunner runner({0x0F, 0x01, 0x0C, 0x24});  // sidt [esp]
    CPU* cpu = runner.cpu();
    cpu->regs[ESP] -= 8;
    runner.memory().writed(cpu->regs[ESP], 0xAAAAAAAA);
    runner.memory().writed(cpu->regs[ESP] + 4, 0xBBBBBBBB);
    const BlobRunResult result = runner.run();
    ASSERT_EQ(result.stop, BlobRunResult::Stop::Sentinel);
    U8 stored[8];
    runner.memory().memcpy(stored, result.regs[ESP], 8);
    const U8 expected[8] = {0xFF, 0x03, 0, 0, 0, 0, 0xBB, 0xBB};
    EXPECT_EQ(0, std::memcmp(stored, expected, 8));
}

}  // namespace
