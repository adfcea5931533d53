// Small integer routines shared by the front end, the synthesiser and the signal code.
// All arithmetic is integer; "/" truncates toward zero, as the engine's fixed-point
// arithmetic requires everywhere. Intermediates are 64-bit so that no input overflows.
#pragma once

#include <cstdint>

namespace qen {

// Binary search of key in the ascending array keys[0..count). Returns its index, or count
// when absent.
int search16(const uint16_t* keys, uint16_t key, int count);

// The same search over rows of three u16 {key, mapped, flags}, as character tables hold.
int search16Rows(const uint16_t* rows, uint16_t key, int count);

// The value at x on the way from (x0, y0) to (x1, y1). Straight when not curved; curved
// and not rising starts fast and ends slowly; curved and rising starts slowly.
int32_t interpolate(int32_t y0, int32_t y1, int32_t x0, int32_t x, int32_t x1, bool curved,
                    bool rising);

// Slope in 1/32 steps: ((y1 - y0) * 32) / (x1 - x0), or 0 when x1 - x0 < 1.
int32_t slope32(int32_t y0, int32_t y1, int32_t x0, int32_t x1);

// Scales v by a percentage the way speeds scale durations: p = 100 keeps v, p below 100
// lengthens v by 100/p (rounded), p above 100 shortens it along v*8500 / ((p-100)*v + 8500).
int32_t scalePercent(int32_t v, int32_t p);

// The larger of |minimum| and |maximum| of samples[0..n); 0 when n <= 0.
int32_t peak16(const int16_t* samples, int32_t n);

// a * b / 16384, with both factors first halved (with the divisor) until they fit in
// 14 bits. When the divisor runs out the product is out of range: the result is 2^28
// for two non-negative factors, else 0.
int32_t mulQ14(int32_t a, int32_t b);

// The last character of a zero-terminated UTF-16 string (the terminator itself for an
// empty string).
const char16_t* lastChar16(const char16_t* s);

// Just past the terminator of a zero-terminated UTF-16 string.
const char16_t* pastEnd16(const char16_t* s);

// Saturates to the 16-bit sample range.
inline int16_t clip16(int64_t v)
{
    return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

}  // namespace qen
