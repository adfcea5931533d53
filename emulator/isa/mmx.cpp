#include "mmx.h"

#include "core/cpu/cpu.h"

#include <type_traits>

// ---- the registers ----

U64 mmxRead(CPU* cpu, U32 i)
{
    // The 80-bit form of a register that x87 code left as a double is its exact
    // conversion; getReg makes it the current one.
    return cpu->fpu.getReg(static_cast<int>(i & 7)).signif;
}

void mmxWrite(CPU* cpu, U32 i, U64 value)
{
    FPU& fpu = cpu->fpu;
    int r = static_cast<int>(i & 7);
    // The significand of the 80-bit form is the register. Bringing that form up to date
    // first keeps the sign and exponent the register had, and leaves the 80-bit form
    // current: a stale double would otherwise win over the write in the next FXSAVE, FST
    // or x87 read.
    fpu.getReg(r);
    fpu.regs[r].signif = value;
}

// ---- lane arithmetic ----

namespace {

// Applies op to each lane of type Lane of (dst, src) and packs the results back.
template <typename Lane, typename Op> U64 lanes(U64 dst, U64 src, Op op)
{
    using Unsigned = std::make_unsigned_t<Lane>;
    constexpr int BITS = 8 * sizeof(Lane);
    constexpr U64 MASK = BITS == 64 ? ~0ull : (1ull << BITS) - 1;
    U64 out = 0;
    for (int shift = 0; shift < 64; shift += BITS) {
        Lane a = static_cast<Lane>(static_cast<Unsigned>(dst >> shift));
        Lane b = static_cast<Lane>(static_cast<Unsigned>(src >> shift));
        out |= (static_cast<U64>(static_cast<Unsigned>(op(a, b))) & MASK) << shift;
    }
    return out;
}

// All ones in a lane when the test holds.
template <typename Lane> Lane mask(bool test)
{
    return test ? static_cast<Lane>(~std::make_unsigned_t<Lane>(0)) : Lane(0);
}

// Lane i of type Lane.
template <typename Lane> Lane lane(U64 value, int i)
{
    using Unsigned = std::make_unsigned_t<Lane>;
    return static_cast<Lane>(static_cast<Unsigned>(value >> (8 * sizeof(Lane) * i)));
}

// Interleaves lanes first, first + 1, ... of dst and src: dst, src, dst, src, ...
template <typename Lane> U64 interleave(U64 dst, U64 src, int first)
{
    using Unsigned = std::make_unsigned_t<Lane>;
    constexpr int BITS = 8 * sizeof(Lane);
    constexpr int COUNT = 64 / BITS;
    U64 out = 0;
    for (int k = 0; k < COUNT / 2; ++k) {
        U64 a = static_cast<Unsigned>(lane<Unsigned>(dst, first + k));
        U64 b = static_cast<Unsigned>(lane<Unsigned>(src, first + k));
        out |= a << (2 * k * BITS) | b << ((2 * k + 1) * BITS);
    }
    return out;
}

// Shifts of each lane by a count; counts of the lane width or more clear the lane.
template <typename Unsigned> U64 shiftLeft(U64 value, U64 count)
{
    constexpr U64 BITS = 8 * sizeof(Unsigned);
    if (count >= BITS) {
        return 0;
    }
    return lanes<Unsigned>(
        value, 0, [count](Unsigned a, Unsigned) { return static_cast<Unsigned>(a << count); });
}

template <typename Unsigned> U64 shiftRight(U64 value, U64 count)
{
    constexpr U64 BITS = 8 * sizeof(Unsigned);
    if (count >= BITS) {
        return 0;
    }
    return lanes<Unsigned>(
        value, 0, [count](Unsigned a, Unsigned) { return static_cast<Unsigned>(a >> count); });
}

// Arithmetic right shift: counts above width - 1 act as width - 1 (the sign fills the lane).
template <typename Signed> U64 shiftRightArithmetic(U64 value, U64 count)
{
    constexpr U64 LAST = 8 * sizeof(Signed) - 1;
    int n = static_cast<int>(count > LAST ? LAST : count);
    return lanes<Signed>(value, 0, [n](Signed a, Signed) { return static_cast<Signed>(a >> n); });
}

}  // namespace

