#include "fpu.h"

#include "fpu_access.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <utility>

namespace {

// The double nearest ln 2: log2(x) is computed as ln(x) / LN2.
constexpr double LN2 = 0.6931471805599453;
// The quiet NaN that FPREM's double form produces.
constexpr U64 DEFAULT_NAN_F64 = 0x7FF8000000000000ull;
// The positive quiet NaN of FPREM's and FSCALE's 80-bit forms.
constexpr F80 POSITIVE_NAN_F80 = F80::make(false, F80::EXP_MAX, 0xC000000000000000ull);

// EFLAGS bits of the FCOMI result.
constexpr U32 FLAG_CF = 0x01;
constexpr U32 FLAG_PF = 0x04;
constexpr U32 FLAG_ZF = 0x40;

}  // namespace

// ---- control, status and tags ----

void FPU::FINIT()
{
    controlWord = 0x37F;
    statusWord = 0;
    top = 0;
    rounding = 0;
    for (int i = 0; i < 8; ++i) {
        tags[i] = TAG_EMPTY;
    }
    std::fill(std::begin(envPointers), std::end(envPointers), 0u);
    std::fill(std::begin(isDoubleCurrent), std::end(isDoubleCurrent), false);
    isMMXMode = false;
}

void FPU::reset()
{
    std::fill(std::begin(doubles), std::end(doubles), 0.0);
    std::fill(std::begin(tags), std::end(tags), TAG_VALID);
    controlWord = 0;
    statusWord = 0;
    top = 0;
    rounding = 0;
    std::fill(std::begin(envPointers), std::end(envPointers), 0u);
    std::fill(std::begin(regs), std::end(regs), F80{});
    std::fill(std::begin(isDoubleCurrent), std::end(isDoubleCurrent), false);
    isMMXMode = false;
    tags[0] = TAG_EMPTY;
}

void FPU::updateSummary()
{
    if (statusWord & ~controlWord & 0x3F) {
        statusWord |= SW_ES;
    } else {
        statusWord &= ~SW_ES;
    }
}

void FPU::setExceptions(U32 bits)
{
    statusWord |= bits;
    updateSummary();
}

void FPU::SetCW(U16 word)
{
    controlWord = word;
    rounding = (word >> 10) & 3;
    updateSummary();
}

void FPU::FLDCW(CPU* cpu, U32 address)
{
    SetCW(fpuReadw(cpu, address));
}

void FPU::SetSW(U16 word)
{
    statusWord = word;
    top = (word >> 11) & 7;
    updateSummary();
}

U16 FPU::SW()
{
    statusWord = (statusWord & ~SW_TOP) | (top << 11);
    return static_cast<U16>(statusWord);
}

void FPU::SetTag(U16 word)
{
    for (int i = 0; i < 8; ++i) {
        tags[i] = (word >> (2 * i)) & 3;
    }
}

U8 FPU::reportedTag(int r) const
{
    U8 stored = isMMXMode ? TAG_VALID : tags[r];
    if (stored == TAG_EMPTY) {
        return TAG_EMPTY;
    }
    if (isDoubleCurrent[r]) {
        double d = doubles[r];
        if (d == 0) {
            return TAG_ZERO;
        }
        return std::isfinite(d) ? stored : TAG_SPECIAL;
    }
    const F80& v = regs[r];
    if (v.isZero()) {
        return TAG_ZERO;
    }
    // Infinities, NaNs, denormals and the encodings the unit rejects are all special.
    if (v.exponent() == F80::EXP_MAX || v.exponent() == 0 || v.isUnsupported()) {
        return TAG_SPECIAL;
    }
    return stored;
}

U16 FPU::GetTag(CPU*)
{
    U16 word = 0;
    for (int i = 0; i < 8; ++i) {
        word |= static_cast<U16>(reportedTag(i) << (2 * i));
    }
    return word;
}

U8 FPU::GetAbridgedTag(CPU*)
{
    U8 byte = 0;
    for (int i = 0; i < 8; ++i) {
        if (reportedTag(i) != TAG_EMPTY) {
            byte |= static_cast<U8>(1 << i);
        }
    }
    return byte;
}

void FPU::SetTagFromAbridged(U8 byte)
{
    for (int i = 0; i < 8; ++i) {
        tags[i] = (byte >> i) & 1 ? TAG_VALID : TAG_EMPTY;
    }
}

