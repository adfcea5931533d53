#include "signal/filter.h"

#include "signal/bark.h"
#include "signal/signalmath.h"

#include <cmath>
#include <map>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qen {

namespace {

// The section designs use these approximations of pi and 2 pi; the resonator tables use
// 6.28319. Both are part of the engine's tuning, so they stay as they are.
constexpr double pi = 3.14159;
constexpr double twoPi = 6.28318;
constexpr double twoPiTables = 6.28319;

}  // namespace

FILTER::FILTER(int32_t pk, int32_t pf, int32_t pb, int32_t zk, int32_t zf, int32_t zb, int32_t r)
{
    Design(pk, pf, pb, zk, zf, zb, r);
}

void FILTER::Design(int32_t pk, int32_t pf, int32_t pb, int32_t zk, int32_t zf, int32_t zb,
                    int32_t r)
{
    b1 = b2 = a1 = a2 = 0;
    gain = targetGain = 1.0;
    poleKind = zeroKind = 0;
    rate = r;
    poleFreq = pf;
    poleBw = pb;
    zeroFreq = zf;
    zeroBw = zb;
    if (r <= 0)
        return;  // no rate, no design: a pure unit gain

    const int32_t nyquist = r / 2;
    const double poleRadius = sigmath::exp(2.0 * poleBw * pi / r);
    if (pk == 1) {
        poleKind = 1;
        b1 = pf >= nyquist ? -poleRadius : poleRadius;
    } else if (pk == 2) {
        poleKind = 2;
        b1 = 2.0 * poleRadius * sigmath::cos(poleFreq * twoPi / r);
        b2 = -(poleRadius * poleRadius);
    }

    const double zeroRadius = sigmath::exp(2.0 * zeroBw * pi / r);
    if (zk == 1) {
        zeroKind = 1;
        a1 = zf >= nyquist ? zeroRadius : -zeroRadius;
    } else if (zk == 2) {
        zeroKind = 2;
        a1 = -2.0 * zeroRadius * sigmath::cos(zeroFreq * twoPi / r);
        a2 = zeroRadius * zeroRadius;
    }
}

double FILTER::MagnitudeAt(int32_t freq) const
{
    if (rate <= 0)
        return 1.0;
    const double w = freq * twoPi / rate;
    const double c1 = sigmath::cos(w);
    const double c2 = sigmath::cos(2.0 * w);
    const double d = 1.0 + b1 * b1 + b2 * b2 - 2.0 * b1 * (1.0 - b2) * c1 - 2.0 * b2 * c2;
    if (d == 0.0)
        return 1.0;
    const double n = 1.0 + a1 * a1 + a2 * a2 + 2.0 * a1 * (1.0 + a2) * c1 + 2.0 * a2 * c2;
    return std::sqrt(std::fabs(n / d));
}

double FILTER::DcGain() const
{
    const double d = 1.0 - b1 - b2;
    return d == 0.0 ? 0.0 : (1.0 + a1 + a2) / d;
}

void FILTER::SetGainAt(double g, int32_t freq)
{
    const double m = MagnitudeAt(freq);
    gain = targetGain = m == 0.0 ? 1.0 : g / m;
}

void FILTER::NormaliseDc()
{
    targetGain = 1.0;
    const double d = 1.0 - b1 - b2;
    if (d == 0.0) {
        gain = 0.0;
        return;
    }
    const double q = std::fabs((1.0 + a2 + a1) / d);
    gain = q == 0.0 ? 0.0 : targetGain / q;
}

double FILTER::EnvelopeAmplitude() const
{
    const double p = a1 * a1 + a1 * b1 - b2;
    if (p <= 0.0)
        return 0.0;
    const double q = -b2 - b1 * b1 * 0.25;
    if (q == 0.0)
        return 0.0;
    return std::sqrt(std::fabs(p / q));
}

void FILTER::Prime(double level)
{
    const double c = 1.0 + a2 + a1;
    w1 = w2 = c == 0.0 ? 0.0 : level / c;
}

