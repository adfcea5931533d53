// Elementary functions for the signal path that give the same bits on every build.
//
// The C runtimes of the engine's builds (glibc natively and with -m32, the Windows
// runtime under mingw) round exp and cos differently in the last place, and the formant
// synthesiser's tables, filter designs and therefore its samples depend on those bits.
// These versions use only IEEE double additions and multiplications (SSE2 everywhere, no
// contraction), so the same input gives the same result on every build. They are accurate
// to a few units in the last place over the ranges the engine uses.
#pragma once

#include <cstdint>

namespace qen::sigmath {

// e^x. Overflows to +infinity above about 709.78 and underflows to 0 below about -745.
double exp(double x);

// cos x, reduced by multiples of pi/2 in three parts; accurate for |x| up to about 1e6,
// which covers every angle the engine forms from a frequency and a sample rate.
double cos(double x);

// 10^x.
double pow10(double x);

// x rounded to the nearest integer, halves to the even neighbour, for |x| < 2^31.
int32_t roundHalfEven(double x);

}  // namespace qen::sigmath
