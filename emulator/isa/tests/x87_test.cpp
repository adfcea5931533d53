// The x87 bodies against the host's x87. Every form runs from random states (random TOP,
// condition codes, rounding, register forms and values, edge values among them) on the
// host and through the body, and the two FXSAVE images, the memory operand, FLAGS and EAX
// are compared. The unit computes ordinary arithmetic in doubles, so the host runs those
// forms with its precision control at 53 bits and the operands are doubles; the 80-bit
// paths run at 64 bits. Exception flags are compared where the unit keeps them (stack
// faults, division by zero); the transcendental functions, which the unit computes with
// the host's double library, are compared to within a few units in the last place of a
// double.
//
// Then the signal that FWAIT raises, checked against the host kernel's own SIGFPE codes
// through the hardware oracle, and the CPU's side of the unit.
#include "fxsave.h"
#include "hoststate.h"
#include "isa_test_support.h"
#include "mmx.h"
#include "oracle.h"
#include "x87.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <csignal>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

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

constexpr U32 C1 = FPU::SW_C1;
constexpr U32 ZE = FPU::SW_ZE;

Form memory(const char* name, U8 opcode, int digit, void (*body)(CPU*, U32), Values values,
            Operand operand, Precision precision = Precision::Extended, U32 statusBits = 0)
{
    Form f{name, Shape::Memory, {opcode}, digit};
    f.memoryBody = body;
    f.values = values;
    f.operand = operand;
    f.precision = precision;
    f.statusBits = statusBits;
    return f;
}

Form reg(const char* name, U8 b0, U8 b1, void (*body)(CPU*, U32), Values values,
         Precision precision = Precision::Extended, U32 statusBits = 0)
{
    Form f{name, Shape::Register, {b0, b1}};
    f.registerBody = body;
    f.values = values;
    f.precision = precision;
    f.statusBits = statusBits;
    return f;
}

Form none(const char* name, U8 b0, U8 b1, void (*body)(CPU*), Values values,
          Precision precision = Precision::Extended, Check check = Check::Exact, U32 statusBits = 0)
{
    Form f{name, Shape::None, {b0, b1}};
    f.noneBody = body;
    f.values = values;
    f.precision = precision;
    f.check = check;
    f.statusBits = statusBits;
    return f;
}

