/* The held-in conformance program: integer, x87, SSE2 scalar and SSE2 packed arithmetic
   over pseudo-random operands, folded into one hash that blob_main returns. Built twice, as
   a flat blob for stillroom-run and as a static i386 program for qemu-i386, for one part
   at a time (PART: 1 integer, 2 x87, 3 SSE2 scalar, 4 SSE2 packed integer and moves), so a
   mismatch names its part. */
#include <emmintrin.h>

#ifndef PART
#error "PART selects the part of the program to build"
#endif

typedef unsigned int u32;
typedef int s32;
typedef unsigned long long u64;
typedef long long s64;

static u32 hash = 2166136261u;
static u32 state = 12345u;

static void mix(u32 value)
{
    hash = (hash ^ value) * 16777619u;
}

static inline void mix64(u64 value)
{
    mix((u32)value);
    mix((u32)(value >> 32));
}

static inline u64 bitsOfDouble(double value)
{
    u64 bits;
    __builtin_memcpy(&bits, &value, 8);
    return bits;
}

static inline u32 bitsOfFloat(float value)
{
    u32 bits;
    __builtin_memcpy(&bits, &value, 4);
    return bits;
}

static u32 next(void)
{
    state = state * 1103515245u + 12345u;
    u32 high = state >> 16;
    state = state * 1103515245u + 12345u;
    return high << 16 | state >> 16;
}

/* Operands with the edge values mixed in: every eighth one is 0, 1, -1, a sign boundary. */
static u32 operand(void)
{
    static const u32 edges[] = {0, 1, 0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 0x8000u, 0xFFu, 2};
    u32 r = next();
    return (r & 7) == 0 ? edges[(r >> 3) & 7] : next();
}

#if PART == 1
static void integer(void)
{
    for (int i = 0; i < 4000; ++i) {
        u32 a = operand(), b = operand();
        s32 sa = (s32)a, sb = (s32)b;
        mix(a + b);
        mix(a - b);
        mix(a * b);
        mix((u32)((u64)a * b >> 32));
        mix((u32)((s64)sa * sb >> 32));
        if (b) {
            mix(a / b);
            mix(a % b);
        }
        if (sb && !(sa == (s32)0x80000000 && sb == -1)) {
            mix((u32)(sa / sb));
            mix((u32)(sa % sb));
        }
        mix(a << (b & 31));
        mix(a >> (b & 31));
        mix((u32)(sa >> (b & 31)));
        mix(a << (b & 31) | a >> ((32 - (b & 31)) & 31));
        mix(a < b);
        mix(sa < sb);
        mix(__builtin_popcount(a));
        mix(a ? (u32)__builtin_clz(a) : 32);
        mix(__builtin_bswap32(a));
        u64 wide = (u64)a << 32 | b;
        u64 other = (u64)operand() << 32 | operand();
        mix64(wide * other);
        if (other)
            mix64(wide / other);
        if (b)
            mix64(wide % b);
        mix64(wide >> (a & 63));
        mix64((u64)((s64)wide >> (a & 63)));
        mix((unsigned char)a * (unsigned char)b);
        mix((u32)(signed char)a + (u32)(short)b);
    }
}
#endif

#if PART == 2
static void mixLong(long double value)
{
    unsigned char bytes[10];
    __builtin_memcpy(bytes, &value, 10);
    for (int i = 0; i < 10; ++i)
        mix(bytes[i]);
}

static void x87(void)
{
    /* The emulated x87 computes in double precision, as a processor does with the precision
       control at 53 bits: set it so, as the code that runs under it (Windows programs start
       that way) does. Constants are doubles for the same reason: an 80-bit constant such as
       0.001L would take part at 64 bits of precision on the processor. */
    const unsigned short control = 0x27F;
    __asm__ volatile("fldcw %0" : : "m"(control));
    for (int i = 0; i < 3000; ++i) {
        s32 ia = (s32)operand(), ib = (s32)operand();
        long double a = (long double)ia / 7.0L, b = (long double)ib * (long double)0.001 + 0.5L;
        mixLong(a + b);
        mixLong(a - b);
        mixLong(a * b);
        if (b != 0)
            mixLong(a / b);
        mixLong(__builtin_sqrtl(a < 0 ? -a : a));
        mixLong(__builtin_fabsl(a) - b);
        mix(a < b);
        mix(a == b);
        mix((u32)(s32)(a / 1024.0L));
        mix((u32)(s64)(b * 3.0L));
        double d = (double)(a * b);
        float f = (float)(a - b);
        mix64(bitsOfDouble(d));
        mix(bitsOfFloat(f));
        mixLong((long double)ia * (long double)ib);
    }
}
#endif

