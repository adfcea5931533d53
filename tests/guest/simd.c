/* MMX, SSE and SSE2 through the compiler's intrinsics: integer and floating-point
 * vector arithmetic, shuffles, compares, packs and conversions. */
#include <emmintrin.h>
#include <mmintrin.h>
#include <stdint.h>
#include <stdio.h>
#include <xmmintrin.h>

static int32_t mmxPart(const int16_t* a, const int16_t* b)
{
    __m64 x = *(const __m64*)a, y = *(const __m64*)b;
    __m64 s = _mm_adds_pi16(x, y);
    __m64 p = _mm_madd_pi16(x, y);
    __m64 m = _mm_cmpgt_pi16(x, y);
    __m64 k = _mm_packs_pi32(p, _mm_srai_pi32(p, 3));
    __m64 r = _mm_xor_si64(_mm_and_si64(s, m), _mm_unpacklo_pi16(k, s));
    int32_t out = _mm_cvtsi64_si32(r) ^ _mm_cvtsi64_si32(_mm_srli_si64(r, 32));
    _mm_empty();
    return out;
}

int main(void)
{
    float fa[8], fb[8];
    double da[4];
    int16_t ia[8], ib[8];
    for (int i = 0; i < 8; i++) {
        fa[i] = (float)(i * 1.5 - 3);
        fb[i] = (float)(7 - i * 0.25);
        ia[i] = (int16_t)(i * 1000 - 3000);
        ib[i] = (int16_t)(2000 - i * 700);
    }
    for (int i = 0; i < 4; i++) {
        da[i] = i * 0.125 + 1;
    }

    __m128 a = _mm_loadu_ps(fa), b = _mm_loadu_ps(fb);
    __m128 c = _mm_add_ps(_mm_mul_ps(a, b), _mm_sqrt_ps(_mm_max_ps(b, _mm_setzero_ps())));
    c = _mm_shuffle_ps(c, _mm_min_ps(a, b), 0x4E);
    c = _mm_div_ss(c, _mm_set_ss(3.0f));
    int mask = _mm_movemask_ps(_mm_cmplt_ps(a, b));

    __m128d d = _mm_loadu_pd(da);
    __m128d e = _mm_add_pd(_mm_mul_pd(d, d), _mm_cvtps_pd(c));
    e = _mm_unpackhi_pd(e, _mm_sqrt_pd(d));
    __m128i w = _mm_loadu_si128((const __m128i*)ia);
    __m128i v = _mm_loadu_si128((const __m128i*)ib);
    __m128i s = _mm_adds_epi16(w, v);
    s = _mm_xor_si128(s, _mm_slli_epi32(_mm_mulhi_epi16(w, v), 3));
    s = _mm_packs_epi32(_mm_madd_epi16(s, v), _mm_cvttps_epi32(c));
    s = _mm_shufflelo_epi16(_mm_shuffle_epi32(s, 0x1B), 0xB1);
    s = _mm_add_epi64(s, _mm_srli_si128(s, 5));
    int32_t sum = _mm_cvtsi128_si32(s) + _mm_movemask_epi8(_mm_cmpeq_epi8(s, w));

    double out[2];
    _mm_storeu_pd(out, e);
    float fc[4];
    _mm_storeu_ps(fc, c);
    printf("%d %d %.6g %.6g %.6g %d\n", mask, sum, out[0], out[1], (double)fc[0],
           mmxPart(ia, ib));
    return 0;
}
