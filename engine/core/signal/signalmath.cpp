#include "signal/signalmath.h"

#include <bit>
#include <cmath>
#include <limits>

namespace qen::sigmath {

namespace {

// ln 2 split so that k * ln2Hi is exact for the k that reach here.
constexpr double ln2Hi = 6.93147180369123816490e-01;
constexpr double ln2Lo = 1.90821492927058770002e-10;
constexpr double invLn2 = 1.44269504088896338700e+00;
constexpr double ln10 = 2.30258509299404568402e+00;

// pi/2 in three parts, the first two of 33 bits each so that n * part is exact.
constexpr double halfPi1 = 1.57079632673412561417e+00;
constexpr double halfPi2 = 6.07710050630396597660e-11;
constexpr double halfPi3 = 2.02226624879595063154e-21;
constexpr double twoOverPi = 6.36619772367581382433e-01;

constexpr double inverseFactorial(int n)
{
    double f = 1.0;
    for (int i = 2; i <= n; ++i)
        f *= i;
    return 1.0 / f;
}

// 2^k for k in the normal exponent range.
double twoTo(int k)
{
    return std::bit_cast<double>(static_cast<uint64_t>(k + 1023) << 52);
}

// Nearest integer of a value well inside the int range, halves away from zero; only the
// choice of reduction interval depends on it, so the halves need no care.
int nearestInt(double v)
{
    return static_cast<int>(v < 0 ? v - 0.5 : v + 0.5);
}

// sin r and cos r for |r| <= pi/4 by their Taylor series (the first omitted terms are
// below 1e-17).
double sinKernel(double r)
{
    const double z = r * r;
    // The term of r^n has the sign (-1)^((n - 1) / 2): the 19th is negative.
    double p = -inverseFactorial(19);
    for (int n = 17; n >= 3; n -= 2)
        p = (n / 2 % 2 ? -1.0 : 1.0) * inverseFactorial(n) + z * p;
    return r + r * z * p;
}

double cosKernel(double r)
{
    const double z = r * r;
    // The term of r^n has the sign (-1)^(n / 2): the 20th is positive.
    double p = inverseFactorial(20);
    for (int n = 18; n >= 2; n -= 2)
        p = (n / 2 % 2 ? -1.0 : 1.0) * inverseFactorial(n) + z * p;
    return 1.0 + z * p;
}

}  // namespace

double exp(double x)
{
    if (x != x)
        return x;
    if (x > 709.782712893384)
        return std::numeric_limits<double>::infinity();
    if (x < -745.2)
        return 0.0;
    const int k = nearestInt(x * invLn2);
    const double r = (x - k * ln2Hi) - k * ln2Lo;
    // e^r for |r| <= 0.35 by its Taylor series to the 13th power (the rest is below 1e-17).
    double p = inverseFactorial(13);
    for (int n = 12; n >= 1; --n)
        p = inverseFactorial(n) + r * p;
    p = 1.0 + r * p;
    if (k > 1023)
        return p * twoTo(1023) * twoTo(k - 1023);
    if (k < -1021)
        return p * twoTo(k + 1000) * twoTo(-1000);
    return p * twoTo(k);
}

double cos(double x)
{
    if (x != x || x == std::numeric_limits<double>::infinity() ||
        x == -std::numeric_limits<double>::infinity())
        return std::numeric_limits<double>::quiet_NaN();
    if (x < 0)
        x = -x;
    const int n = nearestInt(x * twoOverPi);
    const double r = ((x - n * halfPi1) - n * halfPi2) - n * halfPi3;
    switch (n & 3) {
    case 0:
        return cosKernel(r);
    case 1:
        return -sinKernel(r);
    case 2:
        return -cosKernel(r);
    default:
        return sinKernel(r);
    }
}

double pow10(double x)
{
    return exp(x * ln10);
}

int32_t roundHalfEven(double x)
{
    const double t = std::trunc(x);
    const double frac = x - t;  // exact
    auto r = static_cast<int32_t>(t);
    if (frac > 0.5 || (frac == 0.5 && (r & 1)))
        ++r;
    else if (frac < -0.5 || (frac == -0.5 && (r & 1)))
        --r;
    return r;
}

}  // namespace qen::sigmath