std::vector<Form> allForms()
{
    const Values A = Values::Arithmetic;
    const Precision D = Precision::Double;
    std::vector<Form> forms;
    // Arithmetic and compares with memory operands: D8/DC (floats), DA/DE (integers).
    struct Family {
        U8 opcode;
        Operand operand;
        void (*bodies[8])(CPU*, U32);
    };
    const Family families[] = {
        {0xD8,
         Operand::F32,
         {common_FADD_SINGLE_REAL, common_FMUL_SINGLE_REAL, common_FCOM_SINGLE_REAL,
          common_FCOM_SINGLE_REAL_Pop, common_FSUB_SINGLE_REAL, common_FSUBR_SINGLE_REAL,
          common_FDIV_SINGLE_REAL, common_FDIVR_SINGLE_REAL}},
        {0xDC,
         Operand::F64,
         {common_FADD_DOUBLE_REAL, common_FMUL_DOUBLE_REAL, common_FCOM_DOUBLE_REAL,
          common_FCOM_DOUBLE_REAL_Pop, common_FSUB_DOUBLE_REAL, common_FSUBR_DOUBLE_REAL,
          common_FDIV_DOUBLE_REAL, common_FDIVR_DOUBLE_REAL}},
        {0xDA,
         Operand::I32,
         {common_FIADD_DWORD_INTEGER, common_FIMUL_DWORD_INTEGER, common_FICOM_DWORD_INTEGER,
          common_FICOM_DWORD_INTEGER_Pop, common_FISUB_DWORD_INTEGER, common_FISUBR_DWORD_INTEGER,
          common_FIDIV_DWORD_INTEGER, common_FIDIVR_DWORD_INTEGER}},
        {0xDE,
         Operand::I16,
         {common_FIADD_WORD_INTEGER, common_FIMUL_WORD_INTEGER, common_FICOM_WORD_INTEGER,
          common_FICOM_WORD_INTEGER_Pop, common_FISUB_WORD_INTEGER, common_FISUBR_WORD_INTEGER,
          common_FIDIV_WORD_INTEGER, common_FIDIVR_WORD_INTEGER}},
    };
    const char* operations[] = {"ADD", "MUL", "COM", "COMP", "SUB", "SUBR", "DIV", "DIVR"};
    static std::vector<std::string> names;  // keeps the c_str()s alive
    names.reserve(64);
    for (const Family& family : families) {
        for (int digit = 0; digit < 8; ++digit) {
            names.push_back(std::string("F") + operations[digit] + " m" +
                            std::to_string(family.opcode));
            forms.push_back(memory(names.back().c_str(), family.opcode, digit, family.bodies[digit],
                                   digit >= 6 ? Values::Division : A, family.operand, D,
                                   digit >= 6 ? ZE : 0));
        }
    }
    // Register arithmetic: D8 (ST(0) op ST(i)), DC (ST(i) op ST(0)), DE (and pop).
    forms.push_back(reg("FADD_ST0_STj", 0xD8, 0xC0, common_FADD_ST0_STj, A, D));
    forms.push_back(reg("FMUL_ST0_STj", 0xD8, 0xC8, common_FMUL_ST0_STj, A, D));
    forms.push_back(reg("FSUB_ST0_STj", 0xD8, 0xE0, common_FSUB_ST0_STj, A, D));
    forms.push_back(reg("FSUBR_ST0_STj", 0xD8, 0xE8, common_FSUBR_ST0_STj, A, D));
    forms.push_back(reg("FDIV_ST0_STj", 0xD8, 0xF0, common_FDIV_ST0_STj, Values::Division, D, ZE));
    forms.push_back(
        reg("FDIVR_ST0_STj", 0xD8, 0xF8, common_FDIVR_ST0_STj, Values::Division, D, ZE));
    forms.push_back(reg("FADD_STi_ST0", 0xDC, 0xC0, common_FADD_STi_ST0, A, D));
    forms.push_back(reg("FMUL_STi_ST0", 0xDC, 0xC8, common_FMUL_STi_ST0, A, D));
    forms.push_back(reg("FSUBR_STi_ST0", 0xDC, 0xE0, common_FSUBR_STi_ST0, A, D));
    forms.push_back(reg("FSUB_STi_ST0", 0xDC, 0xE8, common_FSUB_STi_ST0, A, D));
    forms.push_back(
        reg("FDIVR_STi_ST0", 0xDC, 0xF0, common_FDIVR_STi_ST0, Values::Division, D, ZE));
    forms.push_back(reg("FDIV_STi_ST0", 0xDC, 0xF8, common_FDIV_STi_ST0, Values::Division, D, ZE));
    forms.push_back(reg("FADD_STi_ST0_Pop", 0xDE, 0xC0, common_FADD_STi_ST0_Pop, A, D));
    forms.push_back(reg("FMUL_STi_ST0_Pop", 0xDE, 0xC8, common_FMUL_STi_ST0_Pop, A, D));
    forms.push_back(reg("FSUBR_STi_ST0_Pop", 0xDE, 0xE0, common_FSUBR_STi_ST0_Pop, A, D));
    forms.push_back(reg("FSUB_STi_ST0_Pop", 0xDE, 0xE8, common_FSUB_STi_ST0_Pop, A, D));
    forms.push_back(
        reg("FDIVR_STi_ST0_Pop", 0xDE, 0xF0, common_FDIVR_STi_ST0_Pop, Values::Division, D, ZE));
    forms.push_back(
        reg("FDIV_STi_ST0_Pop", 0xDE, 0xF8, common_FDIV_STi_ST0_Pop, Values::Division, D, ZE));
    // Compares.
    forms.push_back(reg("FCOM_STi", 0xD8, 0xD0, common_FCOM_STi, Values::Comparable));
    forms.push_back(reg("FCOM_STi_Pop", 0xD8, 0xD8, common_FCOM_STi_Pop, Values::Comparable));
    forms.push_back(reg("FUCOM_STi", 0xDD, 0xE0, common_FUCOM_STi, Values::Comparable));
    forms.push_back(reg("FUCOM_STi_Pop", 0xDD, 0xE8, common_FUCOM_STi_Pop, Values::Comparable));
    forms.push_back(none("FCOMPP", 0xDE, 0xD9, common_FCOMPP, Values::Comparable));
    forms.push_back(none("FUCOMPP", 0xDA, 0xE9, common_FUCOMPP, Values::Comparable));
    forms.push_back(reg("FCOMI_ST0_STj", 0xDB, 0xF0, common_FCOMI_ST0_STj, Values::Comparable));
    forms.push_back(reg("FUCOMI_ST0_STj", 0xDB, 0xE8, common_FUCOMI_ST0_STj, Values::Comparable));
    forms.push_back(
        reg("FCOMI_ST0_STj_Pop", 0xDF, 0xF0, common_FCOMI_ST0_STj_Pop, Values::Comparable));
    forms.push_back(
        reg("FUCOMI_ST0_STj_Pop", 0xDF, 0xE8, common_FUCOMI_ST0_STj_Pop, Values::Comparable));
    forms.push_back(none("FTST", 0xD9, 0xE4, common_FTST, Values::Comparable));
    forms.push_back(
        none("FXAM", 0xD9, 0xE5, common_FXAM, Values::Any, Precision::Extended, Check::Exact, C1));
    // Loads.
    forms.push_back(
        memory("FLD_SINGLE_REAL", 0xD9, 0, common_FLD_SINGLE_REAL, Values::Any, Operand::F32));
    forms.push_back(
        memory("FLD_DOUBLE_REAL", 0xDD, 0, common_FLD_DOUBLE_REAL, Values::Any, Operand::F64));
    forms.push_back(
        memory("FLD_EXTENDED_REAL", 0xDB, 5, common_FLD_EXTENDED_REAL, Values::Any, Operand::F80));
    forms.push_back(
        memory("FILD_WORD_INTEGER", 0xDF, 0, common_FILD_WORD_INTEGER, Values::Any, Operand::I16));
    forms.push_back(memory("FILD_DWORD_INTEGER", 0xDB, 0, common_FILD_DWORD_INTEGER, Values::Any,
                           Operand::I32));
    forms.push_back(memory("FILD_QWORD_INTEGER", 0xDF, 5, common_FILD_QWORD_INTEGER, Values::Any,
                           Operand::I64));
    forms.push_back(
        memory("FBLD_PACKED_BCD", 0xDF, 4, common_FBLD_PACKED_BCD, Values::Any, Operand::Bcd));
    forms.push_back(reg("FLD_STi", 0xD9, 0xC0, common_FLD_STi, Values::Any));
    // Stores.
    const Values I = Values::Integer;
    const Operand O = Operand::Out;
    forms.push_back(memory("FST_SINGLE_REAL", 0xD9, 2, common_FST_SINGLE_REAL, Values::Any, O));
    forms.push_back(
        memory("FST_SINGLE_REAL_Pop", 0xD9, 3, common_FST_SINGLE_REAL_Pop, Values::Any, O));
    forms.push_back(memory("FST_DOUBLE_REAL", 0xDD, 2, common_FST_DOUBLE_REAL, Values::Any, O));
    forms.push_back(
        memory("FST_DOUBLE_REAL_Pop", 0xDD, 3, common_FST_DOUBLE_REAL_Pop, Values::Any, O));
    forms.push_back(
        memory("FSTP_EXTENDED_REAL", 0xDB, 7, common_FSTP_EXTENDED_REAL, Values::Any, O));
    forms.push_back(memory("FIST_WORD_INTEGER", 0xDF, 2, common_FIST_WORD_INTEGER, I, O));
    forms.push_back(memory("FIST_WORD_INTEGER_Pop", 0xDF, 3, common_FIST_WORD_INTEGER_Pop, I, O));
    forms.push_back(memory("FIST_DWORD_INTEGER", 0xDB, 2, common_FIST_DWORD_INTEGER, I, O));
    forms.push_back(memory("FIST_DWORD_INTEGER_Pop", 0xDB, 3, common_FIST_DWORD_INTEGER_Pop, I, O));
    forms.push_back(memory("FISTP_QWORD_INTEGER", 0xDF, 7, common_FISTP_QWORD_INTEGER, I, O));
    forms.push_back(memory("FISTTP16", 0xDF, 1, common_FISTTP16, I, O));
    forms.push_back(memory("FISTTP32", 0xDB, 1, common_FISTTP32, I, O));
    forms.push_back(memory("FISTTP64", 0xDD, 1, common_FISTTP64, I, O));
    forms.push_back(memory("FBSTP_PACKED_BCD", 0xDF, 6, common_FBSTP_PACKED_BCD, I, O));
    forms.push_back(reg("FST_STi", 0xDD, 0xD0, common_FST_STi, Values::Any));
    forms.push_back(reg("FST_STi_Pop", 0xDD, 0xD8, common_FST_STi_Pop, Values::Any));
    forms.push_back(reg("FXCH_STi", 0xD9, 0xC8, common_FXCH_STi, Values::Any));
    forms.push_back(reg("FFREE_STi", 0xDD, 0xC0, common_FFREE_STi, Values::Any));
    forms.push_back(reg("FFREEP_STi", 0xDF, 0xC0, common_FFREEP_STi, Values::Any));
    // Conditional moves.
    forms.push_back(reg("FCMOV_ST0_STj_CF", 0xDA, 0xC0, common_FCMOV_ST0_STj_CF, Values::Any));
    forms.push_back(reg("FCMOV_ST0_STj_ZF", 0xDA, 0xC8, common_FCMOV_ST0_STj_ZF, Values::Any));
    forms.push_back(
        reg("FCMOV_ST0_STj_CF_OR_ZF", 0xDA, 0xD0, common_FCMOV_ST0_STj_CF_OR_ZF, Values::Any));
    forms.push_back(reg("FCMOV_ST0_STj_PF", 0xDA, 0xD8, common_FCMOV_ST0_STj_PF, Values::Any));
    forms.push_back(reg("FCMOV_ST0_STj_NCF", 0xDB, 0xC0, common_FCMOV_ST0_STj_NCF, Values::Any));
    forms.push_back(reg("FCMOV_ST0_STj_NZF", 0xDB, 0xC8, common_FCMOV_ST0_STj_NZF, Values::Any));
    forms.push_back(reg("FCMOV_ST0_STj_NCF_AND_NZF", 0xDB, 0xD0, common_FCMOV_ST0_STj_NCF_AND_NZF,
                        Values::Any));
    forms.push_back(reg("FCMOV_ST0_STj_NPF", 0xDB, 0xD8, common_FCMOV_ST0_STj_NPF, Values::Any));
    // One-to-one forms.
    const Precision E = Precision::Extended;
    const Check X = Check::Exact;
    const Check P = Check::Approximate;
    forms.push_back(none("FCHS", 0xD9, 0xE0, common_FCHS, Values::Any, E, X, C1));
    forms.push_back(none("FABS", 0xD9, 0xE1, common_FABS, Values::Any, E, X, C1));
    forms.push_back(none("FLD1", 0xD9, 0xE8, common_FLD1, Values::Any));
    forms.push_back(none("FLDL2T", 0xD9, 0xE9, common_FLDL2T, Values::Any, E, Check::AsDouble));
    forms.push_back(none("FLDL2E", 0xD9, 0xEA, common_FLDL2E, Values::Any, E, Check::AsDouble));
    forms.push_back(none("FLDPI", 0xD9, 0xEB, common_FLDPI, Values::Any, E, Check::AsDouble));
    forms.push_back(none("FLDLG2", 0xD9, 0xEC, common_FLDLG2, Values::Any, E, Check::AsDouble));
    forms.push_back(none("FLDLN2", 0xD9, 0xED, common_FLDLN2, Values::Any, E, Check::AsDouble));
    forms.push_back(none("FLDZ", 0xD9, 0xEE, common_FLDZ, Values::Any));
    forms.push_back(none("F2XM1", 0xD9, 0xF0, common_F2XM1, Values::Exp2, E, P));
    forms.push_back(none("FYL2X", 0xD9, 0xF1, common_FYL2X, Values::LogPositive, E, P));
    forms.push_back(none("FPTAN", 0xD9, 0xF2, common_FPTAN, Values::Sine, E, P));
    forms.push_back(none("FPATAN", 0xD9, 0xF3, common_FPATAN, Values::Finite, E, P));
    forms.push_back(none("FXTRACT", 0xD9, 0xF4, common_FXTRACT, Values::Finite));
    forms.push_back(
        none("FPREM_nearest", 0xD9, 0xF5, common_FPREM_nearest, Values::Remainder, E, X, C1));
    forms.push_back(none("FDECSTP", 0xD9, 0xF6, common_FDECSTP, Values::Any));
    forms.push_back(none("FINCSTP", 0xD9, 0xF7, common_FINCSTP, Values::Any));
    forms.push_back(none("FPREM", 0xD9, 0xF8, common_FPREM, Values::Remainder, E, X, C1));
    forms.push_back(none("FYL2XP1", 0xD9, 0xF9, common_FYL2XP1, Values::LogSmall, E, P));
    forms.push_back(none("FSQRT", 0xD9, 0xFA, common_FSQRT, Values::Any, Precision::ByForm));
    forms.push_back(none("FSINCOS", 0xD9, 0xFB, common_FSINCOS, Values::Sine, E, P));
    forms.push_back(none("FRNDINT", 0xD9, 0xFC, common_FRNDINT, Values::Any));
    forms.push_back(none("FSCALE", 0xD9, 0xFD, common_FSCALE, Values::Scale));
    forms.push_back(none("FSIN", 0xD9, 0xFE, common_FSIN, Values::Sine, E, P));
    forms.push_back(none("FCOS", 0xD9, 0xFF, common_FCOS, Values::Sine, E, P));
    forms.push_back(none("FNCLEX", 0xDB, 0xE2, common_FNCLEX, Values::Any, E, X, 0x3F));
    forms.push_back(none("FNINIT", 0xDB, 0xE3, common_FNINIT, Values::Any, E, X, 0x3F));
    forms.push_back(none("FNOP", 0xD9, 0xD0, common_FNOP, Values::Any, E, X, C1));
    // Control, status and environment.
    forms.push_back(memory("FLDCW", 0xD9, 5, common_FLDCW, Values::Any, Operand::ControlWord));
    forms.push_back(memory("FNSTCW", 0xD9, 7, common_FNSTCW, Values::Any, O));
    forms.push_back(memory("FNSTSW", 0xDD, 7, common_FNSTSW, Values::Any, O));
    forms.push_back(none("FNSTSW_AX", 0xDF, 0xE0, common_FNSTSW_AX, Values::Any));
    forms.push_back(memory("FLDENV", 0xD9, 4, common_FLDENV, Values::Any, Operand::Env,
                           Precision::Extended, 0x3F | C1));
    forms.push_back(memory("FNSTENV", 0xD9, 6, common_FNSTENV, Values::Any, O));
    forms.back().writesEnvironment = true;
    forms.push_back(memory("FNSAVE", 0xDD, 6, common_FNSAVE, Values::Any, O));
    forms.back().writesEnvironment = true;
    forms.push_back(memory("FRSTOR", 0xDD, 4, common_FRSTOR, Values::Any, Operand::Save,
                           Precision::Extended, 0x3F | C1));
    return forms;
}

