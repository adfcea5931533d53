#include "x87_forms.h"

#include "isa/fxsave.h"
#include "isa/mmx.h"
#include "isa/x87.h"
#include "isa_test_support.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace x87forms {

namespace {

constexpr U32 C1 = FPU::SW_C1;
constexpr U32 ZE = FPU::SW_ZE;
// Every exception flag: IE, DE, ZE, OE, UE and PE.
constexpr U32 FLAGS = 0x3F;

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

}  // namespace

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
                                   FLAGS));
        }
    }
    // Register arithmetic: D8 (ST(0) op ST(i)), DC (ST(i) op ST(0)), DE (and pop).
    forms.push_back(reg("FADD_ST0_STj", 0xD8, 0xC0, common_FADD_ST0_STj, A, D, FLAGS));
    forms.push_back(reg("FMUL_ST0_STj", 0xD8, 0xC8, common_FMUL_ST0_STj, A, D, FLAGS));
    forms.push_back(reg("FSUB_ST0_STj", 0xD8, 0xE0, common_FSUB_ST0_STj, A, D, FLAGS));
    forms.push_back(reg("FSUBR_ST0_STj", 0xD8, 0xE8, common_FSUBR_ST0_STj, A, D, FLAGS));
    forms.push_back(reg("FDIV_ST0_STj", 0xD8, 0xF0, common_FDIV_ST0_STj, Values::Division, D, FLAGS));
    forms.push_back(
        reg("FDIVR_ST0_STj", 0xD8, 0xF8, common_FDIVR_ST0_STj, Values::Division, D, FLAGS));
    forms.push_back(reg("FADD_STi_ST0", 0xDC, 0xC0, common_FADD_STi_ST0, A, D, FLAGS));
    forms.push_back(reg("FMUL_STi_ST0", 0xDC, 0xC8, common_FMUL_STi_ST0, A, D, FLAGS));
    forms.push_back(reg("FSUBR_STi_ST0", 0xDC, 0xE0, common_FSUBR_STi_ST0, A, D, FLAGS));
    forms.push_back(reg("FSUB_STi_ST0", 0xDC, 0xE8, common_FSUB_STi_ST0, A, D, FLAGS));
    forms.push_back(
        reg("FDIVR_STi_ST0", 0xDC, 0xF0, common_FDIVR_STi_ST0, Values::Division, D, FLAGS));
    forms.push_back(reg("FDIV_STi_ST0", 0xDC, 0xF8, common_FDIV_STi_ST0, Values::Division, D, FLAGS));
    forms.push_back(reg("FADD_STi_ST0_Pop", 0xDE, 0xC0, common_FADD_STi_ST0_Pop, A, D, FLAGS));
    forms.push_back(reg("FMUL_STi_ST0_Pop", 0xDE, 0xC8, common_FMUL_STi_ST0_Pop, A, D, FLAGS));
    forms.push_back(reg("FSUBR_STi_ST0_Pop", 0xDE, 0xE0, common_FSUBR_STi_ST0_Pop, A, D, FLAGS));
    forms.push_back(reg("FSUB_STi_ST0_Pop", 0xDE, 0xE8, common_FSUB_STi_ST0_Pop, A, D, FLAGS));
    forms.push_back(
        reg("FDIVR_STi_ST0_Pop", 0xDE, 0xF0, common_FDIVR_STi_ST0_Pop, Values::Division, D, FLAGS));
    forms.push_back(
        reg("FDIV_STi_ST0_Pop", 0xDE, 0xF8, common_FDIV_STi_ST0_Pop, Values::Division, D, FLAGS));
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
        memory("FLD_SINGLE_REAL", 0xD9, 0, common_FLD_SINGLE_REAL, Values::Any, Operand::F32,
                           Precision::Extended, FLAGS));
    forms.push_back(
        memory("FLD_DOUBLE_REAL", 0xDD, 0, common_FLD_DOUBLE_REAL, Values::Any, Operand::F64,
                           Precision::Extended, FLAGS));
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
    forms.push_back(memory("FST_SINGLE_REAL", 0xD9, 2, common_FST_SINGLE_REAL, Values::Any, O, Precision::Extended, FLAGS));
    forms.push_back(
        memory("FST_SINGLE_REAL_Pop", 0xD9, 3, common_FST_SINGLE_REAL_Pop, Values::Any, O, Precision::Extended, FLAGS));
    forms.push_back(memory("FST_DOUBLE_REAL", 0xDD, 2, common_FST_DOUBLE_REAL, Values::Any, O, Precision::Extended, FLAGS));
    forms.push_back(
        memory("FST_DOUBLE_REAL_Pop", 0xDD, 3, common_FST_DOUBLE_REAL_Pop, Values::Any, O, Precision::Extended, FLAGS));
    forms.push_back(
        memory("FSTP_EXTENDED_REAL", 0xDB, 7, common_FSTP_EXTENDED_REAL, Values::Any, O));
    forms.push_back(memory("FIST_WORD_INTEGER", 0xDF, 2, common_FIST_WORD_INTEGER, I, O, Precision::Extended, FLAGS));
    forms.push_back(memory("FIST_WORD_INTEGER_Pop", 0xDF, 3, common_FIST_WORD_INTEGER_Pop, I, O, Precision::Extended, FLAGS));
    forms.push_back(memory("FIST_DWORD_INTEGER", 0xDB, 2, common_FIST_DWORD_INTEGER, I, O, Precision::Extended, FLAGS));
    forms.push_back(memory("FIST_DWORD_INTEGER_Pop", 0xDB, 3, common_FIST_DWORD_INTEGER_Pop, I, O, Precision::Extended, FLAGS));
    forms.push_back(memory("FISTP_QWORD_INTEGER", 0xDF, 7, common_FISTP_QWORD_INTEGER, I, O, Precision::Extended, FLAGS));
    forms.push_back(memory("FISTTP16", 0xDF, 1, common_FISTTP16, I, O, Precision::Extended, FLAGS));
    forms.push_back(memory("FISTTP32", 0xDB, 1, common_FISTTP32, I, O, Precision::Extended, FLAGS));
    forms.push_back(memory("FISTTP64", 0xDD, 1, common_FISTTP64, I, O, Precision::Extended, FLAGS));
    forms.push_back(memory("FBSTP_PACKED_BCD", 0xDF, 6, common_FBSTP_PACKED_BCD, I, O, Precision::Extended, FLAGS));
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
    forms.push_back(none("FSQRT", 0xD9, 0xFA, common_FSQRT, Values::Any, Precision::ByForm,
                          Check::Exact, FLAGS));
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

namespace {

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

}  // namespace

// ---- one case ----

void putF80(U8* at, F80 v)
{
    setImageQword(at, 0, v.signif);
    setImageWord(at, 8, v.signExp);
}

F80 getF80(const U8* at)
{
    return F80{imageQword(at, 0), imageWord(at, 8)};
}

namespace {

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

}  // namespace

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
    bool doublePrecision =
        form.precision == Precision::Double || (form.precision == Precision::ByForm && st0Double);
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

namespace {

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

}  // namespace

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

}  // namespace x87forms
