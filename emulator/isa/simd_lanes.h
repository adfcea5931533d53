// The lane arithmetic of the packed integer and bitwise instructions, on a vector of W
// bytes: 8 for an MMX register, 16 for an XMM register. Lanes are little-endian (lane 0 is
// the lowest byte, word, doubleword or quadword). Every operation takes both operands by
// value and builds a new vector, so a destination that is also the source sees the old
// lanes throughout. Plain loops: the compiler vectorises the fixed-width ones, and the
// shuffles and shifts take their immediate or count at run time.
#pragma once

#include "base/types.h"
#include "cpu/cpu.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>

namespace simd {

template <int W> struct Vec {
    U8 b[W];
};

using V64 = Vec<8>;
using V128 = Vec<16>;

// A register value as the vector of its bytes (a U64 as a V64, an XMM register as a V128),
// and back.
template <typename T> Vec<int(sizeof(T))> bytesOf(const T& value)
{
    Vec<int(sizeof(T))> v;
    std::memcpy(v.b, &value, sizeof(T));
    return v;
}

template <typename T> T valueOf(const Vec<int(sizeof(T))>& v)
{
    T value;
    std::memcpy(&value, v.b, sizeof(T));
    return value;
}

inline V64 fromU64(U64 value)
{
    return bytesOf(value);
}

inline U64 toU64(const V64& v)
{
    return valueOf<U64>(v);
}

inline V128 fromXmm(const CpuXmmRegister& x)
{
    return bytesOf(x);
}

inline CpuXmmRegister toXmm(const V128& v)
{
    return valueOf<CpuXmmRegister>(v);
}

// Lane i of type Lane.
template <typename Lane, int W> Lane get(const Vec<W>& v, int i)
{
    Lane lane;
    std::memcpy(&lane, v.b + i * int(sizeof(Lane)), sizeof(Lane));
    return lane;
}

template <typename Lane, int W> void set(Vec<W>& v, int i, Lane lane)
{
    std::memcpy(v.b + i * int(sizeof(Lane)), &lane, sizeof(Lane));
}

// f applied to each pair of lanes.
template <typename Lane, int W, typename F> Vec<W> lanes(const Vec<W>& a, const Vec<W>& b, F f)
{
    constexpr int N = W / int(sizeof(Lane));
    Lane x[N], y[N], r[N];
    std::memcpy(x, a.b, W);
    std::memcpy(y, b.b, W);
    for (int i = 0; i < N; ++i)
        r[i] = static_cast<Lane>(f(x[i], y[i]));
    Vec<W> out;
    std::memcpy(out.b, r, W);
    return out;
}

// f applied to each lane of one vector.
template <typename Lane, int W, typename F> Vec<W> each(const Vec<W>& a, F f)
{
    constexpr int N = W / int(sizeof(Lane));
    Lane x[N], r[N];
    std::memcpy(x, a.b, W);
    for (int i = 0; i < N; ++i)
        r[i] = static_cast<Lane>(f(x[i]));
    Vec<W> out;
    std::memcpy(out.b, r, W);
    return out;
}

// All ones in a lane when the test holds.
template <typename Lane> Lane maskOf(bool test)
{
    using Unsigned = std::make_unsigned_t<Lane>;
    return test ? static_cast<Lane>(static_cast<Unsigned>(~Unsigned(0))) : Lane(0);
}

// A type that holds every sum and difference of two Lane values exactly.
template <typename Lane> using Exact = std::conditional_t<(sizeof(Lane) < 4), S32, S64>;

// Clamps an exact result to the range of Lane (a min and a max, which vectorise).
template <typename Lane, typename Wide> Lane saturate(Wide value)
{
    constexpr Wide low = Wide(std::numeric_limits<Lane>::min());
    constexpr Wide high = Wide(std::numeric_limits<Lane>::max());
    return static_cast<Lane>(std::min(std::max(value, low), high));
}

// ---- bitwise

template <int W> Vec<W> bitAnd(const Vec<W>& a, const Vec<W>& b)
{
    return lanes<U64>(a, b, [](U64 x, U64 y) { return x & y; });
}
template <int W> Vec<W> bitAndNot(const Vec<W>& a, const Vec<W>& b)
{
    return lanes<U64>(a, b, [](U64 x, U64 y) { return ~x & y; });
}
template <int W> Vec<W> bitOr(const Vec<W>& a, const Vec<W>& b)
{
    return lanes<U64>(a, b, [](U64 x, U64 y) { return x | y; });
}
template <int W> Vec<W> bitXor(const Vec<W>& a, const Vec<W>& b)
{
    return lanes<U64>(a, b, [](U64 x, U64 y) { return x ^ y; });
}

// ---- wrapping and saturating addition and subtraction

template <typename Lane, int W> Vec<W> add(const Vec<W>& a, const Vec<W>& b)
{
    return lanes<Lane>(a, b, [](Lane x, Lane y) { return static_cast<Lane>(U64(x) + U64(y)); });
}
template <typename Lane, int W> Vec<W> sub(const Vec<W>& a, const Vec<W>& b)
{
    return lanes<Lane>(a, b, [](Lane x, Lane y) { return static_cast<Lane>(U64(x) - U64(y)); });
}
// Lane is the signed or unsigned lane type whose range the result is clamped to.
template <typename Lane, int W> Vec<W> addSaturate(const Vec<W>& a, const Vec<W>& b)
{
    using Wide = Exact<Lane>;
    return lanes<Lane>(a, b, [](Lane x, Lane y) { return saturate<Lane>(Wide(x) + Wide(y)); });
}
template <typename Lane, int W> Vec<W> subSaturate(const Vec<W>& a, const Vec<W>& b)
{
    using Wide = Exact<Lane>;
    return lanes<Lane>(a, b, [](Lane x, Lane y) { return saturate<Lane>(Wide(x) - Wide(y)); });
}

// ---- multiplications

template <int W> Vec<W> mulLow16(const Vec<W>& a, const Vec<W>& b)
{
    return lanes<U16>(a, b, [](U16 x, U16 y) { return static_cast<U16>(U32(x) * U32(y)); });
}
template <int W> Vec<W> mulHigh16(const Vec<W>& a, const Vec<W>& b)
{
    return lanes<S16>(a, b, [](S16 x, S16 y) { return static_cast<S16>((S32(x) * S32(y)) >> 16); });
}
template <int W> Vec<W> mulHighUnsigned16(const Vec<W>& a, const Vec<W>& b)
{
    return lanes<U16>(a, b, [](U16 x, U16 y) { return static_cast<U16>((U32(x) * U32(y)) >> 16); });
}
// Each quadword: the product of the low doublewords, unsigned.
template <int W> Vec<W> mulUnsigned32to64(const Vec<W>& a, const Vec<W>& b)
{
    return lanes<U64>(a, b, [](U64 x, U64 y) { return U64(U32(x)) * U64(U32(y)); });
}
// Each doubleword: the sum of the two signed word products, wrapping (four words of
// -32768 give 2^31, which wraps to 0x80000000).
template <int W> Vec<W> multiplyAdd(const Vec<W>& a, const Vec<W>& b)
{
    Vec<W> out;
    for (int i = 0; i < W / 4; ++i) {
        const S64 sum = S64(get<S16>(a, 2 * i)) * get<S16>(b, 2 * i) +
                        S64(get<S16>(a, 2 * i + 1)) * get<S16>(b, 2 * i + 1);
        set<U32>(out, i, static_cast<U32>(sum));
    }
    return out;
}

// ---- compares, averages, minimum and maximum, sums of differences

template <typename Lane, int W> Vec<W> compareEqual(const Vec<W>& a, const Vec<W>& b)
{
    return lanes<Lane>(a, b, [](Lane x, Lane y) { return maskOf<Lane>(x == y); });
}
template <typename Lane, int W> Vec<W> compareGreater(const Vec<W>& a, const Vec<W>& b)
{
    return lanes<Lane>(a, b, [](Lane x, Lane y) { return maskOf<Lane>(x > y); });
}
template <typename Lane, int W> Vec<W> average(const Vec<W>& a, const Vec<W>& b)
{
    return lanes<Lane>(a, b,
                       [](Lane x, Lane y) { return static_cast<Lane>((U32(x) + y + 1) >> 1); });
}
template <typename Lane, int W> Vec<W> maximum(const Vec<W>& a, const Vec<W>& b)
{
    return lanes<Lane>(a, b, [](Lane x, Lane y) { return x > y ? x : y; });
}
template <typename Lane, int W> Vec<W> minimum(const Vec<W>& a, const Vec<W>& b)
{
    return lanes<Lane>(a, b, [](Lane x, Lane y) { return x < y ? x : y; });
}
// Each 8-byte group: the sum of the absolute byte differences in its quadword.
template <int W> Vec<W> sumAbsoluteDifferences(const Vec<W>& a, const Vec<W>& b)
{
    Vec<W> out;
    for (int group = 0; group < W / 8; ++group) {
        U64 sum = 0;
        for (int i = 8 * group; i < 8 * group + 8; ++i)
            sum += a.b[i] > b.b[i] ? a.b[i] - b.b[i] : b.b[i] - a.b[i];
        set<U64>(out, group, sum);
    }
    return out;
}

// ---- packs and unpacks

// The lanes of a, then those of b, each narrowed to Narrow with saturation.
template <typename Wide, typename Narrow, int W> Vec<W> pack(const Vec<W>& a, const Vec<W>& b)
{
    constexpr int N = W / int(sizeof(Wide));
    Vec<W> out;
    for (int i = 0; i < N; ++i) {
        set<Narrow>(out, i, saturate<Narrow>(S32(get<Wide>(a, i))));
        set<Narrow>(out, N + i, saturate<Narrow>(S32(get<Wide>(b, i))));
    }
    return out;
}

// a lane k, b lane k, a lane k + 1, b lane k + 1, ... from lane `first` of each.
template <typename Lane, int W> Vec<W> interleave(const Vec<W>& a, const Vec<W>& b, int first)
{
    constexpr int N = W / int(sizeof(Lane));
    Vec<W> out;
    for (int k = 0; k < N / 2; ++k) {
        set<Lane>(out, 2 * k, get<Lane>(a, first + k));
        set<Lane>(out, 2 * k + 1, get<Lane>(b, first + k));
    }
    return out;
}
template <typename Lane, int W> Vec<W> unpackLow(const Vec<W>& a, const Vec<W>& b)
{
    return interleave<Lane>(a, b, 0);
}
template <typename Lane, int W> Vec<W> unpackHigh(const Vec<W>& a, const Vec<W>& b)
{
    return interleave<Lane>(a, b, W / int(sizeof(Lane)) / 2);
}

// ---- shifts by a 64-bit count

template <typename Lane, int W> Vec<W> shiftLeft(const Vec<W>& a, U64 count)
{
    if (count >= 8 * sizeof(Lane))
        return Vec<W>{};
    const int n = int(count);
    return each<Lane>(a, [n](Lane x) { return static_cast<Lane>(x << n); });
}
template <typename Lane, int W> Vec<W> shiftRight(const Vec<W>& a, U64 count)
{
    if (count >= 8 * sizeof(Lane))
        return Vec<W>{};
    const int n = int(count);
    return each<Lane>(a, [n](Lane x) { return static_cast<Lane>(x >> n); });
}
// Signed Lane: counts above the width less one act as the width less one.
template <typename Lane, int W> Vec<W> shiftRightArithmetic(const Vec<W>& a, U64 count)
{
    constexpr U64 last = 8 * sizeof(Lane) - 1;
    const int n = int(count > last ? last : count);
    return each<Lane>(a, [n](Lane x) { return static_cast<Lane>(x >> n); });
}
// The whole vector by n bytes, zeros entering; n of W or more gives zero.
template <int W> Vec<W> shiftBytesLeft(const Vec<W>& a, U32 n)
{
    Vec<W> out{};
    for (U32 i = n; i < U32(W); ++i)
        out.b[i] = a.b[i - n];
    return out;
}
template <int W> Vec<W> shiftBytesRight(const Vec<W>& a, U32 n)
{
    Vec<W> out{};
    for (U32 i = 0; i + n < U32(W); ++i)
        out.b[i] = a.b[i + n];
    return out;
}

// ---- shuffles by an immediate

// Lanes `first` to `first` + 3 of the result = lanes `first` + ((imm >> 2i) & 3) of a; the
// other lanes are a's.
template <typename Lane, int W> Vec<W> shuffle4(const Vec<W>& a, U32 imm, int first)
{
    Vec<W> out = a;
    for (int i = 0; i < 4; ++i)
        set<Lane>(out, first + i, get<Lane>(a, first + int((imm >> (2 * i)) & 3)));
    return out;
}

}  // namespace simd