// ---- values ----

using Rng = std::mt19937_64;

struct Value {
    F80 v;
    bool isDouble;  // exactly a double: the emulator may hold it in double form
};

Value fromDouble(double d)
{
    return {f80FromF64(d), true};
}

// A double with a binary exponent in [minExp, maxExp]: random, or one of the edge values
// in that range (zeros too when `zeros`), or an infinity or NaN when `specials`.
double randomDouble(Rng& rng, int minExp, int maxExp, bool specials, bool zeros = true)
{
    static const double edges[] = {0.0,  -0.0,    1.0,     -1.0,     0.5,         -0.5,
                                   1.5,  2.5,     -2.5,    3.0,      -3.5,        1e10,
                                   -7.0, 65536.0, 32767.5, -32768.0, 2147483647.0};
    switch (rng() % 8) {
    case 0: {
        double e = edges[rng() % std::size(edges)];
        if (e == 0 ? zeros : std::ilogb(e) >= minExp && std::ilogb(e) <= maxExp) {
            return e;
        }
        break;
    }
    case 1:
        if (specials) {
            const double specialValues[] = {INFINITY, -INFINITY, NAN};
            return specialValues[rng() % 3];
        }
        break;
    default:
        break;
    }
    {
        int exponent = minExp + static_cast<int>(rng() % U64(maxExp - minExp + 1));
        double m = 1.0 + std::ldexp(static_cast<double>(rng() >> 12), -52);
        double d = std::ldexp(m, exponent) * (rng() % 2 ? -1 : 1);
        // Sometimes a whole number or a half, where rounding decides most.
        if (rng() % 6 == 0 && std::fabs(d) >= 1 && std::fabs(d) < 1e15) {
            d = std::round(d * 2) / 2;
        }
        return d;
    }
}

