// The arithmetic and logic group (ADD, OR, ADC, SBB, AND, SUB, XOR, CMP) run through the
// interpreter: every width and operand form, high-byte registers included, matches the host
// processor over edge and random operands with either carry in; and a read-modify-write
// whose destination write faults leaves memory, registers, flags and EIP as they were.
#include "form_runner.h"
#include "tools/stillroom-run/blobrunner.h"
#include "cpu/cpu.h"
#include "memory/kmemory.h"
#include "cpu/tests/oracle/oracle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr U32 BASE = 0x08048000;

// Where an operand lives. Registers use x86 numbers; 8-bit registers 4 to 7 are AH to BH.
// Memory operands are at ESI, which points at the oracle's memory buffer.
enum class Place { Reg, Mem, Imm };
struct Operand {
    Place place;
    U32 reg = 0;
};

struct AluForm {
    std::string name;
    std::vector<U8> bytes;  // without the immediate
    U32 width;
    Operand dst;
    Operand src;
};

const char* const OPS[10] = {"add", "or",  "adc", "sbb",  "and",
                             "sub", "xor", "cmp", "test", "unary"};

U32 maskOf(U32 width)
{
    return width == 32 ? 0xFFFFFFFF : (1u << width) - 1;
}

void setOperand(oracle::State& state, const Operand& where, U32 width, U32 value)
{
    value &= maskOf(width);
    if (where.place == Place::Mem) {
        std::memcpy(state.memory, &value, width / 8);
    } else if (where.place == Place::Reg) {
        if (width == 8 && where.reg >= 4) {
            U32& full = state.regs[where.reg - 4];
            full = (full & ~0xFF00u) | (value << 8);
        } else {
            U32& full = state.regs[where.reg];
            full = (full & ~maskOf(width)) | value;
        }
    }
}

// Every form of one operation: per width, memory op= register, register op= memory,
// register op= register, register op= immediate (the accumulator short form and the
// 80/81/83 group) and memory op= immediate. ModRM 06 is [ESI], 36 has ESI in reg too,
// so memory forms take registers from the ModRM reg field.
std::vector<AluForm> testForms()
{
    const Operand mem{Place::Mem}, imm{Place::Imm};
    auto reg = [](U32 r) { return Operand{Place::Reg, r}; };
    return {
        {"teste8r8", {0x84, 0x3E}, 8, mem, reg(7)},
        {"testr8r8_ah_bh", {0x84, 0xFC}, 8, reg(4), reg(7)},
        {"test8_reg_al", {0xA8}, 8, reg(EAX), imm},
        {"test8_reg_ch", {0xF6, 0xC5}, 8, reg(5), imm},
        {"test8_mem", {0xF6, 0x06}, 8, mem, imm},
        {"teste16r16", {0x66, 0x85, 0x0E}, 16, mem, reg(ECX)},
        {"testr16r16", {0x66, 0x85, 0xCA}, 16, reg(EDX), reg(ECX)},
        {"test16_reg", {0x66, 0xF7, 0xC3}, 16, reg(EBX), imm},
        {"test16_mem", {0x66, 0xF7, 0x06}, 16, mem, imm},
        {"teste32r32", {0x85, 0x1E}, 32, mem, reg(EBX)},
        {"testr32r32", {0x85, 0xD7}, 32, reg(EDI), reg(EDX)},
        {"test32_reg_eax", {0xA9}, 32, reg(EAX), imm},
        {"test32_reg", {0xF7, 0xC7}, 32, reg(EDI), imm},
        {"test32_mem", {0xF7, 0x06}, 32, mem, imm},
    };
}

