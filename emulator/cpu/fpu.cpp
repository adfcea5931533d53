#include "fpu.h"

#include "fpu_access.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <iterator>
#include <utility>

namespace {

// The double nearest ln 2: log2(x) is computed as ln(x) / LN2.
constexpr double LN2 = 0.6931471805599453;

// The exception flags of the status word (and of the control word's masks).
constexpr U32 EXCEPTION_FLAGS = 0x3F;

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
    doublePath = true;
    for (int i = 0; i < 8; ++i) {
        tags[i] = TAG_EMPTY;
    }
    std::fill(std::begin(envPointers), std::end(envPointers), 0u);
    // The registers keep their values: one held as a double becomes its exact 80-bit form,
    // which the MMX registers and the state images read.
    for (int i = 0; i < 9; ++i) {
        getReg(i);
    }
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
    doublePath = false;
    std::fill(std::begin(envPointers), std::end(envPointers), 0u);
    std::fill(std::begin(regs), std::end(regs), F80{});
    std::fill(std::begin(isDoubleCurrent), std::end(isDoubleCurrent), false);
    isMMXMode = false;
    slotExceptions = 0;
    tags[0] = TAG_EMPTY;
}

// ES summarises the unmasked exceptions; B (bit 15) mirrors it, as on every processor
// since the 80387.
void FPU::updateSummary()
{
    if (statusWord & ~controlWord & 0x3F) {
        statusWord |= SW_ES | SW_B;
    } else {
        statusWord &= ~(SW_ES | SW_B);
    }
}

void FPU::setExceptions(U32 bits)
{
    statusWord |= bits;
    updateSummary();
}

bool FPU::raise(U32 flags)
{
    if (flags == 0) {
        return true;
    }
    setExceptions(flags);
    return (flags & ~controlWord & (SW_IE | SW_ZE | SW_DE)) == 0;
}

void FPU::stackUnderflow(int r)
{
    setExceptions(SW_IE | SW_SF);
    statusWord &= ~SW_C1;
    if (controlWord & SW_IE) {
        setF80(r, F80::indefinite());
        tags[r] = TAG_VALID;
    }
}