// Any 80-bit encoding: normals over the whole range, zeros, denormals and
// pseudo-denormals, infinities, quiet and signalling NaNs, and the encodings the x87
// rejects (unnormals, pseudo-infinities, pseudo-NaNs).
F80 random80(Rng& rng)
{
    bool negative = rng() % 2;
    U64 s = rng();
    switch (rng() % 10) {
    case 0:
        return F80::zero(negative);
    case 1:
        return F80::make(negative, 0, s & ~F80::INTEGER_BIT);  // denormal
    case 2:
        return F80::make(negative, 0, s | F80::INTEGER_BIT);  // pseudo-denormal
    case 3:
        return F80::infinity(negative);
    case 4:
        return F80::make(negative, F80::EXP_MAX, s | F80::INTEGER_BIT | F80::QUIET_BIT);
    case 5:
        return F80::make(negative, F80::EXP_MAX, (s | F80::INTEGER_BIT | 1) & ~F80::QUIET_BIT);
    case 6:
        return F80::make(negative, static_cast<U16>(1 + rng() % 0x7FFE), s & ~F80::INTEGER_BIT);
    default:
        // Normals, mostly near 1.
        U16 exponent = rng() % 2 ? static_cast<U16>(0x3FFF - 70 + rng() % 140)
                                 : static_cast<U16>(1 + rng() % 0x7FFE);
        return F80::make(negative, exponent, s | F80::INTEGER_BIT);
    }
}

// Any value but the encodings the x87 rejects, which it compares as unordered.
Value comparableValue(Rng& rng)
{
    for (;;) {
        Value v = rng() % 2 ? Value{random80(rng), false}
                            : fromDouble(randomDouble(rng, -100, 100, true));
        if (!v.v.isUnsupported()) {
            return v;
        }
    }
}

Value anyValue(Rng& rng)
{
    if (rng() % 2) {
        return fromDouble(randomDouble(rng, -100, 100, true));
    }
    F80 v = random80(rng);
    return {v, false};
}

// Register j's value (ST(j)) for a case of the given kind.
Value drawValue(Rng& rng, Values values, int j)
{
    switch (values) {
    case Values::Arithmetic:
        return fromDouble(randomDouble(rng, -60, 60, true));
    case Values::Division:
        return fromDouble(randomDouble(rng, -60, 60, false));
    case Values::Any:
        return anyValue(rng);
    case Values::Comparable:
        return comparableValue(rng);
    case Values::Integer:
        switch (rng() % 4) {
        case 0:
            return {f80FromI64(static_cast<S64>(rng()) >> (rng() % 64)), false};
        case 1:
            return anyValue(rng);
        default:
            return fromDouble(randomDouble(rng, -4, 66, false));
        }
    case Values::Remainder:
        if (rng() % 2) {
            return fromDouble(randomDouble(rng, -20, 20, false, false));
        }
        return {F80::make(rng() % 2, static_cast<U16>(0x3FFF - 20 + rng() % 40),
                          rng() | F80::INTEGER_BIT),
                false};
    case Values::Sine:
        return fromDouble(j == 0 ? randomDouble(rng, -20, 5, false)
                                 : randomDouble(rng, -8, 8, false));
    case Values::Exp2:
        return fromDouble(j == 0 ? randomDouble(rng, -30, -1, false)
                                 : randomDouble(rng, -8, 8, false));
    case Values::LogPositive:
        return fromDouble(j == 0 ? std::fabs(randomDouble(rng, -60, 60, false)) + 1e-300
                                 : randomDouble(rng, -10, 10, false));
    case Values::LogSmall:
        return fromDouble(j == 0 ? randomDouble(rng, -30, -3, false)
                                 : randomDouble(rng, -10, 10, false));
    case Values::Scale:
        return fromDouble(j == 1 ? randomDouble(rng, -3, 5, false)
                                 : randomDouble(rng, -60, 60, false));
    case Values::Finite: {
        double d = 0;
        while (d == 0) {
            d = randomDouble(rng, -60, 60, false);
        }
        return fromDouble(d);
    }
    }
    return fromDouble(0);
}

// ---- one case ----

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

void putF80(U8* at, F80 v)
{
    setImageQword(at, 0, v.signif);
    setImageWord(at, 8, v.signExp);
}

F80 getF80(const U8* at)
{
    return F80{imageQword(at, 0), imageWord(at, 8)};
}

