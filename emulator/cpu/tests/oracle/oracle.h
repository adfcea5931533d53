// The hardware oracle: runs x86 instruction bytes on the host processor and on qemu-i386,
// so that the emulator's results can be checked against real ones.
//
// Host runs. Instruction forms whose encoding and meaning are the same in 64-bit mode run
// natively: a generated stub loads EAX to EDI and the arithmetic flags (and DF) from a
// State, runs the bytes, and stores the registers and FLAGS back. The stub, the record and
// the memory-operand buffer live in one shared mapping below 2 GiB, so a 32-bit address in
// a register means the same in both modes. Cases run in a forked child: a fault (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGTRAP) is caught there and reported with its signal, code and
// address, and the next case goes on; a child that dies anyway fails the whole batch.
//
// What to keep in mind when writing a form's bytes:
// - No REX prefixes (40-4F are INC/DEC only in 32-bit mode), no near branches or stack
//   operations (their size changes), no segment-register forms.
// - ModRM mod 00 with r/m 101 is RIP-relative in 64-bit mode: an absolute address needs
//   the SIB form (04 25 disp32 for [disp32]).
// - Address arithmetic is 64-bit unless the form carries the 67 prefix: keep effective
//   addresses inside the buffer, or add 67 to get 32-bit wrap-around.
//
// 32-bit-only forms (decimal adjusts, PUSHA/POPA, segment pushes, INC/DEC 40-4F, BOUND,
// LDS/LES, far transfers, 16-bit addressing) run the same way in 32-bit mode, in an i386
// runner program under qemu-i386 (runOnI386); forms that need more set-up are small i386
// programs that print their results (runI386).
#pragma once

#include "base/types.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace oracle {

// FLAGS bits the oracle loads from a State: the six arithmetic flags and DF.
constexpr U32 LOADED_FLAGS = 0x8D5 | 0x400;
constexpr U32 ARITHMETIC_FLAGS = 0x8D5;

// Bytes of the memory-operand buffer that a State carries.
constexpr U32 MEMORY_SIZE = 64;

struct State {
    U32 regs[8] = {};  // EAX, ECX, EDX, EBX, ESP, EBP, ESI, EDI
    U32 flags = 0;     // in: LOADED_FLAGS are taken; out: FLAGS as the instruction left it
    U8 memory[MEMORY_SIZE] = {};  // the bytes at memoryAddress()
    U8 xmm[8][16] = {};           // XMM0 to XMM7, little-endian
    U64 mm[8] = {};               // MM0 to MM7
    U32 mxcsr = 0x1F80;           // every SIMD exception masked, round to nearest
};

// A fault the instruction raised; signal 0 for none.
struct Fault {
    int signal = 0;
    int code = 0;     // si_code
    U64 address = 0;  // si_addr
};

struct Outcome {
    State state;  // after the instruction (the input unchanged when it faulted)
    Fault fault;
};

// An instruction form: its bytes and the flags the architecture leaves undefined after it.
struct Form {
    std::string name;        // the instruction symbol, e.g. "adde32r32"
    std::vector<U8> bytes;   // one or more instructions, the same in 32- and 64-bit mode
    U32 undefinedFlags = 0;  // never compared
    // Flags that are undefined only for some inputs (shift counts), or null.
    U32 (*undefinedFor)(const State& in) = nullptr;
    // Exists only in 32-bit mode: checked with runOnI386 and matchesI386.
    bool i386Only = false;

    U32 undefinedAfter(const State& in) const
    {
        return undefinedFlags | (undefinedFor ? undefinedFor(in) : 0);
    }
};

// The registered form of that name; a test that names an unknown form fails.
const Form& form(const std::string& name);
// Every registered form.
const std::vector<Form>& forms();

// The 32-bit address of the memory-operand buffer (State::memory).
U32 memoryAddress();

// Runs the bytes on the host once per input, in a forked child.
std::vector<Outcome> runOnHost(const std::vector<U8>& bytes, const std::vector<State>& inputs);

// What the emulator does with one input.
using Emulate = std::function<Outcome(const State& in)>;

// Runs the form on the host and through emulate for every input and compares registers
// (general, XMM, MMX, MXCSR), memory, faults and the defined arithmetic flags; lists the
// first mismatches.
//   EXPECT_TRUE(oracle::matchesHost(oracle::form("adde32r32"), inputs, emulate));
::testing::AssertionResult matchesHost(const Form& form, const std::vector<State>& inputs,
                                       const Emulate& emulate);

// Operand values that catch carry, sign and overflow mistakes at a width (8, 16, 32):
// 0, 1, 2, 0x0F, 0x10, sign - 1, sign, sign + 1, all-ones - 1, all-ones.
std::vector<U32> edgeValues(U32 width);

// Every pair of edge values, then `randomCount` pairs from a fixed-seed generator, each
// with CF clear and set: {dst, src, cf}.
struct OperandCase {
    U32 dst;
    U32 src;
    bool cf;
};
std::vector<OperandCase> operandCases(U32 width, U32 randomCount, U32 seed);

// Whether qemu-i386 is on PATH; tests of 32-bit-only forms skip without it.
bool haveQemuI386();

// 32-bit-only forms: runs the bytes in 32-bit mode under qemu-i386 once per input (the
// i386 runner program, with the same stub), and compares as matchesHost does. There the
// memory buffer is at I386_MEMORY_ADDRESS, and ESP may point into it for stack forms.
constexpr U32 I386_MEMORY_ADDRESS = 0x30000000;
std::vector<Outcome> runOnI386(const std::vector<U8>& bytes, const std::vector<State>& inputs);
::testing::AssertionResult matchesI386(const Form& form, const std::vector<State>& inputs,
                                       const Emulate& emulate);

// The same with the runner's memory buffer at I386_LOW_MEMORY_ADDRESS, inside the 64 KB that
// 16-bit addressing reaches with segment base 0.
constexpr U32 I386_LOW_MEMORY_ADDRESS = 0x8000;
std::vector<Outcome> runOnI386Low(const std::vector<U8>& bytes, const std::vector<State>& inputs);
::testing::AssertionResult matchesI386Low(const Form& form, const std::vector<State>& inputs,
                                          const Emulate& emulate);

// Runs an i386 program under qemu-i386 and gives its output lines; a test failure when the
// program fails.
std::vector<std::string> runI386(const std::string& program);

}  // namespace oracle