#if PART == 3
static void sse2Scalar(void)
{
    for (int i = 0; i < 3000; ++i) {
        s32 ia = (s32)operand(), ib = (s32)operand();
        double a = (double)ia / 3.0, b = (double)ib * 1e-3 - 0.25;
        float fa = (float)ia * 0.5f, fb = (float)ib / 9.0f;
        double results[] = {a + b, a - b, a * b, b != 0 ? a / b : 0, __builtin_sqrt(a < 0 ? -a : a),
                            a < b ? a : b, a > b ? a : b, (double)fa, (double)(fa * fb)};
        for (unsigned k = 0; k < sizeof results / sizeof results[0]; ++k)
            mix64(bitsOfDouble(results[k]));
        float fresults[] = {fa + fb, fa - fb, fa * fb, fb != 0 ? fa / fb : 0,
                            __builtin_sqrtf(fa < 0 ? -fa : fa), (float)a};
        for (unsigned k = 0; k < sizeof fresults / sizeof fresults[0]; ++k)
            mix(bitsOfFloat(fresults[k]));
        mix(a < b);
        mix(fa >= fb);
        mix((u32)(s32)a);
        mix((u32)(s32)fb);
        mix((u32)(s32)(b * 1e6));
        mix((u32)(u64)(a < 0 ? -a : a));
    }
}
#endif

#if PART == 4
static __m128i random128(void)
{
    return _mm_set_epi32((int)operand(), (int)operand(), (int)operand(), (int)operand());
}

static void mix128(__m128i value)
{
    u32 lanes[4];
    _mm_storeu_si128((__m128i*)lanes, value);
    for (int i = 0; i < 4; ++i)
        mix(lanes[i]);
}

static void sse2Packed(void)
{
    for (int i = 0; i < 1500; ++i) {
        __m128i a = random128(), b = random128();
        __m128i count = _mm_cvtsi32_si128((int)(operand() & 0x7F));
        mix128(_mm_adds_epi8(a, b));
        mix128(_mm_adds_epu16(a, b));
        mix128(_mm_subs_epi16(a, b));
        mix128(_mm_subs_epu8(a, b));
        mix128(_mm_add_epi64(a, b));
        mix128(_mm_sub_epi32(a, b));
        mix128(_mm_madd_epi16(a, b));
        mix128(_mm_mulhi_epi16(a, b));
        mix128(_mm_mulhi_epu16(a, b));
        mix128(_mm_mullo_epi16(a, b));
        mix128(_mm_mul_epu32(a, b));
        mix128(_mm_sad_epu8(a, b));
        mix128(_mm_avg_epu8(a, b));
        mix128(_mm_max_epi16(a, b));
        mix128(_mm_min_epu8(a, b));
        mix128(_mm_cmpgt_epi8(a, b));
        mix128(_mm_cmpeq_epi16(a, _mm_or_si128(a, b)));
        mix128(_mm_andnot_si128(a, _mm_xor_si128(a, b)));
        mix128(_mm_packs_epi32(a, b));
        mix128(_mm_packs_epi16(a, b));
        mix128(_mm_packus_epi16(a, b));
        mix128(_mm_unpacklo_epi8(a, b));
        mix128(_mm_unpackhi_epi16(a, b));
        mix128(_mm_unpacklo_epi64(a, b));
        mix128(_mm_shuffle_epi32(a, 0x1B));
        mix128(_mm_shufflelo_epi16(a, 0x8D));
        mix128(_mm_shufflehi_epi16(b, 0x72));
        mix128(_mm_sll_epi32(a, count));
        mix128(_mm_srl_epi64(a, count));
        mix128(_mm_sra_epi16(b, count));
        mix128(_mm_slli_epi16(a, 3));
        mix128(_mm_srai_epi32(b, 31));
        mix128(_mm_srli_si128(a, 5));
        mix128(_mm_slli_si128(b, 11));
        mix(_mm_movemask_epi8(a));
        mix((u32)_mm_extract_epi16(b, 5));
        mix128(_mm_insert_epi16(a, (int)operand(), 6));
        __m128 fa = _mm_castsi128_ps(a), fb = _mm_castsi128_ps(b);
        mix128(_mm_castps_si128(_mm_shuffle_ps(fa, fb, 0x4E)));
        mix128(_mm_castps_si128(_mm_unpackhi_ps(fa, fb)));
        mix128(_mm_castps_si128(_mm_movehl_ps(fa, fb)));
        mix(_mm_movemask_ps(fa));
        __m128d da = _mm_castsi128_pd(a), db = _mm_castsi128_pd(b);
        mix128(_mm_castpd_si128(_mm_shuffle_pd(da, db, 1)));
        mix128(_mm_castpd_si128(_mm_unpacklo_pd(da, db)));
        mix(_mm_movemask_pd(db));
    }
}
#endif

u32 blob_main(void)
{
#if PART == 1
    integer();
#elif PART == 2
    x87();
#elif PART == 3
    sse2Scalar();
#else
    sse2Packed();
#endif
    return hash;
}