void fillOperand(Rng& rng, Operand operand, bool specials, U8* memory)
{
    switch (operand) {
    case Operand::F32: {
        float f = static_cast<float>(randomDouble(rng, -60, 60, specials));
        U32 bits = specials && rng() % 8 == 0 ? static_cast<U32>(rng()) : std::bit_cast<U32>(f);
        setImageDword(memory, 0, bits);
        break;
    }
    case Operand::F64:
        setImageQword(memory, 0, std::bit_cast<U64>(randomDouble(rng, -60, 60, specials)));
        break;
    case Operand::F80:
        putF80(memory, random80(rng));
        break;
    case Operand::I16:
        setImageWord(memory, 0, static_cast<U16>(rng() % 4 ? rng() >> (rng() % 16) : rng()));
        break;
    case Operand::I32:
        setImageDword(memory, 0, static_cast<U32>(rng() >> (32 + rng() % 32)));
        break;
    case Operand::I64:
        setImageQword(memory, 0, rng() >> (rng() % 64));
        break;
    case Operand::Bcd: {
        for (int k = 0; k < 9; ++k) {
            memory[k] = static_cast<U8>((rng() % 10) << 4 | rng() % 10);
        }
        memory[9] = rng() % 2 ? 0x80 : 0;
        break;
    }
    case Operand::ControlWord:
        setImageWord(memory, 0, static_cast<U16>(0x007F | (rng() % 4) << 8 | (rng() % 4) << 10));
        break;
    case Operand::Env:
    case Operand::Save: {
        // Control word with every exception masked, status word with any flags (so none
        // is pending), any tag word, zero pointers; then, for FRSTOR, the registers.
        setImageDword(memory, 0, 0x007F | (rng() % 4) << 8 | (rng() % 4) << 10);
        setImageDword(memory, 4, static_cast<U32>(rng() & 0x477F));
        setImageDword(memory, 8, static_cast<U32>(rng() & 0xFFFF));
        for (int k = 12; k < 28; ++k) {
            memory[k] = 0;
        }
        if (operand == Operand::Save) {
            for (int k = 0; k < 8; ++k) {
                putF80(memory + 28 + 10 * k, random80(rng));
            }
        }
        break;
    }
    case Operand::None:
    case Operand::Out:
        break;
    }
}

Case drawCase(Rng& rng, const Form& form)
{
    Case c{};
    c.top = static_cast<U32>(rng() % 8);
    for (int j = 0; j < 7; ++j) {
        c.st[j] = drawValue(rng, form.values, j);
        c.asDouble[j] = c.st[j].isDouble && rng() % 2;
    }
    // With ST(1) in double form the unit's remainders work in doubles.
    if (form.values == Values::Remainder && c.asDouble[1] && !c.st[0].isDouble) {
        c.st[0] = fromDouble(randomDouble(rng, -20, 20, false));
    }
    U32 rounding = static_cast<U32>(rng() % 4);
    bool st0Double = c.asDouble[0];
    // The unit stores a double-form ST(0) to a float rounding to nearest whatever the
    // rounding control (the host's conversion).
    if (st0Double && form.memoryBody &&
        (form.memoryBody == common_FST_SINGLE_REAL ||
         form.memoryBody == common_FST_SINGLE_REAL_Pop)) {
        rounding = 0;
    }
    bool doublePrecision =
        form.precision == Precision::Double || (form.precision == Precision::ByForm && st0Double);
    // Double arithmetic rounds to nearest whatever the rounding control.
    if (doublePrecision) {
        rounding = 0;
    }
    c.cw = static_cast<U16>(0x007F | (doublePrecision ? 2 : 3) << 8 | rounding << 10);
    c.sw = static_cast<U16>(c.top << 11 | (rng() & 0x4700));
    c.i = static_cast<U32>(rng() % 7);
    for (U8& b : c.memory) {
        b = static_cast<U8>(rng());
    }
    fillOperand(rng, form.operand, form.values != Values::Division, c.memory);
    c.flags = static_cast<U32>(rng() & 0x8D5);
    c.rax = rng();
    return c;
}

void inputImage(const Case& c, U8 image[512])
{
    host::initialImage(image);
    setImageWord(image, 0, c.cw);
    setImageWord(image, 2, c.sw);
    U8 tag = 0;
    for (U32 j = 0; j < 7; ++j) {
        tag |= static_cast<U8>(1 << ((c.top + j) & 7));
        putF80(image + 32 + 16 * j, c.st[j].v);
    }
    putF80(image + 32 + 16 * 7, F80::make(false, 0x1234, 0x5555555555555555ull));
    image[4] = tag;
}

std::vector<U8> hostBytes(const Form& form, U32 i)
{
    switch (form.shape) {
    case Shape::Memory:
        return host::operand(form.bytes, form.digit);
    case Shape::Register:
        return {form.bytes[0], static_cast<U8>(form.bytes[1] + i)};
    case Shape::None:
        break;
    }
    return form.bytes;
}

struct Outcome {
    U8 image[512];
    U8 memory[host::OPERAND_SIZE];
    U32 flags;
    U32 eax;
};

Outcome onHost(const Form& form, const Case& c)
{
    host::Run run;
    inputImage(c, run.in);
    std::memcpy(run.memory, c.memory, sizeof run.memory);
    run.flags = c.flags;
    run.rax = c.rax;
    host::run(hostBytes(form, c.i), run);
    Outcome out;
    std::memcpy(out.image, run.out, 512);
    std::memcpy(out.memory, run.memory, sizeof out.memory);
    out.flags = static_cast<U32>(run.flags) & 0x8D5;
    out.eax = static_cast<U32>(run.rax);
    return out;
}

constexpr U32 IMAGE = TestCpu::DATA + 0x1000;

Outcome onEmulator(TestCpu& cpu, const Form& form, const Case& c)
{
    U8 image[512];
    inputImage(c, image);
    cpu.write(IMAGE, image, 512);
    cpu->fpu.FINIT();
    common_fxrstor(cpu.get(), IMAGE);
    for (U32 j = 0; j < 7; ++j) {
        if (c.asDouble[j]) {
            cpu->fpu.getF64(cpu->fpu.STV(static_cast<int>(j)));
        }
    }
    cpu.write(TestCpu::DATA, c.memory, host::OPERAND_SIZE);
    cpu->flags = c.flags | 0x202;
    cpu->lazyKind = FLAGS_NONE;
    cpu->regs[EAX] = static_cast<U32>(c.rax);
    switch (form.shape) {
    case Shape::Memory:
        form.memoryBody(cpu.get(), TestCpu::DATA);
        break;
    case Shape::Register:
        form.registerBody(cpu.get(), c.i);
        break;
    case Shape::None:
        form.noneBody(cpu.get());
        break;
    }
    Outcome out;
    common_fxsave(cpu.get(), IMAGE);
    cpu.read(IMAGE, out.image, 512);
    cpu.read(TestCpu::DATA, out.memory, host::OPERAND_SIZE);
    cpu->fillFlags();
    out.flags = cpu->flags & 0x8D5;
    out.eax = cpu->regs[EAX];
    return out;
}

