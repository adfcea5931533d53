#include "base/numeric.h"

namespace qen {

namespace {

template <int Stride> int binarySearch(const uint16_t* table, uint16_t key, int count)
{
    int lo = 0;
    int hi = count - 1;
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        const uint16_t probe = table[mid * Stride];
        if (probe == key)
            return mid;
        if (probe < key)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return count;
}

int32_t narrow(int64_t v)
{
    return static_cast<int32_t>(v);
}

}  // namespace

int search16(const uint16_t* keys, uint16_t key, int count)
{
    return binarySearch<1>(keys, key, count);
}

int search16Rows(const uint16_t* rows, uint16_t key, int count)
{
    return binarySearch<3>(rows, key, count);
}

int32_t interpolate(int32_t y0, int32_t y1, int32_t x0, int32_t x, int32_t x1, bool curved,
                    bool rising)
{
    if (y1 == y0 || x == x0)
        return y0;
    const int64_t w = int64_t{x1} - x0;
    if (x == x1 || w < 1)
        return y1;
    const int64_t dx = int64_t{x} - x0;
    const int64_t d = dx * (int64_t{y1} - y0);
    if (!curved)
        return narrow(d / w + y0);
    const int64_t bend = (d / w) * dx / w;
    if (rising)
        return narrow(bend + y0);
    return narrow(2 * d / w - bend + y0);
}

int32_t slope32(int32_t y0, int32_t y1, int32_t x0, int32_t x1)
{
    const int64_t w = int64_t{x1} - x0;
    if (w < 1)
        return 0;
    return narrow((int64_t{y1} - y0) * 32 / w);
}

int32_t scalePercent(int32_t v, int32_t p)
{
    if (p == 100)
        return v;
    if (p == 0)
        return 0;
    if (p > 100) {
        const int64_t divisor = int64_t{p - 100} * v + 8500;
        // Only a negative v can bring the divisor to zero: such a value has no
        // shortened form, and 0 is the limit the curve approaches.
        if (divisor == 0)
            return 0;
        return narrow(int64_t{v} * 8500 / divisor);
    }
    const int64_t scaled = int64_t{v} * 100;
    return narrow((scaled < 0 ? scaled - p / 2 : scaled + p / 2) / p);
}

int32_t peak16(const int16_t* samples, int32_t n)
{
    if (n <= 0)
        return 0;
    int32_t lo = samples[0];
    int32_t hi = samples[0];
    for (int32_t i = 1; i < n; ++i) {
        if (samples[i] < lo)
            lo = samples[i];
        if (samples[i] > hi)
            hi = samples[i];
    }
    return -lo > hi ? -lo : hi;
}

int32_t mulQ14(int32_t a, int32_t b)
{
    const bool nonNegative = a >= 0 && b >= 0;
    int64_t x = a;
    int64_t y = b;
    int32_t s = 16384;
    while ((x < 0 ? -x : x) > 16384 && s > 0) {
        x /= 2;
        s /= 2;
    }
    while ((y < 0 ? -y : y) > 16384 && s > 0) {
        y /= 2;
        s /= 2;
    }
    if (s == 0)
        return nonNegative ? 268435456 : 0;
    return narrow(x * y / s);
}

const char16_t* lastChar16(const char16_t* s)
{
    const char16_t* end = s;
    while (*end)
        ++end;
    return end == s ? s : end - 1;
}

const char16_t* pastEnd16(const char16_t* s)
{
    while (*s)
        ++s;
    return s + 1;
}

}  // namespace qen
