// The rounding operations of f80.h in integer arithmetic, on every host. Each operation
// forms its exact result (or enough of it: a 128-bit significand and a sticky bit) and
// rounds it once, as the x87 does: to the precision of the control word (24, 53 or 64
// bits) with the 80-bit exponent range, or to a narrower format's own range for stores.
// Every exception is taken as masked, and the flags the processor would raise are
// returned: invalid (IE), denormal operand (DE), division by zero (ZE), overflow (OE),
// underflow (UE: a tiny result that is also inexact, tininess detected after rounding)
// and precision (PE).
#include "f80_layers.h"

#include <algorithm>
#include <bit>

namespace f80int {

namespace {

using U128 = unsigned __int128;

constexpr U16 FLAG_IE = 0x01;
constexpr U16 FLAG_DE = 0x02;
constexpr U16 FLAG_ZE = 0x04;
constexpr U16 FLAG_OE = 0x08;
constexpr U16 FLAG_UE = 0x10;
constexpr U16 FLAG_PE = 0x20;
constexpr U16 CODE_C0 = 0x0100;
constexpr U16 CODE_C1 = 0x0200;
constexpr U16 CODE_C2 = 0x0400;
constexpr U16 CODE_C3 = 0x4000;

// A destination format: its precision, the number of fraction bits below the integer
// bit (so the weight of a denormal's last bit), its exponent bias and its largest finite
// biased exponent.
struct Format {
    int precision;
    int fractionBits;
    int bias;
    int maxExponent;
};
constexpr Format EXTENDED{64, 63, F80::BIAS, 0x7FFE};
constexpr Format DOUBLE{53, 52, 1023, 0x7FE};
constexpr Format SINGLE{24, 23, 127, 0xFE};

// A rounded result: its sign, biased exponent field and significand with the integer bit
// at bit `fractionBits` (clear in a denormal).
struct Packed {
    bool negative;
    int exponent;
    U64 signif;
};

F80 toF80(Packed p)
{
    return F80::make(p.negative, static_cast<U16>(p.exponent), p.signif);
}

U64 toBits(Packed p, const Format& f)
{
    int width = f.fractionBits + 1 + (f.fractionBits == 52 ? 11 : 8);
    return (static_cast<U64>(p.negative) << (width - 1)) |
           (static_cast<U64>(p.exponent) << f.fractionBits) |
           (p.signif & ((1ull << f.fractionBits) - 1));
}

// A finite non-zero value unpacked: signif * 2^(exponent - BIAS - 63), bit 63 of signif set.
// Denormals and pseudo-denormals (exponent field 0, weighing as exponent 1) are normalised,
// so the exponent may go below 1.
struct Unpacked {
    bool negative;
    int exponent;
    U64 signif;
};

Unpacked unpack(F80 v)
{
    int e = v.exponent() == 0 ? 1 : v.exponent();
    int shift = std::countl_zero(v.signif);
    return Unpacked{v.sign(), e - shift, v.signif << shift};
}

bool roundsAway(F80Rounding rounding, bool negative, bool odd, bool half, bool below)
{
    switch (rounding) {
    case F80Rounding::NearestEven:
        return half && (below || odd);
    case F80Rounding::Up:
        return !negative && (half || below);
    case F80Rounding::Down:
        return negative && (half || below);
    default:
        return false;
    }
}

// sig >> discard (discard >= 1, possibly past all 128 bits), rounded; `sticky` stands for
// non-zero bits below sig. The result may carry into bit 128 - discard.
U128 roundShift(U128 sig, bool sticky, int discard, F80Rounding rounding, bool negative,
                bool* inexact)
{
    U128 q = 0;
    bool half = false;
    bool below = sticky;
    if (discard < 128) {
        q = sig >> discard;
        U128 rest = sig << (128 - discard);
        half = (rest >> 127) != 0;
        below = below || (rest << 1) != 0;
    } else if (discard == 128) {
        half = (sig >> 127) != 0;
        below = below || (sig << 1) != 0;
    } else {
        below = below || sig != 0;
    }
    *inexact = half || below;
    if (roundsAway(rounding, negative, (q & 1) != 0, half, below)) {
        ++q;
    }
    return q;
}

// Rounds (-1)^negative * sig * 2^(exponent - bias - 127) (sig with bit 127 set, `sticky`
// for non-zero bits below it) to `precision` bits in format f. Below the smallest normal
// the result keeps as many bits as a format of that precision with the same exponent
// range would (so under a reduced precision control an 80-bit denormal result has
// fewer bits than the format could hold). Raises PE, UE and OE.
Packed roundPack(bool negative, int exponent, U128 sig, bool sticky, const Format& f,
                 int precision, F80Rounding rounding, U16& flags)
{
    bool inexact;
    int kept = exponent >= 1 ? precision : precision - 1 + exponent;
    U128 q = roundShift(sig, sticky, 128 - kept, rounding, negative, &inexact);
    Packed out{negative, 0, 0};
    if (exponent >= 1) {
        if (q >> kept) {
            q >>= 1;
            ++exponent;
        }
        if (exponent > f.maxExponent) {
            flags |= FLAG_OE | FLAG_PE;
            bool toInfinity = rounding == F80Rounding::NearestEven ||
                              (rounding == F80Rounding::Up && !negative) ||
                              (rounding == F80Rounding::Down && negative);
            if (toInfinity) {
                out.exponent = f.maxExponent + 1;
                out.signif = 1ull << f.fractionBits;
            } else {
                out.exponent = f.maxExponent;
                // The largest significand of `precision` bits (all 64: every bit set).
                out.signif = precision == 64
                                 ? ~0ull
                                 : ((1ull << precision) - 1) << (f.fractionBits + 1 - precision);
            }
            return out;
        }
        out.exponent = exponent;
        out.signif = static_cast<U64>(q) << (f.fractionBits + 1 - kept);
    } else {
        // A carry out of the largest denormal gives the smallest normal.
        out.signif = static_cast<U64>(q) << (f.fractionBits + 1 - precision);
        out.exponent = (out.signif >> f.fractionBits) != 0 ? 1 : 0;
        // Tiny unless rounding to `precision` bits with an unbounded exponent carries the
        // value up to the smallest normal.
        bool tiny = true;
        if (exponent == 0) {
            bool ignored;
            tiny = (roundShift(sig, sticky, 128 - precision, rounding, negative, &ignored) >>
                    precision) == 0;
        }
        if (tiny && inexact) {
            flags |= FLAG_UE;
        }
    }
    if (inexact) {
        flags |= FLAG_PE;
    }
    return out;
}

// An exact or rounded 80-bit result of a finite non-zero value.
F80 packExtended(bool negative, int exponent, U128 sig, bool sticky, int precision,
                 F80Rounding rounding, U16& flags)
{
    return toF80(roundPack(negative, exponent, sig, sticky, EXTENDED, precision, rounding, flags));
}

F80 normalised(bool negative, int exponent, U128 sig, int precision, F80Rounding rounding,
               U16& flags)
{
    int shift = std::countl_zero(static_cast<U64>(sig >> 64));
    if (shift == 64) {
        shift += std::countl_zero(static_cast<U64>(sig));
    }
    return packExtended(negative, exponent - shift, sig << shift, false, precision, rounding, flags);
}

F80 quiet(F80 v)
{
    return F80{v.signif | F80::QUIET_BIT, v.signExp};
}

// The NaN result of an operation with at least one NaN operand: a signalling NaN beside a
// quiet one gives the quiet one; two of a kind give the one with the larger significand.
F80 propagateNaN(F80 a, F80 b)
{
    if (!a.isNaN()) {
        return quiet(b);
    }
    if (!b.isNaN()) {
        return quiet(a);
    }
    if (a.isSignalingNaN() != b.isSignalingNaN()) {
        return a.isSignalingNaN() ? quiet(b) : quiet(a);
    }
    U64 ma = a.signif | F80::QUIET_BIT;
    U64 mb = b.signif | F80::QUIET_BIT;
    if (ma != mb) {
        return quiet(ma > mb ? a : b);
    }
    return quiet(a.sign() ? b : a);
}

int precisionOf(U16 controlWord)
{
    switch ((controlWord >> 8) & 3) {
    case 0:
        return 24;
    case 2:
        return 53;
    default:
        return 64;
    }
}

F80Rounding roundingOf(U16 controlWord)
{
    return static_cast<F80Rounding>((controlWord >> 10) & 3);
}

U16 denormalFlags(F80 a, F80 b)
{
    return a.isDenormal() || b.isDenormal() ? FLAG_DE : 0;
}

// The operand checks every arithmetic operation starts with: an unsupported encoding
// gives the indefinite, a NaN the propagated NaN (IE for a signalling one). True when
// `out` holds the result.
bool nanOperands(F80 a, F80 b, F80& out, U16& flags)
{
    if (a.isUnsupported() || b.isUnsupported()) {
        flags |= FLAG_IE;
        out = F80::indefinite();
        return true;
    }
    if (a.isNaN() || b.isNaN()) {
        if (a.isSignalingNaN() || b.isSignalingNaN()) {
            flags |= FLAG_IE;
        }
        out = propagateNaN(a, b);
        return true;
    }
    return false;
}

F80 invalid(U16& flags)
{
    flags |= FLAG_IE;
    return F80::indefinite();
}

F80 addOp(F80 a, F80 b, bool subtract, int precision, F80Rounding rounding, U16& flags)
{
    F80 out;
    if (nanOperands(a, b, out, flags)) {
        return out;
    }
    if (subtract) {
        b = b.negated();
    }
    if (a.isInf() || b.isInf()) {
        if (a.isInf() && b.isInf() && a.sign() != b.sign()) {
            return invalid(flags);
        }
        flags |= denormalFlags(a, b);
        return a.isInf() ? a : b;
    }
    flags |= denormalFlags(a, b);
    if (a.isZero() && b.isZero()) {
        bool negative = a.sign() == b.sign() ? a.sign() : rounding == F80Rounding::Down;
        return F80::zero(negative);
    }
    if (a.isZero() || b.isZero()) {
        Unpacked x = unpack(a.isZero() ? b : a);
        return packExtended(x.negative, x.exponent, static_cast<U128>(x.signif) << 64, false,
                            precision, rounding, flags);
    }
    Unpacked x = unpack(a);
    Unpacked y = unpack(b);
    if (x.exponent < y.exponent || (x.exponent == y.exponent && x.signif < y.signif)) {
        std::swap(x, y);
    }
    // The larger magnitude at bits 126..63, the smaller aligned below it; bits shifted out
    // of the smaller are kept as a sticky last bit (never near the rounding position, as
    // only a difference of at most one bit in exponent cancels more than one bit).
    U128 big = static_cast<U128>(x.signif) << 63;
    U128 small = static_cast<U128>(y.signif) << 63;
    int distance = x.exponent - y.exponent;
    if (distance >= 127) {
        small = 1;
    } else if (distance > 0) {
        bool lost = (small << (128 - distance)) != 0;
        small = (small >> distance) | static_cast<U128>(lost);
    }
    U128 sum = x.negative == y.negative ? big + small : big - small;
    if (sum == 0) {
        return F80::zero(rounding == F80Rounding::Down);
    }
    return normalised(x.negative, x.exponent + 1, sum, precision, rounding, flags);
}

F80 mulOp(F80 a, F80 b, int precision, F80Rounding rounding, U16& flags)
{
    F80 out;
    if (nanOperands(a, b, out, flags)) {
        return out;
    }
    bool negative = a.sign() != b.sign();
    if (a.isInf() || b.isInf()) {
        if (a.isZero() || b.isZero()) {
            return invalid(flags);
        }
        flags |= denormalFlags(a, b);
        return F80::infinity(negative);
    }
    flags |= denormalFlags(a, b);
    if (a.isZero() || b.isZero()) {
        return F80::zero(negative);
    }
    Unpacked x = unpack(a);
    Unpacked y = unpack(b);
    U128 product = static_cast<U128>(x.signif) * y.signif;
    return normalised(negative, x.exponent + y.exponent - F80::BIAS + 1, product, precision,
                      rounding, flags);
}

F80 divOp(F80 a, F80 b, int precision, F80Rounding rounding, U16& flags)
{
    F80 out;
    if (nanOperands(a, b, out, flags)) {
        return out;
    }
    bool negative = a.sign() != b.sign();
    if ((a.isInf() && b.isInf()) || (a.isZero() && b.isZero())) {
        return invalid(flags);
    }
    if (a.isInf() || b.isZero()) {
        flags |= a.isInf() ? denormalFlags(b, b) : FLAG_ZE;
        return F80::infinity(negative);
    }
    flags |= denormalFlags(a, b);
    if (b.isInf() || a.isZero()) {
        return F80::zero(negative);
    }
    Unpacked x = unpack(a);
    Unpacked y = unpack(b);
    // Two 64-bit steps of long division give a 128-bit quotient with its top bit set.
    int exponent = x.exponent - y.exponent + F80::BIAS;
    U128 numerator = static_cast<U128>(x.signif) << 63;
    if (x.signif < y.signif) {
        numerator <<= 1;
        --exponent;
    }
    U128 high = numerator / y.signif;
    U128 rest = (numerator % y.signif) << 64;
    U128 low = rest / y.signif;
    bool sticky = rest % y.signif != 0;
    return packExtended(negative, exponent, (high << 64) | low, sticky, precision, rounding, flags);
}

F80 sqrtOp(F80 a, int precision, F80Rounding rounding, U16& flags)
{
    F80 out;
    if (nanOperands(a, a, out, flags)) {
        return out;
    }
    if (a.isZero()) {
        return a;
    }
    if (a.sign()) {
        return invalid(flags);
    }
    if (a.isInf()) {
        return a;
    }
    flags |= denormalFlags(a, a);
    Unpacked x = unpack(a);
    int e = x.exponent - F80::BIAS;
    // The radicand with an even exponent, its top bit pair non-zero; 66 root bits, digit
    // by digit (two radicand bits per root bit, the last two pairs zero).
    U128 radicand = static_cast<U128>(x.signif) << ((e & 1) ? 64 : 63);
    U128 remainder = 0;
    U128 root = 0;
    for (int i = 0; i < 66; ++i) {
        unsigned pair = i < 64 ? static_cast<unsigned>(radicand >> (126 - 2 * i)) & 3 : 0;
        remainder = (remainder << 2) | pair;
        U128 trial = (root << 2) | 1;
        root <<= 1;
        if (remainder >= trial) {
            remainder -= trial;
            root |= 1;
        }
    }
    return packExtended(false, (e >> 1) + F80::BIAS, root << 62, remainder != 0, precision,
                        rounding, flags);
}

// The magnitude of a finite value rounded to an integer (at most 2^64), or false when the
// value is 2^64 or more.
bool roundedMagnitude(F80 a, F80Rounding rounding, U128& magnitude, bool& inexact)
{
    inexact = false;
    if (a.isZero()) {
        magnitude = 0;
        return true;
    }
    Unpacked x = unpack(a);
    int e = x.exponent - F80::BIAS;
    if (e >= 64) {
        return false;
    }
    if (e == 63) {
        magnitude = x.signif;
        return true;
    }
    magnitude = roundShift(static_cast<U128>(x.signif) << 64, false, 127 - e, rounding,
                           x.negative, &inexact);
    return true;
}

F80 roundToIntOp(F80 a, F80Rounding rounding, U16& flags)
{
    F80 out;
    if (nanOperands(a, a, out, flags)) {
        return out;
    }
    if (a.isInf() || a.isZero()) {
        return a;
    }
    flags |= denormalFlags(a, a);
    U128 magnitude;
    bool inexact;
    if (!roundedMagnitude(a, rounding, magnitude, inexact)) {
        return a;  // already an integer
    }
    if (inexact) {
        flags |= FLAG_PE;
    }
    return f80FromMagnitude(a.sign(), static_cast<U64>(magnitude));
}

F80 scaleOp(F80 a, F80 b, F80Rounding rounding, U16& flags)
{
    F80 out;
    if (nanOperands(a, b, out, flags)) {
        return out;
    }
    if (b.isInf()) {
        if (b.sign() ? a.isInf() : a.isZero()) {
            return invalid(flags);
        }
        flags |= denormalFlags(a, a);
        if (a.isInf() || a.isZero()) {
            return a;
        }
        return b.sign() ? F80::zero(a.sign()) : F80::infinity(a.sign());
    }
    flags |= denormalFlags(a, b);
    if (a.isInf() || a.isZero()) {
        return a;
    }
    // The scale is b truncated; beyond 2^20 every result is an overflow or an underflow.
    int scale = 0;
    if (!b.isZero()) {
        Unpacked y = unpack(b);
        int e = y.exponent - F80::BIAS;
        if (e >= 20) {
            scale = 1 << 20;
        } else if (e >= 0) {
            scale = static_cast<int>(y.signif >> (63 - e));
        }
        if (y.negative) {
            scale = -scale;
        }
    }
    Unpacked x = unpack(a);
    return packExtended(x.negative, x.exponent + scale, static_cast<U128>(x.signif) << 64, false,
                        64, rounding, flags);
}

// FPREM (truncate) and FPREM1: the exact remainder of a by b, with the quotient's low
// three bits in C0, C3 and C1. An exponent difference D of 64 or more reduces a only
// partly, as the processor does: by the truncated multiple of b * 2^(D - N) with
// N = 32 + D mod 32 (so the remaining difference shrinks by a multiple of 32), setting C2
// and clearing the other codes.
F80 remainderOp(F80 a, F80 b, bool truncate, U16& flags)
{
    F80 out;
    if (nanOperands(a, b, out, flags)) {
        return out;
    }
    if (a.isInf() || b.isZero()) {
        return invalid(flags);
    }
    flags |= denormalFlags(a, b);
    if (a.isZero() || b.isInf()) {
        return a;
    }
    Unpacked x = unpack(a);
    Unpacked y = unpack(b);
    int distance = x.exponent - y.exponent;
    bool partial = distance >= 64;
    if (partial) {
        distance = 32 + distance % 32;
        y.exponent = x.exponent - distance;
        truncate = true;
    }
    if (distance < -1) {
        return packExtended(x.negative, x.exponent, static_cast<U128>(x.signif) << 64, false, 64,
                            F80Rounding::NearestEven, flags);
    }
    // Both in units of half b's last bit: a = dividend, b = 2 * y.signif.
    U128 dividend = static_cast<U128>(x.signif) << (distance + 1);
    U128 divisor = static_cast<U128>(y.signif) << 1;
    U128 quotient = dividend / divisor;
    U128 remainder = dividend % divisor;
    bool negative = x.negative;
    if (!truncate && (2 * remainder > divisor || (2 * remainder == divisor && (quotient & 1)))) {
        ++quotient;
        remainder = divisor - remainder;
        negative = !negative;
    }
    if (partial) {
        flags |= CODE_C2;
    } else {
        flags |= ((quotient & 4) ? CODE_C0 : 0) | ((quotient & 2) ? CODE_C3 : 0) |
                 ((quotient & 1) ? CODE_C1 : 0);
    }
    if (remainder == 0) {
        return F80::zero(x.negative);
    }
    // remainder * 2^(y.exponent - BIAS - 64), exact.
    return normalised(negative, y.exponent + 63, remainder, 64, F80Rounding::NearestEven, flags);
}

// ---- stores ----

// A store of a value to a narrower IEEE format; a NaN keeps the top of its payload.
U64 storeFloat(F80 a, const Format& f, F80Rounding rounding, U16& flags)
{
    Packed p{a.sign(), 0, 0};
    if (a.isUnsupported()) {
        flags |= FLAG_IE;
        p = Packed{true, f.maxExponent + 1, 3ull << (f.fractionBits - 1)};
    } else if (a.isNaN()) {
        if (a.isSignalingNaN()) {
            flags |= FLAG_IE;
        }
        p = Packed{a.sign(), f.maxExponent + 1, (a.signif | F80::QUIET_BIT) >> (63 - f.fractionBits)};
    } else if (a.isInf()) {
        p = Packed{a.sign(), f.maxExponent + 1, 0};
    } else if (!a.isZero()) {
        Unpacked x = unpack(a);
        p = roundPack(x.negative, x.exponent - F80::BIAS + f.bias,
                      static_cast<U128>(x.signif) << 64, false, f, f.precision, rounding, flags);
    }
    return toBits(p, f);
}

// A store to a signed integer of `bits` bits: the integer indefinite (the smallest
// integer) for a NaN, an infinity or a value out of range, with IE.
S64 storeInteger(F80 a, int bits, F80Rounding rounding, U16& flags)
{
    S64 indefinite = static_cast<S64>(~0ull << (bits - 1));
    if (a.isNaN() || a.isInf() || a.isUnsupported()) {
        flags |= FLAG_IE;
        return indefinite;
    }
    U128 magnitude;
    bool inexact;
    U128 limit = (static_cast<U128>(1) << (bits - 1)) - (a.sign() ? 0 : 1);
    if (!roundedMagnitude(a, rounding, magnitude, inexact) || magnitude > limit) {
        flags |= FLAG_IE;
        return indefinite;
    }
    if (inexact) {
        flags |= FLAG_PE;
    }
    U64 m = static_cast<U64>(magnitude);
    return a.sign() ? static_cast<S64>(0 - m) : static_cast<S64>(m);
}

// A store to 18 packed decimal digits and a sign byte; the decimal indefinite for a
// value out of range.
void storeBcd(F80 a, F80Rounding rounding, U8 out[10], U16& flags)
{
    U128 magnitude = 0;
    bool inexact = false;
    bool valid = !(a.isNaN() || a.isInf() || a.isUnsupported());
    if (valid) {
        valid = roundedMagnitude(a, rounding, magnitude, inexact) &&
                magnitude <= 999999999999999999ull;
    }
    if (!valid) {
        flags |= FLAG_IE;
        const U8 indefinite[10] = {0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0xFF};
        std::copy(indefinite, indefinite + 10, out);
        return;
    }
    if (inexact) {
        flags |= FLAG_PE;
    }
    U64 m = static_cast<U64>(magnitude);
    for (int i = 0; i < 9; ++i) {
        U8 low = static_cast<U8>(m % 10);
        m /= 10;
        out[i] = static_cast<U8>(low | (m % 10) << 4);
        m /= 10;
    }
    out[9] = a.sign() ? 0x80 : 0;
}

}  // namespace

F80 operate(F80Op op, F80 a, F80 b, U16 controlWord, U16* status)
{
    U16 flags = 0;
    int precision = precisionOf(controlWord);
    F80Rounding rounding = roundingOf(controlWord);
    F80 result;
    switch (op) {
    case F80Op::Add:
        result = addOp(a, b, false, precision, rounding, flags);
        break;
    case F80Op::Sub:
        result = addOp(a, b, true, precision, rounding, flags);
        break;
    case F80Op::Mul:
        result = mulOp(a, b, precision, rounding, flags);
        break;
    case F80Op::Div:
        result = divOp(a, b, precision, rounding, flags);
        break;
    case F80Op::Sqrt:
        result = sqrtOp(a, precision, rounding, flags);
        break;
    case F80Op::RoundToInt:
        result = roundToIntOp(a, rounding, flags);
        break;
    case F80Op::Prem:
    case F80Op::Prem1:
        result = remainderOp(a, b, op == F80Op::Prem, flags);
        break;
    case F80Op::Scale:
        result = scaleOp(a, b, rounding, flags);
        break;
    }
    *status = flags;
    return result;
}

void store(F80Format format, F80 value, U16 controlWord, U8 out[10], U16* status)
{
    U16 flags = 0;
    F80Rounding rounding = roundingOf(controlWord);
    U64 bits = 0;
    switch (format) {
    case F80Format::F32:
        bits = storeFloat(value, SINGLE, rounding, flags);
        break;
    case F80Format::F64:
        bits = storeFloat(value, DOUBLE, rounding, flags);
        break;
    case F80Format::I16:
    case F80Format::I32:
    case F80Format::I64:
        bits = static_cast<U64>(storeInteger(value, 16 << (static_cast<int>(format) - 2), rounding, flags));
        break;
    case F80Format::TruncI16:
    case F80Format::TruncI32:
    case F80Format::TruncI64:
        bits = static_cast<U64>(storeInteger(value, 16 << (static_cast<int>(format) - 5),
                                             F80Rounding::TowardZero, flags));
        break;
    case F80Format::Bcd:
        storeBcd(value, rounding, out, flags);
        *status = flags;
        return;
    }
    for (int i = 0; i < 8; ++i) {
        out[i] = static_cast<U8>(bits >> (8 * i));
    }
    *status = flags;
}

// ---- the plain operations: 64-bit precision, the given rounding, flags dropped ----

namespace {

U16 controlWordFor(F80Rounding rounding)
{
    return static_cast<U16>(0x033F | static_cast<unsigned>(rounding) << 10);
}

F80 run(F80Op op, F80 a, F80 b, F80Rounding rounding)
{
    U16 status;
    return operate(op, a, b, controlWordFor(rounding), &status);
}

U64 storeBits(F80Format format, F80 value, F80Rounding rounding)
{
    U8 out[10] = {};
    U16 status;
    store(format, value, controlWordFor(rounding), out, &status);
    U64 bits = 0;
    for (int i = 0; i < 8; ++i) {
        bits |= static_cast<U64>(out[i]) << (8 * i);
    }
    return bits;
}

}  // namespace

double toF64(F80 value, F80Rounding rounding)
{
    return std::bit_cast<double>(storeBits(F80Format::F64, value, rounding));
}

float toF32(F80 value, F80Rounding rounding)
{
    return std::bit_cast<float>(static_cast<U32>(storeBits(F80Format::F32, value, rounding)));
}

S16 toI16(F80 value, F80Rounding rounding)
{
    return static_cast<S16>(storeBits(F80Format::I16, value, rounding));
}

S32 toI32(F80 value, F80Rounding rounding)
{
    return static_cast<S32>(storeBits(F80Format::I32, value, rounding));
}

S64 toI64(F80 value, F80Rounding rounding)
{
    return static_cast<S64>(storeBits(F80Format::I64, value, rounding));
}

F80 roundToInt(F80 value, F80Rounding rounding)
{
    return run(F80Op::RoundToInt, value, value, rounding);
}

F80 sqrt(F80 value, F80Rounding rounding)
{
    return run(F80Op::Sqrt, value, value, rounding);
}

F80 add(F80 a, F80 b, F80Rounding rounding)
{
    return run(F80Op::Add, a, b, rounding);
}

F80 sub(F80 a, F80 b, F80Rounding rounding)
{
    return run(F80Op::Sub, a, b, rounding);
}

F80 mul(F80 a, F80 b, F80Rounding rounding)
{
    return run(F80Op::Mul, a, b, rounding);
}

F80 div(F80 a, F80 b, F80Rounding rounding)
{
    return run(F80Op::Div, a, b, rounding);
}

}  // namespace f80int
