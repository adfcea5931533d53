// 16-bit addressing (the 67 prefix in 32-bit code) against qemu-i386: shifts, rotates and
// double shifts, the string instructions (SI, DI and CX, keeping the upper halves),
// exchanges, bit tests whose register offset wraps the 16-bit offset inside 64 KB, bit
// scans and LOCK forms, through the base and index combinations of the 16-bit ModRM. The
// runner's buffer lies at I386_LOW_MEMORY_ADDRESS, which 16-bit offsets reach.
#include "form_runner.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

constexpr U32 LOW = oracle::I386_LOW_MEMORY_ADDRESS;
constexpr U32 CF_ = 0x001, PF_ = 0x004, AF_ = 0x010, SF_ = 0x080, OF_ = 0x800;
constexpr U32 DF_ = 0x400;

#define REQUIRE_QEMU()                                                                             \
    do {                                                                                           \
        if (!oracle::haveQemuI386())                                                               \
            GTEST_SKIP() << "qemu-i386 is not installed";                                          \
    } while (0)

struct Address16Form {
    const char* name;
    std::vector<U8> bytes;
    U32 undefined = 0;
};

// Registers: garbage in the upper halves, which 16-bit addressing must ignore. The
// addressing registers point into the buffer: BX = LOW + 8, SI = 4, DI = 12, BP = LOW + 16.
oracle::State baseState(std::mt19937& random)
{
    oracle::State in;
    for (U32 r = 0; r < 8; ++r)
        in.regs[r] = U32(random());
    for (U32 i = 0; i < oracle::MEMORY_SIZE; ++i)
        in.memory[i] = U8(random());
    auto low16 = [&](U32 r, U32 value) { in.regs[r] = (in.regs[r] & 0xFFFF0000) | value; };
    low16(EBX, LOW + 8);
    low16(ESI, 4);
    low16(EDI, 12);
    low16(EBP, LOW + 16);
    in.regs[ESP] = 0;  // the runner keeps its own stack; ESP is not an operand here
    return in;
}

const std::vector<Address16Form>& memoryForms()
{
    static const std::vector<Address16Form> forms = {
        // [bx], [bx+si], [bp+di+disp8], [si+disp16], [disp16]
        {"add_bx", {0x67, 0x01, 0x07}},
        {"shl_bx_si_1", {0x67, 0xD1, 0x20}, AF_},
        {"rcl_bp_di_cl", {0x67, 0xD3, 0x53, 0x02}, OF_},
        {"sar8_si_disp16_imm", {0x67, 0xC0, 0xBC, LOW % 256, LOW / 256, 0x03}, OF_ | AF_},
        {"rcr16_direct_cl", {0x67, 0x66, 0xD3, 0x1E, (LOW + 20) % 256, (LOW + 20) / 256}, OF_},
        {"shld_bx_cl", {0x67, 0x0F, 0xA5, 0x17}, OF_ | AF_},
        {"shrd16_bx_si_imm", {0x67, 0x66, 0x0F, 0xAC, 0x10, 0x05}, OF_ | AF_},
        {"xchg_bx", {0x67, 0x87, 0x0F}},
        {"cmpxchg_bx_si", {0x67, 0x0F, 0xB1, 0x08}},
        {"xadd_bp_di", {0x67, 0x0F, 0xC1, 0x4B, 0x00}},
        {"bsf_bx", {0x67, 0x0F, 0xBC, 0x07}, CF_ | OF_ | SF_ | AF_ | PF_},
        {"bsr16_bx", {0x67, 0x66, 0x0F, 0xBD, 0x07}, CF_ | OF_ | SF_ | AF_ | PF_},
        {"bts_bx_imm", {0x67, 0x0F, 0xBA, 0x2F, 0x23}, OF_ | SF_ | AF_ | PF_},
        {"lock_add_bx", {0xF0, 0x67, 0x01, 0x07}},
        {"lock_xadd_bx_si", {0xF0, 0x67, 0x0F, 0xC1, 0x08}},
        {"lock_cmpxchg8b_bx", {0xF0, 0x67, 0x0F, 0xC7, 0x0F}},
    };
    return forms;
}

class Address16Memory : public ::testing::TestWithParam<Address16Form> {};

TEST_P(Address16Memory, MatchesQemu)
{
    REQUIRE_QEMU();
    const Address16Form& row = GetParam();
    std::mt19937 random(7);
    std::vector<oracle::State> inputs;
    for (U32 i = 0; i < 24; ++i) {
        oracle::State in = baseState(random);
        in.regs[ECX] = (in.regs[ECX] & ~0xFFu) | (i % 8 == 0 ? 0 : (random() % 40));
        if (i % 3 == 0)
            in.regs[EAX] = in.memory[8] | (in.memory[9] << 8) | (in.memory[10] << 16) |
                           (U32(in.memory[11]) << 24);  // the compare-exchanges match
        in.flags = random() & 0x8D5;
        inputs.push_back(in);
    }
    const oracle::Form form{row.name, row.bytes, row.undefined, nullptr, true};
    FormRunner runner(row.bytes, LOW);
    EXPECT_TRUE(oracle::matchesI386Low(form, inputs,
                                       [&](const oracle::State& in) { return runner.run(in); }));
}