int FPU::getPendingExceptionCode() const
{
    U32 pending = statusWord & ~controlWord & 0x3F;
    if (pending == 0) {
        return 0;
    }
    if (pending & SW_IE) {
        return 7;  // FPE_FLTINV
    }
    if (pending & SW_ZE) {
        return 3;  // FPE_FLTDIV
    }
    if (pending & SW_OE) {
        return 4;  // FPE_FLTOVF
    }
    if (pending & SW_UE) {
        return 5;  // FPE_FLTUND
    }
    if (pending & SW_PE) {
        return 6;  // FPE_FLTRES
    }
    return 7;  // only a denormal operand
}

// ---- register forms ----

F80 FPU::getReg(int r)
{
    if (isDoubleCurrent[r]) {
        regs[r] = f80FromF64(doubles[r]);
        isDoubleCurrent[r] = false;
    }
    return regs[r];
}

double FPU::getF64(int r)
{
    if (!isDoubleCurrent[r]) {
        doubles[r] = f80ToF64(regs[r], F80Rounding::NearestEven);
        isDoubleCurrent[r] = true;
    }
    return doubles[r];
}

void FPU::setDouble(int r, double value)
{
    doubles[r] = value;
    isDoubleCurrent[r] = true;
}

void FPU::setF80(int r, F80 value)
{
    regs[r] = value;
    isDoubleCurrent[r] = false;
}

// ---- stack ----

void FPU::PREP_PUSH()
{
    top = (top - 1) & 7;
    tags[top] = TAG_VALID;
}

void FPU::FPOP()
{
    if (tags[top] == TAG_EMPTY) {
        setStackFaultException();
    }
    tags[top] = TAG_EMPTY;
    top = (top + 1) & 7;
}

void FPU::FXCH(int a, int b)
{
    std::swap(tags[a], tags[b]);
    std::swap(doubles[a], doubles[b]);
    std::swap(regs[a], regs[b]);
    std::swap(isDoubleCurrent[a], isDoubleCurrent[b]);
}

void FPU::FST(int from, int to)
{
    if (tags[from] == TAG_EMPTY) {
        setStackFaultException();
    }
    tags[to] = tags[from];
    doubles[to] = doubles[from];
    regs[to] = regs[from];
    isDoubleCurrent[to] = isDoubleCurrent[from];
}

// ---- loads ----

void FPU::FLD_F32(U32 bits, int r)
{
    // Widening quiets a signalling NaN, as the processor's load does.
    setDouble(r, static_cast<double>(std::bit_cast<float>(bits)));
}

void FPU::FLD_F64(U64 bits, int r)
{
    // A signalling NaN is loaded quiet, as the processor's load does.
    if ((bits & 0x7FF0000000000000ull) == 0x7FF0000000000000ull &&
        (bits & 0x000FFFFFFFFFFFFFull) != 0) {
        bits |= 0x0008000000000000ull;
    }
    setDouble(r, std::bit_cast<double>(bits));
}

void FPU::FLD_I16(S16 value, int r)
{
    setDouble(r, value);
}

void FPU::FLD_I32(S32 value, int r)
{
    setDouble(r, value);
}

void FPU::FLD_I64(S64 value, int r)
{
    setF80(r, f80FromI64(value));
}

void FPU::FBLD(const U8 bytes[10], int r)
{
    // Eighteen digits two per byte, byte 0 least significant, and the low nibble of byte
    // 9 as a leading nineteenth; nibbles above 9 are taken at face value (the sum stays
    // below 2^64).
    U64 magnitude = bytes[9] & 0x0F;
    for (int i = 8; i >= 0; --i) {
        magnitude = magnitude * 100 + (bytes[i] >> 4) * 10 + (bytes[i] & 0x0F);
    }
    setF80(r, f80FromMagnitude((bytes[9] & 0x80) != 0, magnitude));
}

void FPU::LD80(int r, U64 significand, U16 signExp)
{
    setF80(r, F80{significand, signExp});
}

void FPU::FLD_F32_EA(CPU* cpu, U32 address)
{
    FLD_F32(fpuReadd(cpu, address), SLOT);
    tags[SLOT] = TAG_VALID;
}

void FPU::FLD_F64_EA(CPU* cpu, U32 address)
{
    FLD_F64(fpuReadq(cpu, address), SLOT);
    tags[SLOT] = TAG_VALID;
}

