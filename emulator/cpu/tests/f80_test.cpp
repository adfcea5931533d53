// The 80-bit layers (the integer one on every host, the host's x87 where there is one)
// against MPFR at 64-bit precision with the x87 exponent range (denormals included), for
// random and edge operands in all four roundings; and the whole x87 operations and stores
// under every control word against MPFR, and against the host's x87 where there is one.
#include "cpu/f80.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <mpfr.h>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr F80Rounding ROUNDINGS[] = {F80Rounding::NearestEven, F80Rounding::Down, F80Rounding::Up,
                                     F80Rounding::TowardZero};

mpfr_rnd_t mpfrRounding(F80Rounding r)
{
    switch (r) {
    case F80Rounding::NearestEven:
        return MPFR_RNDN;
    case F80Rounding::Down:
        return MPFR_RNDD;
    case F80Rounding::Up:
        return MPFR_RNDU;
    default:
        return MPFR_RNDZ;
    }
}

std::string show(F80 v)
{
    char text[40];
    snprintf(text, sizeof text, "%04X:%016llX", v.signExp,
             static_cast<unsigned long long>(v.signif));
    return text;
}

// Exponent ranges (MPFR's significands lie in [0.5, 1)).
void x87Range()
{
    mpfr_set_emin(-16444);  // smallest denormal 2^-16445
    mpfr_set_emax(16384);
}

void doubleRange()
{
    mpfr_set_emin(-1073);
    mpfr_set_emax(1024);
}

void floatRange()
{
    mpfr_set_emin(-148);
    mpfr_set_emax(128);
}

// A number of MPFR at a given precision.
class Big {
public:
    explicit Big(mpfr_prec_t precision = 64) { mpfr_init2(v, precision); }
    ~Big() { mpfr_clear(v); }
    Big(const Big&) = delete;
    Big& operator=(const Big&) = delete;
    mpfr_t v;
};

// A finite or infinite non-NaN F80 into MPFR exactly (the x87 range must be current).
void toMpfr(mpfr_t out, F80 x)
{
    if (x.isInf()) {
        mpfr_set_inf(out, x.sign() ? -1 : 1);
        return;
    }
    if (x.isZero()) {
        mpfr_set_zero(out, x.sign() ? -1 : 1);
        return;
    }
    int e = x.exponent() == 0 ? 1 : x.exponent();
    int rc = mpfr_set_uj_2exp(out, x.signif, e - F80::BIAS - 63, MPFR_RNDN);
    EXPECT_EQ(rc, 0);
    if (x.sign()) {
        mpfr_neg(out, out, MPFR_RNDN);
    }
}

// An MPFR value that is representable in the 80-bit format back into it.
F80 fromMpfr(const mpfr_t x)
{
    bool negative = mpfr_signbit(x) != 0;
    if (mpfr_nan_p(x)) {
        return F80::indefinite();
    }
    if (mpfr_inf_p(x)) {
        return F80::infinity(negative);
    }
    if (mpfr_zero_p(x)) {
        return F80::zero(negative);
    }
    long e = mpfr_get_exp(x);  // value = m * 2^e, m in [0.5, 1)
    Big scaled(64);
    mpfr_abs(scaled.v, x, MPFR_RNDN);
    mpfr_mul_2si(scaled.v, scaled.v, 64 - e, MPFR_RNDN);
    U64 signif = mpfr_get_uj(scaled.v, MPFR_RNDN);
    long biased = e - 1 + F80::BIAS;
    if (biased <= 0) {
        signif >>= 1 - biased;
        biased = 0;
    }
    return F80::make(negative, static_cast<U16>(biased), signif);
}

F80 quiet(F80 v)
{
    return F80{v.signif | F80::QUIET_BIT, v.signExp};
}

// The NaN an operation returns: a quietened NaN operand, else the default NaN.
bool nanResultMatches(F80 got, std::initializer_list<F80> operands)
{
    bool anyNaN = false;
    for (F80 o : operands) {
        if (o.isNaN()) {
            anyNaN = true;
            if (got.identical(quiet(o))) {
                return true;
            }
        }
    }
    return !anyNaN && got.identical(F80::indefinite());
}

// Random and edge operands, all canonical encodings.
class Operands {
public:
    explicit Operands(uint32_t seed) : rng(seed) {}