namespace mmx {

U64 pand(U64 dst, U64 src)
{
    return dst & src;
}
U64 pandn(U64 dst, U64 src)
{
    return ~dst & src;
}
U64 por(U64 dst, U64 src)
{
    return dst | src;
}
U64 pxor(U64 dst, U64 src)
{
    return dst ^ src;
}

U64 paddb(U64 dst, U64 src)
{
    return lanes<U8>(dst, src, [](U8 a, U8 b) { return static_cast<U8>(a + b); });
}
U64 paddw(U64 dst, U64 src)
{
    return lanes<U16>(dst, src, [](U16 a, U16 b) { return static_cast<U16>(a + b); });
}
U64 paddd(U64 dst, U64 src)
{
    return lanes<U32>(dst, src, [](U32 a, U32 b) { return a + b; });
}
U64 paddsb(U64 dst, U64 src)
{
    return lanes<S8>(dst, src, [](S8 a, S8 b) { return SaturateWordSToByteS(a + b); });
}
U64 paddsw(U64 dst, U64 src)
{
    return lanes<S16>(dst, src, [](S16 a, S16 b) { return SaturateDwordSToWordS(a + b); });
}
U64 paddusb(U64 dst, U64 src)
{
    return lanes<U8>(dst, src, [](U8 a, U8 b) { return SaturateWordSToByteU(a + b); });
}
U64 paddusw(U64 dst, U64 src)
{
    return lanes<U16>(dst, src, [](U16 a, U16 b) { return SaturateDwordSToWordU(a + b); });
}

U64 psubb(U64 dst, U64 src)
{
    return lanes<U8>(dst, src, [](U8 a, U8 b) { return static_cast<U8>(a - b); });
}
U64 psubw(U64 dst, U64 src)
{
    return lanes<U16>(dst, src, [](U16 a, U16 b) { return static_cast<U16>(a - b); });
}
U64 psubd(U64 dst, U64 src)
{
    return lanes<U32>(dst, src, [](U32 a, U32 b) { return a - b; });
}
U64 psubsb(U64 dst, U64 src)
{
    return lanes<S8>(dst, src, [](S8 a, S8 b) { return SaturateWordSToByteS(a - b); });
}
U64 psubsw(U64 dst, U64 src)
{
    return lanes<S16>(dst, src, [](S16 a, S16 b) { return SaturateDwordSToWordS(a - b); });
}
U64 psubusb(U64 dst, U64 src)
{
    return lanes<U8>(dst, src, [](U8 a, U8 b) { return SaturateWordSToByteU(a - b); });
}
U64 psubusw(U64 dst, U64 src)
{
    return lanes<U16>(dst, src, [](U16 a, U16 b) { return SaturateDwordSToWordU(a - b); });
}

U64 pmullw(U64 dst, U64 src)
{
    return lanes<S16>(dst, src, [](S16 a, S16 b) { return static_cast<S16>(S32(a) * S32(b)); });
}
U64 pmulhw(U64 dst, U64 src)
{
    return lanes<S16>(dst, src,
                      [](S16 a, S16 b) { return static_cast<S16>((S32(a) * S32(b)) >> 16); });
}
U64 pmaddwd(U64 dst, U64 src)
{
    U64 out = 0;
    for (int k = 0; k < 2; ++k) {
        // In 64 bits: four words of -32768 sum to 2^31, which wraps to 0x80000000.
        S64 sum = S64(lane<S16>(dst, 2 * k)) * lane<S16>(src, 2 * k) +
                  S64(lane<S16>(dst, 2 * k + 1)) * lane<S16>(src, 2 * k + 1);
        out |= static_cast<U64>(static_cast<U32>(sum)) << (32 * k);
    }
    return out;
}

U64 pcmpeqb(U64 dst, U64 src)
{
    return lanes<U8>(dst, src, [](U8 a, U8 b) { return mask<U8>(a == b); });
}
U64 pcmpeqw(U64 dst, U64 src)
{
    return lanes<U16>(dst, src, [](U16 a, U16 b) { return mask<U16>(a == b); });
}
U64 pcmpeqd(U64 dst, U64 src)
{
    return lanes<U32>(dst, src, [](U32 a, U32 b) { return mask<U32>(a == b); });
}
U64 pcmpgtb(U64 dst, U64 src)
{
    return lanes<S8>(dst, src, [](S8 a, S8 b) { return mask<S8>(a > b); });
}
U64 pcmpgtw(U64 dst, U64 src)
{
    return lanes<S16>(dst, src, [](S16 a, S16 b) { return mask<S16>(a > b); });
}
U64 pcmpgtd(U64 dst, U64 src)
{
    return lanes<S32>(dst, src, [](S32 a, S32 b) { return mask<S32>(a > b); });
}

U64 packsswb(U64 dst, U64 src)
{
    U64 out = 0;
    for (int k = 0; k < 4; ++k) {
        out |= U64(U8(SaturateWordSToByteS(lane<S16>(dst, k)))) << (8 * k);
        out |= U64(U8(SaturateWordSToByteS(lane<S16>(src, k)))) << (8 * (k + 4));
    }
    return out;
}
U64 packssdw(U64 dst, U64 src)
{
    U64 out = 0;
    for (int k = 0; k < 2; ++k) {
        out |= U64(U16(SaturateDwordSToWordS(lane<S32>(dst, k)))) << (16 * k);
        out |= U64(U16(SaturateDwordSToWordS(lane<S32>(src, k)))) << (16 * (k + 2));
    }
    return out;
}
U64 packuswb(U64 dst, U64 src)
{
    U64 out = 0;
    for (int k = 0; k < 4; ++k) {
        out |= U64(SaturateWordSToByteU(lane<S16>(dst, k))) << (8 * k);
        out |= U64(SaturateWordSToByteU(lane<S16>(src, k))) << (8 * (k + 4));
    }
    return out;
}

U64 punpcklbw(U64 dst, U64 src)
{
    return interleave<U8>(dst, src, 0);
}
U64 punpcklwd(U64 dst, U64 src)
{
    return interleave<U16>(dst, src, 0);
}
U64 punpckldq(U64 dst, U64 src)
{
    return interleave<U32>(dst, src, 0);
}
U64 punpckhbw(U64 dst, U64 src)
{
    return interleave<U8>(dst, src, 4);
}
U64 punpckhwd(U64 dst, U64 src)
{
    return interleave<U16>(dst, src, 2);
}
U64 punpckhdq(U64 dst, U64 src)
{
    return interleave<U32>(dst, src, 1);
}

U64 psllw(U64 dst, U64 count)
{
    return shiftLeft<U16>(dst, count);
}
U64 pslld(U64 dst, U64 count)
{
    return shiftLeft<U32>(dst, count);
}
U64 psllq(U64 dst, U64 count)
{
    return count >= 64 ? 0 : dst << count;
}
U64 psrlw(U64 dst, U64 count)
{
    return shiftRight<U16>(dst, count);
}
U64 psrld(U64 dst, U64 count)
{
    return shiftRight<U32>(dst, count);
}
U64 psrlq(U64 dst, U64 count)
{
    return count >= 64 ? 0 : dst >> count;
}
U64 psraw(U64 dst, U64 count)
{
    return shiftRightArithmetic<S16>(dst, count);
}
U64 psrad(U64 dst, U64 count)
{
    return shiftRightArithmetic<S32>(dst, count);
}

}  // namespace mmx