double FILTER::RateRatio(int32_t otherRate) const
{
    const auto pf = static_cast<int32_t>(poleFreq);
    const FILTER other(poleKind, pf, static_cast<int32_t>(poleBw), zeroKind,
                       static_cast<int32_t>(zeroFreq), static_cast<int32_t>(zeroBw), otherRate);
    const double here = MagnitudeAt(pf);
    return here == 0.0 ? 1.0 : other.MagnitudeAt(pf) / here;
}

void FILTER::RunFirstOrder(const double* in, double* out, int32_t n)
{
    const double g = gain, p1 = b1, z1 = a1;
    double s1 = w1;
    for (int32_t i = 0; i < n; ++i) {
        const double w = g * in[i] + p1 * s1;
        out[i] = w + z1 * s1;
        s1 = w;
    }
    w1 = s1;
}

namespace {

// The two-pole recursion that every run but the first-order one shares: emit turns the new
// state word w and the two before it (newest first) into output element i. The
// coefficients and states stay in locals for the whole block.
template <class In, class Emit> void runTwoPole(FILTER& f, const In* in, int32_t n, Emit emit)
{
    const double g = f.gain, p1 = f.b1, p2 = f.b2;
    double s1 = f.w1, s2 = f.w2;
    for (int32_t i = 0; i < n; ++i) {
        const double w = g * in[i] + p1 * s1 + p2 * s2;
        emit(i, w, s1, s2);
        s2 = s1;
        s1 = w;
    }
    f.w1 = s1;
    f.w2 = s2;
}

}  // namespace

void FILTER::RunTwoPole(const double* in, double* out, int32_t n)
{
    runTwoPole(*this, in, n,
               [out, z1 = a1](int32_t i, double w, double s1, double) { out[i] = w + z1 * s1; });
}

void FILTER::AddTwoPole(const double* in, double* out, int32_t n)
{
    runTwoPole(*this, in, n,
               [out, z1 = a1](int32_t i, double w, double s1, double) { out[i] += w + z1 * s1; });
}

void FILTER::RunToPcm(const double* in, int16_t* out, int32_t n, int32_t skip)
{
    // The samples left out only move the state words on.
    const int32_t lead = skip < 0 ? 0 : skip < n ? skip : n;
    runTwoPole(*this, in, lead, [](int32_t, double, double, double) {});
    runTwoPole(*this, in + lead, n - lead,
               [out, z1 = a1, z2 = a2](int32_t i, double w, double s1, double s2) {
                   out[i] = ToPcm(w + z2 * s2 + z1 * s1);
               });
}

// As RunToPcm from 16-bit input; the zeros are summed newest first here, which rounds
// differently in the last place.
void FILTER::RunPcm(const int16_t* in, int16_t* out, int32_t n)
{
    runTwoPole(*this, in, n, [out, z1 = a1, z2 = a2](int32_t i, double w, double s1, double s2) {
        out[i] = ToPcm(w + z1 * s1 + z2 * s2);
    });
}

namespace {

// One sample through a section with RunPcm's arithmetic: the state words move on and the
// 16-bit output is returned.
int16_t pcmStep(double g, double p1, double p2, double z1, double z2, double& s1, double& s2,
                double x)
{
    const double w = g * x + p1 * s1 + p2 * s2;
    const int16_t y = ToPcm(w + z1 * s1 + z2 * s2);
    s2 = s1;
    s1 = w;
    return y;
}

}  // namespace

