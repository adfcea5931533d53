#include "signal/resample.h"

#include "base/numeric.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qen {

namespace {

constexpr int32_t ratioTable[10] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

// Half of each 25-tap lowpass, centre first: the filter is h(|12 - n|), n = 0..24.
constexpr int16_t halfFilters[10][13] = {
    {14763, 10154, 1516, -2682, -1182, 973, 761, -284, -384, 39, 148, 14, -65},
    {9856, 8328, 4667, 933, -1182, -1378, -553, 194, 385, 202, 0, -73, -65},
    {7349, 6647, 4819, 2558, 619, -523, -833, -607, -236, 19, 104, 90, 56},
    {5871, 5476, 4408, 2971, 1541, 423, -231, -454, -394, -229, -86, -5, 33},
    {4912, 4658, 3956, 2969, 1909, 972, 290, -97, -236, -221, -147, -80, -40},
    {4280, 4099, 3594, 2862, 2038, 1259, 628, 197, -36, -119, -116, -88, -69},
    {3857, 3719, 3326, 2747, 2075, 1411, 838, 407, 131, -9, -58, -63, -64},
    {3566, 3453, 3131, 2649, 2079, 1497, 972, 553, 259, 84, 0, -29, -43},
    {3359, 3263, 2987, 2571, 2070, 1547, 1061, 656, 355, 159, 52, 3, -19},
    {3207, 3122, 2879, 2508, 2057, 1578, 1123, 731, 428, 219, 96, 34, 5},
};

constexpr int32_t centre = 12;

// The half filter of a ratio, or null when the ratio has none.
const int16_t* halfFilter(int32_t ratio)
{
    for (int32_t i = 0; i < 10; ++i)
        if (ratioTable[i] == ratio)
            return halfFilters[i];
    return nullptr;
}

// Tap n of the 25-tap filter; 0 outside it.
int32_t tap(const int16_t* half, int32_t n)
{
    const int32_t d = n > centre ? n - centre : centre - n;
    return d <= centre ? half[d] : 0;
}

int32_t oddTaps(int32_t taps)
{
    return taps > 0 && taps % 2 == 0 ? taps + 1 : taps;
}

int32_t dot(const int32_t* delay, const int32_t* coefficients, int32_t n)
{
    int32_t sum = 0;
    for (int32_t i = 0; i < n; ++i)
        sum += (delay[i] * coefficients[i]) >> 15;
    return sum;
}

void push(std::vector<int32_t>& delay, int32_t sample)
{
    if (delay.empty())
        return;
    std::memmove(delay.data() + 1, delay.data(), (delay.size() - 1) * sizeof(int32_t));
    delay[0] = sample;
}

}  // namespace

RateRatio FindRateRatio(int32_t from, int32_t to)
{
    if (from == to)
        return {1, 1};
    const int64_t lo = std::min(from, to), hi = std::max(from, to);
    int64_t bestError = to;
    int32_t a = 1, b = 1;
    for (int32_t i = 1; i < 10; ++i) {
        for (int32_t j = 0; j < i; ++j) {
            const int64_t error = std::abs(hi - (ratioTable[i] * lo) / ratioTable[j]);
            if (error < bestError) {
                bestError = error;
                a = ratioTable[i];
                b = ratioTable[j];
            }
        }
    }
    if (a % b == 0) {
        a /= b;
        b = 1;
    }
    return from < to ? RateRatio{a, b} : RateRatio{b, a};
}

FIR::FIR(int32_t t) : taps(oddTaps(t))
{
    if (taps > 0) {
        coefficients.assign(static_cast<size_t>(taps), 0);
        delay.assign(static_cast<size_t>(taps), 0);
        coefficients[0] = 16384;
    }
}

void FIR::ClearState()
{
    std::fill(delay.begin(), delay.end(), 0);
}

void FIR::SetRatio(int32_t m, int32_t ratioKey)
{
    if (m != factor)
        phase = 0;
    factor = m;
    key = ratioKey;
    std::fill(coefficients.begin(), coefficients.end(), 0);
    const int16_t* half = halfFilter(ratioKey);
    if (!half || m < 1) {
        factor = 1;
        if (taps > 0)
            coefficients[0] = 16384;
        return;
    }
    for (int32_t n = 0; n < taps; ++n)
        coefficients[static_cast<size_t>(n)] = tap(half, n);
}