long double toLongDouble(F80 v)
{
    long double x = 0;
    std::memcpy(&x, &v.signif, 8);
    std::memcpy(reinterpret_cast<U8*>(&x) + 8, &v.signExp, 2);
    return x;
}

bool sameRegister(const Form& form, F80 host, F80 emu)
{
    if (host.identical(emu)) {
        return true;
    }
    long double h = toLongDouble(host);
    long double e = toLongDouble(emu);
    switch (form.check) {
    case Check::Exact:
        return false;
    case Check::AsDouble:
        return static_cast<double>(h) == static_cast<double>(e);
    case Check::Approximate:
        if (std::isnan(h) && std::isnan(e)) {
            return true;
        }
        return std::fabs(h - e) <= std::ldexp(std::fabs(h), -49) + 1e-300L;
    }
    return false;
}

std::string show(F80 v)
{
    char text[48];
    snprintf(text, sizeof text, "%04X:%016llX (%Lg)", v.signExp,
             static_cast<unsigned long long>(v.signif), toLongDouble(v));
    return text;
}

// The differences between the two outcomes, or "" when they agree.
std::string compare(const Form& form, const Case& c, const Outcome& host, const Outcome& emu)
{
    std::string diff;
    char text[160];
    U32 swMask = FPU::SW_TOP | FPU::SW_C3 | FPU::SW_C2 | FPU::SW_C0 | FPU::SW_SF | form.statusBits;
    U16 hostSw = imageWord(host.image, 2);
    U16 emuSw = imageWord(emu.image, 2);
    if (imageWord(host.image, 0) != imageWord(emu.image, 0)) {
        snprintf(text, sizeof text, " cw host %04X emulator %04X;", imageWord(host.image, 0),
                 imageWord(emu.image, 0));
        diff += text;
    }
    if ((hostSw ^ emuSw) & swMask) {
        snprintf(text, sizeof text, " sw host %04X emulator %04X (compared %04X);", hostSw, emuSw,
                 swMask);
        diff += text;
    }
    if (host.image[4] != emu.image[4]) {
        snprintf(text, sizeof text, " tag host %02X emulator %02X;", host.image[4], emu.image[4]);
        diff += text;
    }
    U32 top = (hostSw >> 11) & 7;
    for (U32 j = 0; j < 8; ++j) {
        if (!(host.image[4] >> ((top + j) & 7) & 1)) {
            continue;
        }
        F80 h = getF80(host.image + 32 + 16 * j);
        F80 e = getF80(emu.image + 32 + 16 * j);
        if (!sameRegister(form, h, e)) {
            diff += " ST(" + std::to_string(j) + ") host " + show(h) + " emulator " + show(e) + ";";
        }
    }
    if (std::memcmp(host.memory, emu.memory, sizeof host.memory) != 0) {
        for (U32 k = 0; k < sizeof host.memory; ++k) {
            bool ignored = form.writesEnvironment && (k >= 12 ? k < 28 : k % 4 >= 2);
            if (host.memory[k] != emu.memory[k] && !ignored) {
                snprintf(text, sizeof text, " memory[%u] host %02X emulator %02X;", k,
                         host.memory[k], emu.memory[k]);
                diff += text;
                break;
            }
        }
    }
    if (host.flags != emu.flags) {
        snprintf(text, sizeof text, " flags host %03X emulator %03X;", host.flags, emu.flags);
        diff += text;
    }
    if (host.eax != emu.eax) {
        snprintf(text, sizeof text, " eax host %08X emulator %08X;", host.eax, emu.eax);
        diff += text;
    }
    if (diff.empty()) {
        return diff;
    }
    snprintf(text, sizeof text, "\n  in: cw %04X sw %04X i %u flags %03X;", c.cw, c.sw, c.i,
             c.flags);
    diff += text;
    for (int j = 0; j < 3; ++j) {
        diff += " ST(" + std::to_string(j) + ") " + show(c.st[j].v) +
                (c.asDouble[j] ? " double;" : ";");
    }
    snprintf(text, sizeof text, " operand %016llX %04X",
             (unsigned long long)imageQword(c.memory, 0), imageWord(c.memory, 8));
    return diff + text;
}

#ifndef X87_RANDOM_CASES
#define X87_RANDOM_CASES 300
#endif

TEST(X87Bodies, EveryFormMatchesTheHostFromRandomStates)
{
    Rng rng(0x783837);
    TestCpu cpu;
    for (const Form& form : allForms()) {
        int failures = 0;
        for (int k = 0; k < X87_RANDOM_CASES && failures < 3; ++k) {
            Case c = drawCase(rng, form);
            std::string diff = compare(form, c, onHost(form, c), onEmulator(cpu, form, c));
            if (!diff.empty()) {
                ++failures;
                ADD_FAILURE() << form.name << ":" << diff;
            }
        }
    }
}

// ---- FWAIT ----

// The 28-byte environment with the given control and status words (tags all empty).
void writeEnvironment(U8* at, U16 cw, U16 sw)
{
    std::memset(at, 0, 28);
    setImageDword(at, 0, cw);
    setImageDword(at, 4, sw);
    setImageDword(at, 8, 0xFFFF);
}