void FPU::FLD_I16_EA(CPU* cpu, U32 address)
{
    FLD_I16(static_cast<S16>(fpuReadw(cpu, address)), SLOT);
    tags[SLOT] = TAG_VALID;
}

void FPU::FLD_I32_EA(CPU* cpu, U32 address)
{
    FLD_I32(static_cast<S32>(fpuReadd(cpu, address)), SLOT);
    tags[SLOT] = TAG_VALID;
}

// ---- stores ----

void FPU::FST_F32(CPU* cpu, U32 address)
{
    int r = STV(0);
    float value;
    if (isDoubleCurrent[r]) {
        value = static_cast<float>(doubles[r]);
    } else {
        value = f80ToF32(regs[r], getSoftRounding());
    }
    fpuWrited(cpu, address, std::bit_cast<U32>(value));
}

void FPU::FST_F64(CPU* cpu, U32 address)
{
    int r = STV(0);
    double value;
    if (isDoubleCurrent[r]) {
        value = doubles[r];
    } else {
        value = f80ToF64(regs[r], getSoftRounding());
    }
    fpuWriteq(cpu, address, std::bit_cast<U64>(value));
}

void FPU::ST80(CPU* cpu, U32 address, int r)
{
    F80 value = getReg(r);
    fpuWriteq(cpu, address, value.signif);
    fpuWritew(cpu, address + 8, value.signExp);
}

double FPU::roundToInteger(double x) const
{
    double r;
    switch (rounding & 3) {
    case 0: {
        // Nearest, ties to even. Infinities and NaNs come out as they went in (the
        // fraction is then a NaN and neither test holds); large values are integers.
        r = std::floor(x);
        double fraction = x - r;
        if (fraction > 0.5 || (fraction == 0.5 && std::fmod(r, 2.0) != 0)) {
            r += 1;
        }
        break;
    }
    case 1:
        r = std::floor(x);
        break;
    case 2:
        r = std::ceil(x);
        break;
    default:
        r = std::trunc(x);
        break;
    }
    // A result of zero keeps the operand's sign, as the processor's rounding does.
    return r == 0 ? std::copysign(0.0, x) : r;
}

bool FPU::integerOfTop(bool truncate, int bits, S64* out)
{
    int r = STV(0);
    if (isDoubleCurrent[r]) {
        double x = doubles[r];
        double v = truncate ? std::trunc(x) : roundToInteger(x);
        double limit = std::ldexp(1.0, bits - 1);
        if (!(v >= -limit && v < limit)) {
            return false;  // out of range, infinite or NaN
        }
        *out = static_cast<S64>(v);
        return true;
    }
    F80Rounding mode = truncate ? F80Rounding::TowardZero : getSoftRounding();
    switch (bits) {
    case 16:
        *out = f80ToI16(regs[r], mode);
        break;
    case 32:
        *out = f80ToI32(regs[r], mode);
        break;
    default:
        *out = f80ToI64(regs[r], mode);
        break;
    }
    // The conversion already gives the indefinite for what does not fit.
    return true;
}

// Out-of-range values, infinities and NaNs store the integer indefinite, the most
// negative integer of the target width.
void FPU::FST_I16(CPU* cpu, U32 address)
{
    S64 v;
    fpuWritew(cpu, address, integerOfTop(false, 16, &v) ? static_cast<U16>(v) : 0x8000);
}

void FPU::FST_I32(CPU* cpu, U32 address)
{
    S64 v;
    fpuWrited(cpu, address, integerOfTop(false, 32, &v) ? static_cast<U32>(v) : 0x80000000u);
}

void FPU::FST_I64(CPU* cpu, U32 address)
{
    S64 v;
    fpuWriteq(cpu, address,
              integerOfTop(false, 64, &v) ? static_cast<U64>(v) : 0x8000000000000000ull);
}

void FPU::FSTT_I16(CPU* cpu, U32 address)
{
    S64 v;
    fpuWritew(cpu, address, integerOfTop(true, 16, &v) ? static_cast<U16>(v) : 0x8000);
}

void FPU::FSTT_I32(CPU* cpu, U32 address)
{
    S64 v;
    fpuWrited(cpu, address, integerOfTop(true, 32, &v) ? static_cast<U32>(v) : 0x80000000u);
}

void FPU::FSTT_I64(CPU* cpu, U32 address)
{
    S64 v;
    fpuWriteq(cpu, address,
              integerOfTop(true, 64, &v) ? static_cast<U64>(v) : 0x8000000000000000ull);
}