    F80 edge(size_t i) const { return EDGES[i % std::size(EDGES)]; }
    static size_t edgeCount() { return std::size(EDGES); }

    F80 random()
    {
        bool negative = rng() & 1;
        U64 signif = (static_cast<U64>(rng()) << 32) | rng();
        // Short significands make exact results and ties common.
        if (rng() % 4 == 0) {
            signif &= ~((1ull << (rng() % 64)) - 1);
        }
        int exponent;
        switch (rng() % 8) {
        case 0:  // denormals and the smallest normals
            exponent = rng() % 70;
            break;
        case 1:  // the largest finite values
            exponent = 0x7FFE - rng() % 70;
            break;
        case 2:  // anywhere
            exponent = rng() % 0x7FFF;
            break;
        default:  // around 1, where integer conversions and roundings are interesting
            exponent = F80::BIAS - 8 + static_cast<int>(rng() % 80);
            break;
        }
        if (exponent == 0) {
            signif &= ~F80::INTEGER_BIT;
        } else {
            signif |= F80::INTEGER_BIT;
        }
        return F80::make(negative, static_cast<U16>(exponent), signif);
    }

    // A second operand near the first, so that sums cancel and quotients are near 1.
    F80 near(F80 x)
    {
        if (rng() % 2 || !x.isFinite() || x.exponent() < 3) {
            return random();
        }
        int exponent = x.exponent() + static_cast<int>(rng() % 5) - 2;
        U64 signif = x.signif ^ (static_cast<U64>(rng()) & 0xFFFF);
        return F80::make(rng() & 1, static_cast<U16>(std::min(exponent, 0x7FFE)),
                         signif | F80::INTEGER_BIT);
    }

private:
    std::mt19937 rng;
    static constexpr F80 EDGES[] = {
        F80::zero(false),
        F80::zero(true),
        F80::infinity(false),
        F80::infinity(true),
        F80::indefinite(),
        F80::make(false, 0x7FFF, 0xC000000000001234ull),  // quiet NaN
        F80::make(true, 0x7FFF, 0x8000000000005678ull),   // signalling NaN
        F80::make(false, 0, 1),                           // smallest denormal
        F80::make(true, 0, 0x7FFFFFFFFFFFFFFFull),        // largest denormal
        F80::make(false, 1, F80::INTEGER_BIT),            // smallest normal
        F80::make(false, 0x7FFE, ~0ull),                  // largest finite
        F80::make(true, 0x7FFE, ~0ull),
        F80::make(false, 0x3FFF, F80::INTEGER_BIT),       // 1
        F80::make(true, 0x3FFF, F80::INTEGER_BIT),        // -1
        F80::make(false, 0x3FFE, F80::INTEGER_BIT),       // 0.5
        F80::make(true, 0x3FFE, F80::INTEGER_BIT),        // -0.5
        F80::make(false, 0x4000, 0xA000000000000000ull),  // 2.5
        F80::make(true, 0x4000, 0xE000000000000000ull),   // -3.5
        F80::make(false, 0x403D, ~0ull),                  // 2^63 - 1
        F80::make(false, 0x403E, F80::INTEGER_BIT),       // 2^63
        F80::make(true, 0x403E, F80::INTEGER_BIT),        // -2^63
        F80::make(false, 0x401D, 0xFFFFFFFF00000000ull),  // 2^31 - 1 (shifted)
        F80::make(true, 0x401E, F80::INTEGER_BIT),        // -2^31
        F80::make(false, 0x400D, 0xFFFE000000000000ull),  // 32767
        F80::make(false, 0x400D, 0xFFFF000000000000ull),  // 32767.5
        F80::make(true, 0x400E, 0x8000800000000000ull),   // -32768.5
        F80::make(false, 0x43FE, 0xFFFFFFFFFFFFF800ull),  // largest double
        F80::make(false, 0x43FE, 0xFFFFFFFFFFFFFC00ull),  // largest double + half ulp
        F80::make(false, 0x3C01, F80::INTEGER_BIT),       // smallest normal double
        F80::make(false, 0x3BCD, 0xC000000000000000ull),  // 1.5 * smallest double denormal
        F80::make(false, 0x407E, 0xFFFFFF8000000000ull),  // float max + half ulp
        F80::make(false, 0x3F6A, 0x8000000000000001ull),  // just over float's smallest denormal
    };
};

constexpr int SAMPLES = 20000;