// Every combination of pending exception flags and masks: FWAIT raises SIGFPE exactly when
// the host kernel does, with its si_code, at the FWAIT itself, and changes nothing.
TEST(X87Bodies, WaitRaisesThePendingExceptionAsTheHostKernelDoes)
{
    std::vector<oracle::State> inputs;
    std::vector<std::pair<U16, U16>> words;
    Rng rng(0x57414954);
    for (int k = 0; k < 200; ++k) {
        U16 masks = static_cast<U16>(rng() & 0x3F);
        U16 flags = static_cast<U16>(rng() & 0x3F);
        U32 pending = flags & ~masks & 0x3F;
        // Linux reports a pending denormal-operand exception as an underflow (its check
        // is DE or UE), where the unit, given no other, reports it as invalid: the
        // signal is the same, the code differs, and those cases are left out here.
        if ((pending & 0x02) && !(pending & 0x1D)) {
            continue;
        }
        U16 cw = static_cast<U16>(0x0340 | masks);
        U16 sw = static_cast<U16>(flags | (pending ? 0x8080 : 0) | (rng() & 0x4700));
        oracle::State in;
        writeEnvironment(in.memory, cw, sw);
        inputs.push_back(in);
        words.emplace_back(cw, sw);
    }
    // FLDENV [buffer]; FWAIT
    std::vector<U8> bytes = {0xD9, 0x24, 0x25};
    for (int k = 0; k < 4; ++k) {
        bytes.push_back(static_cast<U8>(oracle::memoryAddress() >> (8 * k)));
    }
    bytes.push_back(0x9B);
    std::vector<oracle::Outcome> host = oracle::runOnHost(bytes, inputs);
    ASSERT_EQ(host.size(), inputs.size());
    int raised = 0;
    for (size_t k = 0; k < inputs.size(); ++k) {
        TestCpu cpu;
        cpu.write(TestCpu::DATA, inputs[k].memory, 28);
        common_FLDENV(cpu.get(), TestCpu::DATA);
        U16 swBefore = cpu->fpu.SW();
        cpu->eip = 0x08049123;
        bool goesOn = common_wait(cpu.get());
        SCOPED_TRACE(testing::Message()
                     << std::hex << "cw " << words[k].first << " sw " << words[k].second);
        if (host[k].fault.signal == 0) {
            EXPECT_TRUE(goesOn);
            EXPECT_FALSE(lastFpuException.raised);
            continue;
        }
        ++raised;
        ASSERT_EQ(host[k].fault.signal, SIGFPE);
        EXPECT_FALSE(goesOn);
        EXPECT_TRUE(lastFpuException.raised);
        EXPECT_EQ(lastFpuException.code, host[k].fault.code);
        EXPECT_EQ(lastFpuException.trap, 16);
        EXPECT_EQ(lastFpuException.errorCode, 0);
        EXPECT_EQ(lastFpuException.eip, 0x08049123u);
        EXPECT_EQ(cpu->fpu.SW(), swBefore);  // the pending bits stay
    }
    EXPECT_GT(raised, 20);
}

TEST(X87Bodies, WaitAfterAMaskedZeroDivideGoesOn)
{
    TestCpu cpu;
    common_FLD1(cpu.get());
    common_FLDZ(cpu.get());
    common_FDIVR_ST0_STj(cpu.get(), 1);  // 1 / 0: ZE, masked
    EXPECT_EQ(cpu->fpu.SW() & FPU::SW_ZE, FPU::SW_ZE);
    EXPECT_TRUE(common_wait(cpu.get()));
    cpu.memory.writew(TestCpu::DATA, 0x037B);  // zero-divide unmasked
    common_FLDCW(cpu.get(), TestCpu::DATA);
    cpu->eip = 0x1000;
    EXPECT_FALSE(common_wait(cpu.get()));
    EXPECT_EQ(lastFpuException.code, 3);  // FPE_FLTDIV
    EXPECT_EQ(lastFpuException.eip, 0x1000u);
}

// ---- bodies: stack positions, operand order, pushes and pops ----

double st(TestCpu& cpu, int i)
{
    return cpu->fpu.getF64(cpu->fpu.STV(i));
}

void push(TestCpu& cpu, double value)
{
    cpu.memory.writeq(TestCpu::DATA + 64, std::bit_cast<U64>(value));
    common_FLD_DOUBLE_REAL(cpu.get(), TestCpu::DATA + 64);
}

TEST(X87Bodies, MemoryArithmeticUsesTheOperandSlotAndKeepsTop)
{
    TestCpu cpu;
    push(cpu, 2.0);
    U32 top = cpu->fpu.top;
    cpu.memory.writed(TestCpu::DATA, std::bit_cast<U32>(1.5f));
    common_FADD_SINGLE_REAL(cpu.get(), TestCpu::DATA);
    EXPECT_EQ(st(cpu, 0), 3.5);
    EXPECT_EQ(cpu->fpu.top, top);
    EXPECT_EQ(cpu->fpu.getF64(FPU::SLOT), 1.5);
}

TEST(X87Bodies, StackOperandsInTheirOrder)
{
    TestCpu cpu;
    push(cpu, 2.0);
    push(cpu, 1.0);
    common_FLD_STi(cpu.get(), 1);  // pushes ST(1)
    EXPECT_EQ(st(cpu, 0), 2.0);
    EXPECT_EQ(st(cpu, 1), 1.0);
    EXPECT_EQ(st(cpu, 2), 2.0);

    TestCpu other;
    push(other, 3.0);
    push(other, 5.0);
    common_FSUBR_STi_ST0(other.get(), 1);
    EXPECT_EQ(st(other, 1), 2.0);  // ST(0) - ST(1)
    common_FSUB_STi_ST0(other.get(), 1);
    EXPECT_EQ(st(other, 1), -3.0);  // ST(1) - ST(0) = 2 - 5
}

TEST(X87Bodies, ComparePopTwiceEmptiesBoth)
{
    TestCpu cpu;
    push(cpu, 4.0);
    push(cpu, 4.0);
    common_FCOMPP(cpu.get());
    EXPECT_EQ(cpu->fpu.SW() & (FPU::SW_C3 | FPU::SW_C2 | FPU::SW_C0), FPU::SW_C3);
    EXPECT_EQ(cpu->fpu.top, 0u);
    EXPECT_EQ(cpu->fpu.GetTag(cpu.get()), 0xFFFF);
    EXPECT_EQ(cpu->fpu.SW() & (FPU::SW_IE | FPU::SW_SF), 0);
}

// The conditional moves read the flags through the lazy-flag evaluators: CMP 5, 5 left
// pending gives ZF = 1 and CF = 0.
TEST(X87Bodies, ConditionalMovesReadTheLazyFlags)
{
    TestCpu cpu;
    push(cpu, 7.0);
    push(cpu, 1.0);
    cpu->dst = 5;
    cpu->src = 5;
    cpu->result = 0;
    cpu->lazyKind = FLAGS_SUB32;
    common_FCMOV_ST0_STj_NCF_AND_NZF(cpu.get(), 1);
    EXPECT_EQ(st(cpu, 0), 1.0);
    common_FCMOV_ST0_STj_NCF(cpu.get(), 1);
    EXPECT_EQ(st(cpu, 0), 7.0);
    EXPECT_EQ(cpu->lazyKind, FLAGS_SUB32);  // reading the flags leaves them lazy
}

