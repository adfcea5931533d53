#include "f80.h"
#include "f80_layers.h"

#include <bit>
#include <cstring>

// ---- exact conversions (integer code, any host) ----

F80 f80FromMagnitude(bool negative, U64 magnitude)
{
    if (magnitude == 0) {
        return F80::zero(negative);
    }
    int shift = std::countl_zero(magnitude);
    return F80::make(negative, static_cast<U16>(F80::BIAS + 63 - shift), magnitude << shift);
}

F80 f80FromI64(S64 value)
{
    U64 magnitude = value < 0 ? 0 - static_cast<U64>(value) : static_cast<U64>(value);
    return f80FromMagnitude(value < 0, magnitude);
}

F80 f80FromI32(S32 value)
{
    return f80FromI64(value);
}

namespace {

// An IEEE binary format with `fractionBits` stored fraction bits and the given exponent
// bias, widened exactly into the 80-bit format.
F80 widen(U64 bits, int fractionBits, int exponentBits)
{
    int bias = (1 << (exponentBits - 1)) - 1;
    U64 expMask = (1ull << exponentBits) - 1;
    bool negative = (bits >> (fractionBits + exponentBits)) & 1;
    U64 exponent = (bits >> fractionBits) & expMask;
    U64 fraction = bits & ((1ull << fractionBits) - 1);
    if (exponent == expMask) {
        if (fraction == 0) {
            return F80::infinity(negative);
        }
        return F80::make(negative, F80::EXP_MAX,
                         F80::INTEGER_BIT | F80::QUIET_BIT | (fraction << (63 - fractionBits)));
    }
    if (exponent == 0) {
        if (fraction == 0) {
            return F80::zero(negative);
        }
        // A denormal of the narrow format is a normal 80-bit number.
        int shift = std::countl_zero(fraction);
        // Its top set bit, bit 63 - shift, weighs 2^(63 - shift + 1 - bias - fractionBits).
        int unbiased = 63 - shift + 1 - bias - fractionBits;
        return F80::make(negative, static_cast<U16>(F80::BIAS + unbiased), fraction << shift);
    }
    return F80::make(negative, static_cast<U16>(exponent - bias + F80::BIAS),
                     F80::INTEGER_BIT | (fraction << (63 - fractionBits)));
}

}  // namespace

F80 f80FromF64(double value)
{
    return widen(std::bit_cast<U64>(value), 52, 11);
}

F80 f80FromF32(float value)
{
    return widen(std::bit_cast<U32>(value), 23, 8);
}

// ---- comparisons (integer code, any host) ----

namespace {

// The magnitude of a non-NaN value as an ordered key: exponent, then significand. A
// pseudo-denormal (exponent 0, integer bit set) has the value of exponent 1.
struct Magnitude {
    U16 exponent;
    U64 signif;
};

Magnitude magnitudeOf(F80 v)
{
    U16 e = v.exponent();
    if (e == 0 && (v.signif & F80::INTEGER_BIT)) {
        e = 1;
    }
    return Magnitude{e, v.signif};
}

bool magnitudeLess(Magnitude a, Magnitude b)
{
    return a.exponent != b.exponent ? a.exponent < b.exponent : a.signif < b.signif;
}

bool magnitudeZero(Magnitude m)
{
    return m.signif == 0;
}

}  // namespace

bool f80Eq(F80 a, F80 b)
{
    if (a.isNaN() || b.isNaN()) {
        return false;
    }
    Magnitude ma = magnitudeOf(a);
    Magnitude mb = magnitudeOf(b);
    if (magnitudeZero(ma) && magnitudeZero(mb)) {
        return true;
    }
    return a.sign() == b.sign() && ma.exponent == mb.exponent && ma.signif == mb.signif;
}

bool f80Lt(F80 a, F80 b)
{
    if (a.isNaN() || b.isNaN()) {
        return false;
    }
    Magnitude ma = magnitudeOf(a);
    Magnitude mb = magnitudeOf(b);
    if (magnitudeZero(ma) && magnitudeZero(mb)) {
        return false;
    }
    if (a.sign() != b.sign()) {
        return a.sign();
    }
    return a.sign() ? magnitudeLess(mb, ma) : magnitudeLess(ma, mb);
}

int f80FormatSize(F80Format format)
{
    switch (format) {
    case F80Format::I16:
    case F80Format::TruncI16:
        return 2;
    case F80Format::F32:
    case F80Format::I32:
    case F80Format::TruncI32:
        return 4;
    case F80Format::Bcd:
        return 10;
    default:
        return 8;
    }
}

// ---- the rounding operations of the selected layer ----

namespace {
#if defined(TESSERA_F80_HOST_X87) && !defined(TESSERA_F80_INTEGER)
namespace active = f80x87;
#else
namespace active = f80int;
#endif
}  // namespace

double f80ToF64(F80 value, F80Rounding rounding)
{
    return active::toF64(value, rounding);
}

float f80ToF32(F80 value, F80Rounding rounding)
{
    return active::toF32(value, rounding);
}

S16 f80ToI16(F80 value, F80Rounding rounding)
{
    return active::toI16(value, rounding);
}

S32 f80ToI32(F80 value, F80Rounding rounding)
{
    return active::toI32(value, rounding);
}

S64 f80ToI64(F80 value, F80Rounding rounding)
{
    return active::toI64(value, rounding);
}

F80 f80RoundToInt(F80 value, F80Rounding rounding)
{
    return active::roundToInt(value, rounding);
}

F80 f80Sqrt(F80 value, F80Rounding rounding)
{
    return active::sqrt(value, rounding);
}

F80 f80Add(F80 a, F80 b, F80Rounding rounding)
{
    return active::add(a, b, rounding);
}

F80 f80Sub(F80 a, F80 b, F80Rounding rounding)
{
    return active::sub(a, b, rounding);
}

F80 f80Mul(F80 a, F80 b, F80Rounding rounding)
{
    return active::mul(a, b, rounding);
}

F80 f80Div(F80 a, F80 b, F80Rounding rounding)
{
    return active::div(a, b, rounding);
}

F80 f80Operate(F80Op op, F80 a, F80 b, U16 controlWord, U16* status)
{
    return active::operate(op, a, b, controlWord, status);
}

void f80Store(F80Format format, F80 value, U16 controlWord, U8 out[10], U16* status)
{
    active::store(format, value, controlWord, out, status);
}

#define F80_LAYER(name, ns)                                                                        \
    F80Layer{name,          ns::toF64,      ns::toF32, ns::toI16, ns::toI32,                       \
             ns::toI64,     ns::roundToInt, ns::sqrt,  ns::add,   ns::sub,                         \
             ns::mul,       ns::div,        ns::operate, ns::store}

const F80Layer f80IntegerLayer = F80_LAYER("integer", f80int);
#if defined(TESSERA_F80_HOST_X87)
namespace {
const F80Layer hostLayer = F80_LAYER("x87", f80x87);
}  // namespace
const F80Layer* const f80HostLayer = &hostLayer;
#else
const F80Layer* const f80HostLayer = nullptr;
#endif

#undef F80_LAYER

const F80Layer& f80ActiveLayer()
{
#if defined(TESSERA_F80_HOST_X87) && !defined(TESSERA_F80_INTEGER)
    return *f80HostLayer;
#else
    return f80IntegerLayer;
#endif
}