void FPU::SetCW(U16 word)
{
    controlWord = word;
    rounding = (word >> 10) & 3;
    doublePath = (word & 0xE00) == 0x200;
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
    // Only "empty" is taken from the word: what a register that is not empty reports
    // (valid, zero or special) follows from the value it holds, then and after every
    // later write, as on the processor.
    for (int i = 0; i < 8; ++i) {
        tags[i] = ((word >> (2 * i)) & 3) == TAG_EMPTY ? TAG_EMPTY : TAG_VALID;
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

F80 FPU::exactValue(int r) const
{
    return isDoubleCurrent[r] ? f80FromF64(doubles[r]) : regs[r];
}

void FPU::setResult(int r, F80 value)
{
    U64 m = value.signif;
    int e = value.exponent();
    U64 sign = value.sign() ? 0x8000000000000000ull : 0;
    if (e == 0 && m == 0) {
        setDouble(r, std::bit_cast<double>(sign));
        return;
    }
    // A double holds 53 significant bits with the integer bit set, and exponents from
    // -1022 to 1023 (infinities and NaNs with the largest exponent field).
    int unbiased = e - F80::BIAS;
    bool special = e == F80::EXP_MAX;
    if ((m & F80::INTEGER_BIT) && (m & 0x7FF) == 0 &&
        (special || (unbiased >= -1022 && unbiased <= 1023))) {
        U64 exponent = special ? 0x7FF : static_cast<U64>(unbiased + 1023);
        U64 fraction = (m >> 11) & 0x000FFFFFFFFFFFFFull;
        setDouble(r, std::bit_cast<double>(sign | exponent << 52 | fraction));
        return;
    }
    setF80(r, value);
}

// ---- stack ----

bool FPU::pushTwoResults(int r)
{
    if (tags[(top - 1) & 7] == TAG_EMPTY) [[likely]]
        return true;
    if (controlWord & SW_IE)
        setF80(r, F80::indefinite());
    (void)PREP_PUSH();
    return false;
}

bool FPU::overflowOnPush(U32 next)
{
    setExceptions(SW_IE | SW_SF);
    statusWord |= SW_C1;
    if (!(controlWord & SW_IE))
        return false;
    top = next;
    setF80(next, F80::indefinite());
    tags[next] = TAG_VALID;
    return false;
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

namespace {

// The exceptions of a single or double operand: DE for a denormal, IE for a signalling
// NaN (which the load makes quiet).
U32 operandExceptions32(U32 bits)
{
    U32 exponent = bits & 0x7F800000u;
    U32 fraction = bits & 0x007FFFFFu;
    if (exponent == 0 && fraction != 0) {
        return FPU::SW_DE;
    }
    return exponent == 0x7F800000u && fraction != 0 && !(fraction & 0x00400000u) ? FPU::SW_IE : 0;
}

U32 operandExceptions64(U64 bits)
{
    U64 exponent = bits & 0x7FF0000000000000ull;
    U64 fraction = bits & 0x000FFFFFFFFFFFFFull;
    if (exponent == 0 && fraction != 0) {
        return FPU::SW_DE;
    }
    return exponent == 0x7FF0000000000000ull && fraction != 0 && !(fraction & 0x0008000000000000ull)
               ? FPU::SW_IE
               : 0;
}

bool isSpecial32(U32 bits)
{
    U32 exponent = bits & 0x7F800000u;
    return exponent == 0 || exponent == 0x7F800000u;
}

bool isSpecial64(U64 bits)
{
    U64 exponent = bits & 0x7FF0000000000000ull;
    return exponent == 0 || exponent == 0x7FF0000000000000ull;
}

double quietF64(U64 bits)
{
    // A signalling NaN is loaded quiet, as the processor's load does.
    if (isSpecial64(bits) && (bits & 0x7FF0000000000000ull) && (bits & 0x000FFFFFFFFFFFFFull)) {
        bits |= 0x0008000000000000ull;
    }
    return std::bit_cast<double>(bits);
}

}  // namespace

void FPU::FLD_F32(U32 bits, int r)
{
    if (isSpecial32(bits)) {
        if (U32 flags = operandExceptions32(bits)) {
            setExceptions(flags);
        }
    }
    // Widening quiets a signalling NaN, as the processor's load does.
    setDouble(r, static_cast<double>(std::bit_cast<float>(bits)));
}

void FPU::FLD_F64(U64 bits, int r)
{
    if (isSpecial64(bits)) {
        if (U32 flags = operandExceptions64(bits)) {
            setExceptions(flags);
        }
    }
    setDouble(r, quietF64(bits));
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

// A memory operand of an arithmetic or compare instruction raises its exceptions with
// the operation (a NaN in the other operand takes precedence over a denormal): they wait
// in slotExceptions, and the slot is held in 80-bit form so that the operation takes the
// exact path, which raises them.
void FPU::FLD_F32_EA(CPU* cpu, U32 address)
{
    U32 bits = fpuReadd(cpu, address);
    setDouble(SLOT, static_cast<double>(std::bit_cast<float>(bits)));
    tags[SLOT] = TAG_VALID;
    slotExceptions = isSpecial32(bits) ? operandExceptions32(bits) : 0;
    if (slotExceptions) {
        getReg(SLOT);
    }
}

void FPU::FLD_F64_EA(CPU* cpu, U32 address)
{
    U64 bits = fpuReadq(cpu, address);
    setDouble(SLOT, quietF64(bits));
    tags[SLOT] = TAG_VALID;
    slotExceptions = isSpecial64(bits) ? operandExceptions64(bits) : 0;
    if (slotExceptions) {
        getReg(SLOT);
    }
}

U32 FPU::slotOperandExceptions(int other, U32 raised) const
{
    U32 flags = slotExceptions;
    if ((flags & SW_DE) && ((raised & SW_IE) || exactValue(other).isNaN())) {
        flags &= ~SW_DE;
    }
    return flags;
}

void FPU::FLD_I16_EA(CPU* cpu, U32 address)
{
    FLD_I16(static_cast<S16>(fpuReadw(cpu, address)), SLOT);
    tags[SLOT] = TAG_VALID;
    slotExceptions = 0;
}

void FPU::FLD_I32_EA(CPU* cpu, U32 address)
{
    FLD_I32(static_cast<S32>(fpuReadd(cpu, address)), SLOT);
    tags[SLOT] = TAG_VALID;
    slotExceptions = 0;
}

// ---- stores ----

void FPU::storeFormat(CPU* cpu, U32 address, F80Format format)
{
    int r = STV(0);
    U8 bytes[10];
    U16 status;
    U32 flags = 0;
    F80 value = exactValue(r);
    if (tags[r] == TAG_EMPTY) {
        value = F80::indefinite();  // stored as the format's indefinite when IE is masked
        flags = SW_IE | SW_SF;
        statusWord &= ~SW_C1;
    }
    f80Store(format, value, static_cast<U16>(controlWord), bytes, &status);
    if (!raise(flags | (status & EXCEPTION_FLAGS))) {
        return;
    }
    U64 low;
    memcpy(&low, bytes, 8);
    switch (f80FormatSize(format)) {
    case 2:
        fpuWritew(cpu, address, static_cast<U16>(low));
        break;
    case 4:
        fpuWrited(cpu, address, static_cast<U32>(low));
        break;
    case 8:
        fpuWriteq(cpu, address, low);
        break;
    default: {
        U16 high;
        memcpy(&high, bytes + 8, 2);
        fpuWriteq(cpu, address, low);
        fpuWritew(cpu, address + 8, high);
        break;
    }
    }
}

void FPU::FST_F32(CPU* cpu, U32 address)
{
    int r = STV(0);
    if (isDoubleCurrent[r] && tags[r] != TAG_EMPTY && rounding == 0) {
        // The common case: a normal single under round-to-nearest, inexact or not.
        double d = doubles[r];
        float value = static_cast<float>(d);
        float magnitude = std::fabs(value);
        if ((magnitude >= FLT_MIN && magnitude <= FLT_MAX) || d == 0) {
            if (static_cast<double>(value) != d) {
                setExceptions(SW_PE);
            }
            fpuWrited(cpu, address, std::bit_cast<U32>(value));
            return;
        }
    }
    storeFormat(cpu, address, F80Format::F32);
}

void FPU::FST_F64(CPU* cpu, U32 address)
{
    int r = STV(0);
    if (isDoubleCurrent[r] && tags[r] != TAG_EMPTY) {
        fpuWriteq(cpu, address, std::bit_cast<U64>(doubles[r]));
        return;
    }
    storeFormat(cpu, address, F80Format::F64);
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

void FPU::storeInteger(CPU* cpu, U32 address, int bits, bool truncate)
{
    int r = STV(0);
    if (isDoubleCurrent[r] && tags[r] != TAG_EMPTY) {
        // A double in the target's range converts here; what is out of range, infinite
        // or NaN takes the exact conversion, which stores the integer indefinite and
        // raises IE.
        double x = doubles[r];
        double v = truncate ? std::trunc(x) : roundToInteger(x);
        double limit = std::ldexp(1.0, bits - 1);
        if (v >= -limit && v < limit) {
            if (v != x) {
                setExceptions(SW_PE);
            }
            S64 value = static_cast<S64>(v);
            if (bits == 16) {
                fpuWritew(cpu, address, static_cast<U16>(value));
            } else if (bits == 32) {
                fpuWrited(cpu, address, static_cast<U32>(value));
            } else {
                fpuWriteq(cpu, address, static_cast<U64>(value));
            }
            return;
        }
    }
    static constexpr F80Format rounded[3] = {F80Format::I16, F80Format::I32, F80Format::I64};
    static constexpr F80Format truncated[3] = {F80Format::TruncI16, F80Format::TruncI32,
                                               F80Format::TruncI64};
    int which = bits == 16 ? 0 : bits == 32 ? 1 : 2;
    storeFormat(cpu, address, truncate ? truncated[which] : rounded[which]);
}

void FPU::FST_I16(CPU* cpu, U32 address)
{
    storeInteger(cpu, address, 16, false);
}

void FPU::FST_I32(CPU* cpu, U32 address)
{
    storeInteger(cpu, address, 32, false);
}

void FPU::FST_I64(CPU* cpu, U32 address)
{
    storeInteger(cpu, address, 64, false);
}

void FPU::FSTT_I16(CPU* cpu, U32 address)
{
    storeInteger(cpu, address, 16, true);
}

void FPU::FSTT_I32(CPU* cpu, U32 address)
{
    storeInteger(cpu, address, 32, true);
}

void FPU::FSTT_I64(CPU* cpu, U32 address)
{
    storeInteger(cpu, address, 64, true);
}

void FPU::FBST(CPU* cpu, U32 address)
{
    // The value rounded by the rounding control; magnitudes of 10^18 and above,
    // infinities and NaNs store the packed-BCD indefinite (FFFF C000 0000 0000 0000).
    storeFormat(cpu, address, F80Format::Bcd);
}

// ---- arithmetic ----

namespace {

// The significand of a finite non-zero double as an integer without its trailing zeros.
U64 oddSignificand(double d)
{
    U64 bits = std::bit_cast<U64>(d);
    U64 m = bits & 0x000FFFFFFFFFFFFFull;
    if (bits & 0x7FF0000000000000ull) {
        m |= 0x0010000000000000ull;
    }
    return m >> std::countr_zero(m);
}

// A normal double: its exponent field is neither 0 (zeros, denormals) nor all ones
// (infinities, NaNs). One unsigned compare on the bits without the sign.
bool isNormalDouble(double d)
{
    return (std::bit_cast<U64>(d) << 1) - (1ull << 53) < (0x7FEull << 53);
}

// Whether r, the rounded result of a op b with finite operands and a normal result, is
// inexact: for sums the rounding error of the two-sum transformation; for a product the
// width of the exact product's significand; for a quotient whether the divisor's odd
// significand divides the dividend's.
template <int op> bool inexact(double a, double b, double r)
{
    if constexpr (op == 0 || op == 1) {
        double addend = op == 0 ? b : -b;
        double back = r - a;
        return (a - (r - back)) + (addend - back) != 0;
    } else if constexpr (op == 2) {
        unsigned __int128 product =
            static_cast<unsigned __int128>(oddSignificand(a)) * oddSignificand(b);
        return (product >> 53) != 0;
    } else {
        return oddSignificand(a) % oddSignificand(b) != 0;
    }
}

constexpr F80Op exactOp[4] = {F80Op::Add, F80Op::Sub, F80Op::Mul, F80Op::Div};

}  // namespace

// dst = x op y. Two doubles under round-to-nearest at 53- or 64-bit precision are
// computed in host doubles, and the result stays a double when it is a normal one (PE is
// worked out only while it is clear). Everything else (an operand held at 80 bits,
// another rounding or precision, a result that overflows, underflows, is zero or
// invalid, an empty register) takes the exact path: the processor's operation on the
// exact operands under the whole control word, rounded once, with its exceptions.
template <FPU::Arith op> void FPU::arithmetic(int dst, int x, int y)
{
    if (isDoubleCurrent[x] && isDoubleCurrent[y] && (tags[x] | tags[y]) == 0 && onDoublePath()) {
        double a = doubles[x];
        double b = doubles[y];
        double r = op == Arith::Add ? a + b : op == Arith::Sub ? a - b : op == Arith::Mul ? a * b : a / b;
        if (isNormalDouble(r)) {
            if (!(statusWord & SW_PE) && inexact<static_cast<int>(op)>(a, b, r)) {
                setExceptions(SW_PE);
            }
            setDouble(dst, r);
            return;
        }
    }
    exactOperation(exactOp[static_cast<int>(op)], dst, x, y);
}

void FPU::exactOperation(F80Op op, int dst, int x, int y)
{
    if (tags[x] == TAG_EMPTY || tags[y] == TAG_EMPTY) {
        stackUnderflow(dst);
        return;
    }
    U16 status;
    F80 result = f80Operate(op, exactValue(x), exactValue(y), static_cast<U16>(controlWord), &status);
    U32 flags = status & EXCEPTION_FLAGS;
    if ((x == SLOT || y == SLOT) && slotExceptions) {
        flags |= slotOperandExceptions(x == SLOT ? y : x, flags);
    }
    if (raise(flags)) {
        setResult(dst, result);
    }
}

void FPU::FADD(int a, int b)
{
    arithmetic<Arith::Add>(a, a, b);
}

void FPU::FSUB(int a, int b)
{
    arithmetic<Arith::Sub>(a, a, b);
}

void FPU::FSUBR(int a, int b)
{
    arithmetic<Arith::Sub>(a, b, a);
}

void FPU::FMUL(int a, int b)
{
    arithmetic<Arith::Mul>(a, a, b);
}

void FPU::FDIV(int a, int b)
{
    arithmetic<Arith::Div>(a, a, b);
}

void FPU::FDIVR(int a, int b)
{
    arithmetic<Arith::Div>(a, b, a);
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

bool FPU::unorderedExceptions(int a, int b, bool quiet)
{
    if (reportedTag(a) == TAG_EMPTY || reportedTag(b) == TAG_EMPTY) {
        statusWord &= ~SW_C1;
        return raise(SW_IE | SW_SF);
    }
    bool signalling = (!isDoubleCurrent[a] && regs[a].isSignalingNaN()) ||
                      (!isDoubleCurrent[b] && regs[b].isSignalingNaN());
    return !(quiet && !signalling) ? raise(SW_IE) : true;
}

namespace {
constexpr U32 compareCodes[4] = {FPU::SW_C3, 0, FPU::SW_C3 | FPU::SW_C2 | FPU::SW_C0, FPU::SW_C0};
constexpr U32 compareFlags[4] = {FLAG_ZF, 0, FLAG_ZF | FLAG_PF | FLAG_CF, FLAG_CF};
}  // namespace

void FPU::FCOM(CPU*, int a, int b)
{
    int result = compare(a, b);
    if (b == SLOT && slotExceptions && !raise(slotOperandExceptions(a, 0))) {
        return;
    }
    if (result != 2 || unorderedExceptions(a, b, false)) {
        setConditionCodes(compareCodes[(result + 4) & 3]);
    }
}

void FPU::FUCOM(CPU*, int a, int b)
{
    int result = compare(a, b);
    if (result != 2 || unorderedExceptions(a, b, true)) {
        setConditionCodes(compareCodes[(result + 4) & 3]);
    }
}

void FPU::FTST(CPU* cpu)
{
    int r = STV(0);
    if (isDoubleCurrent[r]) {
        setDouble(SLOT, 0.0);
    } else {
        setF80(SLOT, F80::zero(false));
    }
    tags[SLOT] = TAG_VALID;  // reports zero by its value
    slotExceptions = 0;
    FCOM(cpu, r, SLOT);
}

void FPU::FCOMI(CPU* cpu, int a, int b)
{
    int result = compare(a, b);
    if (result != 2 || unorderedExceptions(a, b, false)) {
        fpuSetCompareFlags(cpu, compareFlags[(result + 4) & 3]);
    }
}

void FPU::FUCOMI(CPU* cpu, int a, int b)
{
    int result = compare(a, b);
    if (result != 2 || unorderedExceptions(a, b, true)) {
        fpuSetCompareFlags(cpu, compareFlags[(result + 4) & 3]);
    }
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
    // The double path as for the arithmetic: a positive double under round-to-nearest
    // whose root is exact when the root's odd significand squared is the operand's.
    int r = STV(0);
    if (isDoubleCurrent[r] && tags[r] == 0 && onDoublePath()) {
        double x = doubles[r];
        double root = std::sqrt(x);  // a NaN for negative x, not a normal double
        if (isNormalDouble(root)) {
            if (!(statusWord & SW_PE)) {
                U64 odd = oddSignificand(root);
                if (static_cast<unsigned __int128>(odd) * odd != oddSignificand(x)) {
                    setExceptions(SW_PE);
                }
            }
            doubles[r] = root;
            return;
        }
    }
    exactOperation(F80Op::Sqrt, r, r, r);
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
    if (!pushTwoResults(r))
        return;
    storeInForm(*this, r, std::sin(x), form);
    if (PREP_PUSH())
        storeInForm(*this, STV(0), std::cos(x), form);
    statusWord &= ~SW_C2;
}

void FPU::FPTAN()
{
    int r = STV(0);
    if (!pushTwoResults(r))
        return;
    storeInForm(*this, r, std::tan(asDouble(*this, r)), isDoubleCurrent[r]);
    if (PREP_PUSH())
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
    if (isDoubleCurrent[r] && tags[r] != TAG_EMPTY && std::isfinite(doubles[r])) {
        // Values too large to have a fraction stay as they are.
        double x = doubles[r];
        doubles[r] = roundToInteger(x);
        if (doubles[r] != x) {
            setExceptions(SW_PE);
        }
        return;
    }
    exactOperation(F80Op::RoundToInt, r, r, r);
}

void FPU::FSCALE()
{
    int r0 = STV(0);
    int r1 = STV(1);
    if (tags[r0] == TAG_EMPTY || tags[r1] == TAG_EMPTY) {
        stackUnderflow(r0);
        return;
    }
    F80 x = getReg(r0);
    F80 y = getReg(STV(1));
    if (!x.isFinite() || !y.isFinite() || x.isUnsupported() || y.isUnsupported()) {
        // Infinities and NaNs as the processor has them: a NaN operand comes back quiet,
        // the invalid pairings give the indefinite with IE.
        exactOperation(F80Op::Scale, r0, r0, r1);
        return;
    }
    // x * 2^trunc(y) by scalbn, which neither overflows an intermediate power of two
    // nor turns 0 * 2^n into a NaN. Exponents beyond +-65536 saturate every double.
    double scale = std::trunc(f80ToF64(y, F80Rounding::NearestEven));
    int n = static_cast<int>(std::clamp(scale, -65536.0, 65536.0));
    setF80(r0, f80FromF64(std::scalbn(f80ToF64(x, F80Rounding::NearestEven), n)));
}

void FPU::FXTRACT()
{
    int r = STV(0);
    if (!pushTwoResults(r))
        return;
    F80 v = getReg(r);
    F80 exponent;
    F80 significand;
    if (v.isZero()) {
        // The exponent of a zero is -infinity, a division by zero; the significand keeps
        // the zero's sign.
        setExceptions(SW_ZE);
        exponent = F80::infinity(true);
        significand = v;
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
    if (PREP_PUSH())
        setF80(STV(0), significand);
}

// ---- partial remainders ----

void FPU::FPREM(bool truncate)
{
    int a = STV(0);
    int b = STV(1);
    if (tags[a] == TAG_EMPTY || tags[b] == TAG_EMPTY) {
        stackUnderflow(a);
        return;
    }
    if (isDoubleCurrent[a] && isDoubleCurrent[b]) {
        double x = doubles[a];
        double y = doubles[b];
        if (std::isfinite(x) && std::isfinite(y) && y != 0) {
            // Every double remainder is exact, and the quotient bits are those of the
            // whole quotient: the reduction always completes. remquo rounds the quotient
            // to nearest; fmod's truncated quotient is one less in magnitude whenever the
            // two remainders differ.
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
    }
    // An operand held at 80 bits, and the invalid and NaN cases, step as the processor
    // does: a partial reduction sets C2, a complete one gives the quotient's low bits in
    // C0, C3 and C1; an invalid operand gives the indefinite with IE, a NaN operand
    // comes back quiet.
    U16 status;
    F80 result = f80Operate(truncate ? F80Op::Prem : F80Op::Prem1, exactValue(a), exactValue(b),
                            static_cast<U16>(controlWord), &status);
    if (raise(status & EXCEPTION_FLAGS)) {
        setResult(a, result);
        // A NaN result (an invalid or NaN operand) clears C1 and C2 and leaves C0 and C3.
        U32 codes = result.isNaN() ? SW_C1 | SW_C2 : SW_C0 | SW_C1 | SW_C2 | SW_C3;
        statusWord = (statusWord & ~codes) | (status & codes);
    }
}

// ---- constants ----

void FPU::pushConstant(U64 bits)
{
    if (PREP_PUSH())
        setDouble(STV(0), std::bit_cast<double>(bits));
}

// ---- environment and state images ----

void FPU::FSTENV(CPU* cpu, U32 address)
{
    U32 values[7] = {controlWord & 0xFFFF, SW(),           GetTag(cpu),          envPointers[0],
                     visibleCodeWord(),    envPointers[2], visibleDataSelector()};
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
    fpuWritew(cpu, address + 6, static_cast<U16>(envPointers[1] >> 16));  // last opcode
    fpuWrited(cpu, address + 8, envPointers[0]);                          // instruction offset
    fpuWritew(cpu, address + 12, static_cast<U16>(visibleCodeWord()));     // code selector
    fpuWritew(cpu, address + 14, 0);
    fpuWrited(cpu, address + 16, envPointers[2]);                          // operand offset
    fpuWritew(cpu, address + 20, static_cast<U16>(visibleDataSelector())); // data selector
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
    U16 opcode = fpuReadw(cpu, address + 6);
    envPointers[0] = fpuReadd(cpu, address + 8);
    envPointers[1] = fpuReadw(cpu, address + 12) | static_cast<U32>(opcode & 0x7FF) << 16;
    envPointers[2] = fpuReadd(cpu, address + 16);
    envPointers[3] = fpuReadw(cpu, address + 20);
    for (int j = 0; j < 8; ++j) {
        U64 significand = fpuReadq(cpu, address + 32 + 16 * j);
        U16 signExp = fpuReadw(cpu, address + 40 + 16 * j);
        LD80(STV(j), significand, signExp);
    }
}

void FPU::startMMX()
{
    // TOP goes to 0 and every register becomes valid; the rest of the status word (the
    // condition codes and the exception flags) stays. A register held as a double keeps
    // its value as the exact 80-bit form, whose significand is the MMX register.
    statusWord &= ~SW_TOP;
    top = 0;
    for (int i = 0; i < 8; ++i) {
        tags[i] = TAG_VALID;
        getReg(i);
    }
    isMMXMode = true;
}