int32_t FIR::Decimate(const int16_t* in, int16_t* out, int32_t count, int32_t m, int32_t ratioKey)
{
    if (m != factor || ratioKey != key)
        SetRatio(m, ratioKey);
    if (factor == 1 || taps <= 0) {
        if (count > 0)
            std::memmove(out, in, static_cast<size_t>(count) * sizeof(int16_t));
        return std::max(count, 0);
    }
    int32_t produced = 0;
    for (int32_t k = 0; k < count; ++k) {
        push(delay, in[k]);
        if ((phase + k) % factor == 0)
            out[produced++] = clip16(dot(delay.data(), coefficients.data(), taps));
    }
    if (count > 0)
        phase = (phase + count) % factor;
    return produced;
}

RESAMPLER::RESAMPLER(int32_t t) : taps(oddTaps(t))
{
    interpolated.resize(static_cast<size_t>(MaxRatio * ChunkInputs * MaxRatio));
    isolatedInput.resize(1038 + IsolatedFlush);
}

void RESAMPLER::ClearState()
{
    std::fill(delay.begin(), delay.end(), 0);
}

void RESAMPLER::Configure(int32_t l, int32_t ratioKey)
{
    if (l < 1)
        l = 1;
    factor = l;
    key = ratioKey;
    tapsPerPhase = (std::max(taps, 1) + l) / l;
    phases.assign(static_cast<size_t>(l),
                  std::vector<int32_t>(static_cast<size_t>(tapsPerPhase), 0));
    // One delay line serves every phase: each phase would hold the same inputs.
    delay.assign(static_cast<size_t>(tapsPerPhase), 0);
    const int16_t* half = halfFilter(ratioKey);
    for (int32_t k = 0; k < l; ++k) {
        std::vector<int32_t>& phase = phases[static_cast<size_t>(k)];
        phase[0] = 16384;
        if (!half)
            continue;
        for (int32_t t = 0; t < tapsPerPhase; ++t) {
            const int32_t n = t * l + k;
            phase[static_cast<size_t>(t)] = n <= taps - 1 ? tap(half, n) : 0;
        }
    }
}

int32_t RESAMPLER::Interpolate(const int16_t* in, int16_t* out, int32_t count, int32_t l,
                               int32_t ratioKey)
{
    if (l != factor || ratioKey != key || phases.empty())
        Configure(l, ratioKey);
    if (count <= 0)
        return 0;
    if (factor == 1) {
        std::memmove(out, in, static_cast<size_t>(count) * sizeof(int16_t));
        return count;
    }
    // While the delay line holds only zeros, a zero in gives zeros out and leaves the line
    // as it was: silence (a pause between clips) passes without the filter's arithmetic.
    const auto size = static_cast<int32_t>(delay.size());
    int32_t zeros = 0;  // the newest samples of the line that are zero
    while (zeros < size && delay[static_cast<size_t>(zeros)] == 0)
        ++zeros;
    int16_t* o = out;
    for (int32_t i = 0; i < count; ++i) {
        if (in[i] == 0 && zeros >= size) {
            o = std::fill_n(o, factor, int16_t{0});
            continue;
        }
        push(delay, in[i]);
        zeros = in[i] == 0 ? zeros + 1 : 0;
        for (int32_t k = 0; k < factor; ++k)
            *o++ = clip16(int64_t{factor} *
                          dot(delay.data(), phases[static_cast<size_t>(k)].data(), tapsPerPhase));
    }
    return factor * count;
}

void ConverterSetup(FIR& fir, RESAMPLER& resampler, int32_t from, int32_t to)
{
    const RateRatio r = FindRateRatio(from, to);
    resampler.Configure(r.up, std::max(r.up, r.down));
    fir.SetRatio(r.down, r.down);
    fir.phase = 0;
}

namespace {

// Interpolates in chunks of 100 * M inputs and keeps every M-th interpolated sample of
// each chunk, from its first.
int32_t interpolateAndPick(RESAMPLER& resampler, int32_t m, const int16_t* in, int16_t* out,
                           int32_t count)
{
    const int32_t chunk = RESAMPLER::ChunkInputs * m;
    int32_t produced = 0;
    for (int32_t start = 0; start < count; start += chunk) {
        const int32_t n = std::min(chunk, count - start);
        const int32_t got = resampler.Interpolate(in + start, resampler.interpolated.data(), n,
                                                  resampler.factor, resampler.key);
        for (int32_t i = 0; i < got; i += m)
            out[produced++] = resampler.interpolated[static_cast<size_t>(i)];
    }
    return produced;
}

}  // namespace