void FPU::FBST(CPU* cpu, U32 address)
{
    // The value rounded by the rounding control, in both forms. Magnitudes of 10^18 and
    // above, infinities and NaNs store the packed-BCD indefinite (FFFF C000 0000 0000 0000).
    int r = STV(0);
    bool negative;
    S64 v;
    bool valid = integerOfTop(false, 64, &v);
    if (isDoubleCurrent[r]) {
        negative = std::signbit(doubles[r]);
    } else {
        negative = regs[r].sign();
        valid = valid && !regs[r].isNaN() && v != static_cast<S64>(0x8000000000000000ull);
    }
    U64 magnitude = v < 0 ? 0 - static_cast<U64>(v) : static_cast<U64>(v);
    constexpr U64 LIMIT = 1000000000000000000ull;  // 10^18
    if (!valid || magnitude >= LIMIT) {
        fpuWriteq(cpu, address, 0xC000000000000000ull);
        fpuWritew(cpu, address + 8, 0xFFFF);
        return;
    }
    U64 low = 0;
    for (int i = 0; i < 8; ++i) {
        U64 pair = magnitude % 100;
        magnitude /= 100;
        low |= ((pair / 10) << 4 | (pair % 10)) << (8 * i);
    }
    U16 high = static_cast<U16>((magnitude / 10) << 4 | (magnitude % 10));
    if (negative) {
        high |= 0x8000;
    }
    fpuWriteq(cpu, address, low);
    fpuWritew(cpu, address + 8, high);
}

// ---- arithmetic ----

void FPU::FADD(int a, int b)
{
    setDouble(a, getF64(a) + getF64(b));
}

void FPU::FSUB(int a, int b)
{
    setDouble(a, getF64(a) - getF64(b));
}

void FPU::FSUBR(int a, int b)
{
    setDouble(a, getF64(b) - getF64(a));
}

void FPU::FMUL(int a, int b)
{
    setDouble(a, getF64(a) * getF64(b));
}

void FPU::divisionChecks(int dividend, int divisor)
{
    if (tags[dividend] == TAG_EMPTY || tags[divisor] == TAG_EMPTY) {
        setStackFaultException();
    } else if (tags[divisor] == TAG_ZERO || getF64(divisor) == 0) {
        bool dividendZero = tags[dividend] == TAG_ZERO || getF64(dividend) == 0;
        setExceptions(dividendZero ? SW_IE : SW_ZE);
    }
}

void FPU::FDIV(int a, int b)
{
    divisionChecks(a, b);
    setDouble(a, getF64(a) / getF64(b));
}

void FPU::FDIVR(int a, int b)
{
    divisionChecks(b, a);
    setDouble(a, getF64(b) / getF64(a));
}

// ---- compares ----

int FPU::compare(int a, int b)
{
    if (reportedTag(a) == TAG_EMPTY || reportedTag(b) == TAG_EMPTY) {
        return 2;
    }
    if (isDoubleCurrent[a] && isDoubleCurrent[b]) {
        double x = doubles[a];
        double y = doubles[b];
        if (std::isnan(x) || std::isnan(y)) {
            return 2;
        }
        return x == y ? 0 : x < y ? -1 : 1;
    }
    F80 x = getReg(a);
    F80 y = getReg(b);
    if (x.isNaN() || y.isNaN()) {
        return 2;
    }
    return f80Eq(x, y) ? 0 : f80Lt(x, y) ? -1 : 1;
}

void FPU::setConditionCodes(U32 bits)
{
    statusWord = (statusWord & ~(SW_C3 | SW_C2 | SW_C0)) | bits;
}

void FPU::FCOM(CPU*, int a, int b)
{
    static constexpr U32 codes[4] = {SW_C3, 0, SW_C3 | SW_C2 | SW_C0, SW_C0};
    setConditionCodes(codes[(compare(a, b) + 4) & 3]);
}

void FPU::FTST(CPU* cpu)
{
    int r = STV(0);
    if (isDoubleCurrent[r]) {
        setDouble(SLOT, 0.0);
    } else {
        setF80(SLOT, F80::zero(false));
    }
    tags[SLOT] = TAG_ZERO;
    FCOM(cpu, r, SLOT);
}