// Runs `check` on edge pairs and random pairs.
template <typename Check> void forOperandPairs(uint32_t seed, Check check)
{
    Operands ops(seed);
    for (size_t i = 0; i < Operands::edgeCount(); ++i) {
        for (size_t j = 0; j < Operands::edgeCount(); ++j) {
            check(ops.edge(i), ops.edge(j));
        }
    }
    for (int i = 0; i < SAMPLES; ++i) {
        F80 a = ops.random();
        check(a, ops.near(a));
    }
}

template <typename Check> void forOperands(uint32_t seed, Check check)
{
    Operands ops(seed);
    for (size_t i = 0; i < Operands::edgeCount(); ++i) {
        check(ops.edge(i));
    }
    for (int i = 0; i < SAMPLES * 4; ++i) {
        check(ops.random());
    }
}

using MpfrBinary = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_srcptr, mpfr_rnd_t);
using F80Binary = F80 (*)(F80, F80, F80Rounding);

void checkBinary(const char* name, F80Binary ours, MpfrBinary theirs, uint32_t seed)
{
    x87Range();
    int failures = 0;
    forOperandPairs(seed, [&](F80 a, F80 b) {
        for (F80Rounding rounding : ROUNDINGS) {
            F80 got = ours(a, b, rounding);
            bool ok;
            std::string want;
            if (a.isNaN() || b.isNaN()) {
                ok = nanResultMatches(got, {a, b});
                want = "a quietened NaN operand";
            } else {
                Big x, y, r;
                toMpfr(x.v, a);
                toMpfr(y.v, b);
                mpfr_rnd_t rnd = mpfrRounding(rounding);
                int t = theirs(r.v, x.v, y.v, rnd);
                mpfr_subnormalize(r.v, t, rnd);
                if (mpfr_nan_p(r.v)) {
                    ok = got.identical(F80::indefinite());
                    want = "the default NaN";
                } else {
                    F80 expected = fromMpfr(r.v);
                    ok = got.identical(expected);
                    want = show(expected);
                }
            }
            if (!ok && ++failures <= 10) {
                ADD_FAILURE() << name << "(" << show(a) << ", " << show(b) << ") rounding "
                              << static_cast<int>(rounding) << ": got " << show(got) << ", want "
                              << want;
            }
        }
    });
    EXPECT_EQ(failures, 0);
}

std::vector<const F80Layer*> layers()
{
    std::vector<const F80Layer*> all = {&f80IntegerLayer};
    if (f80HostLayer) {
        all.push_back(f80HostLayer);
    }
    return all;
}

class F80VsMpfr : public ::testing::TestWithParam<const F80Layer*> {
protected:
    const F80Layer& layer() const { return *GetParam(); }
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Layers, F80VsMpfr, ::testing::ValuesIn(layers()),
                         [](const auto& info) { return std::string(info.param->name); });

TEST_P(F80VsMpfr, Add)
{
    checkBinary("add", layer().add, mpfr_add, 1);
}

TEST_P(F80VsMpfr, Subtract)
{
    checkBinary("sub", layer().sub, mpfr_sub, 2);
}

TEST_P(F80VsMpfr, Multiply)
{
    checkBinary("mul", layer().mul, mpfr_mul, 3);
}

TEST_P(F80VsMpfr, Divide)
{
    checkBinary("div", layer().div, mpfr_div, 4);
}

TEST_P(F80VsMpfr, SquareRootAndRoundToInteger)
{
    x87Range();
    int failures = 0;
    forOperands(5, [&](F80 a) {
        for (F80Rounding rounding : ROUNDINGS) {
            F80 roots[2] = {layer().sqrt(a, rounding), layer().roundToInt(a, rounding)};
            for (int op = 0; op < 2; ++op) {
                F80 got = roots[op];
                bool ok;
                if (a.isNaN()) {
                    ok = nanResultMatches(got, {a});
                } else {
                    Big x, r;
                    toMpfr(x.v, a);
                    mpfr_rnd_t rnd = mpfrRounding(rounding);
                    int t = op == 0 ? mpfr_sqrt(r.v, x.v, rnd) : mpfr_rint(r.v, x.v, rnd);
                    mpfr_subnormalize(r.v, t, rnd);
                    ok = mpfr_nan_p(r.v) ? got.identical(F80::indefinite())
                                         : got.identical(fromMpfr(r.v));
                }
                if (!ok && ++failures <= 10) {
                    ADD_FAILURE() << (op == 0 ? "sqrt(" : "rint(") << show(a) << ") rounding "
                                  << static_cast<int>(rounding) << ": got " << show(got);
                }
            }
        }
    });
    EXPECT_EQ(failures, 0);
}

