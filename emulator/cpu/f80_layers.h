// The two implementations of the rounding operations of f80.h, each in its own namespace
// with the same functions: f80x87 (the host's x87, on x86 hosts, where
// TESSERA_F80_HOST_X87 is defined) and f80int (integer arithmetic, every host). f80.cpp forwards the
// free functions to one of them and lists both as F80Layer tables.
#pragma once

#include "f80.h"

#if defined(__x86_64__) || defined(__i386__)
#define TESSERA_F80_HOST_X87 1
#endif

#define F80_LAYER_FUNCTIONS                                                                        \
    double toF64(F80 value, F80Rounding rounding);                                                 \
    float toF32(F80 value, F80Rounding rounding);                                                  \
    S16 toI16(F80 value, F80Rounding rounding);                                                    \
    S32 toI32(F80 value, F80Rounding rounding);                                                    \
    S64 toI64(F80 value, F80Rounding rounding);                                                    \
    F80 roundToInt(F80 value, F80Rounding rounding);                                               \
    F80 sqrt(F80 value, F80Rounding rounding);                                                     \
    F80 add(F80 a, F80 b, F80Rounding rounding);                                                   \
    F80 sub(F80 a, F80 b, F80Rounding rounding);                                                   \
    F80 mul(F80 a, F80 b, F80Rounding rounding);                                                   \
    F80 div(F80 a, F80 b, F80Rounding rounding);                                                   \
    F80 operate(F80Op op, F80 a, F80 b, U16 controlWord, U16* status);                             \
    void store(F80Format format, F80 value, U16 controlWord, U8 out[10], U16* status);

namespace f80int {
F80_LAYER_FUNCTIONS
}  // namespace f80int

#if defined(TESSERA_F80_HOST_X87)
namespace f80x87 {
F80_LAYER_FUNCTIONS
}  // namespace f80x87
#endif

#undef F80_LAYER_FUNCTIONS