void FPU::FCOMI(CPU* cpu, int a, int b)
{
    static constexpr U32 flags[4] = {FLAG_ZF, 0, FLAG_ZF | FLAG_PF | FLAG_CF, FLAG_CF};
    fpuSetCompareFlags(cpu, flags[(compare(a, b) + 4) & 3]);
}

void FPU::FXAM()
{
    int r = STV(0);
    U32 codes;
    bool negative;
    if (isDoubleCurrent[r]) {
        double d = doubles[r];
        negative = std::signbit(d);
        // Every finite non-zero double is a normal number in the 80-bit format.
        codes = std::isnan(d) ? SW_C0 : std::isinf(d) ? SW_C2 | SW_C0 : d == 0 ? SW_C3 : SW_C2;
    } else {
        const F80& v = regs[r];
        negative = v.sign();
        codes = v.isUnsupported() ? 0
                : v.isNaN()       ? SW_C0
                : v.isInf()       ? SW_C2 | SW_C0
                : v.isZero()      ? SW_C3
                : v.isDenormal()  ? SW_C3 | SW_C2
                                  : SW_C2;
    }
    if (tags[r] == TAG_EMPTY) {
        codes = SW_C3 | SW_C0;
    }
    statusWord = (statusWord & ~(SW_C3 | SW_C2 | SW_C1 | SW_C0)) | codes | (negative ? SW_C1 : 0);
}

// ---- functions ----

void FPU::FCHS()
{
    int r = STV(0);
    if (isDoubleCurrent[r]) {
        doubles[r] = -doubles[r];
    } else {
        regs[r] = regs[r].negated();
    }
    statusWord &= ~SW_C1;
}

void FPU::FABS()
{
    int r = STV(0);
    if (isDoubleCurrent[r]) {
        doubles[r] = std::fabs(doubles[r]);
    } else {
        regs[r] = regs[r].abs();
    }
    statusWord &= ~SW_C1;
}

void FPU::FSQRT()
{
    int r = STV(0);
    if (isDoubleCurrent[r]) {
        doubles[r] = std::sqrt(doubles[r]);
    } else {
        regs[r] = f80Sqrt(regs[r], getSoftRounding());
    }
}

namespace {

// The value of a register as a double without changing its current form, and a result
// written back in a chosen form.
double asDouble(const FPU& fpu, int r)
{
    return fpu.isDoubleCurrent[r] ? fpu.doubles[r]
                                  : f80ToF64(fpu.regs[r], F80Rounding::NearestEven);
}

void storeInForm(FPU& fpu, int r, double value, bool asDouble)
{
    if (asDouble) {
        fpu.doubles[r] = value;
        fpu.isDoubleCurrent[r] = true;
    } else {
        fpu.regs[r] = f80FromF64(value);
        fpu.isDoubleCurrent[r] = false;
    }
}

}  // namespace

void FPU::FSIN()
{
    int r = STV(0);
    storeInForm(*this, r, std::sin(asDouble(*this, r)), isDoubleCurrent[r]);
    statusWord &= ~SW_C2;
}

void FPU::FCOS()
{
    int r = STV(0);
    storeInForm(*this, r, std::cos(asDouble(*this, r)), isDoubleCurrent[r]);
    statusWord &= ~SW_C2;
}

void FPU::FSINCOS()
{
    int r = STV(0);
    bool form = isDoubleCurrent[r];
    double x = asDouble(*this, r);
    storeInForm(*this, r, std::sin(x), form);
    PREP_PUSH();
    storeInForm(*this, STV(0), std::cos(x), form);
    statusWord &= ~SW_C2;
}

void FPU::FPTAN()
{
    int r = STV(0);
    storeInForm(*this, r, std::tan(asDouble(*this, r)), isDoubleCurrent[r]);
    PREP_PUSH();
    setDouble(STV(0), 1.0);
    statusWord &= ~SW_C2;
}

void FPU::F2XM1()
{
    // 2^x - 1 as expm1(x ln 2) keeps its precision for tiny x, where exp2(x) - 1 has none.
    int r = STV(0);
    storeInForm(*this, r, std::expm1(asDouble(*this, r) * LN2), isDoubleCurrent[r]);
}