TEST_P(F80VsMpfr, ToDoubleAndFloat)
{
    int failures = 0;
    forOperands(6, [&](F80 a) {
        for (F80Rounding rounding : ROUNDINGS) {
            U64 gotD = std::bit_cast<U64>(layer().toF64(a, rounding));
            U32 gotF = std::bit_cast<U32>(layer().toF32(a, rounding));
            U64 wantD;
            U32 wantF;
            if (a.isNaN()) {
                U64 payload = a.signif | F80::QUIET_BIT;
                wantD = (a.sign() ? 1ull << 63 : 0) | 0x7FF0000000000000ull |
                        ((payload >> 11) & 0x000FFFFFFFFFFFFFull);
                wantF = (a.sign() ? 1u << 31 : 0) | 0x7F800000u |
                        static_cast<U32>((payload >> 40) & 0x7FFFFF);
            } else {
                mpfr_rnd_t rnd = mpfrRounding(rounding);
                x87Range();
                Big x(64), d(53), f(24);
                toMpfr(x.v, a);
                int td = mpfr_set(d.v, x.v, rnd);
                int tf = mpfr_set(f.v, x.v, rnd);
                doubleRange();
                td = mpfr_check_range(d.v, td, rnd);
                mpfr_subnormalize(d.v, td, rnd);
                floatRange();
                tf = mpfr_check_range(f.v, tf, rnd);
                mpfr_subnormalize(f.v, tf, rnd);
                wantD = std::bit_cast<U64>(mpfr_get_d(d.v, MPFR_RNDN));
                wantF = std::bit_cast<U32>(mpfr_get_flt(f.v, MPFR_RNDN));
                x87Range();
            }
            if ((gotD != wantD || gotF != wantF) && ++failures <= 10) {
                ADD_FAILURE() << "to double/float " << show(a) << " rounding "
                              << static_cast<int>(rounding) << std::hex << ": got " << gotD << " / "
                              << gotF << ", want " << wantD << " / " << wantF;
            }
        }
    });
    EXPECT_EQ(failures, 0);
}

TEST_P(F80VsMpfr, ToIntegers)
{
    x87Range();
    int failures = 0;
    forOperands(7, [&](F80 a) {
        for (F80Rounding rounding : ROUNDINGS) {
            S64 got[3] = {layer().toI16(a, rounding), layer().toI32(a, rounding),
                          layer().toI64(a, rounding)};
            S64 want[3] = {INT16_MIN, INT32_MIN, INT64_MIN};  // the integer indefinite
            if (!a.isNaN() && !a.isInf()) {
                Big x, r;
                toMpfr(x.v, a);
                mpfr_rint(r.v, x.v, mpfrRounding(rounding));
                if (mpfr_fits_intmax_p(r.v, MPFR_RNDN)) {
                    intmax_t v = mpfr_get_sj(r.v, MPFR_RNDN);
                    want[0] = v >= INT16_MIN && v <= INT16_MAX ? v : INT16_MIN;
                    want[1] = v >= INT32_MIN && v <= INT32_MAX ? v : INT32_MIN;
                    want[2] = v;
                }
            }
            for (int w = 0; w < 3; ++w) {
                if (got[w] != want[w] && ++failures <= 10) {
                    ADD_FAILURE() << "to int" << (16 << w) << " " << show(a) << " rounding "
                                  << static_cast<int>(rounding) << ": got " << got[w] << ", want "
                                  << want[w];
                }
            }
        }
    });
    EXPECT_EQ(failures, 0);
}

TEST(F80Exact, ComparisonsAgreeWithMpfr)
{
    x87Range();
    int failures = 0;
    forOperandPairs(8, [&](F80 a, F80 b) {
        bool wantEq = false;
        bool wantLt = false;
        if (!a.isNaN() && !b.isNaN()) {
            Big x, y;
            toMpfr(x.v, a);
            toMpfr(y.v, b);
            wantEq = mpfr_equal_p(x.v, y.v);
            wantLt = mpfr_less_p(x.v, y.v);
        }
        if ((f80Eq(a, b) != wantEq || f80Lt(a, b) != wantLt) && ++failures <= 10) {
            ADD_FAILURE() << "compare " << show(a) << " with " << show(b);
        }
    });
    EXPECT_EQ(failures, 0);
}

