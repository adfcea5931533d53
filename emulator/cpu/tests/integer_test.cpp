// Data movement, conditional moves and sets, multiply and divide, run through the
// interpreter and checked against the host processor (and qemu-i386 for the forms that
// exist only in 32-bit mode): every width and operand form, high-byte registers included,
// over edge and random operands with random flags in; random instruction sequences that
// end in SETcc or PUSHF, so that the conditions read every lazy kind; and a table of
// faulting accesses that must leave everything as it was before the instruction.
#include "cpu/cpu.h"
#include "cpu/tests/oracle/oracle.h"
#include "memory/kmemory.h"
#include "tools/stillroom-run/blobrunner.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr U32 BASE = 0x08048000;
constexpr U32 CF_ = 0x001, PF_ = 0x004, AF_ = 0x010, ZF_ = 0x040, SF_ = 0x080, OF_ = 0x800;
constexpr U32 ALL = CF_ | PF_ | AF_ | ZF_ | SF_ | OF_;
constexpr U32 MUL_UNDEFINED = SF_ | ZF_ | AF_ | PF_;

// Random instruction sequences per test (many more under the sweep label).
#ifndef INTEGER_SEQUENCES
#define INTEGER_SEQUENCES 40
#endif
constexpr U32 SEQUENCES = INTEGER_SEQUENCES;

#define REQUIRE_QEMU()                                                                             \
    do {                                                                                           \
        if (!oracle::haveQemuI386())                                                               \
            GTEST_SKIP() << "qemu-i386 is not installed";                                          \
    } while (0)

// Where an operand lives: a register (x86 number; at 8 bits 4 to 7 are AH to BH) or the
// oracle's memory buffer, which ESI points at. None for a form without that operand.
enum class Place { None, Reg, Mem };
struct Operand {
    Place place = Place::None;
    U32 reg = 0;
    U32 width = 32;
};

Operand reg(U32 r, U32 width)
{
    return {Place::Reg, r, width};
}
Operand mem(U32 width)
{
    return {Place::Mem, 0, width};
}

// What the inputs of a form vary.
enum class Inputs {
    Operands,  // every pair of edge values and random pairs, random flags
    Flags,     // all 64 combinations of CF, PF, ZF, SF, OF (and AF) with a few operands
    Dividend,  // operands plus the dividend's high half, often small enough to divide
};

struct IntForm {
    std::string name;
    std::vector<U8> bytes;  // without the immediate
    Operand dst;
    Operand src;
    U32 immBytes = 0;  // immediates appended in turn: edge values and a random one
    U32 undefined = 0;
    Inputs inputs = Inputs::Operands;
    bool i386Only = false;
};

U32 maskOf(U32 width)
{
    return width == 32 ? 0xFFFFFFFF : (1u << width) - 1;
}

void setOperand(oracle::State& state, const Operand& where, U32 value)
{
    value &= maskOf(where.width);
    if (where.place == Place::Mem) {
        std::memcpy(state.memory, &value, where.width / 8);
    } else if (where.place == Place::Reg) {
        if (where.width == 8 && where.reg >= 4) {
            U32& full = state.regs[where.reg - 4];
            full = (full & ~0xFF00u) | (value << 8);
        } else {
            U32& full = state.regs[where.reg];
            full = (full & ~maskOf(where.width)) | value;
        }
    }
}

std::vector<U8> le32(U32 value)
{
    return {U8(value), U8(value >> 8), U8(value >> 16), U8(value >> 24)};
}