// NOT (/2), NEG (/3) through F6/F7, INC (/0) and DEC (/1) through FE/FF, on a register
// (AH-BH included) and on memory. The source is unused.
std::vector<AluForm> unaryForms()
{
    const Operand mem{Place::Mem}, none{Place::Imm};
    auto reg = [](U32 r) { return Operand{Place::Reg, r}; };
    std::vector<AluForm> forms;
    const struct {
        const char* name;
        U8 opcode8;
        U8 ext;
    } ops[] = {{"not", 0xF6, 2}, {"neg", 0xF6, 3}, {"inc", 0xFE, 0}, {"dec", 0xFE, 1}};
    for (const auto& o : ops) {
        const std::string n = o.name;
        const U8 o8 = o.opcode8, o32 = U8(o.opcode8 + 1), ext = U8(o.ext << 3);
        forms.push_back({n + "r8_bh", {o8, U8(0xC0 | ext | 7)}, 8, reg(7), none});
        forms.push_back({n + "r8_dl", {o8, U8(0xC0 | ext | EDX)}, 8, reg(EDX), none});
        forms.push_back({n + "e8", {o8, U8(ext | 6)}, 8, mem, none});
        forms.push_back({n + "r16", {0x66, o32, U8(0xC0 | ext | ECX)}, 16, reg(ECX), none});
        forms.push_back({n + "e16", {0x66, o32, U8(ext | 6)}, 16, mem, none});
        forms.push_back({n + "r32", {o32, U8(0xC0 | ext | EDI)}, 32, reg(EDI), none});
        forms.push_back({n + "e32", {o32, U8(ext | 6)}, 32, mem, none});
    }
    return forms;
}

std::vector<AluForm> formsOf(U32 k)
{
    if (k == 8)
        return testForms();
    if (k == 9)
        return unaryForms();
    const std::string op = OPS[k];
    const U8 base = U8(k * 8);
    const U8 group = U8(k << 3);
    const Operand mem{Place::Mem}, imm{Place::Imm};
    auto reg = [](U32 r) { return Operand{Place::Reg, r}; };
    return {
        // 8-bit, AH to BH included.
        {op + "e8r8", {base, 0x0E}, 8, mem, reg(ECX)},
        {op + "e8r8_bh", {base, 0x3E}, 8, mem, reg(7)},
        {op + "r8e8_ah", {U8(base + 2), 0x26}, 8, reg(4), mem},
        {op + "r8e8", {U8(base + 2), 0x16}, 8, reg(EDX), mem},
        {op + "r8r8_ah_bh", {base, 0xFC}, 8, reg(4), reg(7)},
        {op + "r8r8_dl_ch", {U8(base + 2), 0xD5}, 8, reg(EDX), reg(5)},
        {op + "8_reg_al", {U8(base + 4)}, 8, reg(EAX), imm},
        {op + "8_reg_dh", {0x80, U8(0xC0 | group | 6)}, 8, reg(6), imm},
        {op + "8_mem", {0x80, U8(group | 6)}, 8, mem, imm},
        // 16-bit.
        {op + "e16r16", {0x66, U8(base + 1), 0x0E}, 16, mem, reg(ECX)},
        {op + "r16e16", {0x66, U8(base + 3), 0x1E}, 16, reg(EBX), mem},
        {op + "r16r16", {0x66, U8(base + 1), 0xCA}, 16, reg(EDX), reg(ECX)},
        {op + "16_reg_ax", {0x66, U8(base + 5)}, 16, reg(EAX), imm},
        {op + "16_reg", {0x66, 0x81, U8(0xC0 | group | EBX)}, 16, reg(EBX), imm},
        {op + "16_reg_sx8", {0x66, 0x83, U8(0xC0 | group | ECX)}, 16, reg(ECX), imm},
        {op + "16_mem", {0x66, 0x81, U8(group | 6)}, 16, mem, imm},
        // 32-bit.
        {op + "e32r32", {U8(base + 1), 0x1E}, 32, mem, reg(EBX)},
        {op + "r32e32", {U8(base + 3), 0x06}, 32, reg(EAX), mem},
        {op + "r32r32", {U8(base + 3), 0xD7}, 32, reg(EDX), reg(EDI)},
        {op + "32_reg_eax", {U8(base + 5)}, 32, reg(EAX), imm},
        {op + "32_reg", {0x81, U8(0xC0 | group | EDI)}, 32, reg(EDI), imm},
        {op + "32_reg_sx8", {0x83, U8(0xC0 | group | EDX)}, 32, reg(EDX), imm},
        {op + "32_mem", {0x81, U8(group | 6)}, 32, mem, imm},
        {op + "32_mem_sx8", {0x83, U8(group | 6)}, 32, mem, imm},
    };
}