TEST(F80Exact, ConversionsFromDoublesFloatsAndIntegersAgreeWithMpfr)
{
    x87Range();
    std::mt19937_64 rng(9);
    auto check = [](F80 got, const mpfr_t want, const char* what, U64 bits) {
        EXPECT_TRUE(got.identical(fromMpfr(want)))
            << what << " " << std::hex << bits << ": got " << show(got);
    };
    std::vector<U64> doubles = {0,
                                1ull << 63,
                                1,
                                0x000FFFFFFFFFFFFFull,
                                0x0010000000000000ull,
                                0x7FEFFFFFFFFFFFFFull,
                                0x7FF0000000000000ull,
                                0xFFF0000000000000ull,
                                0x3FF0000000000000ull};
    for (int i = 0; i < SAMPLES; ++i) {
        U64 bits = rng();
        if (i % 4 == 0) {
            bits &= 0x800FFFFFFFFFFFFFull;  // denormals
        }
        doubles.push_back(bits);
    }
    for (size_t i = 0; i < doubles.size(); ++i) {
        U64 bits = doubles[i];
        double d = std::bit_cast<double>(bits);
        F80 got = f80FromF64(d);
        if (std::isnan(d)) {
            U64 payload = (bits & 0x000FFFFFFFFFFFFFull) << 11;
            EXPECT_TRUE(got.identical(
                F80::make(bits >> 63, 0x7FFF, F80::INTEGER_BIT | F80::QUIET_BIT | payload)))
                << std::hex << bits;
            continue;
        }
        Big want(53);
        mpfr_set_d(want.v, d, MPFR_RNDN);
        check(got, want.v, "double", bits);
        U32 fbits = static_cast<U32>(bits);
        float f = std::bit_cast<float>(i % 2 ? fbits : fbits & 0x807FFFFF);
        if (!std::isnan(f)) {
            Big wantF(24);
            mpfr_set_flt(wantF.v, f, MPFR_RNDN);
            check(f80FromF32(f), wantF.v, "float", std::bit_cast<U32>(f));
        }
        S64 n = static_cast<S64>(bits) >> (bits % 64);
        Big wantI(64);
        mpfr_set_sj(wantI.v, n, MPFR_RNDN);
        check(f80FromI64(n), wantI.v, "int64", static_cast<U64>(n));
    }
    Big minimum(64);
    mpfr_set_sj(minimum.v, INT64_MIN, MPFR_RNDN);
    check(f80FromI64(INT64_MIN), minimum.v, "int64", 0);
}

#if defined(__x86_64__) || defined(__i386__)
TEST(F80, OperationsLeaveTheHostsControlWordAndMxcsrAsTheyWere)
{
    // The caller's x87 control word says round up with 53-bit precision; each operation
    // uses its own rounding and 64-bit precision, then puts the caller's word back.
    U16 callers = 0x0A7F;
    U16 saved, after;
    U32 mxcsrBefore, mxcsrAfter;
    asm volatile("fnstcw %0\n\tfldcw %1" : "=m"(saved) : "m"(callers) : "memory");
    asm volatile("stmxcsr %0" : "=m"(mxcsrBefore)::"memory");
    F80 third = f80Div(f80FromI32(1), f80FromI32(3), F80Rounding::NearestEven);
    double d = f80ToF64(third, F80Rounding::Down);
    S64 n = f80ToI64(f80FromF64(2.5), F80Rounding::NearestEven);
    asm volatile("stmxcsr %0" : "=m"(mxcsrAfter)::"memory");
    asm volatile("fnstcw %0\n\tfldcw %1" : "=m"(after) : "m"(saved) : "memory");
    EXPECT_EQ(after, callers);
    EXPECT_EQ(mxcsrAfter, mxcsrBefore);
    EXPECT_TRUE(third.identical(F80::make(false, 0x3FFD, 0xAAAAAAAAAAAAAAABull))) << show(third);
    EXPECT_EQ(std::bit_cast<U64>(d), 0x3FD5555555555555ull);
    EXPECT_EQ(n, 2);
}
#endif