// ST(1) = f(ST(1), ST(0)), then pop. With neither register in double form the result is
// 80-bit and neither register changes form; otherwise both become doubles.
#define FPU_BINARY_FUNCTION(name, expression)                                                      \
    void FPU::name()                                                                               \
    {                                                                                              \
        int r0 = STV(0);                                                                           \
        int r1 = STV(1);                                                                           \
        bool as80 = !isDoubleCurrent[r0] && !isDoubleCurrent[r1];                                  \
        double x = as80 ? asDouble(*this, r0) : getF64(r0);                                        \
        double y = as80 ? asDouble(*this, r1) : getF64(r1);                                        \
        storeInForm(*this, r1, (expression), !as80);                                               \
        FPOP();                                                                                    \
    }

FPU_BINARY_FUNCTION(FPATAN, std::atan2(y, x))
FPU_BINARY_FUNCTION(FYL2X, y*(std::log(x) / LN2))
// log1p keeps the precision of ln(1 + x) for tiny x.
FPU_BINARY_FUNCTION(FYL2XP1, y*(std::log1p(x) / LN2))

#undef FPU_BINARY_FUNCTION

void FPU::FRNDINT()
{
    int r = STV(0);
    if (isDoubleCurrent[r]) {
        // Infinities, NaNs and values too large to have a fraction stay as they are.
        doubles[r] = roundToInteger(doubles[r]);
    } else {
        regs[r] = f80RoundToInt(regs[r], getSoftRounding());
    }
}

void FPU::FSCALE()
{
    int r0 = STV(0);
    F80 x = getReg(r0);
    F80 y = getReg(STV(1));
    F80 result;
    if (y.isNaN()) {
        result = POSITIVE_NAN_F80;
    } else if (y.isPosInf()) {
        if (x.isInf()) {
            result = x;
        } else if (x.isNaN() || x.isZero()) {
            result = x.isNaN() ? x : POSITIVE_NAN_F80;
        } else {
            result = F80::infinity(x.sign());
        }
    } else if (y.isNegInf()) {
        if (x.isInf() || x.isNaN()) {
            result = POSITIVE_NAN_F80;
        } else {
            result = F80::zero(x.sign() && !x.isZero());
        }
    } else {
        // x * 2^trunc(y) by scalbn, which neither overflows an intermediate power of two
        // nor turns 0 * 2^n into a NaN. Exponents beyond +-65536 saturate every double.
        double scale = std::trunc(f80ToF64(y, F80Rounding::NearestEven));
        int n = static_cast<int>(std::clamp(scale, -65536.0, 65536.0));
        result = f80FromF64(std::scalbn(f80ToF64(x, F80Rounding::NearestEven), n));
    }
    setF80(r0, result);
}

void FPU::FXTRACT()
{
    int r = STV(0);
    F80 v = getReg(r);
    F80 exponent;
    F80 significand;
    if (v.isZero()) {
        exponent = F80::infinity(true);
        significand = F80::zero(false);
    } else if (v.isUnsupported()) {
        exponent = significand = F80::indefinite();
    } else if (v.isNaN()) {
        exponent = significand = F80{v.signif | F80::QUIET_BIT, v.signExp};
    } else if (v.isInf()) {
        exponent = F80::infinity(false);
        significand = v;
    } else {
        int unbiased = v.exponent() - F80::BIAS;
        U64 signif = v.signif;
        if (v.exponent() == 0) {
            // A denormal: normalise the significand; its exponent goes below -16382.
            int shift = std::countl_zero(signif);
            signif <<= shift;
            unbiased = 1 - F80::BIAS - shift;
        }
        exponent = f80FromI32(unbiased);
        significand = F80::make(v.sign(), F80::BIAS, signif);
    }
    setF80(r, exponent);
    PREP_PUSH();
    setF80(STV(0), significand);
}

// ---- partial remainders ----