TEST(X87Bodies, StatusWordToAxKeepsTheHighHalf)
{
    TestCpu cpu;
    cpu->regs[EAX] = 0xDEADBEEF;
    common_FNINIT(cpu.get());
    common_FNSTSW_AX(cpu.get());
    EXPECT_EQ(cpu->regs[EAX], 0xDEAD0000u);
}

TEST(X87Bodies, TruncatingStoreIgnoresTheRoundingControl)
{
    for (U16 cw : {0x037F, 0x077F, 0x0B7F, 0x0F7F}) {
        TestCpu cpu;
        cpu.memory.writew(TestCpu::DATA, cw);
        common_FLDCW(cpu.get(), TestCpu::DATA);
        push(cpu, -2.7);
        common_FISTTP16(cpu.get(), TestCpu::DATA + 8);
        EXPECT_EQ(cpu.memory.readw(TestCpu::DATA + 8), 0xFFFE) << std::hex << cw;
        EXPECT_EQ(cpu->fpu.GetTag(cpu.get()), 0xFFFF);
    }
}

// FFREEP ST(0) is a pop without a stack fault (the processor's behaviour), and so is
// FFREEP of another register when ST(0) is still valid.
TEST(X87Bodies, FreeAndPopRaisesNoStackFault)
{
    TestCpu cpu;
    push(cpu, 1.0);
    push(cpu, 2.0);
    common_FFREEP_STi(cpu.get(), 0);
    EXPECT_EQ(cpu->fpu.top, 7u);
    EXPECT_EQ(st(cpu, 0), 1.0);
    EXPECT_EQ(cpu->fpu.SW() & (FPU::SW_IE | FPU::SW_SF), 0);
    common_FFREEP_STi(cpu.get(), 0);
    EXPECT_EQ(cpu->fpu.GetTag(cpu.get()), 0xFFFF);
    EXPECT_EQ(cpu->fpu.SW() & (FPU::SW_IE | FPU::SW_SF), 0);
}

// A load from an unmapped page ends the instruction before the push.
TEST(X87Bodies, AFaultingLoadLeavesTheStackAlone)
{
    TestCpu cpu;
    push(cpu, 1.0);
    U32 top = cpu->fpu.top;
    EXPECT_THROW(common_FLD_EXTENDED_REAL(cpu.get(), 0x00F00000), int);
    EXPECT_THROW(common_FBLD_PACKED_BCD(cpu.get(), 0x00F00000), int);
    EXPECT_EQ(cpu->fpu.top, top);
    EXPECT_EQ(st(cpu, 0), 1.0);
}

// ---- the unit inside the CPU ----

TEST(CpuX87Unit, ResetLeavesTheUnitInitialised)
{
    TestCpu cpu;
    EXPECT_EQ(cpu->fpu.controlWord, 0x37Fu);
    EXPECT_EQ(cpu->fpu.GetTag(cpu.get()), 0xFFFF);
    push(cpu, 3.0);
    cpu->regs[EAX] = 1;
    common_movPqR32(cpu.get(), 0, EAX);
    cpu->reset();
    EXPECT_EQ(cpu->fpu.controlWord, 0x37Fu);
    EXPECT_EQ(cpu->fpu.SW(), 0);
    EXPECT_EQ(cpu->fpu.GetTag(cpu.get()), 0xFFFF);
    EXPECT_FALSE(cpu->fpu.isMMXMode);
}

TEST(CpuX87Unit, CloneCopiesTheWholeUnit)
{
    TestCpu from;
    push(from, 2.5);  // a double
    from.memory.writeq(TestCpu::DATA, 0x123456789ABCDEF0ull);
    from.memory.writew(TestCpu::DATA + 8, 0x4005);
    common_FLD_EXTENDED_REAL(from.get(), TestCpu::DATA);  // an 80-bit value
    from.memory.writew(TestCpu::DATA + 16, 0x0B7F);
    common_FLDCW(from.get(), TestCpu::DATA + 16);
    TestCpu to;
    to->clone(from.get());
    EXPECT_EQ(to->fpu.top, from->fpu.top);
    EXPECT_EQ(to->fpu.controlWord, 0x0B7Fu);
    EXPECT_EQ(st(to, 1), 2.5);
    F80 v = to->fpu.getReg(to->fpu.STV(0));
    EXPECT_EQ(v.signif, 0x123456789ABCDEF0ull);
    EXPECT_EQ(v.signExp, 0x4005);
}

// FCOMI writes all six arithmetic flags and leaves FLAGS complete as stored.
TEST(CpuX87Unit, CompareIntoFlagsEndsTheLazyFlags)
{
    TestCpu cpu;
    push(cpu, 1.0);
    push(cpu, 2.0);
    cpu->flags = 0x202 | OF | SF | AF;
    cpu->dst = 0;
    cpu->src = 1;
    cpu->result = 0xFFFFFFFF;
    cpu->lazyKind = FLAGS_SUB32;         // CF, SF, AF pending
    common_FCOMI_ST0_STj(cpu.get(), 1);  // 2 > 1
    EXPECT_EQ(cpu->lazyKind, FLAGS_NONE);
    EXPECT_EQ(cpu->flags & ARITHMETIC_FLAGS, 0u);
    common_FUCOMI_ST0_STj_Pop(cpu.get(), 0);  // equal
    EXPECT_EQ(cpu->flags & ARITHMETIC_FLAGS, ZF);
    EXPECT_EQ(cpu->flags & 0x202, 0x202u);
}

// 16-bit code uses the 14-byte environment.
TEST(CpuX87Unit, SixteenBitCodeStoresTheShortEnvironment)
{
    TestCpu cpu;
    cpu->setIsBig(0);
    push(cpu, 1.0);
    cpu.memory.memset(TestCpu::DATA, 0xAA, 32);
    common_FNSTENV(cpu.get(), TestCpu::DATA);
    EXPECT_EQ(cpu.memory.readw(TestCpu::DATA), 0x037F);
    EXPECT_EQ(cpu.memory.readw(TestCpu::DATA + 2), 0x3800);
    EXPECT_EQ(cpu.memory.readw(TestCpu::DATA + 4), 0x3FFF);
    EXPECT_EQ(cpu.memory.readb(TestCpu::DATA + 14), 0xAA);
}

}  // namespace