// The arithmetic operations under every rounding and precision control: the value and the
// flags IE, ZE, OE, UE and PE against MPFR at that precision with the x87 exponent range.
// A reduced precision keeps the format's denormal behaviour too: below 2^-16382 a result
// keeps no bit under 2^(-16381 - precision), and it is tiny (UE when inexact) if rounding
// it with an unbounded exponent leaves it under 2^-16382.
TEST_P(F80VsMpfr, OperationsFollowThePrecisionControlWithTheirFlags)
{
    constexpr unsigned PRECISION_FIELDS[] = {0, 2, 3};
    constexpr F80Op OPS[] = {F80Op::Add, F80Op::Sub, F80Op::Mul, F80Op::Div, F80Op::Sqrt};
    int failures = 0;
    forOperandPairs(13, [&](F80 a, F80 b) {
        if (a.isNaN() || b.isNaN()) {
            return;
        }
        for (unsigned pc : PRECISION_FIELDS) {
            int precision = pc == 0 ? 24 : pc == 2 ? 53 : 64;
            for (F80Rounding rounding : ROUNDINGS) {
                U16 cw = static_cast<U16>(0x007F | pc << 8 | static_cast<unsigned>(rounding) << 10);
                mpfr_rnd_t rnd = mpfrRounding(rounding);
                for (F80Op op : OPS) {
                    U16 status = 0;
                    F80 got = layer().operate(op, a, b, cw, &status);
                    Big x(64), y(64), r(precision);
                    x87Range();
                    toMpfr(x.v, a);
                    toMpfr(y.v, b);
                    auto run = [&](mpfr_t out) {
                        switch (op) {
                        case F80Op::Add:
                            return mpfr_add(out, x.v, y.v, rnd);
                        case F80Op::Sub:
                            return mpfr_sub(out, x.v, y.v, rnd);
                        case F80Op::Mul:
                            return mpfr_mul(out, x.v, y.v, rnd);
                        case F80Op::Div:
                            return mpfr_div(out, x.v, y.v, rnd);
                        default:
                            return mpfr_sqrt(out, x.v, rnd);
                        }
                    };
                    // Rounded to the precision with an unbounded exponent, then brought into
                    // the format's range (the ternary value keeps the second rounding honest).
                    mpfr_set_emin(mpfr_get_emin_min());
                    mpfr_set_emax(mpfr_get_emax_max());
                    mpfr_clear_flags();
                    int t = run(r.v);
                    bool tiny = mpfr_regular_p(r.v) && mpfr_get_exp(r.v) < -16381;
                    mpfr_set_emin(-16380 - precision);
                    mpfr_set_emax(16384);
                    t = mpfr_check_range(r.v, t, rnd);
                    t = mpfr_subnormalize(r.v, t, rnd);
                    U16 want = 0;
                    F80 expected;
                    if (mpfr_nan_p(r.v)) {
                        want = 0x01;
                        expected = F80::indefinite();
                    } else {
                        expected = fromMpfr(r.v);
                        want |= mpfr_divby0_p() ? 0x04 : 0;
                        want |= mpfr_overflow_p() ? 0x08 : 0;
                        want |= tiny && t != 0 ? 0x10 : 0;
                        want |= t != 0 ? 0x20 : 0;
                    }
                    x87Range();
                    if ((!got.identical(expected) || (status & 0x3D) != want) && ++failures <= 10) {
                        ADD_FAILURE() << "op " << static_cast<int>(op) << " (" << show(a) << ", "
                                      << show(b) << ") cw " << std::hex << cw << ": got "
                                      << show(got) << " flags " << (status & 0x3D) << ", want "
                                      << show(expected) << " flags " << want;
                    }
                }
            }
        }
    });
    EXPECT_EQ(failures, 0);
}

// ---- the whole operations under every control word ----