namespace {

// An exact finite value: magnitude * 2^scale with the magnitude below 2^65.
F80 f80FromScaled(bool negative, unsigned __int128 magnitude, int scale)
{
    if (magnitude == 0) {
        return F80::zero(negative);
    }
    int width = 128 - (magnitude >> 64 ? std::countl_zero(static_cast<U64>(magnitude >> 64))
                                       : 64 + std::countl_zero(static_cast<U64>(magnitude)));
    // Value = 1.f * 2^(width - 1 + scale).
    int exponent = width - 1 + scale + F80::BIAS;
    U64 signif;
    if (exponent >= 1) {
        signif = width > 64 ? static_cast<U64>(magnitude >> (width - 64))
                            : static_cast<U64>(magnitude) << (64 - width);
        return F80::make(negative, static_cast<U16>(exponent), signif);
    }
    // Below the normal range: a denormal, whose significand is value / 2^(1 - BIAS - 63).
    // The value is a multiple of that unit, so a right shift only drops zero bits.
    int shift = scale - (1 - F80::BIAS - 63);
    signif = static_cast<U64>(shift >= 0 ? magnitude << shift : magnitude >> -shift);
    return F80::make(negative, 0, signif);
}

// A finite non-zero value as significand * 2^(exponent - 63) with the integer bit set.
void normalise(F80 v, U64* signif, int* exponent)
{
    int e = v.exponent();
    U64 m = v.signif;
    if (e == 0) {
        e = 1;  // denormals and pseudo-denormals weigh as exponent 1
    }
    int shift = std::countl_zero(m);
    *signif = m << shift;
    *exponent = e - F80::BIAS - shift;
}

}  // namespace

void FPU::FPREM(bool truncate)
{
    int a = STV(0);
    int b = STV(1);
    if (isDoubleCurrent[b]) {
        double x = getF64(a);
        double y = getF64(b);
        if (!std::isfinite(x) || std::isnan(y) || y == 0) {
            setDouble(a, std::bit_cast<double>(DEFAULT_NAN_F64));
            return;
        }
        if (std::isinf(y)) {
            return;
        }
        // Every double remainder is exact, and the quotient bits are those of the whole
        // quotient: the reduction always completes. remquo rounds the quotient to
        // nearest; fmod's truncated quotient is one less in magnitude whenever the two
        // remainders differ.
        int quotient;
        double r = std::remquo(x, y, &quotient);
        unsigned q = (quotient < 0 ? 0u - static_cast<unsigned>(quotient)
                                   : static_cast<unsigned>(quotient)) &
                     7;
        if (truncate) {
            double f = std::fmod(x, y);
            if (f != r) {
                q = (q - 1) & 7;
            }
            r = f;
        }
        setDouble(a, r);
        statusWord &= ~(SW_C0 | SW_C1 | SW_C2 | SW_C3);
        statusWord |= (q & 4 ? SW_C0 : 0) | (q & 2 ? SW_C3 : 0) | (q & 1 ? SW_C1 : 0);
        return;
    }

    F80 x = getReg(a);
    F80 y = getReg(b);
    if (y.isNaN() || x.isNaN() || x.isInf()) {
        setF80(a, POSITIVE_NAN_F80);
        return;
    }
    if (y.isInf()) {
        return;
    }
    // A zero divisor and the encodings the processor rejects (unnormals, pseudo-zeros)
    // are invalid operations.
    if (y.isZero() || x.isUnsupported() || y.isUnsupported()) {
        setF80(a, F80::indefinite());
        return;
    }
    U32 codes = 0;
    if (!x.isZero()) {
        // Exact long division of the significands. x = mx * 2^(ex - 63), y = my * 2^(ey - 63).
        U64 mx, my;
        int ex, ey;
        normalise(x, &mx, &ex);
        normalise(y, &my, &ey);
        int d = ex - ey;
        bool negative = x.sign();
        if (d >= 64) {
            // Partial reduction, as the processor steps it: with n = 32 + d mod 32,
            // x -= y * q * 2^(d - n) where q = trunc(x / y / 2^(d - n)), which lowers the
            // exponent difference by a multiple of 32. The caller repeats while C2 is set.
            int n = 32 + (d & 31);
            unsigned __int128 rem = (static_cast<unsigned __int128>(mx) << n) % my;
            setF80(a, f80FromScaled(negative, rem, ex - 63 - n));
            statusWord |= SW_C2;
            return;
        }
        unsigned __int128 rem;
        U64 q;
        int scale;
        if (d >= 0) {
            unsigned __int128 num = static_cast<unsigned __int128>(mx) << d;
            q = static_cast<U64>(num / my);
            rem = num % my;
            scale = ey - 63;
        } else {
            q = 0;
            rem = mx;
            scale = ex - 63;
        }
        if (!truncate && d >= -1) {
            // Round the quotient to nearest, ties to even: compare the remainder with
            // half the divisor, both in units of 2^scale.
            unsigned __int128 twice = rem << 1;
            unsigned __int128 divisor = static_cast<unsigned __int128>(my) << (ey - 63 - scale);
            if (twice > divisor || (twice == divisor && (q & 1))) {
                rem = divisor - rem;
                q += 1;
                negative = !negative;
            }
        }
        x = f80FromScaled(negative, rem, scale);
        codes = (q & 4 ? SW_C0 : 0) | (q & 2 ? SW_C3 : 0) | (q & 1 ? SW_C1 : 0);
        setF80(a, x);
    }
    statusWord = (statusWord & ~(SW_C0 | SW_C1 | SW_C2 | SW_C3)) | codes;
}