std::vector<U8> cat(std::vector<U8> a, const std::vector<U8>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const char* const CONDITIONS[16] = {"O", "NO", "B", "NB", "Z", "NZ", "BE", "NBE",
                                    "S", "NS", "P", "NP", "L", "NL", "LE", "NLE"};

// ---- the forms, per group. ModRM 06 is [ESI] with the register in the reg field.

std::vector<IntForm> moveForms()
{
    return {
        {"movr8r8_ah_bh", {0x88, 0xFC}, reg(4, 8), reg(7, 8)},
        {"movr8r8_dl_ch", {0x8A, 0xD5}, reg(EDX, 8), reg(5, 8)},
        {"move8r8_bh", {0x88, 0x3E}, mem(8), reg(7, 8)},
        {"movr8e8_ah", {0x8A, 0x26}, reg(4, 8), mem(8)},
        {"movr8_ah", {0xB4}, reg(4, 8), {}, 1},
        {"movr8_dh_c6", {0xC6, 0xC6}, reg(6, 8), {}, 1},
        {"move8", {0xC6, 0x06}, mem(8), {}, 1},
        {"movr16r16", {0x66, 0x89, 0xCA}, reg(EDX, 16), reg(ECX, 16)},
        {"move16r16", {0x66, 0x89, 0x0E}, mem(16), reg(ECX, 16)},
        {"movr16e16", {0x66, 0x8B, 0x1E}, reg(EBX, 16), mem(16)},
        {"movr16_bx", {0x66, 0xBB}, reg(EBX, 16), {}, 2},
        {"movr16_c7", {0x66, 0xC7, 0xC7}, reg(EDI, 16), {}, 2},
        {"move16", {0x66, 0xC7, 0x06}, mem(16), {}, 2},
        {"movr32r32", {0x89, 0xD7}, reg(EDI, 32), reg(EDX, 32)},
        {"movr32r32_8b", {0x8B, 0xC1}, reg(EAX, 32), reg(ECX, 32)},
        {"move32r32", {0x89, 0x1E}, mem(32), reg(EBX, 32)},
        {"movr32e32", {0x8B, 0x3E}, reg(EDI, 32), mem(32)},
        {"movr32_edi", {0xBF}, reg(EDI, 32), {}, 4},
        {"movr32_c7", {0xC7, 0xC2}, reg(EDX, 32), {}, 4},
        {"move32", {0xC7, 0x06}, mem(32), {}, 4},
        // MOVZX and MOVSX from registers (AH to BH included) and memory.
        {"movGwXzR8", {0x66, 0x0F, 0xB6, 0xC4}, reg(EAX, 16), reg(4, 8)},
        {"movGwXzE8", {0x66, 0x0F, 0xB6, 0x0E}, reg(ECX, 16), mem(8)},
        {"movGwSxR8", {0x66, 0x0F, 0xBE, 0xD7}, reg(EDX, 16), reg(7, 8)},
        {"movGwSxE8", {0x66, 0x0F, 0xBE, 0x0E}, reg(ECX, 16), mem(8)},
        {"movGdXzR8", {0x0F, 0xB6, 0xFD}, reg(EDI, 32), reg(5, 8)},
        {"movGdXzE8", {0x0F, 0xB6, 0x16}, reg(EDX, 32), mem(8)},
        {"movGdSxR8", {0x0F, 0xBE, 0xC1}, reg(EAX, 32), reg(ECX, 8)},
        {"movGdSxE8", {0x0F, 0xBE, 0x16}, reg(EDX, 32), mem(8)},
        {"movGdXzR16", {0x0F, 0xB7, 0xC1}, reg(EAX, 32), reg(ECX, 16)},
        {"movGdXzE16", {0x0F, 0xB7, 0x1E}, reg(EBX, 32), mem(16)},
        {"movGdSxR16", {0x0F, 0xBF, 0xC1}, reg(EAX, 32), reg(ECX, 16)},
        {"movGdSxE16", {0x0F, 0xBF, 0x1E}, reg(EBX, 32), mem(16)},
        // The 16-bit 0F B7 and 0F BF move a word to a word: a plain MOV.
        {"movzx16_0fb7", {0x66, 0x0F, 0xB7, 0xC1}, reg(EAX, 16), reg(ECX, 16)},
        {"movsx16_0fbf", {0x66, 0x0F, 0xBF, 0x0E}, reg(ECX, 16), mem(16)},
        // LEA of EBX + ESI * 4 + 8 (ESI random here: LEA reads no memory).
        {"leaR32", {0x8D, 0x44, 0xB3, 0x08}, reg(EAX, 32), reg(EBX, 32)},
        {"leaR32_disp32", {0x8D, 0xBC, 0x73, 0x78, 0x56, 0x34, 0x92}, reg(EDI, 32), reg(EBX, 32)},
        {"leaR16", {0x66, 0x8D, 0x44, 0xB3, 0xF8}, reg(EAX, 16), reg(EBX, 32)},
        // XCHG of registers (90+r included). With a memory operand XCHG is always locked: the
        // decoder gives it the locked forms.
        {"xchgr8r8_ah_bh", {0x86, 0xFC}, reg(4, 8), reg(7, 8)},
        {"xchgr16r16", {0x66, 0x87, 0xCA}, reg(EDX, 16), reg(ECX, 16)},
        {"xchgr32r32", {0x87, 0xD7}, reg(EDI, 32), reg(EDX, 32)},
        {"xchg_ax_cx_91", {0x66, 0x91}, reg(EAX, 16), reg(ECX, 16)},
        {"xchg_eax_edi_97", {0x97}, reg(EAX, 32), reg(EDI, 32)},
    };
}

// Ids of the direct-offset moves and 16-bit addressing exist only in 32-bit mode (A0-A3
// take a 64-bit offset in 64-bit mode): against qemu-i386.
std::vector<IntForm> i386MoveForms()
{
    const std::vector<U8> at = le32(oracle::I386_MEMORY_ADDRESS);
    std::vector<IntForm> forms = {
        {"movAlOb", cat({0xA0}, at), reg(EAX, 8), mem(8)},
        {"movAxOw", cat({0x66, 0xA1}, at), reg(EAX, 16), mem(16)},
        {"movEaxOd", cat({0xA1}, at), reg(EAX, 32), mem(32)},
        {"movObAl", cat({0xA2}, at), mem(8), reg(EAX, 8)},
        {"movOwAx", cat({0x66, 0xA3}, at), mem(16), reg(EAX, 16)},
        {"movOdEax", cat({0xA3}, at), mem(32), reg(EAX, 32)},
        // With a data-segment override (DS and ES hold the same flat selector).
        {"movEaxOd_es", cat({0x26, 0xA1}, at), reg(EAX, 32), mem(32)},
        // LEA with 16-bit addressing: [BX + SI + 2] and [BP + DI - 2] wrap at 64 KB.
        {"leaR32_a16", {0x67, 0x8D, 0x40, 0x02}, reg(EAX, 32), reg(EBX, 32)},
        {"leaR16_a16", {0x66, 0x67, 0x8D, 0x43, 0xFE}, reg(EAX, 16), reg(EBP, 32)},
    };
    // INC and DEC in their one-byte encodings 40-4F (ESP left out: it is the runner's).
    for (U32 r = 0; r < 8; ++r) {
        if (r == ESP)
            continue;
        forms.push_back({"inc32_reg_4" + std::to_string(r), {U8(0x40 + r)}, reg(r, 32), {}});
        forms.push_back({"dec32_reg_4" + std::to_string(8 + r), {U8(0x48 + r)}, reg(r, 32), {}});
        forms.push_back(
            {"inc16_reg_66_4" + std::to_string(r), {0x66, U8(0x40 + r)}, reg(r, 16), {}});
        forms.push_back(
            {"dec16_reg_66_4" + std::to_string(8 + r), {0x66, U8(0x48 + r)}, reg(r, 16), {}});
    }
    for (IntForm& form : forms)
        form.i386Only = true;
    return forms;
}

// CMOVcc into EAX (AX) from ECX (CX) or memory; SETcc into AH and memory.
std::vector<IntForm> conditionForms()
{
    std::vector<IntForm> forms;
    for (U8 n = 0; n < 16; ++n) {
        const std::string c = CONDITIONS[n];
        const U8 cmov = U8(0x40 + n), set = U8(0x90 + n);
        forms.push_back({"cmov" + c + "_32_reg", {0x0F, cmov, 0xC1}, reg(EAX, 32), reg(ECX, 32)});
        forms.push_back({"cmov" + c + "_32_mem", {0x0F, cmov, 0x06}, reg(EAX, 32), mem(32)});
        forms.push_back(
            {"cmov" + c + "_16_reg", {0x66, 0x0F, cmov, 0xD7}, reg(EDX, 16), reg(EDI, 16)});
        forms.push_back({"cmov" + c + "_16_mem", {0x66, 0x0F, cmov, 0x06}, reg(EAX, 16), mem(16)});
        forms.push_back({"set" + c + "_reg", {0x0F, set, 0xC4}, reg(4, 8), {}});
        forms.push_back({"set" + c + "_reg_bl", {0x0F, set, 0xC3}, reg(EBX, 8), {}});
        forms.push_back({"set" + c + "_mem", {0x0F, set, 0x06}, mem(8), {}});
    }
    for (IntForm& form : forms)
        form.inputs = Inputs::Flags;
    return forms;
}

// MUL (/4), IMUL (/5), DIV (/6), IDIV (/7) of AL, AX, EAX by BL, BH, BX, EBX or memory;
// IMUL r, r/m and IMUL r, r/m, imm.
std::vector<IntForm> multiplyForms()
{
    std::vector<IntForm> forms;
    const struct {
        const char* name;
        U8 ext;
        U32 undefined;
        Inputs inputs;
    } ops[] = {{"mul", 4, MUL_UNDEFINED, Inputs::Operands},
               {"imul", 5, MUL_UNDEFINED, Inputs::Operands},
               {"div", 6, ALL, Inputs::Dividend},
               {"idiv", 7, ALL, Inputs::Dividend}};
    for (const auto& o : ops) {
        const std::string n = o.name;
        const U8 ext = U8(o.ext << 3);
        auto add = [&](std::string name, std::vector<U8> bytes, Operand dst, Operand src) {
            forms.push_back({name, bytes, dst, src, 0, o.undefined, o.inputs});
        };
        add(n + "R8_bl", {0xF6, U8(0xC0 | ext | EBX)}, reg(EAX, 8), reg(EBX, 8));
        add(n + "R8_bh", {0xF6, U8(0xC0 | ext | 7)}, reg(EAX, 8), reg(7, 8));
        add(n + "E8", {0xF6, U8(ext | 6)}, reg(EAX, 8), mem(8));
        add(n + "R16", {0x66, 0xF7, U8(0xC0 | ext | EBX)}, reg(EAX, 16), reg(EBX, 16));
        add(n + "E16", {0x66, 0xF7, U8(ext | 6)}, reg(EAX, 16), mem(16));
        add(n + "R32", {0xF7, U8(0xC0 | ext | EBX)}, reg(EAX, 32), reg(EBX, 32));
        add(n + "E32", {0xF7, U8(ext | 6)}, reg(EAX, 32), mem(32));
    }
    const std::vector<IntForm> dimul = {
        {"dimulr16r16", {0x66, 0x0F, 0xAF, 0xD1}, reg(EDX, 16), reg(ECX, 16)},
        {"dimulr16e16", {0x66, 0x0F, 0xAF, 0x06}, reg(EAX, 16), mem(16)},
        {"dimulr32r32", {0x0F, 0xAF, 0xF9}, reg(EDI, 32), reg(ECX, 32)},
        {"dimulr32e32", {0x0F, 0xAF, 0x06}, reg(EAX, 32), mem(32)},
        {"dimulcr16r16", {0x66, 0x69, 0xC1}, reg(EAX, 16), reg(ECX, 16), 2},
        {"dimulcr16r16_ib", {0x66, 0x6B, 0xD1}, reg(EDX, 16), reg(ECX, 16), 1},
        {"dimulcr16e16", {0x66, 0x69, 0x06}, reg(EAX, 16), mem(16), 2},
        {"dimulcr16e16_ib", {0x66, 0x6B, 0x06}, reg(EAX, 16), mem(16), 1},
        {"dimulcr32r32", {0x69, 0xC1}, reg(EAX, 32), reg(ECX, 32), 4},
        {"dimulcr32r32_ib", {0x6B, 0xF9}, reg(EDI, 32), reg(ECX, 32), 1},
        {"dimulcr32e32", {0x69, 0x06}, reg(EAX, 32), mem(32), 4},
        {"dimulcr32e32_ib", {0x6B, 0x06}, reg(EAX, 32), mem(32), 1},
    };
    for (IntForm form : dimul) {
        form.undefined = MUL_UNDEFINED;
        forms.push_back(form);
    }
    return forms;
}

// ---- running a form

// Maps `length` bytes at `address` in the guest, readable and writable.
void mapData(BlobRunner& runner, U32 address, U32 length, U32 protection)
{
    const U32 first = address & ~K_PAGE_MASK;
    const U32 last = (address + length - 1) & ~K_PAGE_MASK;
    const S32 fixed = K_MAP_PRIVATE | K_MAP_ANONYMOUS | K_MAP_FIXED;
    ASSERT_EQ(runner.memory().mmap(&runner.thread(), first, last - first + K_PAGE_SIZE, protection,
                                   fixed, -1, 0),
              first);
}

// Runs one form's bytes from input states, in one address space for all of them (each
// run starts afresh at the first byte, with the registers, flags and memory buffer of its
// input), the memory buffer at `memoryAddress`. A divide error becomes the host's SIGFPE
// (FPE_INTDIV for either kind), with EIP checked to stay at the instruction. `withEsp`: the
// stack lies over the buffer and ESP comes from the input, as in the i386 runner.
class Emulator {
public:
    Emulator(const std::vector<U8>& code, U32 memoryAddress, bool withEsp)
        : runner(code, optionsFor(memoryAddress, withEsp)), memoryAddress(memoryAddress),
          withEsp(withEsp)
    {
        if (!withEsp)
            mapData(runner, memoryAddress, oracle::MEMORY_SIZE, K_PROT_READ | K_PROT_WRITE);
        // A handler for SIGFPE, so that a divide error is not logged as unhandled.
        runner.thread().signalHandlers[K_SIGNAL_FPE] = 2;
    }

    oracle::Outcome operator()(const oracle::State& in)
    {
        runner.memory().memcpy(memoryAddress, in.memory, oracle::MEMORY_SIZE);
        CPU* cpu = runner.cpu();
        for (U32 r = 0; r < 8; ++r) {
            if (r != ESP || withEsp)
                cpu->regs[r] = in.regs[r];
        }
        cpu->lazyKind = FLAGS_NONE;
        cpu->setFlags(in.flags, oracle::LOADED_FLAGS | (withEsp ? ID : 0));
        cpu->eip = BASE;
        cpu->nextOp = nullptr;
        const BlobRunResult result = runner.run();
        oracle::Outcome out;
        out.state = in;
        if (result.stop == BlobRunResult::Stop::Exception && result.signal.signal == SIGFPE) {
            EXPECT_EQ(result.signal.eip, BASE) << "EIP at the DIV";
            out.fault.signal = SIGFPE;
            out.fault.code = FPE_INTDIV;
        } else {
            EXPECT_EQ(result.stop, BlobRunResult::Stop::Sentinel);
        }
        for (U32 r = 0; r < 8; ++r) {
            if (r != ESP || withEsp)
                out.state.regs[r] = result.regs[r];
        }
        out.state.flags = result.flags;
        runner.memory().memcpy(out.state.memory, memoryAddress, oracle::MEMORY_SIZE);
        return out;
    }

private:
    static BlobRunOptions optionsFor(U32 memoryAddress, bool withEsp)
    {
        BlobRunOptions options;
        if (withEsp) {
            options.stackTop = memoryAddress + 0x1000;
            options.stackSize = 0x2000;
        }
        return options;
    }

    BlobRunner runner;
    U32 memoryAddress;
    bool withEsp;
};

// The flags of input i beside its carry: random over PF, AF, ZF, SF and OF.
U32 randomFlags(std::mt19937& random)
{
    return U32(random()) & (PF_ | AF_ | ZF_ | SF_ | OF_);
}

std::vector<oracle::State> inputsFor(const IntForm& form, const oracle::State& seed, U32 salt)
{
    std::mt19937 random(1000 + salt);
    std::vector<oracle::State> inputs;
    const U32 width = form.dst.place != Place::None ? form.dst.width : 32;
    if (form.inputs == Inputs::Flags) {
        // Every combination of the six flags, each with a random pair of operands.
        for (U32 bits = 0; bits < 64; ++bits) {
            oracle::State in = seed;
            setOperand(in, form.dst, U32(random()));
            setOperand(in, form.src, U32(random()));
            in.flags = (bits & 1 ? CF_ : 0) | (bits & 2 ? PF_ : 0) | (bits & 4 ? AF_ : 0) |
                       (bits & 8 ? ZF_ : 0) | (bits & 16 ? SF_ : 0) | (bits & 32 ? OF_ : 0);
            inputs.push_back(in);
        }
        return inputs;
    }
    const U32 srcWidth = form.src.place != Place::None ? form.src.width : width;
    for (const oracle::OperandCase& c : oracle::operandCases(std::min(width, srcWidth), 24, salt)) {
        oracle::State in = seed;
        setOperand(in, form.dst, c.dst);
        setOperand(in, form.src, c.src);
        in.flags = (c.cf ? CF_ : 0) | randomFlags(random);
        if (form.inputs == Inputs::Dividend) {
            // The high half of the dividend (AH, DX, EDX): random, or below the divisor so
            // that the quotient fits.
            U32 high = U32(random());
            const U32 divisor = c.src & maskOf(width);
            if ((random() & 1) && divisor)
                high = (high & maskOf(width)) % divisor >> (random() & 1);
            setOperand(in, width == 8 ? reg(4, 8) : reg(EDX, width), high);
        }
        inputs.push_back(in);
    }
    return inputs;
}

// The immediates a form with one is run with: edge values and one random one.
std::vector<std::vector<U8>> immediatesFor(const IntForm& form)
{
    if (!form.immBytes)
        return {{}};
    std::vector<std::vector<U8>> immediates;
    const U32 sign = 1u << (form.immBytes * 8 - 1);
    for (U32 value : {0u, 1u, 2u, sign - 1, sign, maskOf(form.immBytes * 8), 0xC33C5AA5u}) {
        std::vector<U8> imm(form.immBytes);
        std::memcpy(imm.data(), &value, form.immBytes);
        immediates.push_back(imm);
    }
    return immediates;
}

void checkForm(const IntForm& form, U32 salt)
{
    SCOPED_TRACE(form.name);
    const U32 memory = form.i386Only ? oracle::I386_MEMORY_ADDRESS : oracle::memoryAddress();
    // Every register but ESP starts from a mixed pattern, so high bits a narrow form must
    // keep are visible; ESI points at the buffer.
    oracle::State seed;
    for (U32 r = 0; r < 8; ++r)
        seed.regs[r] = 0x9E3779B9u * (r + 1);
    for (U32 i = 0; i < oracle::MEMORY_SIZE; ++i)
        seed.memory[i] = U8(0xA5 ^ (i * 7));
    if (!form.name.starts_with("lea"))
        seed.regs[ESI] = memory;
    if (form.i386Only)
        seed.regs[ESP] = memory + oracle::MEMORY_SIZE;
    const std::vector<oracle::State> inputs = inputsFor(form, seed, salt);
    for (const std::vector<U8>& imm : immediatesFor(form)) {
        const std::vector<U8> bytes = cat(form.bytes, imm);
        const oracle::Form reference{form.name, bytes, form.undefined};
        Emulator emulator(bytes, memory, form.i386Only);
        const auto run = [&](const oracle::State& in) { return emulator(in); };
        if (form.i386Only)
            EXPECT_TRUE(oracle::matchesI386(reference, inputs, run));
        else
            EXPECT_TRUE(oracle::matchesHost(reference, inputs, run));
    }
}

TEST(IntegerForms, MovesMatchTheHost)
{
    U32 salt = 0;
    for (const IntForm& form : moveForms())
        checkForm(form, ++salt);
}

TEST(IntegerForms, ConditionalMovesAndSetsMatchTheHost)
{
    U32 salt = 100;
    for (const IntForm& form : conditionForms())
        checkForm(form, ++salt);
}

TEST(IntegerForms, MultipliesAndDividesMatchTheHost)
{
    U32 salt = 200;
    for (const IntForm& form : multiplyForms())
        checkForm(form, ++salt);
}

TEST(IntegerForms, ThirtyTwoBitOnlyFormsMatchQemu)
{
    REQUIRE_QEMU();
    U32 salt = 300;
    for (const IntForm& form : i386MoveForms())
        checkForm(form, ++salt);
}

// ---- random instruction sequences

// What an instruction of a sequence does to the flags.
enum class FlagEffect { None, Logic, All };

struct Sequence {
    std::vector<U8> bytes;
    std::string text;                    // the instructions, for failure messages
    FlagEffect last = FlagEffect::None;  // the effect of the last instruction that set flags
};

// Appends one random register-only instruction: arithmetic and logic of every width
// (AH to BH included), INC, DEC, NEG, NOT, TEST, MOV, MOVZX, MOVSX, LEA, XCHG, CMOVcc and
// SETcc. ESP is never written. With i386, also INC and DEC 40-4F.
void appendRandomInstruction(Sequence& seq, std::mt19937& random, bool i386)
{
    static const U8 wideRegs[] = {EAX, ECX, EDX, EBX, EBP, ESI, EDI};
    auto pick = [&](U32 n) { return U32(random() % n); };
    auto wide = [&] { return wideRegs[pick(7)]; };
    const U32 width = 8u << pick(3);  // 8, 16 or 32
    auto regOf = [&] { return width == 8 ? pick(8) : wide(); };
    std::vector<U8> b;
    if (width == 16)
        b.push_back(0x66);
    const U8 w = width == 8 ? 0 : 1;
    FlagEffect effect = FlagEffect::None;
    const U32 kind = pick(i386 ? 12 : 11);
    switch (kind) {
    case 0:
    case 1: {  // ADD OR ADC SBB AND SUB XOR CMP r, r
        const U32 k = pick(8);
        b.push_back(U8(k * 8 + w));
        b.push_back(U8(0xC0 | regOf() << 3 | regOf()));
        effect = (k == 1 || k == 4 || k == 6) ? FlagEffect::Logic : FlagEffect::All;
        break;
    }
    case 2: {  // the same with an immediate (80, 81, 83)
        const U32 k = pick(8);
        const bool short8 = width != 8 && pick(2);
        b.push_back(width == 8 ? 0x80 : short8 ? 0x83 : 0x81);
        b.push_back(U8(0xC0 | k << 3 | regOf()));
        const U32 bytes = width == 8 || short8 ? 1 : width / 8;
        const U32 value = pick(4) == 0 ? (pick(2) ? 0x7FFFFFFF : 0x80000000) : U32(random());
        for (U32 i = 0; i < bytes; ++i)
            b.push_back(U8(value >> (8 * i)));
        effect = (k == 1 || k == 4 || k == 6) ? FlagEffect::Logic : FlagEffect::All;
        break;
    }
    case 3:  // INC, DEC (FE/FF /0, /1)
        b.push_back(U8(0xFE + w));
        b.push_back(U8(0xC0 | pick(2) << 3 | regOf()));
        effect = FlagEffect::All;
        break;
    case 4: {  // NOT, NEG (F6/F7 /2, /3)
        const U32 k = 2 + pick(2);
        b.push_back(U8(0xF6 + w));
        b.push_back(U8(0xC0 | k << 3 | regOf()));
        effect = k == 3 ? FlagEffect::All : FlagEffect::None;
        break;
    }
    case 5:  // TEST r, r
        b.push_back(U8(0x84 + w));
        b.push_back(U8(0xC0 | regOf() << 3 | regOf()));
        effect = FlagEffect::Logic;
        break;
    case 6:  // MOV r, r; XCHG r, r
        b.push_back(U8((pick(2) ? 0x88 : 0x86) + w));
        b.push_back(U8(0xC0 | regOf() << 3 | regOf()));
        break;
    case 7: {  // MOVZX, MOVSX r32 from r8 or r16
        b.clear();
        const bool from16 = pick(2);
        b = {0x0F, U8((pick(2) ? 0xB6 : 0xBE) + from16)};
        b.push_back(U8(0xC0 | wide() << 3 | (from16 ? wide() : pick(8))));
        break;
    }
    case 8:  // LEA r32, [r + r * s + d8]
        b = {0x8D, U8(0x44 | wide() << 3), U8(pick(4) << 6 | wide() << 3 | wide()), U8(random())};
        break;
    case 9: {  // CMOVcc r16/r32
        if (width == 8)
            b.push_back(0x66);
        b.push_back(0x0F);
        b.push_back(U8(0x40 + pick(16)));
        b.push_back(U8(0xC0 | wide() << 3 | wide()));
        break;
    }
    case 10:  // SETcc r8
        b = {0x0F, U8(0x90 + pick(16)), U8(0xC0 | pick(8))};
        break;
    default: {  // INC, DEC 40-4F (not ESP)
        U32 r = wide();
        b.push_back(U8(0x40 + pick(2) * 8 + r));
        if (width == 8)
            b.insert(b.begin(), 0x66);
        effect = FlagEffect::All;
        break;
    }
    }
    seq.bytes.insert(seq.bytes.end(), b.begin(), b.end());
    char hex[4];
    for (U8 byte : b) {
        std::snprintf(hex, sizeof hex, "%02X", byte);
        seq.text += hex;
    }
    seq.text += ' ';
    if (effect != FlagEffect::None)
        seq.last = effect;
}

// A register value: an edge value of 32, 16 or 8 bits, or a random one.
U32 pick4(std::mt19937& random, const std::vector<U32>& edges)
{
    switch (random() % 4) {
    case 0:
        return edges[random() % edges.size()];
    case 1:
        return U32(random()) & 0xFF;
    default:
        return U32(random());
    }
}

std::vector<oracle::State> sequenceInputs(std::mt19937& random, U32 count, U32 memory, bool i386)
{
    std::vector<oracle::State> inputs;
    const std::vector<U32> edges = oracle::edgeValues(32);
    for (U32 i = 0; i < count; ++i) {
        oracle::State in;
        for (U32 r = 0; r < 8; ++r)
            in.regs[r] = pick4(random, edges);
        in.regs[ESP] = i386 ? memory + 32 : 0;
        for (U32 j = 0; j < oracle::MEMORY_SIZE; ++j)
            in.memory[j] = U8(random());
        in.flags = U32(random()) & oracle::ARITHMETIC_FLAGS;
        inputs.push_back(in);
    }
    return inputs;
}

// Random sequences of two to eight instructions ending in SETcc: the condition reads the
// flags through whichever lazy kind the sequence left.
TEST(IntegerSequences, EndingInSetccMatchTheHost)
{
    std::mt19937 random(20261215);
    for (U32 i = 0; i < SEQUENCES; ++i) {
        Sequence seq;
        const U32 count = 1 + random() % 7;
        for (U32 j = 0; j < count; ++j)
            appendRandomInstruction(seq, random, false);
        // SETcc into AL.
        const U8 n = U8(random() % 16);
        seq.bytes.insert(seq.bytes.end(), {0x0F, U8(0x90 + n), 0xC0});
        seq.text += "SET" + std::string(CONDITIONS[n]);
        SCOPED_TRACE(seq.text);
        const oracle::Form form{"sequence", seq.bytes, seq.last == FlagEffect::Logic ? AF_ : 0u};
        Emulator emulator(seq.bytes, oracle::memoryAddress(), false);
        EXPECT_TRUE(oracle::matchesHost(form,
                                        sequenceInputs(random, 4, oracle::memoryAddress(), false),
                                        [&](const oracle::State& in) { return emulator(in); }));
    }
}

// The same ending in PUSHFD, against qemu-i386 (the push differs in 64-bit mode): the whole
// FLAGS word reaches memory. INC and DEC 40-4F join the instructions.
TEST(IntegerSequences, EndingInPushfMatchQemu)
{
    REQUIRE_QEMU();
    std::mt19937 random(20261216);
    const U32 memory = oracle::I386_MEMORY_ADDRESS;
    for (U32 i = 0; i < SEQUENCES / 2; ++i) {
        Sequence seq;
        const U32 count = 1 + random() % 7;
        for (U32 j = 0; j < count; ++j)
            appendRandomInstruction(seq, random, true);
        if (seq.last == FlagEffect::Logic) {
            // AF is undefined after a logic instruction and PUSHFD stores it: end with an
            // instruction that defines every flag.
            appendRandomInstruction(seq, random, true);
            seq.bytes.insert(seq.bytes.end(), {0x83, 0xC0, 0x01});
            seq.text += "83C001 ";
        }
        seq.bytes.push_back(0x9C);
        seq.text += "PUSHFD";
        SCOPED_TRACE(seq.text);
        const oracle::Form form{"sequence", seq.bytes, 0, nullptr, true};
        Emulator emulator(seq.bytes, memory, true);
        EXPECT_TRUE(oracle::matchesI386(form, sequenceInputs(random, 4, memory, true),
                                        [&](const oracle::State& in) { return emulator(in); }));
    }
}

// ---- faulting accesses

enum class Target { Unmapped, ReadOnly };

struct FaultRow {
    const char* name;
    std::vector<U8> bytes;  // one instruction with its memory operand at [ESI]
    Target target;
};

// ADD EAX, ECX first, so that lazy flags are pending when the faulting instruction runs
// (EAX = 0xFFFFFFFF and ECX = 1: ZF = CF = 1); the run must stop at the second instruction
// with everything as the ADD left it.
const std::vector<U8> PREFIX = {0x01, 0xC8};
constexpr U32 TARGET = 0x20000000;
constexpr U32 PATTERN = 0x80000001;

BlobRunResult runWithTarget(const std::vector<U8>& code, Target target)
{
    BlobRunner runner(code);
    if (target == Target::ReadOnly) {
        mapData(runner, TARGET, K_PAGE_SIZE, K_PROT_READ | K_PROT_WRITE);
        runner.memory().memcpy(TARGET, &PATTERN, 4);
        EXPECT_EQ(runner.memory().mprotect(&runner.thread(), TARGET, K_PAGE_SIZE, K_PROT_READ), 0);
    }
    CPU* cpu = runner.cpu();
    cpu->regs[EAX] = 0xFFFFFFFF;
    cpu->regs[ECX] = 1;
    cpu->regs[EDX] = 0x12345678;
    cpu->regs[EBX] = 0x0000FF00;
    cpu->regs[ESI] = TARGET;
    cpu->regs[EDI] = 0xCAFEF00D;
    cpu->setFlags(0, oracle::LOADED_FLAGS);
    BlobRunResult result = runner.run();
    if (target == Target::ReadOnly) {
        U32 after = 0;
        runner.memory().memcpy(&after, TARGET, 4);
        EXPECT_EQ(after, PATTERN) << "memory changed";
    }
    return result;
}

class FaultingAccess : public ::testing::TestWithParam<FaultRow> {};

TEST_P(FaultingAccess, LeavesEverythingAsBeforeTheInstruction)
{
    const FaultRow& row = GetParam();
    const BlobRunResult faulted = runWithTarget(cat(PREFIX, row.bytes), row.target);
    const BlobRunResult before = runWithTarget(PREFIX, row.target);
    ASSERT_EQ(faulted.stop, BlobRunResult::Stop::Fault);
    EXPECT_EQ(faulted.eip, BASE + U32(PREFIX.size())) << "EIP at the faulting instruction";
    EXPECT_EQ(faulted.fault.code, row.target == Target::Unmapped ? 1u : 2u);
    for (U32 r = 0; r < 8; ++r)
        EXPECT_EQ(faulted.regs[r], before.regs[r]) << "register " << r;
    EXPECT_EQ(faulted.flags & oracle::LOADED_FLAGS, before.flags & oracle::LOADED_FLAGS);
}

const std::vector<U8> atTarget = le32(TARGET);

INSTANTIATE_TEST_SUITE_P(
    Table, FaultingAccess,
    ::testing::Values(
        FaultRow{"move32r32_readonly", {0x89, 0x16}, Target::ReadOnly},
        FaultRow{"move16_readonly", {0x66, 0xC7, 0x06, 0x34, 0x12}, Target::ReadOnly},
        FaultRow{"move8r8_ah_unmapped", {0x88, 0x26}, Target::Unmapped},
        FaultRow{"movOdEax_readonly", cat({0xA3}, atTarget), Target::ReadOnly},
        FaultRow{"movAlOb_unmapped", cat({0xA0}, atTarget), Target::Unmapped},
        FaultRow{"inc32_mem32_readonly", {0xFF, 0x06}, Target::ReadOnly},
        FaultRow{"dec8_mem8_readonly", {0xFE, 0x0E}, Target::ReadOnly},
        FaultRow{"inc16_mem16_unmapped", {0x66, 0xFF, 0x06}, Target::Unmapped},
        FaultRow{"setZ_mem_readonly", {0x0F, 0x94, 0x06}, Target::ReadOnly},
        FaultRow{"setNZ_mem_unmapped", {0x0F, 0x95, 0x06}, Target::Unmapped},
        FaultRow{"movGdZxE8_unmapped", {0x0F, 0xB6, 0x16}, Target::Unmapped},
        FaultRow{"movGwSxE8_unmapped", {0x66, 0x0F, 0xBE, 0x3E}, Target::Unmapped},
        FaultRow{"movr32e32_unmapped", {0x8B, 0x3E}, Target::Unmapped},
        FaultRow{"cmovZ_32_mem_taken_unmapped", {0x0F, 0x44, 0x06}, Target::Unmapped},
        FaultRow{"mulE32_unmapped", {0xF7, 0x26}, Target::Unmapped},
        FaultRow{"imulE8_unmapped", {0xF6, 0x2E}, Target::Unmapped},
        FaultRow{"divE16_unmapped", {0x66, 0xF7, 0x36}, Target::Unmapped},
        FaultRow{"dimulcr32e32_unmapped", {0x69, 0x3E, 0x10, 0x00, 0x00, 0x00}, Target::Unmapped}),
    [](const auto& info) { return std::string(info.param.name); });

// A CMOVcc whose condition is false reads nothing: an unmapped source does not fault.
TEST(FaultingAccess, UntakenConditionalMoveDoesNotReadItsSource)
{
    const BlobRunResult result = runWithTarget(cat(PREFIX, {0x0F, 0x45, 0x06}), Target::Unmapped);
    EXPECT_EQ(result.stop, BlobRunResult::Stop::Sentinel);
    EXPECT_EQ(result.regs[EAX], 0u) << "EAX as the ADD left it";
}

// A divide error leaves EIP at the DIV inside a block, and every register as it was.
TEST(DivideError, StopsAtTheInstructionWithRegistersUnchanged)
{
    // ADD EAX, ECX; DIV EBX (EBX = 0) / IDIV BL with AX = 0x8000 and BL = 0xFF (-1).
    for (const std::vector<U8>& div : {std::vector<U8>{0xF7, 0xF3}, std::vector<U8>{0xF6, 0xFB}}) {
        BlobRunner runner(cat(PREFIX, div));
        CPU* cpu = runner.cpu();
        cpu->regs[EAX] = 0x7FFF;
        cpu->regs[ECX] = 1;
        cpu->regs[EDX] = 5;
        cpu->regs[EBX] = div[1] == 0xF3 ? 0 : 0xFF;
        const BlobRunResult result = runner.run();
        ASSERT_EQ(result.stop, BlobRunResult::Stop::Exception);
        EXPECT_EQ(result.signal.signal, U32(SIGFPE));
        EXPECT_EQ(result.signal.code, U32(div[1] == 0xF3 ? FPE_INTDIV : FPE_INTOVF));
        EXPECT_EQ(result.signal.eip, BASE + 2);
        EXPECT_EQ(result.eip, BASE + 2);
        EXPECT_EQ(result.regs[EAX], 0x8000u);
        EXPECT_EQ(result.regs[EDX], 5u);
        EXPECT_EQ(result.regs[EBX], div[1] == 0xF3 ? 0u : 0xFFu);
    }
}

// A direct-offset move through a data segment holding a null selector raises the
// general-protection fault (SIGSEGV, trap 13) at the instruction and leaves AL; through a
// usable selector the same bytes read the byte.
TEST(DirectOffsetMove, ThroughANullSelectorRaisesGeneralProtection)
{
    const std::vector<U8> code =
        cat({0x64, 0xA0}, le32(oracle::memoryAddress()));  // MOV AL, FS:[m]
    for (const U32 selector : {0u, 3u, 0x33u}) {
        SCOPED_TRACE(selector);
        BlobRunner runner(code);
        mapData(runner, oracle::memoryAddress(), 4, K_PROT_READ | K_PROT_WRITE);
        const U8 value = 0x5A;
        runner.memory().memcpy(oracle::memoryAddress(), &value, 1);
        CPU* cpu = runner.cpu();
        cpu->segs[FS].selector = selector;
        cpu->segs[FS].base = 0;
        cpu->regs[EAX] = 0x11223344;
        const BlobRunResult result = runner.run();
        if (selector < 4) {
            ASSERT_EQ(result.stop, BlobRunResult::Stop::Exception);
            EXPECT_EQ(result.signal.signal, 11u);
            EXPECT_EQ(result.signal.status, 13u) << "trap number";
            EXPECT_EQ(result.signal.eip, BASE);
            EXPECT_EQ(result.regs[EAX], 0x11223344u);
        } else {
            ASSERT_EQ(result.stop, BlobRunResult::Stop::Sentinel);
            EXPECT_EQ(result.regs[EAX], 0x1122335Au);
        }
    }
}

}  // namespace