void RunPcmCascade(FILTER& first, FILTER& second, int16_t* samples, int32_t n)
{
    // Each sample through both sections in turn, with RunPcm's arithmetic. The second
    // section runs a few samples behind the first, so that its input, the first's 16-bit
    // output, is ready long before it is wanted: the two recursions' chains run side by
    // side and neither waits for the other's rounding.
    const double g1 = first.gain, p11 = first.b1, p12 = first.b2, z11 = first.a1, z12 = first.a2;
    const double g2 = second.gain, p21 = second.b1, p22 = second.b2, z21 = second.a1,
                 z22 = second.a2;
    double s11 = first.w1, s12 = first.w2, s21 = second.w1, s22 = second.w2;
    int32_t i = 0;
#if defined(__SSE2__)
    constexpr int32_t behind = 8;
    if (n > behind) {
        // The first section alone on the first samples; then the first section in the low
        // lane on sample i and the second in the high lane on sample i - behind, which
        // holds the first's output by then, both with the scalar operations in their order.
        // The 16-bit output is made in the lanes as ToPcm makes it: rounded to nearest even
        // by the same shifter, saturated, a non-number silent.
        for (; i < behind; ++i)
            samples[i] = pcmStep(g1, p11, p12, z11, z12, s11, s12, samples[i]);
        const __m128d g = _mm_set_pd(g2, g1), p1 = _mm_set_pd(p21, p11), p2 = _mm_set_pd(p22, p12);
        const __m128d z1 = _mm_set_pd(z21, z11), z2 = _mm_set_pd(z22, z12);
        const __m128d shifter = _mm_set1_pd(6755399441055744.0);
        const __m128d lo = _mm_set1_pd(-32768.0), hi = _mm_set1_pd(32767.0);
        __m128d s1 = _mm_set_pd(s21, s11), s2 = _mm_set_pd(s22, s12);
        for (; i < n; ++i) {
            const __m128d x = _mm_set_pd(samples[i - behind], samples[i]);
            const __m128d w =
                _mm_add_pd(_mm_add_pd(_mm_mul_pd(g, x), _mm_mul_pd(p1, s1)), _mm_mul_pd(p2, s2));
            const __m128d y = _mm_add_pd(_mm_add_pd(w, _mm_mul_pd(z1, s1)), _mm_mul_pd(z2, s2));
            s2 = s1;
            s1 = w;
            const __m128d rounded = _mm_sub_pd(_mm_add_pd(y, shifter), shifter);
            const __m128i out = _mm_cvttpd_epi32(
                _mm_and_pd(_mm_min_pd(_mm_max_pd(rounded, lo), hi), _mm_cmpord_pd(y, y)));
            samples[i] = static_cast<int16_t>(_mm_cvtsi128_si32(out));
            samples[i - behind] = static_cast<int16_t>(_mm_cvtsi128_si32(_mm_srli_si128(out, 4)));
        }
        double v1[2], v2[2];
        _mm_storeu_pd(v1, s1);
        _mm_storeu_pd(v2, s2);
        s11 = v1[0];
        s21 = v1[1];
        s12 = v2[0];
        s22 = v2[1];
        // The second section on the last samples.
        for (int32_t k = n - behind; k < n; ++k)
            samples[k] = pcmStep(g2, p21, p22, z21, z22, s21, s22, samples[k]);
    }
#endif
    for (; i < n; ++i) {
        const int16_t mid = pcmStep(g1, p11, p12, z11, z12, s11, s12, samples[i]);
        samples[i] = pcmStep(g2, p21, p22, z21, z22, s21, s22, mid);
    }
    first.w1 = s11;
    first.w2 = s12;
    second.w1 = s21;
    second.w2 = s22;
}

namespace {

std::shared_ptr<ResonatorTables> makeTables(int32_t rate)
{
    auto t = std::make_shared<ResonatorTables>();
    t->rate = rate;
    const int32_t size = rate > 0 ? HzToBark(rate / 2) : 0;
    if (size > 0) {
        t->cosine.resize(static_cast<size_t>(size));
        for (int32_t k = 0; k < size; ++k)
            t->cosine[static_cast<size_t>(k)] =
                2.0 * sigmath::cos(BarkToHz(k) * (twoPiTables / rate));
    }
    for (int32_t k = 0; k < ResonatorTables::BandwidthSteps && rate > 0; ++k) {
        t->radius[k] = sigmath::exp(-(8.0 * k * pi) / rate);
        t->minusSquared[k] = -sigmath::exp(-(8.0 * k * twoPiTables) / rate);
    }
    return t;
}

}  // namespace

ResonatorTablesRef BuildResonatorTables(int32_t rate)
{
    static std::mutex mutex;
    static std::map<int32_t, std::weak_ptr<const ResonatorTables>> byRate;
    std::lock_guard<std::mutex> lock(mutex);
    std::weak_ptr<const ResonatorTables>& slot = byRate[rate];
    ResonatorTablesRef tables = slot.lock();
    if (!tables) {
        tables = makeTables(rate);
        slot = tables;
    }
    return tables;
}

}  // namespace qen
