// The x87 forms as the host and the emulator both run them: every form's encoding, the
// kind of values its random states are drawn from, the precision the host runs it at, and
// what of the outcome is compared. The body tests (x87_test.cpp) call each form's body;
// the handler tests run the same bytes through the interpreter.
#pragma once

#include "base/types.h"
#include "cpu/f80.h"
#include "hoststate.h"

#include <random>
#include <string>
#include <vector>

class CPU;

namespace x87forms {

enum class Shape { Memory, Register, None };

// How the register values of a case are drawn.
enum class Values {
    Arithmetic,   // doubles, exponents within +-60, with zeros, infinities and a NaN
    Division,     // the same without infinities and NaNs (the unit's zero-divide check
                  // looks at the divisor alone)
    Any,          // any 80-bit encoding, or a double
    Comparable,   // the same without the encodings the x87 rejects
    Integer,      // around the integer ranges, for the integer and decimal stores
    Remainder,    // operands of FPREM with exponents close together
    Sine,         // |x| up to 64
    Exp2,         // |x| up to 1
    LogPositive,  // ST(0) > 0
    LogSmall,     // |ST(0)| < 1/4
    Scale,        // ST(1) a small count
    Finite,       // finite non-zero doubles
};

// The memory operand.
enum class Operand { None, F32, F64, F80, I16, I32, I64, Bcd, ControlWord, Env, Save, Out };

// Precision control of the host run: 53 bits where the unit computes in doubles, 64 bits
// for the 80-bit paths, or by the form of ST(0).
enum class Precision { Double, Extended, ByForm };

enum class Check { Exact, Approximate, AsDouble };

struct Form {
    const char* name;
    Shape shape;
    std::vector<U8> bytes;  // memory: the opcode; register: the two bytes for ST(0)
    int digit = 0;
    void (*memoryBody)(CPU*, U32) = nullptr;
    void (*registerBody)(CPU*, U32) = nullptr;
    void (*noneBody)(CPU*) = nullptr;
    Values values = Values::Any;
    Operand operand = Operand::None;
    Precision precision = Precision::Extended;
    Check check = Check::Exact;
    U32 statusBits = 0;  // status bits compared besides TOP, C0, C2, C3 and SF
    // Writes a 32-bit environment image: the unit zero-extends the three 16-bit words,
    // where the processor fills the upper halves with ones, and keeps no instruction
    // and data pointers; neither is compared.
    bool writesEnvironment = false;
};

// All the forms, each with its body.
std::vector<Form> allForms();

using Rng = std::mt19937_64;

struct Value {
    F80 v;
    bool isDouble;  // exactly a double: the emulator may hold it in double form
};

struct Case {
    U16 cw;
    U16 sw;
    U32 top;
    Value st[7];       // ST(0) to ST(6); ST(7) is empty so that pushes do not overflow
    bool asDouble[7];  // held in double form by the emulator
    U32 i;             // the register form's stack index
    U8 memory[host::OPERAND_SIZE];
    U32 flags;
    U64 rax;
};

// A random state for the form: TOP, control and status words, ST(0)-ST(6), which of them
// the emulator holds as doubles, the stack index, the operand buffer, FLAGS and RAX.
Case drawCase(Rng& rng, const Form& form);

// The case's x87 state as an FXSAVE image (ST(7) empty).
void inputImage(const Case& c, U8 image[512]);

// The 80-bit value at a register slot or operand, and its store.
void putF80(U8* at, F80 v);
F80 getF80(const U8* at);

// The form's bytes for stack index i; memory forms address the host's operand buffer
// (host::operandAddress()) absolutely, which means the same in 32-bit code.
std::vector<U8> hostBytes(const Form& form, U32 i);

struct Outcome {
    U8 image[512];
    U8 memory[host::OPERAND_SIZE];
    U32 flags;
    U32 eax;
};

Outcome onHost(const Form& form, const Case& c);

// The differences between the two outcomes, or "" when they agree.
std::string compare(const Form& form, const Case& c, const Outcome& host, const Outcome& emu);

}  // namespace x87forms