namespace {

// Every rounding with every precision (the reserved precision 1 included); the exception
// masks are set, as the unit always runs the operations masked.
std::vector<U16> controlWords()
{
    std::vector<U16> words;
    for (unsigned rc = 0; rc < 4; ++rc) {
        for (unsigned pc = 0; pc < 4; ++pc) {
            words.push_back(static_cast<U16>(0x007F | pc << 8 | rc << 10));
        }
    }
    return words;
}

constexpr F80Op OPERATIONS[] = {F80Op::Add,        F80Op::Sub,  F80Op::Mul,   F80Op::Div,  F80Op::Sqrt,
                                F80Op::RoundToInt, F80Op::Prem, F80Op::Prem1, F80Op::Scale};
constexpr F80Format FORMATS[] = {F80Format::F32,      F80Format::F64,      F80Format::I16,
                                 F80Format::I32,      F80Format::I64,      F80Format::TruncI16,
                                 F80Format::TruncI32, F80Format::TruncI64, F80Format::Bcd};

// The status bits an operation defines: the exception flags, and for the remainders the
// condition codes (only C1 and C2 for a NaN result, which leaves C0 and C3 as they were).
U16 definedStatus(F80Op op, F80 result, U16 status)
{
    if (op != F80Op::Prem && op != F80Op::Prem1) {
        return status & 0x3F;
    }
    return status & (result.isNaN() ? 0x063F : 0x473F);
}

// A few unsupported encodings and pseudo-denormals beside the canonical operands.
F80 odd(std::mt19937& rng)
{
    switch (rng() % 3) {
    case 0:
        return F80::make(rng() & 1, static_cast<U16>(1 + rng() % 0x7FFF), rng() & 0x7FFFFFFF);
    case 1:
        return F80::make(rng() & 1, 0, F80::INTEGER_BIT | rng());
    default:
        return F80::make(rng() & 1, 0x7FFF, static_cast<U64>(rng()) << 20);
    }
}

}  // namespace

TEST(F80Layers, IntegerOperationsAndStoresMatchTheHostsX87UnderEveryControlWord)
{
    if (!f80HostLayer) {
        GTEST_SKIP() << "no x87 on this host";
    }
    const F80Layer& host = *f80HostLayer;
    const F80Layer& ours = f80IntegerLayer;
    std::mt19937 rng(11);
    int failures = 0;
    auto pick = [&](Operands& ops, F80 other) {
        return rng() % 16 == 0 ? odd(rng) : ops.near(other);
    };
    Operands ops(12);
    std::vector<std::pair<F80, F80>> pairs;
    for (size_t i = 0; i < Operands::edgeCount(); ++i) {
        for (size_t j = 0; j < Operands::edgeCount(); ++j) {
            pairs.push_back({ops.edge(i), ops.edge(j)});
        }
    }
    for (int i = 0; i < SAMPLES / 4; ++i) {
        F80 a = rng() % 16 == 0 ? odd(rng) : ops.random();
        pairs.push_back({a, pick(ops, a)});
    }
    for (U16 cw : controlWords()) {
        for (auto [a, b] : pairs) {
            for (F80Op op : OPERATIONS) {
                U16 hostStatus = 0;
                U16 ourStatus = 0;
                F80 want = host.operate(op, a, b, cw, &hostStatus);
                F80 got = ours.operate(op, a, b, cw, &ourStatus);
                U16 wantStatus = definedStatus(op, want, hostStatus);
                U16 gotStatus = definedStatus(op, want, ourStatus);
                if ((!got.identical(want) || gotStatus != wantStatus) && ++failures <= 20) {
                    ADD_FAILURE() << "op " << static_cast<int>(op) << " (" << show(a) << ", "
                                  << show(b) << ") cw " << std::hex << cw << ": got " << show(got)
                                  << " status " << gotStatus << ", want " << show(want)
                                  << " status " << wantStatus;
                }
            }
            for (F80Format format : FORMATS) {
                U8 wantBytes[10] = {};
                U8 gotBytes[10] = {};
                U16 hostStatus = 0;
                U16 ourStatus = 0;
                host.store(format, a, cw, wantBytes, &hostStatus);
                ours.store(format, a, cw, gotBytes, &ourStatus);
                int size = f80FormatSize(format);
                if ((memcmp(wantBytes, gotBytes, size) != 0 ||
                     (hostStatus & 0x3F) != (ourStatus & 0x3F)) &&
                    ++failures <= 20) {
                    U64 w = 0, g = 0;
                    memcpy(&w, wantBytes, std::min(size, 8));
                    memcpy(&g, gotBytes, std::min(size, 8));
                    ADD_FAILURE() << "store " << static_cast<int>(format) << " " << show(a)
                                  << " cw " << std::hex << cw << ": got " << g << " status "
                                  << (ourStatus & 0x3F) << ", want " << w << " status "
                                  << (hostStatus & 0x3F);
                }
            }
        }
    }
    EXPECT_EQ(failures, 0);
}