// ---- the bodies ----

void common_movPqR32(CPU* cpu, U32 reg, U32 rm)
{
    mmxWrite(cpu, reg, cpu->regs[rm & 7]);
    cpu->fpu.startMMX();
}

void common_movPqE32(CPU* cpu, U32 reg, U32 address)
{
    U32 value = cpu->memory->readd(address);
    mmxWrite(cpu, reg, value);
    cpu->fpu.startMMX();
}

void common_movPqMmx(CPU* cpu, U32 reg, U32 rm)
{
    mmxWrite(cpu, reg, mmxRead(cpu, rm));
}

void common_movPqE64(CPU* cpu, U32 reg, U32 address)
{
    U64 value = cpu->memory->readq(address);
    mmxWrite(cpu, reg, value);
    cpu->fpu.startMMX();
}

void common_movR32Pq(CPU* cpu, U32 reg, U32 rm)
{
    cpu->regs[reg & 7] = static_cast<U32>(mmxRead(cpu, rm));
}

void common_movE32Pq(CPU* cpu, U32 reg, U32 address)
{
    cpu->memory->writed(address, static_cast<U32>(mmxRead(cpu, reg)));
}

void common_movMmxPq(CPU* cpu, U32 reg, U32 rm)
{
    mmxWrite(cpu, reg, mmxRead(cpu, rm));
}

void common_movE64Pq(CPU* cpu, U32 reg, U32 address)
{
    cpu->memory->writeq(address, mmxRead(cpu, reg));
}

void common_emms(CPU* cpu)
{
    cpu->fpu.SetTag(0xFFFF);
    cpu->fpu.isMMXMode = false;
}

#define MMX_DEFINE_BINARY(name)                                                                    \
    void common_##name##Mmx(CPU* cpu, U32 reg, U32 rm)                                             \
    {                                                                                              \
        U64 src = mmxRead(cpu, rm);                                                                \
        mmxWrite(cpu, reg, mmx::name(mmxRead(cpu, reg), src));                                     \
    }                                                                                              \
    void common_##name##E64(CPU* cpu, U32 reg, U32 address)                                        \
    {                                                                                              \
        U64 src = cpu->memory->readq(address);                                                     \
        mmxWrite(cpu, reg, mmx::name(mmxRead(cpu, reg), src));                                     \
    }
MMX_BINARY_FORMS(MMX_DEFINE_BINARY)
#undef MMX_DEFINE_BINARY

#define MMX_DEFINE_IMMEDIATE_SHIFT(name)                                                           \
    void common_##name(CPU* cpu, U32 reg, U32 count)                                               \
    {                                                                                              \
        mmxWrite(cpu, reg, mmx::name(mmxRead(cpu, reg), count & 0xFF));                            \
    }
MMX_DEFINE_IMMEDIATE_SHIFT(psllw)
MMX_DEFINE_IMMEDIATE_SHIFT(pslld)
MMX_DEFINE_IMMEDIATE_SHIFT(psllq)
MMX_DEFINE_IMMEDIATE_SHIFT(psrlw)
MMX_DEFINE_IMMEDIATE_SHIFT(psrld)
MMX_DEFINE_IMMEDIATE_SHIFT(psrlq)
MMX_DEFINE_IMMEDIATE_SHIFT(psraw)
MMX_DEFINE_IMMEDIATE_SHIFT(psrad)
#undef MMX_DEFINE_IMMEDIATE_SHIFT