// ---- constants ----

void FPU::pushConstant(U64 bits)
{
    PREP_PUSH();
    setDouble(STV(0), std::bit_cast<double>(bits));
}

// ---- environment and state images ----

void FPU::FSTENV(CPU* cpu, U32 address)
{
    U32 values[7] = {controlWord & 0xFFFF, SW(),           GetTag(cpu),   envPointers[0],
                     envPointers[1],       envPointers[2], envPointers[3]};
    if (fpuIsBig(cpu)) {
        for (int i = 0; i < 7; ++i) {
            fpuWrited(cpu, address + 4 * i, values[i]);
        }
    } else {
        for (int i = 0; i < 7; ++i) {
            fpuWritew(cpu, address + 2 * i, static_cast<U16>(values[i]));
        }
    }
}

void FPU::FLDENV(CPU* cpu, U32 address)
{
    // Everything is read before anything changes, so a fault leaves the unit as it was.
    U32 values[7];
    bool big = fpuIsBig(cpu);
    for (int i = 0; i < 7; ++i) {
        values[i] = big ? fpuReadd(cpu, address + 4 * i) : fpuReadw(cpu, address + 2 * i);
    }
    SetCW(static_cast<U16>(values[0]));
    SetSW(static_cast<U16>(values[1]));
    SetTag(static_cast<U16>(values[2]));
    for (int i = 0; i < 4; ++i) {
        envPointers[i] = values[3 + i];
    }
}

void FPU::FSAVE(CPU* cpu, U32 address)
{
    FSTENV(cpu, address);
    U32 registers = address + (fpuIsBig(cpu) ? 28 : 14);
    for (int i = 0; i < 8; ++i) {
        ST80(cpu, registers + 10 * i, STV(i));
    }
    FINIT();
}

void FPU::FRSTOR(CPU* cpu, U32 address)
{
    FLDENV(cpu, address);
    U32 registers = address + (fpuIsBig(cpu) ? 28 : 14);
    for (int i = 0; i < 8; ++i) {
        U64 significand = fpuReadq(cpu, registers + 10 * i);
        U16 signExp = fpuReadw(cpu, registers + 10 * i + 8);
        LD80(STV(i), significand, signExp);
    }
}

void FPU::FXSAVE_x87(CPU* cpu, U32 address)
{
    fpuWritew(cpu, address, static_cast<U16>(controlWord));
    fpuWritew(cpu, address + 2, SW());
    fpuWriteb(cpu, address + 4, GetAbridgedTag(cpu));
    fpuWriteb(cpu, address + 5, 0);
    fpuWritew(cpu, address + 6, 0);   // last opcode
    fpuWrited(cpu, address + 8, 0);   // instruction pointer
    fpuWritew(cpu, address + 12, 0);  // code selector
    fpuWritew(cpu, address + 14, 0);
    fpuWrited(cpu, address + 16, 0);  // data pointer
    fpuWritew(cpu, address + 20, 0);  // data selector
    fpuWritew(cpu, address + 22, 0);
    for (int j = 0; j < 8; ++j) {
        ST80(cpu, address + 32 + 16 * j, STV(j));
    }
}

void FPU::FXRSTOR_x87(CPU* cpu, U32 address)
{
    SetCW(fpuReadw(cpu, address));
    SetSW(fpuReadw(cpu, address + 2));
    SetTagFromAbridged(fpuReadb(cpu, address + 4));
    for (int j = 0; j < 8; ++j) {
        U64 significand = fpuReadq(cpu, address + 32 + 16 * j);
        U16 signExp = fpuReadw(cpu, address + 40 + 16 * j);
        LD80(STV(j), significand, signExp);
    }
}

void FPU::startMMX()
{
    statusWord = 0;
    top = 0;
    for (int i = 0; i < 8; ++i) {
        tags[i] = TAG_VALID;
        isDoubleCurrent[i] = false;
    }
    isMMXMode = true;
}