int32_t ConvertBlock(FIR& fir, RESAMPLER& resampler, const int16_t* in, int16_t* out, int32_t count,
                     bool isolated)
{
    const int32_t l = resampler.factor, m = fir.factor;
    if (count <= 0)
        return 0;
    if (l == 1 && m == 1) {
        std::memmove(out, in, static_cast<size_t>(count) * sizeof(int16_t));
        return count;
    }
    // The interpolation chunk holds L * 100 * M samples; a pair configured past the ratio
    // table (which ConverterSetup never does) would overrun it.
    if (l > RESAMPLER::MaxRatio || m > RESAMPLER::MaxRatio)
        return 0;

    int32_t e = 0;
    const int16_t* source = in;
    if (isolated) {
        // An isolated block stands alone: clear filters, and the decimation grid starts at
        // its first sample, which the removal of the filter delay below assumes.
        fir.ClearState();
        fir.phase = 0;
        resampler.ClearState();
        e = RESAMPLER::IsolatedFlush;
        const auto needed = static_cast<size_t>(count + e);
        if (resampler.isolatedInput.size() < needed)
            resampler.isolatedInput.resize(needed);
        std::memcpy(resampler.isolatedInput.data(), in,
                    static_cast<size_t>(count) * sizeof(int16_t));
        std::fill_n(resampler.isolatedInput.data() + count, e, int16_t{0});
        source = resampler.isolatedInput.data();
    }

    int32_t produced, skip;
    if (l == 1) {
        produced = fir.Decimate(source, out, count + e, m, m);
        skip = (m / 2 + e) / m;
    } else if (m == 1) {
        resampler.Interpolate(source, out, count + e, l, l);
        produced = l * count + e;
        skip = e;
    } else {
        interpolateAndPick(resampler, m, source, out, count + e);
        produced = (l * count + m / 2 + e) / m;
        skip = (m / 2 + e) / m;
    }
    if (!isolated)
        return produced;
    if (skip >= produced)
        return 0;
    std::memmove(out, out + skip, static_cast<size_t>(produced - skip) * sizeof(int16_t));
    return produced - skip;
}

}  // namespace qen

namespace qen {

namespace {
#include "signal/upsampling_filters.inc"

int64_t floorDiv(int64_t a, int64_t b)
{
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// The upsampling filters of each ratio L, split by phase: an output at upsampled position
// u = base L + p (0 <= p < L) takes the inputs base + k, k from -Reach to Reach, each times
// half[|p - k L|] (0 where that lies past the half filter: every phase but 0 has one tap
// fewer). Laid out per phase and padded with zero taps to whole groups of eight, the taps
// an output needs are one run of 16-bit coefficients read in order, eight at a time.
constexpr int32_t Reach = UpsamplingTapsPerPhase / 2;
constexpr int32_t PhaseTaps = (2 * Reach + 1 + 7) / 8 * 8;

struct UpsamplingBank {
    std::vector<int16_t> taps;  // phase p at taps[p * PhaseTaps], for k = -Reach ...
    // The largest sum of |taps| of a phase: with inputs no larger than peakFor32Bits the
    // sum of any phase's products cannot leave the 32-bit range.
    int32_t peakFor32Bits = 0;
};

const UpsamplingBank& upsamplingBank(int32_t l)
{
    static const std::vector<UpsamplingBank> banks = [] {
        std::vector<UpsamplingBank> all(RESAMPLER::MaxRatio + 1);
        for (int32_t ratio = 2; ratio <= RESAMPLER::MaxRatio; ++ratio) {
            const int32_t* half = upsamplingHalves[ratio - 2];
            const int32_t halfLength = Reach * ratio + 1;
            UpsamplingBank& bank = all[static_cast<size_t>(ratio)];
            bank.taps.assign(static_cast<size_t>(ratio * PhaseTaps), 0);
            int64_t widest = 1;
            for (int32_t p = 0; p < ratio; ++p) {
                int64_t sum = 0;
                for (int32_t k = -Reach; k <= Reach; ++k) {
                    const int32_t d = std::abs(p - k * ratio);
                    const int32_t c = d < halfLength ? half[d] : 0;
                    bank.taps[static_cast<size_t>(p * PhaseTaps + k + Reach)] =
                        static_cast<int16_t>(c);
                    sum += std::abs(c);
                }
                widest = std::max(widest, sum);
            }
            bank.peakFor32Bits = static_cast<int32_t>(int64_t{INT32_MAX} / widest);
        }
        return all;
    }();
    return banks[static_cast<size_t>(l)];
}

// The sum of x[t] * c[t] over one phase. Each product of two 16-bit values and each sum of
// two of them fits in 32 bits; the whole sum does when the inputs stay within the bank's
// peakFor32Bits. Integer sums are exact in any order, so the lanes may add in any order.
int32_t phaseSum32(const int16_t* x, const int16_t* c)
{
#if defined(__SSE2__)
    __m128i acc = _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x)),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(c)));
    for (int32_t t = 8; t < PhaseTaps; t += 8)
        acc = _mm_add_epi32(
            acc, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + t)),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + t))));
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(1, 0, 3, 2)));
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(acc);
#else
    int32_t sum = 0;
    for (int32_t t = 0; t < PhaseTaps; ++t)
        sum += int32_t{x[t]} * c[t];
    return sum;
