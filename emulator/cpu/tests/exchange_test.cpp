// Exchanges, compare-exchanges, exchange-and-add, byte swap, bit tests, bit scans and the
// LOCK-prefixed read-modify-writes through the interpreter against the host processor, in
// every width and in register and memory forms; the locked forms at aligned and misaligned
// addresses (host atomics and the mutex path). Bit tests with register offsets that reach
// far outside the addressed operand (-1, 35, 0x8000) run against the host on a buffer of
// their own. Faulting writes leave registers and flags as they were, and CMPXCHG8B never
// leaves a page-crossing operand half written.
#include "form_runner.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <sys/mman.h>
#include <vector>

namespace {

constexpr U32 CF_ = 0x001, PF_ = 0x004, AF_ = 0x010, ZF_ = 0x040, SF_ = 0x080, OF_ = 0x800;

// Operand layout: memory at [ESI] (ESI in the oracle's buffer), the ModRM reg operand EBX
// (BH for bytes), the register destination of register forms EDX (DH).
constexpr U32 REG = EBX, RM = EDX;
constexpr U32 REG8 = 7, RM8 = 6;

enum class Values { Operands, BitOffsets, CompareExchange8 };

struct XForm {
    std::string name;
    std::vector<U8> bytes;
    U32 width;
    bool memory;
    U32 undefined = 0;
    Values values = Values::Operands;
    std::vector<U32> offsets = {0};  // ESI = buffer + offset, memory forms
};

U32 maskOf(U32 width)
{
    return width == 32 ? 0xFFFFFFFFu : (1u << width) - 1;
}

std::vector<U8> sized(U32 width, std::vector<U8> bytes)
{
    if (width == 16)
        bytes.insert(bytes.begin(), 0x66);
    return bytes;
}

U8 modrmMem(U32 width, U32 ext = 0xFF)
{
    const U32 reg = ext != 0xFF ? ext : (width == 8 ? REG8 : REG);
    return U8((reg << 3) | 6);
}

U8 modrmReg(U32 width)
{
    return width == 8 ? U8(0xC0 | (REG8 << 3) | RM8) : U8(0xC0 | (REG << 3) | RM);
}

// XCHG, CMPXCHG, XADD, BSWAP, CMPXCHG8B without LOCK (XCHG with memory locks anyway).
std::vector<XForm> exchangeForms()
{
    std::vector<XForm> forms;
    for (U32 w : {8u, 16u, 32u}) {
        const U8 wide = w == 8 ? 0 : 1;
        const std::string n = std::to_string(w);
        forms.push_back({"xchg" + n + "_reg", sized(w, {U8(0x86 + wide), modrmReg(w)}), w, false});
        forms.push_back({"xchg" + n + "_mem",
                         sized(w, {U8(0x86 + wide), modrmMem(w)}),
                         w,
                         true,
                         0,
                         Values::Operands,
                         {0, 1, 2}});
        forms.push_back(
            {"cmpxchg" + n + "_reg", sized(w, {0x0F, U8(0xB0 + wide), modrmReg(w)}), w, false});
        forms.push_back(
            {"cmpxchg" + n + "_mem", sized(w, {0x0F, U8(0xB0 + wide), modrmMem(w)}), w, true});
        forms.push_back(
            {"xadd" + n + "_reg", sized(w, {0x0F, U8(0xC0 + wide), modrmReg(w)}), w, false});
        forms.push_back(
            {"xadd" + n + "_mem", sized(w, {0x0F, U8(0xC0 + wide), modrmMem(w)}), w, true});
    }
    // The one-byte XCHG with the accumulator (91: ECX, 93: BX).
    forms.push_back({"xchg_ecx_eax", {0x91}, 32, false});
    forms.push_back({"xchg_bx_ax", {0x66, 0x93}, 16, false});
    // xadd ebx, ebx: both operands one register.
    forms.push_back({"xadd32_same", {0x0F, 0xC1, 0xDB}, 32, false});
    forms.push_back({"bswap_edx", {0x0F, 0xCA}, 32, false});
    forms.push_back({"bswap_ebx", {0x0F, 0xCB}, 32, false});
    forms.push_back(
        {"cmpxchg8b", {0x0F, 0xC7, 0x0E}, 64, true, 0, Values::CompareExchange8, {0, 4, 8}});
    return forms;
}

// BT, BTS, BTR, BTC with a register offset (on a register, and on memory with offsets that
// stay inside the buffer) and with an immediate; BSF and BSR.
std::vector<XForm> bitForms()
{
    std::vector<XForm> forms;
    const U32 bitUndefined = OF_ | SF_ | AF_ | PF_;
    const char* names[4] = {"bt", "bts", "btr", "btc"};
    for (U32 w : {16u, 32u}) {
        const std::string n = std::to_string(w);
        for (U32 k = 0; k < 4; ++k) {
            const U8 opcode = U8(0xA3 + 8 * k);
            forms.push_back({names[k] + n + "_reg", sized(w, {0x0F, opcode, modrmReg(w)}), w, false,
                             bitUndefined});
            forms.push_back({names[k] + n + "_mem",
                             sized(w, {0x0F, opcode, modrmMem(w)}),
                             w,
                             true,
                             bitUndefined,
                             Values::BitOffsets,
                             {32}});
            for (U8 bit : {U8(0), U8(5), U8(15), U8(33), U8(0xFF)}) {
                const U8 ext = U8(4 + k);
                forms.push_back({names[k] + n + "_imm_reg_" + std::to_string(bit),
                                 sized(w, {0x0F, 0xBA, U8(0xC0 | (ext << 3) | RM), bit}), w, false,
                                 bitUndefined});
                forms.push_back({names[k] + n + "_imm_mem_" + std::to_string(bit),
                                 sized(w, {0x0F, 0xBA, U8((ext << 3) | 6), bit}), w, true,
                                 bitUndefined});
            }
        }
        // BSF and BSR into EBX from EDX or memory; a zero source keeps the destination.
        const U32 scanUndefined = CF_ | OF_ | SF_ | AF_ | PF_;
        for (U8 opcode : {U8(0xBC), U8(0xBD)}) {
            const std::string name = opcode == 0xBC ? "bsf" : "bsr";
            forms.push_back({name + n + "_reg",
                             sized(w, {0x0F, opcode, U8(0xC0 | (REG << 3) | RM)}), w, false,
                             scanUndefined});
            forms.push_back(
                {name + n + "_mem", sized(w, {0x0F, opcode, modrmMem(w)}), w, true, scanUndefined});
        }
    }
    return forms;
}

// The LOCK forms, at aligned and misaligned addresses.
std::vector<XForm> lockedForms()
{
    std::vector<XForm> forms;
    const char* arithmetic[7] = {"add", "or", "adc", "sbb", "and", "sub", "xor"};
    for (U32 w : {8u, 16u, 32u}) {
        const U8 wide = w == 8 ? 0 : 1;
        const std::string n = std::to_string(w);
        const std::vector<U32> offsets =
            w == 8 ? std::vector<U32>{0, 1} : std::vector<U32>{0, 1, 2, 3};
        auto add = [&](const std::string& name, std::vector<U8> bytes, U32 undefined = 0) {
            bytes.insert(bytes.begin(), 0xF0);
            forms.push_back({"lock_" + name + n, sized(w, bytes), w, true, undefined,
                             Values::Operands, offsets});
        };
        for (U32 k = 0; k < 7; ++k) {
            const U32 undefined = (k == 1 || k == 4 || k == 6) ? AF_ : 0;
            add(arithmetic[k], {U8(k * 8 + wide), modrmMem(w)}, undefined);
            add(std::string(arithmetic[k]) + "_imm",
                {U8(w == 8 ? 0x80 : 0x83), modrmMem(w, k), U8(0x81 + 6 * k)}, undefined);
            if (w != 8)
                add(std::string(arithmetic[k]) + "_imm32",
                    w == 16 ? std::vector<U8>{0x81, modrmMem(w, k), 0x34, 0x92}
                            : std::vector<U8>{0x81, modrmMem(w, k), 0x34, 0x92, 0x00, 0x80},
                    undefined);
        }
        add("inc", {U8(0xFE + wide), modrmMem(w, 0)});
        add("dec", {U8(0xFE + wide), modrmMem(w, 1)});
        add("not", {U8(0xF6 + wide), modrmMem(w, 2)});
        add("neg", {U8(0xF6 + wide), modrmMem(w, 3)});
        add("xadd", {0x0F, U8(0xC0 + wide), modrmMem(w)});
        add("cmpxchg", {0x0F, U8(0xB0 + wide), modrmMem(w)});
        add("xchg", {U8(0x86 + wide), modrmMem(w)});
        if (w != 8) {
            const U32 bitUndefined = OF_ | SF_ | AF_ | PF_;
            for (U32 k = 1; k < 4; ++k) {
                const char* names[4] = {"bt", "bts", "btr", "btc"};
                add(std::string(names[k]) + "_imm", {0x0F, 0xBA, modrmMem(w, 4 + k), U8(3 + 9 * k)},
                    bitUndefined);
                // A register offset: the operand it reaches, aligned or not.
                forms.push_back({"lock_" + std::string(names[k]) + "_reg" + n,
                                 sized(w, {0xF0, 0x0F, U8(0xA3 + 8 * k), modrmMem(w)}),
                                 w,
                                 true,
                                 bitUndefined,
                                 Values::BitOffsets,
                                 {32, 33, 34}});
            }
        }
    }
    for (U32 offset : {0u, 4u, 8u, 2u}) {
        forms.push_back({"lock_cmpxchg8b_" + std::to_string(offset),
                         {0xF0, 0x0F, 0xC7, 0x0E},
                         64,
                         true,
                         0,
                         Values::CompareExchange8,
                         {offset}});
    }
    return forms;
}

void setRegister(oracle::State& state, U32 r, U32 width, U32 value)
{
    value &= maskOf(width);
    if (width == 8 && r >= 4) {
        U32& full = state.regs[r - 4];
        full = (full & ~0xFF00u) | (value << 8);
    } else {
        U32& full = state.regs[r];
        full = (full & ~maskOf(width)) | value;
    }
}

std::vector<oracle::State> inputsFor(const XForm& form, U32 offset, U32 seed)
{
    oracle::State base;
    for (U32 r = 0; r < 8; ++r)
        base.regs[r] = 0x9E3779B9u * (r + 1);
    for (U32 i = 0; i < oracle::MEMORY_SIZE; ++i)
        base.memory[i] = U8(0xA5 ^ (i * 7));
    base.regs[ESI] = oracle::memoryAddress() + offset;

    std::vector<oracle::State> inputs;
    std::mt19937 random(seed);
    if (form.values == Values::CompareExchange8) {
        for (U32 i = 0; i < 24; ++i) {
            oracle::State in = base;
            U32 quad[2] = {U32(random()), U32(random())};
            std::memcpy(in.memory + offset, quad, 8);
            const bool match = i % 2 == 0;
            const bool halfMatch = i % 4 == 1;
            in.regs[EAX] = match || halfMatch ? quad[0] : U32(random());
            in.regs[EDX] = match ? quad[1] : U32(random());
            in.regs[EBX] = U32(random());
            in.regs[ECX] = U32(random());
            in.flags = (i % 3 == 0) ? 0x8D5 : 0;
            inputs.push_back(in);
        }
        return inputs;
    }
    std::vector<oracle::OperandCase> cases = oracle::operandCases(form.width, 24, seed);
    if (form.values == Values::BitOffsets) {
        // Signed offsets that reach operands before and after the addressed one, all inside
        // the buffer.
        const S32 offsets[] = {-1, 0, 1, 15, 16, 17, 31, 32, 35, -33, -17, 100, -100, 190, -200};
        cases.clear();
        for (S32 bit : offsets)
            for (bool cf : {false, true})
                cases.push_back({U32(random()), U32(bit), cf});
    }
    for (U32 i = 0; i < cases.size(); ++i) {
        const oracle::OperandCase& c = cases[i];
        oracle::State in = base;
        if (form.memory) {
            const U32 value = c.dst & maskOf(form.width);
            std::memcpy(in.memory + offset, &value, form.width / 8);
        } else {
            setRegister(in, form.width == 8 ? RM8 : RM, form.width, c.dst);
        }
        if (form.values == Values::BitOffsets)
            in.regs[REG] = c.src;  // the whole register: a 16-bit form uses its low half
        else
            setRegister(in, form.width == 8 ? REG8 : REG, form.width, c.src);
        // The compare-exchanges: the accumulator equal to the destination in every other case.
        if (i % 2 == 0)
            setRegister(in, EAX, form.width, c.dst);
        in.flags = c.cf ? CF_ : 0;
        inputs.push_back(in);
    }
    return inputs;
}

struct Group {
    const char* name;
    std::vector<XForm> (*forms)();
};

const Group GROUPS[] = {
    {"exchange", exchangeForms},
    {"bits", bitForms},
    {"locked", lockedForms},
};

class ExchangeGroup : public ::testing::TestWithParam<U32> {};

TEST_P(ExchangeGroup, MatchesTheHost)
{
    U32 seed = 1;
    for (const XForm& form : GROUPS[GetParam()].forms()) {
        FormRunner runner(form.bytes);
        for (U32 offset : form.offsets) {
            SCOPED_TRACE(form.name + " at offset " + std::to_string(offset));
            const oracle::Form reference{form.name, form.bytes, form.undefined};
            EXPECT_TRUE(
                oracle::matchesHost(reference, inputsFor(form, offset, ++seed),
                                    [&](const oracle::State& in) { return runner.run(in); }));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Every, ExchangeGroup, ::testing::Range(0u, 3u),
                         [](const auto& info) { return std::string(GROUPS[info.param].name); });

// ---- bit offsets far outside the addressed operand, on a buffer of their own

constexpr U32 FAR_BUFFER = 0x21000000;
constexpr U32 FAR_PAGES = 4;
constexpr U32 FAR_MIDDLE = FAR_BUFFER + 2 * K_PAGE_SIZE;

U8 farPattern(U32 i)
{
    return U8((i * 131) ^ (i >> 8) ^ 0x3C);
}

// The same bytes at the same address in this process (where the host runs them, in the
// oracle's forked child) and in the guest.
struct FarBuffer {
    U8* host = nullptr;
    FarBuffer()
    {
        void* at =
            mmap(reinterpret_cast<void*>(uintptr_t(FAR_BUFFER)), FAR_PAGES * K_PAGE_SIZE,
                 PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        if (at == reinterpret_cast<void*>(uintptr_t(FAR_BUFFER))) {
            host = static_cast<U8*>(at);
            for (U32 i = 0; i < FAR_PAGES * K_PAGE_SIZE; ++i)
                host[i] = farPattern(i);
        }
    }
    ~FarBuffer()
    {
        if (host)
            munmap(host, FAR_PAGES * K_PAGE_SIZE);
    }
    void mapInto(BlobRunner& runner) const
    {
        const S32 fixed = K_MAP_PRIVATE | K_MAP_ANONYMOUS | K_MAP_FIXED;
        EXPECT_EQ(runner.memory().mmap(&runner.thread(), FAR_BUFFER, FAR_PAGES * K_PAGE_SIZE,
                                       K_PROT_READ | K_PROT_WRITE, fixed, -1, 0),
                  FAR_BUFFER);
        runner.memory().memcpy(FAR_BUFFER, host, FAR_PAGES * K_PAGE_SIZE);
    }
};

TEST(BitTestOnMemory, RegisterOffsetsReachOperandsFarFromTheAddress)
{
    FarBuffer buffer;
    ASSERT_NE(buffer.host, nullptr) << "cannot map the buffer at its fixed address";
    const char* names[4] = {"bt", "bts", "btr", "btc"};
    for (U32 w : {16u, 32u}) {
        for (S32 offset : {-1, 35, 0x8000}) {
            // The operand the offset reaches, as a byte displacement from ESI.
            const S32 bits = w == 16 ? S32(S16(U16(offset))) : offset;
            const S32 displacement = w == 16 ? (bits >> 4) * 2 : (bits >> 5) * 4;
            for (U32 k = 0; k < 4; ++k) {
                // bt* [esi], ebx; mov edx, [esi + displacement] shows the changed operand.
                std::vector<U8> bytes = sized(w, {0x0F, U8(0xA3 + 8 * k), 0x1E});
                const U8 load[] = {0x8B, 0x96};
                bytes.insert(bytes.end(), load, load + 2);
                for (U32 i = 0; i < 4; ++i)
                    bytes.push_back(U8(U32(displacement) >> (8 * i)));
                SCOPED_TRACE(std::string(names[k]) + std::to_string(w) + " offset " +
                             std::to_string(offset));
                std::vector<oracle::State> inputs;
                for (U32 flags : {0u, 0x8D5u}) {
                    oracle::State in;
                    in.regs[ESI] = FAR_MIDDLE;
                    in.regs[EBX] = U32(offset);
                    in.regs[EDX] = 0x12345678;
                    in.flags = flags;
                    inputs.push_back(in);
                }
                FormRunner runner(bytes);
                buffer.mapInto(runner.blob());
                const oracle::Form reference{names[k], bytes, OF_ | SF_ | AF_ | PF_};
                EXPECT_TRUE(oracle::matchesHost(
                    reference, inputs, [&](const oracle::State& in) { return runner.run(in); }));
            }
        }
    }
}

// ---- faulting writes

constexpr U32 TARGET = 0x20000000;

struct FaultRow {
    const char* name;
    std::vector<U8> bytes;  // one instruction writing at [ESI]
    U32 offset;             // ESI = TARGET + offset
    bool unmapped;          // else read-only
};

class FaultingExchangeWrite : public ::testing::TestWithParam<FaultRow> {};

// ADD EAX, ECX first (CF = 1 and ZF = 1 pending), then the faulting instruction.
BlobRunResult runAgainstTarget(const FaultRow& row, bool withInstruction, U32* memoryAfter)
{
    std::vector<U8> code = {0x01, 0xC8};
    if (withInstruction)
        code.insert(code.end(), row.bytes.begin(), row.bytes.end());
    BlobRunner runner(code);
    const S32 fixed = K_MAP_PRIVATE | K_MAP_ANONYMOUS | K_MAP_FIXED;
    if (!row.unmapped) {
        EXPECT_EQ(runner.memory().mmap(&runner.thread(), TARGET, K_PAGE_SIZE,
                                       K_PROT_READ | K_PROT_WRITE, fixed, -1, 0),
                  TARGET);
        const U32 pattern[2] = {0x80000001, 0x7FFFFFFE};
        runner.memory().memcpy(TARGET + row.offset, pattern, 8);
        EXPECT_EQ(runner.memory().mprotect(&runner.thread(), TARGET, K_PAGE_SIZE, K_PROT_READ), 0);
    }
    CPU* cpu = runner.cpu();
    cpu->regs[EAX] = 0xFFFFFFFF;
    cpu->regs[ECX] = 1;
    cpu->regs[EDX] = 0x7FFFFFFE;
    cpu->regs[EBX] = 0x00000023;
    cpu->regs[ESI] = TARGET + row.offset;
    cpu->setFlags(0, oracle::LOADED_FLAGS);
    BlobRunResult result = runner.run();
    if (memoryAfter && !row.unmapped)
        runner.memory().memcpy(memoryAfter, TARGET + row.offset, 8);
    return result;
}

TEST_P(FaultingExchangeWrite, LeavesMemoryRegistersAndFlagsAsBefore)
{
    const FaultRow& row = GetParam();
    U32 after[2] = {0x80000001, 0x7FFFFFFE};
    const BlobRunResult faulted = runAgainstTarget(row, true, after);
    const BlobRunResult before = runAgainstTarget(row, false, nullptr);
    ASSERT_EQ(faulted.stop, BlobRunResult::Stop::Fault);
    EXPECT_EQ(faulted.fault.code, row.unmapped ? 1u : 2u);
    EXPECT_EQ(faulted.eip, 0x08048002u);
    EXPECT_EQ(after[0], 0x80000001u);
    EXPECT_EQ(after[1], 0x7FFFFFFEu);
    for (U32 r = 0; r < 8; ++r)
        EXPECT_EQ(faulted.regs[r], before.regs[r]) << "register " << r;
    EXPECT_EQ(faulted.flags & oracle::LOADED_FLAGS, before.flags & oracle::LOADED_FLAGS);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FaultingExchangeWrite,
    ::testing::Values(FaultRow{"xadd_e32", {0x0F, 0xC1, 0x0E}, 0, false},
                      FaultRow{"xadd_e8", {0x0F, 0xC0, 0x3E}, 1, false},
                      FaultRow{"bts_e32_reg", {0x0F, 0xAB, 0x1E}, 0, false},
                      FaultRow{"btc_e16_imm", {0x66, 0x0F, 0xBA, 0x3E, 0x03}, 0, false},
                      FaultRow{"xchg_e32", {0x87, 0x0E}, 0, false},
                      FaultRow{"lock_add_e32", {0xF0, 0x01, 0x0E}, 0, false},
                      FaultRow{"lock_adc_e32_misaligned", {0xF0, 0x11, 0x0E}, 2, false},
                      FaultRow{"lock_inc_e16", {0xF0, 0x66, 0xFF, 0x06}, 0, false},
                      FaultRow{"lock_xadd_e32", {0xF0, 0x0F, 0xC1, 0x0E}, 0, false},
                      FaultRow{"lock_bts_e32_reg", {0xF0, 0x0F, 0xAB, 0x1E}, 0, false},
                      FaultRow{"lock_cmpxchg8b", {0xF0, 0x0F, 0xC7, 0x0E}, 0, false},
                      FaultRow{"lock_sub_e32_unmapped", {0xF0, 0x29, 0x0E}, 0, true},
                      FaultRow{"lock_neg_e8_unmapped", {0xF0, 0xF6, 0x1E}, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

// CMPXCHG8B on an operand whose second half lies on a read-only page: the match faults on
// the second page and the first page keeps its bytes.
TEST(CompareExchange8, APageCrossingOperandIsNeverHalfWritten)
{
    for (bool locked : {false, true}) {
        std::vector<U8> code = {0x0F, 0xC7, 0x0E};
        if (locked)
            code.insert(code.begin(), 0xF0);
        BlobRunner runner(code);
        const S32 fixed = K_MAP_PRIVATE | K_MAP_ANONYMOUS | K_MAP_FIXED;
        ASSERT_EQ(runner.memory().mmap(&runner.thread(), TARGET, 2 * K_PAGE_SIZE,
                                       K_PROT_READ | K_PROT_WRITE, fixed, -1, 0),
                  TARGET);
        const U32 at = TARGET + K_PAGE_SIZE - 4;
        const U32 quad[2] = {0x11111111, 0x22222222};
        runner.memory().memcpy(at, quad, 8);
        ASSERT_EQ(runner.memory().mprotect(&runner.thread(), TARGET + K_PAGE_SIZE, K_PAGE_SIZE,
                                           K_PROT_READ),
                  0);
        CPU* cpu = runner.cpu();
        cpu->regs[EAX] = quad[0];
        cpu->regs[EDX] = quad[1];
        cpu->regs[EBX] = 0xAAAAAAAA;
        cpu->regs[ECX] = 0xBBBBBBBB;
        cpu->regs[ESI] = at;
        const BlobRunResult result = runner.run();
        ASSERT_EQ(result.stop, BlobRunResult::Stop::Fault) << "locked " << locked;
        EXPECT_EQ(result.fault.address, TARGET + K_PAGE_SIZE);
        U32 after[2] = {};
        runner.memory().memcpy(after, at, 8);
        EXPECT_EQ(after[0], quad[0]) << "locked " << locked;
        EXPECT_EQ(after[1], quad[1]) << "locked " << locked;
    }
}

// ---- BOUND

TEST(Bound, SignedLimitsInclusiveAndTheUpperLimitReadOnlyWhenNeeded)
{
    struct Row {
        bool word;
        U32 index;
        S32 lower;
        S32 upper;
        bool passes;
    };
    const Row rows[] = {
        {false, 10, 10, 20, true},       {false, 20, 10, 20, true},
        {false, 9, 10, 20, false},       {false, 21, 10, 20, false},
        {false, U32(-5), -10, 10, true}, {false, 0x80000000, -10, 10, false},
        {true, 0xFFFF, -10, 10, true},   {true, 0x12340005, -10, 10, true},
        {true, 0x800B, -10, 10, false},
    };
    for (const Row& row : rows) {
        // bound eax, [esi] (62 06) with the limits at the end of a page; for the failing
        // checks below the lower limit the next page holding the upper limit is unmapped.
        std::vector<U8> code = {0x62, 0x06};
        if (row.word)
            code.insert(code.begin(), 0x66);
        BlobRunner runner(code);
        const S32 fixed = K_MAP_PRIVATE | K_MAP_ANONYMOUS | K_MAP_FIXED;
        ASSERT_EQ(runner.memory().mmap(&runner.thread(), TARGET, 2 * K_PAGE_SIZE,
                                       K_PROT_READ | K_PROT_WRITE, fixed, -1, 0),
                  TARGET);
        const U32 size = row.word ? 2 : 4;
        const U32 at = TARGET + K_PAGE_SIZE - size;
        runner.memory().memcpy(at, &row.lower, size);
        runner.memory().memcpy(at + size, &row.upper, size);
        const bool belowLower =
            row.word ? S16(U16(row.index)) < row.lower : S32(row.index) < row.lower;
        if (belowLower) {
            ASSERT_EQ(runner.memory().unmap(TARGET + K_PAGE_SIZE, K_PAGE_SIZE), 0);
        }
        runner.cpu()->regs[EAX] = row.index;
        runner.cpu()->regs[ESI] = at;
        SCOPED_TRACE(::testing::Message()
                     << "index " << row.index << " limits " << row.lower << " " << row.upper);
        // One run step: the chain ends at the sentinel, or at BOUND when it raised the
        // exception (whose delivery the thread records).
        BGuestThread* const previous = BGuestThread::running;
        BGuestThread::running = &runner.thread();
        bool faulted = false;
        try {
            runner.cpu()->run();
        } catch (int) {
            faulted = true;
        }
        BGuestThread::running = previous;
        EXPECT_FALSE(faulted) << "a limit was read that should not have been";
        const auto& delivered = runner.thread().deliveredSignals;
        if (row.passes) {
            EXPECT_TRUE(delivered.empty());
            EXPECT_EQ(runner.cpu()->eip, 0x08048000u + U32(code.size()));
        } else {
            ASSERT_EQ(delivered.size(), 1u);
            EXPECT_EQ(delivered[0].signal, U32(K_SIGNAL_SEGV));
            EXPECT_EQ(delivered[0].trap, 5u);
            EXPECT_EQ(runner.cpu()->eip, 0x08048000u) << "EIP at the instruction";
        }
    }
}

}  // namespace
