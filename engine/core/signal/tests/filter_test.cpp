#include "signal/bark.h"
#include "signal/filter.h"
#include "signal/signalmath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

namespace qen {
namespace {

TEST(SignalMath, AgreesWithTheCRuntimeToAFewUnitsInTheLastPlace)
{
    // The engine's own exp and cos are there for identical bits on every build; they must
    // still be the functions they stand for.
    for (double x = -40; x <= 40; x += 0.0137) {
        EXPECT_NEAR(sigmath::exp(x), std::exp(x), 4e-16 * std::exp(x)) << x;
        EXPECT_NEAR(sigmath::cos(x), std::cos(x), 4e-16) << x;
    }
    EXPECT_EQ(sigmath::exp(0), 1.0);
    EXPECT_EQ(sigmath::exp(-800), 0.0);
    EXPECT_TRUE(std::isinf(sigmath::exp(800)));
    EXPECT_NEAR(sigmath::pow10(0.2), 1.5848931924611136, 1e-15);
}

TEST(SignalMath, RoundsHalvesToEven)
{
    const double in[] = {0.5, 1.5, 2.5, -0.5, -1.5, -2.5, 2.4999, -2.5001, 32766.5, 7.0};
    const int32_t out[] = {0, 2, 2, 0, -2, -2, 2, -3, 32766, 7};
    for (size_t i = 0; i < std::size(in); ++i)
        EXPECT_EQ(sigmath::roundHalfEven(in[i]), out[i]) << in[i];
}

TEST(Bark, WorkedPointsAndRoundTrip)
{
    EXPECT_EQ(HzToBark(0), -15);
    EXPECT_EQ(HzToBark(500), 491);
    EXPECT_EQ(HzToBark(3500), 1665);
    EXPECT_EQ(HzToBark(11025), 2269);
    EXPECT_EQ(HzToBark(-1960), -15);  // negative frequencies count as 0 (no division by 0)
    for (int32_t f = 50; f <= 5000; ++f)
        EXPECT_NEAR(BarkToHz(HzToBark(f)), f, 10) << f;
    EXPECT_EQ(BarkToHz(2765), INT32_MAX);  // past the top of the scale
}

TEST(Filter, ResonatorPeaksWhereDesigned)
{
    const FILTER f(2, 500, -50, 0, 0, 0, 11025);
    EXPECT_NEAR(f.b2, -std::exp(-2 * 2 * 3.14159 * 50 / 11025), 1e-15);
    int32_t peakAt = 0;
    double peak = 0;
    for (int32_t hz = 300; hz <= 700; ++hz) {
        if (f.MagnitudeAt(hz) > peak) {
            peak = f.MagnitudeAt(hz);
            peakAt = hz;
        }
    }
    EXPECT_EQ(peakAt, 498);
    EXPECT_NEAR(peak, 64.1, 0.2);
    // The -3 dB points are 100 Hz apart.
    int32_t lo = peakAt, hi = peakAt;
    while (f.MagnitudeAt(lo) > peak / std::sqrt(2.0))
        --lo;
    while (f.MagnitudeAt(hi) > peak / std::sqrt(2.0))
        ++hi;
    EXPECT_NEAR(hi - lo, 100, 3);
}

TEST(Filter, DesignKindsAndEdges)
{
    const double r = std::exp(2 * -100 * 3.14159 / 8000);
    struct Case {
        FILTER f;
        double b1, b2, a1, a2;
    };
    const Case cases[] = {
        {FILTER(1, 4000, -100, 0, 0, 0, 8000), -r, 0, 0, 0},  // pole at Nyquist: b1 = -r
        {FILTER(1, 3999, -100, 0, 0, 0, 8000), r, 0, 0, 0},
        {FILTER(0, 0, 0, 1, 4000, -100, 8000), 0, 0, r, 0},  // zero at Nyquist: a1 = +r'
        {FILTER(0, 0, 0, 1, 0, -100, 8000), 0, 0, -r, 0},
        {FILTER(0, 0, 0, 2, 2000, 0, 8000), 0, 0, -2 * std::cos(2000 * 6.28318 / 8000), 1},
        {FILTER(5, 500, -50, 7, 0, 0, 8000), 0, 0, 0, 0},  // unknown kinds: a pure gain
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(c.f.b1, c.b1, 1e-12);
        EXPECT_NEAR(c.f.b2, c.b2, 1e-12);
        EXPECT_NEAR(c.f.a1, c.a1, 1e-12);
        EXPECT_NEAR(c.f.a2, c.a2, 1e-12);
    }
    FILTER pure(5, 500, -50, 7, 0, 0, 8000);
    pure.gain = 0.5;
    double x[3] = {2, -4, 8}, y[3];
    pure.RunTwoPole(x, y, 3);
    EXPECT_EQ(y[0], 1);
    EXPECT_EQ(y[1], -2);
    EXPECT_EQ(y[2], 4);
}

TEST(Filter, Normalisation)
{
    FILTER dcZero(0, 0, 0, 1, 0, 0, 11025);  // a1 = -1: no gain at DC
    dcZero.NormaliseDc();
    EXPECT_EQ(dcZero.gain, 0.0);
    EXPECT_EQ(dcZero.targetGain, 1.0);

    dcZero.gain = dcZero.targetGain = 3;
    dcZero.NormaliseAt(0);  // magnitude 0 there
    EXPECT_EQ(dcZero.gain, 1.0);
    EXPECT_EQ(dcZero.targetGain, 1.0);

    FILTER f(2, 1000, -60, 1, 0, -640, 16000);
    f.SetGainAt(2.5, 1000);
    EXPECT_NEAR(f.gain * f.MagnitudeAt(1000), 2.5, 1e-12);
    f.NormaliseDc();
    EXPECT_NEAR(f.gain * f.DcGain(), 1.0, 1e-12);

    // A primed section is settled: a constant input of the primed level comes out as is.
    FILTER smooth(1, 0, -47, 0, 0, 0, 1102);
    smooth.NormaliseDc();
    smooth.Prime(700);
    double v[4] = {700, 700, 700, 700};
    smooth.RunFirstOrder(v, v, 4);
    for (double s : v)
        EXPECT_NEAR(s, 700, 1e-9);
}

TEST(Filter, PcmRunsRoundAndSaturate)
{
    FILTER unit;  // gain 1, no poles or zeros
    const double in[] = {40000.0, -40000.0, 32767.0, -32768.0, 1.5, 2.5, -1.5, 100.49};
    const int16_t expected[] = {32767, -32768, 32767, -32768, 2, 2, -2, 100};
    int16_t out[std::size(in)];
    unit.RunToPcm(in, out, static_cast<int32_t>(std::size(in)));
    for (size_t i = 0; i < std::size(in); ++i)
        EXPECT_EQ(out[i], expected[i]) << in[i];

    const int16_t samples[] = {0, 1, -1, 32767, -32768, 1234};
    int16_t copy[std::size(samples)];
    unit.RunPcm(samples, copy, static_cast<int32_t>(std::size(samples)));
    for (size_t i = 0; i < std::size(samples); ++i)
        EXPECT_EQ(copy[i], samples[i]);

    // Outputs left out at the start: the rest are those of the whole run, and the states
    // move on as in it.
    {
        FILTER res(2, 900, -60, 1, 0, -640, 11025);
        FILTER whole = res, skipped = res;
        double in[40];
        for (int i = 0; i < 40; ++i)
            in[i] = (i % 7) * 900.0 - 2500.0;
        int16_t all[40], tail[40], next[2][40];
        for (const int32_t skip : {0, 1, 17, 39}) {
            whole = res;
            skipped = res;
            whole.RunToPcm(in, all, 40);
            skipped.RunToPcm(in, tail, 40, skip);
            for (int i = skip; i < 40; ++i)
                EXPECT_EQ(tail[i - skip], all[i]) << skip << "/" << i;
            whole.RunToPcm(in, next[0], 40);
            skipped.RunToPcm(in, next[1], 40);
            EXPECT_TRUE(std::equal(next[0], next[0] + 40, next[1])) << skip;
        }
    }

    // States are kept between blocks and untouched by an empty run.
    FILTER lp(1, 0, -640, 0, 0, 0, 11025);
    FILTER whole = lp, split = lp;
    int16_t x[64], a[64], b[64];
    for (int i = 0; i < 64; ++i)
        x[i] = static_cast<int16_t>((i * 7919) % 20000 - 10000);
    whole.RunPcm(x, a, 64);
    split.RunPcm(x, b, 20);
    split.RunPcm(x + 20, b + 20, 0);
    split.RunPcm(x + 20, b + 20, 44);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(a[i], b[i]) << i;
}

TEST(Filter, ACascadeInOnePassIsTheTwoRunsOneAfterTheOther)
{
    // The lift filters' designs at +100 % high lift and -60 % bass lift (22050 Hz), with
    // saturating samples, over blocks of several lengths (one and two samples among them)
    // so that the states carry; and a section blown up to non-numbers, which gives silence.
    FILTER high(2, 8820, -500, 2, 8820, -11025, 22050), bass(1, 0, -8763, 1, 0, -2262, 22050);
    high.NormaliseAt(1000);
    bass.NormaliseAt(2000);
    FILTER blown = high;
    blown.w1 = std::numeric_limits<double>::infinity();
    blown.w2 = -blown.w1;
    struct Case {
        const FILTER& first;
        std::vector<int32_t> blocks;
    };
    const Case cases[] = {
        {high, {250, 350}}, {high, {1, 2, 3, 594}}, {high, {8, 9, 10, 17, 556}}, {blown, {2, 598}}};
    for (const Case& k : cases) {
        int16_t x[600], once[600];
        uint32_t r = 99;
        for (int16_t& s : x) {
            r = r * 214013 + 2531011;
            s = static_cast<int16_t>(r >> 16);
        }
        x[10] = 32767;
        x[11] = -32768;
        std::copy(std::begin(x), std::end(x), once);
        FILTER a = k.first, b = bass, c = k.first, d = bass;
        int32_t at = 0;
        for (int32_t n : k.blocks) {
            a.RunPcm(x + at, x + at, n);
            b.RunPcm(x + at, x + at, n);
            RunPcmCascade(c, d, once + at, n);
            at += n;
        }
        for (int i = 0; i < 600; ++i)
            ASSERT_EQ(once[i], x[i]) << i << " of blocks from " << k.blocks[0];
        EXPECT_EQ(std::memcmp(&c.w1, &a.w1, sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(&c.w2, &a.w2, sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(&d.w1, &b.w1, sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(&d.w2, &b.w2, sizeof(double)), 0);
    }
}

TEST(Filter, RateRatioComparesThePeakAcrossRates)
{
    const FILTER f(2, 500, -50, 0, 0, 0, 11025);
    const FILTER same(2, 500, -50, 0, 0, 0, 20000);
    EXPECT_NEAR(f.RateRatio(20000), same.MagnitudeAt(500) / f.MagnitudeAt(500), 1e-12);
    EXPECT_NEAR(f.RateRatio(11025), 1.0, 1e-12);
}

TEST(ResonatorTables, EntriesAndSharing)
{
    ResonatorTablesRef t = BuildResonatorTables(11025);
    ASSERT_EQ(t->cosineSize(), HzToBark(5512));
    EXPECT_NEAR(t->cosine[491], 2 * std::cos(BarkToHz(491) * 6.28319 / 11025), 1e-15);
    EXPECT_EQ(t->radius[0], 1.0);
    EXPECT_NEAR(t->radius[13], std::exp(-(8 * 13 * 3.14159) / 11025), 1e-15);
    EXPECT_NEAR(t->minusSquared[99], -std::exp(-(8 * 99 * 6.28319) / 11025), 1e-15);

    // A resonator looked up at 500 Hz and 104 Hz bandwidth peaks near 500 Hz.
    double b1, b2;
    t->Lookup(HzToBark(500), (100 + 4) >> 3, b1, b2);
    FILTER r;
    r.rate = 11025;
    r.b1 = b1;
    r.b2 = b2;
    int32_t peakAt = 0;
    for (int32_t hz = 300; hz <= 700; ++hz)
        if (r.MagnitudeAt(hz) > r.MagnitudeAt(peakAt))
            peakAt = hz;
    EXPECT_NEAR(peakAt, 500, 10);

    // Out-of-range indices are clamped to the tables.
    double c1, c2;
    t->Lookup(-50, -3, b1, b2);
    t->Lookup(0, 0, c1, c2);
    EXPECT_EQ(b1, c1);
    EXPECT_EQ(b2, c2);
    t->Lookup(100000, 1000, b1, b2);
    t->Lookup(t->cosineSize() - 1, 99, c1, c2);
    EXPECT_EQ(b1, c1);
    EXPECT_EQ(b2, c2);

    // Users of one rate share one set; it lives as long as any of them holds it.
    ResonatorTablesRef u = BuildResonatorTables(11025);
    EXPECT_EQ(t.get(), u.get());
    const ResonatorTables* held = u.get();
    t.reset();
    EXPECT_EQ(u->cosineSize(), HzToBark(5512));
    EXPECT_EQ(BuildResonatorTables(11025).get(), held);
    EXPECT_NE(BuildResonatorTables(22050).get(), held);
}

}  // namespace
}  // namespace qen