#endif
}

// The larger of |minimum| and |maximum| of x[0..n), eight samples at a time where SSE2 is.
int32_t peakOf(const int16_t* x, int32_t n)
{
    int32_t lo = 0, hi = 0, i = 0;
#if defined(__SSE2__)
    if (n >= 8) {
        __m128i vlo = _mm_setzero_si128(), vhi = _mm_setzero_si128();
        for (; i + 8 <= n; i += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
            vlo = _mm_min_epi16(vlo, v);
            vhi = _mm_max_epi16(vhi, v);
        }
        int16_t l[8], h[8];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(l), vlo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(h), vhi);
        lo = *std::min_element(l, l + 8);
        hi = *std::max_element(h, h + 8);
    }
#endif
    for (; i < n; ++i) {
        lo = std::min<int32_t>(lo, x[i]);
        hi = std::max<int32_t>(hi, x[i]);
    }
    return std::max(-lo, hi);
}

int64_t phaseSum64(const int16_t* x, const int16_t* c)
{
    int64_t sum = 0;
    for (int32_t t = 0; t < PhaseTaps; ++t)
        sum += int64_t{x[t]} * c[t];
    return sum;
}

}  // namespace

int32_t UpsampleIsolatedBlock(const int16_t* in, int16_t* out, int32_t count, RateRatio ratio)
{
    const int32_t l = ratio.up, m = ratio.down;
    if (count <= 0 || l <= m || l < 2 || l > RESAMPLER::MaxRatio || m < 1)
        return 0;
    // As many outputs as ConvertBlock gives an isolated block, on its sample grid: output j
    // lies at upsampled position j * M + offset, where the short converter's flush and the
    // whole outputs it drops put it.
    const int32_t e = RESAMPLER::IsolatedFlush;
    int32_t produced = l * count + e, skip = e, offset = 0;
    if (m > 1) {
        produced = (l * count + m / 2 + e) / m;
        skip = (m / 2 + e) / m;
        offset = skip * m - e;
    }
    if (skip >= produced)
        return 0;
    const UpsamplingBank& bank = upsamplingBank(l);
    const int32_t n = produced - skip;
    // Output j lies at u = j M + offset = base L + p; each step moves p on by M < L.
    const int64_t firstBase = floorDiv(offset, l);
    const int64_t lastBase = floorDiv(int64_t{n - 1} * m + offset, l);
    // The block with zeros around it, as far as any output's taps reach: the zeros add
    // nothing, so every output takes all the taps of its phase.
    const int64_t front = std::max<int64_t>(0, Reach - firstBase);
    const int64_t back = std::max<int64_t>(0, lastBase - Reach + PhaseTaps - count);
    thread_local std::vector<int16_t> padded;
    padded.assign(static_cast<size_t>(front + count + back), 0);
    std::memcpy(padded.data() + front, in, static_cast<size_t>(count) * sizeof(int16_t));
    const int16_t* x0 = padded.data() + front - Reach;  // inputs from k = -Reach at base 0
    const bool narrow = peakOf(in, count) <= bank.peakFor32Bits;

    int64_t base = firstBase;
    int32_t p = static_cast<int32_t>(offset - base * l);
    for (int32_t j = 0; j < n; ++j) {
        const int16_t* x = x0 + base;
        const int16_t* c = bank.taps.data() + p * PhaseTaps;
        const int64_t sum = narrow ? phaseSum32(x, c) : phaseSum64(x, c);
        out[j] = static_cast<int16_t>(std::clamp<int64_t>((sum + 16384) >> 15, -32768, 32767));
        p += m;
        if (p >= l) {
            p -= l;
            ++base;
        }
    }
    return n;
}

}  // namespace qen