INSTANTIATE_TEST_SUITE_P(Forms, Address16Memory, ::testing::ValuesIn(memoryForms()),
                         [](const auto& info) { return std::string(info.param.name); });

// BT, BTS, BTR, BTC [bx] with a register offset: the displacement joins the 16-bit offset,
// wrapping inside 64 KB (BX = 0x10 with a dword offset of -0x8010 bytes lands at 0x8000).
TEST(Address16BitTest, RegisterOffsetsWrapInsideSixtyFourKilobytes)
{
    REQUIRE_QEMU();
    const char* names[4] = {"bt", "bts", "btr", "btc"};
    for (U32 k = 0; k < 4; ++k) {
        for (bool locked : {false, true}) {
            if (locked && k == 0)
                continue;
            std::vector<U8> bytes = {0x67, 0x0F, U8(0xA3 + 8 * k), 0x07};  // bt* [bx], eax
            if (locked)
                bytes.insert(bytes.begin(), 0xF0);
            std::vector<oracle::State> inputs;
            std::mt19937 random(k);
            const struct {
                U32 bx;
                U32 offset;
            } cases[] = {
                {LOW + 32, U32(-1)}, {LOW + 32, 35},          {LOW + 32, U32(-200)},
                {0x10, 0xFFFBFF80},  {0x10, 0xFFFBFF80 + 77}, {LOW + 4, 0x1F},
            };
            for (const auto& c : cases) {
                oracle::State in = baseState(random);
                in.regs[EBX] = (in.regs[EBX] & 0xFFFF0000) | c.bx;
                in.regs[EAX] = c.offset;
                in.flags = random() & 0x8D5;
                inputs.push_back(in);
            }
            SCOPED_TRACE(std::string(locked ? "lock " : "") + names[k]);
            const oracle::Form form{names[k], bytes, OF_ | SF_ | AF_ | PF_, nullptr, true};
            FormRunner runner(bytes, LOW);
            EXPECT_TRUE(oracle::matchesI386Low(
                form, inputs, [&](const oracle::State& in) { return runner.run(in); }));
        }
    }
}

// The string instructions with SI, DI and CX; the upper halves of ESI, EDI and ECX stay.
TEST(Address16String, EveryInstructionWithDirectionAndCountMatchesQemu)
{
    REQUIRE_QEMU();
    const U8 opcodes[] = {0xA4, 0xA6, 0xAA, 0xAC, 0xAE};
    for (U8 opcode : opcodes) {
        for (U32 size : {1u, 2u, 4u}) {
            for (U8 repeat : {U8(0), U8(0xF3), U8(0xF2)}) {
                std::vector<U8> bytes = {0x67};
                if (size == 2)
                    bytes.push_back(0x66);
                if (repeat)
                    bytes.push_back(repeat);
                bytes.push_back(U8(opcode + (size == 1 ? 0 : 1)));
                std::mt19937 random(opcode * 7 + size);
                std::vector<oracle::State> inputs;
                for (U32 i = 0; i < 12; ++i) {
                    oracle::State in = baseState(random);
                    const bool down = i % 2 == 1;
                    const U32 count = i < 2 ? 0 : random() % (24 / size);
                    const U32 span = count * size;
                    auto offset = [&] {
                        const U32 at = random() % (64 - span - size + 1);
                        return LOW + (down ? at + span : at);
                    };
                    in.regs[ESI] = (in.regs[ESI] & 0xFFFF0000) | offset();
                    in.regs[EDI] = (in.regs[EDI] & 0xFFFF0000) | offset();
                    in.regs[ECX] = (in.regs[ECX] & 0xFFFF0000) | count;
                    for (U32 b = 0; b < oracle::MEMORY_SIZE; ++b)
                        in.memory[b] = U8(random() % 2);
                    in.regs[EAX] = random() % 2 ? 0 : 0x01010101;
                    in.flags = (down ? DF_ : 0) | (random() & 0x8D5);
                    inputs.push_back(in);
                }
                const std::string name = std::to_string(opcode) + "/" + std::to_string(size) + "/" +
                                         std::to_string(repeat);
                SCOPED_TRACE(name);
                const oracle::Form form{name, bytes, 0, nullptr, true};
                FormRunner runner(bytes, LOW);
                EXPECT_TRUE(oracle::matchesI386Low(
                    form, inputs, [&](const oracle::State& in) { return runner.run(in); }));
            }
        }
    }
}

}  // namespace