// Width of the immediate a form's bytes take: one byte for 8-bit forms and the
// sign-extended 83 forms, else the operand width.
U32 immediateBytes(const AluForm& form)
{
    return form.width == 8 || form.name.ends_with("sx8") ? 1 : form.width / 8;
}

// Destination values for the immediate forms: every edge value and a few random ones,
// each with CF clear and set.
std::vector<oracle::OperandCase> destinationCases(U32 width, U32 seed)
{
    const U32 edgeCount = U32(oracle::edgeValues(width).size());
    const auto all = oracle::operandCases(width, 8, seed);
    std::vector<oracle::OperandCase> cases;
    for (U32 i = 0; i < all.size(); ++i) {
        // The edge pairs with the first edge source (one per destination and carry), then
        // the random ones.
        if (i >= 2 * edgeCount * edgeCount || (i / 2) % edgeCount == 0)
            cases.push_back(all[i]);
    }
    return cases;
}

class AluForms : public ::testing::TestWithParam<U32> {};

// Register-source and memory-source forms run over operandCases; immediate forms over a
// few immediates (edge values and random ones) each, since the immediate is in the bytes.
TEST_P(AluForms, MatchTheHost)
{
    for (const AluForm& form : formsOf(GetParam())) {
        SCOPED_TRACE(form.name);
        // Every register but ESP starts from a mixed pattern, so high bits a narrow form
        // must keep are visible.
        oracle::State seed;
        for (U32 r = 0; r < 8; ++r)
            seed.regs[r] = 0x9E3779B9u * (r + 1);
        for (U32 i = 0; i < oracle::MEMORY_SIZE; ++i)
            seed.memory[i] = U8(0xA5 ^ (i * 7));
        seed.regs[ESI] = oracle::memoryAddress();
        const auto cases = form.src.place == Place::Imm
                               ? destinationCases(form.width, 19 + GetParam())
                               : oracle::operandCases(form.width, 16, 19 + GetParam());

        std::vector<std::vector<U8>> immediates;
        if (form.src.place == Place::Imm && GetParam() != 9) {
            const U32 bytes = immediateBytes(form);
            const U32 sign = 1u << (bytes * 8 - 1);
            for (U32 value : {0u, 1u, sign - 1, sign, maskOf(bytes * 8)}) {
                std::vector<U8> imm(bytes);
                std::memcpy(imm.data(), &value, bytes);
                immediates.push_back(imm);
            }
            immediates.push_back({0x5A, 0xC3, 0x3C, 0xA5});
            immediates.back().resize(bytes);
        } else {
            immediates.push_back({});
        }

        for (const std::vector<U8>& imm : immediates) {
            std::vector<U8> bytes = form.bytes;
            bytes.insert(bytes.end(), imm.begin(), imm.end());
            std::vector<oracle::State> inputs;
            for (const oracle::OperandCase& c : cases) {
                oracle::State in = seed;
                setOperand(in, form.dst, form.width, c.dst);
                if (form.src.place != Place::Imm)
                    setOperand(in, form.src, form.width, c.src);
                in.flags = c.cf ? CF : 0;
                inputs.push_back(in);
            }
            const oracle::Form reference{form.name, bytes};
            FormRunner runner(bytes);
            EXPECT_TRUE(oracle::matchesHost(
                reference, inputs, [&](const oracle::State& in) { return runner.run(in); }));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, AluForms, ::testing::Range(0u, 10u),
                         [](const auto& info) { return std::string(OPS[info.param]); });

// ---- faulting read-modify-writes

enum class Target { Unmapped, ReadOnly };

struct FaultRow {
    const char* name;
    std::vector<U8> bytes;  // one instruction with [ESI] as destination
    Target target;
};

// ADD EAX, ECX first, so that lazy flags are pending when the faulting instruction runs;
// the run must stop at the second instruction with everything as the ADD left it.
const std::vector<U8> PREFIX = {0x01, 0xC8};

class FaultingWrite : public ::testing::TestWithParam<FaultRow> {};

BlobRunResult runWithTarget(const std::vector<U8>& code, Target target, U32 address)
{
    BlobRunner runner(code);
    const S32 fixed = K_MAP_PRIVATE | K_MAP_ANONYMOUS | K_MAP_FIXED;
    if (target == Target::ReadOnly) {
        EXPECT_EQ(runner.memory().mmap(&runner.thread(), address, K_PAGE_SIZE,
                                       K_PROT_READ | K_PROT_WRITE, fixed, -1, 0),
                  address);
        const U32 pattern = 0x80000001;
        runner.memory().memcpy(address, &pattern, 4);
        EXPECT_EQ(runner.memory().mprotect(&runner.thread(), address, K_PAGE_SIZE, K_PROT_READ),
                  0);
    }
    CPU* cpu = runner.cpu();
    cpu->regs[EAX] = 0xFFFFFFFF;  // the ADD carries out: CF = 1, ZF = 1 pending
    cpu->regs[ECX] = 1;
    cpu->regs[EDX] = 0x12345678;
    cpu->regs[EBX] = 0x0000FF00;
    cpu->regs[ESI] = address;
    cpu->setFlags(0, oracle::LOADED_FLAGS);
    BlobRunResult result = runner.run();
    if (target == Target::ReadOnly) {
        U32 after = 0;
        runner.memory().memcpy(&after, address, 4);
        EXPECT_EQ(after, 0x80000001u) << "memory changed";
    }
    return result;
}

TEST_P(FaultingWrite, LeavesEverythingAsBeforeTheInstruction)
{
    const FaultRow& row = GetParam();
    const U32 address = 0x20000000;
    std::vector<U8> code = PREFIX;
    code.insert(code.end(), row.bytes.begin(), row.bytes.end());
    const BlobRunResult faulted = runWithTarget(code, row.target, address);
    const BlobRunResult before = runWithTarget(PREFIX, row.target, address);

    ASSERT_EQ(faulted.stop, BlobRunResult::Stop::Fault);
    EXPECT_EQ(faulted.eip, BASE + U32(PREFIX.size())) << "EIP at the faulting instruction";
    EXPECT_EQ(faulted.fault.code, row.target == Target::Unmapped ? 1u : 2u);
    for (U32 r = 0; r < 8; ++r)
        EXPECT_EQ(faulted.regs[r], before.regs[r]) << "register " << r;
    EXPECT_EQ(faulted.flags & oracle::LOADED_FLAGS, before.flags & oracle::LOADED_FLAGS);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FaultingWrite,
    ::testing::Values(FaultRow{"adc_e32r32_readonly", {0x11, 0x16}, Target::ReadOnly},
                      FaultRow{"sbb_e8r8_bh_readonly", {0x18, 0x3E}, Target::ReadOnly},
                      FaultRow{"add_e16_imm_readonly", {0x66, 0x81, 0x06, 0x34, 0x12},
                               Target::ReadOnly},
                      FaultRow{"sub_e32_imm8_readonly", {0x83, 0x2E, 0x01}, Target::ReadOnly},
                      FaultRow{"xor_e8r8_readonly", {0x30, 0x0E}, Target::ReadOnly},
                      FaultRow{"adc_e32r32_unmapped", {0x11, 0x16}, Target::Unmapped},
                      FaultRow{"sbb_e16_imm_unmapped", {0x66, 0x81, 0x1E, 0x01, 0x00},
                               Target::Unmapped},
                      FaultRow{"or_e8_imm_unmapped", {0x80, 0x0E, 0x80}, Target::Unmapped}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