// ---- the packed integer instructions by name

// The packed integer operations that MMX defines, on MMX registers and (SSE2) on XMM
// registers alike: the instruction's name and its lane operation. POR stands apart, since
// its XMM memory form has a name of its own.
#define SIMD_MMX_INTEGER_OPERATIONS(X)                                                             \
    X(paddb, simd::add<U8>)                                                                        \
    X(paddw, simd::add<U16>)                                                                       \
    X(paddd, simd::add<U32>)                                                                       \
    X(paddsb, simd::addSaturate<S8>)                                                               \
    X(paddsw, simd::addSaturate<S16>)                                                              \
    X(paddusb, simd::addSaturate<U8>)                                                              \
    X(paddusw, simd::addSaturate<U16>)                                                             \
    X(psubb, simd::sub<U8>)                                                                        \
    X(psubw, simd::sub<U16>)                                                                       \
    X(psubd, simd::sub<U32>)                                                                       \
    X(psubsb, simd::subSaturate<S8>)                                                               \
    X(psubsw, simd::subSaturate<S16>)                                                              \
    X(psubusb, simd::subSaturate<U8>)                                                              \
    X(psubusw, simd::subSaturate<U16>)                                                             \
    X(pmaddwd, simd::multiplyAdd)                                                                  \
    X(pmulhw, simd::mulHigh16)                                                                     \
    X(pmullw, simd::mulLow16)                                                                      \
    X(pand, simd::bitAnd)                                                                          \
    X(pandn, simd::bitAndNot)                                                                      \
    X(pxor, simd::bitXor)                                                                          \
    X(pcmpgtb, simd::compareGreater<S8>)                                                           \
    X(pcmpgtw, simd::compareGreater<S16>)                                                          \
    X(pcmpgtd, simd::compareGreater<S32>)                                                          \
    X(pcmpeqb, simd::compareEqual<U8>)                                                             \
    X(pcmpeqw, simd::compareEqual<U16>)                                                            \
    X(pcmpeqd, simd::compareEqual<U32>)                                                            \
    X(packsswb, (simd::pack<S16, S8>))                                                             \
    X(packssdw, (simd::pack<S32, S16>))                                                            \
    X(packuswb, (simd::pack<S16, U8>))                                                             \
    X(punpcklbw, simd::unpackLow<U8>)                                                              \
    X(punpcklwd, simd::unpackLow<U16>)                                                             \
    X(punpckldq, simd::unpackLow<U32>)                                                             \
    X(punpckhbw, simd::unpackHigh<U8>)                                                             \
    X(punpckhwd, simd::unpackHigh<U16>)                                                            \
    X(punpckhdq, simd::unpackHigh<U32>)

// The lane shifts, whose count (an immediate, or the whole low quadword of a register or
// memory operand) is the second operand.
#define SIMD_SHIFTS(X)                                                                             \
    X(psllw, simd::shiftLeft<U16>)                                                                 \
    X(pslld, simd::shiftLeft<U32>)                                                                 \
    X(psllq, simd::shiftLeft<U64>)                                                                 \
    X(psrlw, simd::shiftRight<U16>)                                                                \
    X(psrld, simd::shiftRight<U32>)                                                                \
    X(psrlq, simd::shiftRight<U64>)                                                                \
    X(psraw, simd::shiftRightArithmetic<S16>)                                                      \
    X(psrad, simd::shiftRightArithmetic<S32>)
