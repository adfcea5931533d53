#include "signal/resample.h"
#include "signal_measure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace qen {
namespace {

constexpr double pi = 3.14159265358979323846;

TEST(Resample, RateRatios)
{
    struct Case {
        int32_t from, to, up, down;
    };
    const Case cases[] = {
        {11025, 8000, 8, 11},  {11025, 16000, 10, 7}, {11025, 22050, 2, 1}, {22050, 11025, 1, 2},
        {16000, 11025, 7, 10}, {8000, 11025, 11, 8},  {16000, 8000, 1, 2},  {11025, 44100, 4, 1},
        {8000, 8000, 1, 1},    {22050, 16000, 8, 11}, {8000, 22050, 11, 4}, {16000, 22050, 11, 8},
    };
    for (const Case& c : cases) {
        const RateRatio r = FindRateRatio(c.from, c.to);
        EXPECT_EQ(r.up, c.up) << c.from << "->" << c.to;
        EXPECT_EQ(r.down, c.down) << c.from << "->" << c.to;
    }
}

TEST(Resample, EqualRatesCopy)
{
    FIR fir(25);
    RESAMPLER res(25);
    ConverterSetup(fir, res, 11025, 11025);
    const int16_t in[] = {1, -2, 32767, -32768, 7};
    int16_t out[5 + 12] = {};
    for (bool isolated : {false, true}) {
        ASSERT_EQ(ConvertBlock(fir, res, in, out, 5, isolated), 5);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(out[i], in[i]);
    }
}

TEST(Resample, BlockCounts)
{
    std::vector<int16_t> in(200, 1000), out(11 * (200 + 12));
    FIR fir(25);
    RESAMPLER res(25);

    ConverterSetup(fir, res, 11025, 22050);
    EXPECT_EQ(ConvertBlock(fir, res, in.data(), out.data(), 100, false), 200);
    EXPECT_EQ(ConvertBlock(fir, res, in.data(), out.data(), 100, true), 200);  // 212 less 12

    ConverterSetup(fir, res, 22050, 11025);
    EXPECT_EQ(ConvertBlock(fir, res, in.data(), out.data(), 101, false), 51);
    EXPECT_EQ(ConvertBlock(fir, res, in.data(), out.data(), 101, false), 50);  // phase carried
    EXPECT_EQ(ConvertBlock(fir, res, in.data(), out.data(), 101, true), 51);   // 57 less 6
    EXPECT_EQ(ConvertBlock(fir, res, in.data(), out.data(), 101, true), 51);   // phase restarts

    ConverterSetup(fir, res, 11025, 16000);
    EXPECT_EQ(ConvertBlock(fir, res, in.data(), out.data(), 100, false), 143);
    EXPECT_EQ(ConvertBlock(fir, res, in.data(), out.data(), 100, true), 143);  // 145 less 2

    EXPECT_EQ(FIR(24).taps, 25);
    EXPECT_EQ(RESAMPLER(24).taps, 25);
}

// The long upsampling filters' design table, as the converter reads it.
#include "signal/upsampling_filters.inc"

// The long interpolator by its definition: output j at upsampled position u = j M + offset
// is the sum over every input k of in[k] * half[|u - k L|] (0 past the half filter),
// rounded from Q15 and saturated; offset and count as an isolated block of the short
// converter puts them.
std::vector<int16_t> upsampledByDefinition(const std::vector<int16_t>& in, RateRatio r)
{
    const int32_t l = r.up, m = r.down, count = int32_t(in.size()), e = 12;
    int32_t produced = l * count + e, skip = e, offset = 0;
    if (m > 1) {
        produced = (l * count + m / 2 + e) / m;
        skip = (m / 2 + e) / m;
        offset = skip * m - e;
    }
    const int32_t* half = upsamplingHalves[l - 2];
    const int32_t halfLength = UpsamplingTapsPerPhase / 2 * l + 1;
    std::vector<int16_t> out;
    for (int32_t j = 0; j < produced - skip; ++j) {
        const int64_t u = int64_t{j} * m + offset;
        int64_t sum = 0;
        for (int32_t k = 0; k < count; ++k) {
            const int64_t d = std::abs(u - int64_t{k} * l);
            if (d < halfLength)
                sum += int64_t{in[size_t(k)]} * half[d];
        }
        out.push_back(int16_t(std::clamp<int64_t>((sum + 16384) >> 15, -32768, 32767)));
    }
    return out;
}

TEST(Resample, LongInterpolatorFollowsItsFilterTableAtEveryRatio)
{
    // Speech-like blocks and blocks of full-scale samples whose sums leave 32 bits (with
    // the saturation of the output), short blocks shorter than the filter, at every ratio
    // that converts up, the engine's 16000 -> 22050 Hz (11/8) among them.
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    for (int32_t l = 2; l <= 11; ++l) {
        for (int32_t m = 1; m < l; ++m) {
            for (int32_t count : {1, 7, 40, 301}) {
                for (int kind = 0; kind < 4; ++kind) {
                    // Kind 3: full scale with the signs of the taps under the output at
                    // upsampled position u, whose sum is the largest a phase can make.
                    const int32_t* half = upsamplingHalves[l - 2];
                    const int32_t skip = m > 1 ? (m / 2 + 12) / m : 12;
                    const int64_t offset = m > 1 ? skip * m - 12 : 0;
                    const int64_t u = int64_t{count} / 2 * l / m * m + offset;
                    const int64_t halfLength = 24 * l + 1;
                    std::vector<int16_t> in(static_cast<size_t>(count));
                    for (size_t i = 0; i < in.size(); ++i) {
                        const int32_t random = int32_t(next() >> 16) - 32768;
                        const int64_t d = std::abs(u - int64_t(i) * l);
                        const bool up = d >= halfLength || half[d] >= 0;
                        in[i] = kind == 0   ? int16_t(random / 4)
                                : kind == 1 ? int16_t(random)
                                : kind == 2 ? int16_t((i / 3) % 2 ? 32767 : -32768)
                                            : int16_t(up ? 32767 : -32768);
                    }
                    const RateRatio r{l, m};
                    const std::vector<int16_t> expected = upsampledByDefinition(in, r);
                    std::vector<int16_t> out(size_t(l * (count + 12)), 0x5555);
                    const int32_t n = UpsampleIsolatedBlock(in.data(), out.data(), count, r);
                    ASSERT_EQ(n, int32_t(expected.size())) << l << "/" << m << " " << count;
                    out.resize(size_t(n));
                    EXPECT_EQ(out, expected) << l << "/" << m << " count " << count << " kind " << kind;
                }
            }
        }
    }
    // Ratios that do not convert up give nothing.
    const int16_t one[] = {1000};
    int16_t out[64];
    EXPECT_EQ(UpsampleIsolatedBlock(one, out, 1, RateRatio{8, 11}), 0);
    EXPECT_EQ(UpsampleIsolatedBlock(one, out, 1, RateRatio{1, 1}), 0);
}

TEST(Resample, SettledLevelsOfTheRatioTwoInterpolator)
{
    RESAMPLER res(25);
    res.Configure(2, 2);
    std::vector<int16_t> in(100, 32767), out(200);
    ASSERT_EQ(res.Interpolate(in.data(), out.data(), 100, 2, 2), 200);
    EXPECT_EQ(out[198], 32688);  // phase 0
    EXPECT_EQ(out[199], 32767);  // phase 1, saturated
}

TEST(Resample, SilenceBetweenSoundsPassesAsItsDefinitionGives)
{
    // Bursts of sound between runs of zeros shorter than, as long as and longer than the
    // delay line, in blocks that start and end inside the runs: every output is the sum
    // its phase's taps make over the inputs so far (zeros before the first).
    RESAMPLER res(25);
    res.Configure(2, 2);
    const auto taps = static_cast<size_t>(res.tapsPerPhase);
    std::vector<int16_t> in;
    for (size_t run : {size_t{1}, taps - 1, taps, taps + 1, 3 * taps}) {
        for (int k = 0; k < 5; ++k)
            in.push_back(static_cast<int16_t>(9000 - 4000 * k));
        in.insert(in.end(), run, int16_t{0});
    }
    std::vector<int16_t> expected;
    for (size_t i = 0; i < in.size(); ++i)
        for (size_t k = 0; k < 2; ++k) {
            int32_t sum = 0;
            for (size_t j = 0; j < taps && j <= i; ++j)
                sum += (int32_t{in[i - j]} * res.phases[k][j]) >> 15;
            expected.push_back(static_cast<int16_t>(std::clamp(2 * sum, -32768, 32767)));
        }
    std::vector<int16_t> out(2 * in.size());
    for (size_t at = 0, size = 3; at < in.size(); at += size, size = size % 11 + 2) {
        const auto count = static_cast<int32_t>(std::min(size, in.size() - at));
        ASSERT_EQ(res.Interpolate(in.data() + at, out.data() + 2 * at, count, 2, 2), 2 * count);
    }
    EXPECT_EQ(out, expected);
}

TEST(Resample, EachConverterKeepsItsOwnPhase)
{
    // A stream decimated in odd-sized blocks equals the stream decimated in one go, however
    // another converter is used in between.
    std::vector<int16_t> in(1000);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<int16_t>(std::lround(12000 * std::sin(0.05 * double(i))));
    FIR oneGo(25), blocks(25), other(25);
    RESAMPLER r1(25), r2(25), r3(25);
    ConverterSetup(oneGo, r1, 22050, 11025);
    ConverterSetup(blocks, r2, 22050, 11025);
    ConverterSetup(other, r3, 16000, 8000);
    std::vector<int16_t> whole(600), pieces(600), scratch(600);
    const int32_t n = ConvertBlock(oneGo, r1, in.data(), whole.data(), 1000, false);
    int32_t got = 0;
    for (int32_t at = 0, size = 1; at < 1000; at += size, size = size % 37 + 3) {
        const int32_t count = std::min(size, 1000 - at);
        got += ConvertBlock(blocks, r2, in.data() + at, pieces.data() + got, count, false);
        ConvertBlock(other, r3, in.data(), scratch.data(), 7, false);
    }
    ASSERT_EQ(got, n);
    for (int32_t i = 0; i < n; ++i)
        ASSERT_EQ(pieces[static_cast<size_t>(i)], whole[static_cast<size_t>(i)]) << i;
}

TEST(Resample, ToneThroughEveryRatePair)
{
    // A 1 kHz tone at -6 dB through every pair of the engine's rates, streamed in the
    // output stage's blocks and converted in isolated unit blocks. The output, read at the
    // nominal target rate, keeps its level within 0.5 dB and its frequency within 1 %,
    // except where the ratio table has no ratio within 1 % of the pair (11025 <-> 16000,
    // converted as 10/7 and 7/10: achieved rates 15750 and 11200 Hz), where the tone moves
    // by exactly that ratio.
    struct Case {
        int32_t from, to;
        double expectedHz;
    };
    const Case cases[] = {
        {8000, 11025, 1000 * 11025.0 / 11000},
        {8000, 16000, 1000},
        {8000, 22050, 1000 * 22050.0 / 22000},
        {11025, 8000, 1000 * 8000 / (11025 * 8 / 11.0)},
        {11025, 16000, 1000 * 16000.0 / 15750},
        {11025, 22050, 1000},
        {16000, 8000, 1000},
        {16000, 11025, 1000 * 11025.0 / 11200},
        {16000, 22050, 1000 * 22050.0 / 22000},
        {22050, 8000, 1000 * 8000 / (22050 * 4 / 11.0)},
        {22050, 11025, 1000},
        {22050, 16000, 1000 * 16000 / (22050 * 8 / 11.0)},
    };
    for (const Case& c : cases) {
        const bool withinOnePercent = std::fabs(c.expectedHz - 1000) <= 10;
        EXPECT_EQ(withinOnePercent,
                  !(c.from == 11025 && c.to == 16000) && !(c.from == 16000 && c.to == 11025));
        std::vector<int16_t> in(static_cast<size_t>(c.from));
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = static_cast<int16_t>(std::lround(16384 * std::sin(2 * pi * 1000 * i / c.from)));
        const double inLevel = measure::rmsDb(in.data(), in.size());

        for (bool isolated : {false, true}) {
            FIR fir(25);
            RESAMPLER res(25);
            ConverterSetup(fir, res, c.from, c.to);
            const int32_t block = isolated ? 1000 : 11289600 / c.to;
            std::vector<int16_t> out, chunk(static_cast<size_t>(11 * (block + 12)));
            for (int32_t at = 0; at < c.from; at += block) {
                const int32_t count = std::min(block, c.from - at);
                const int32_t n =
                    ConvertBlock(fir, res, in.data() + at, chunk.data(), count, isolated);
                out.insert(out.end(), chunk.begin(), chunk.begin() + n);
            }
            ASSERT_GT(out.size(), size_t(c.to) * 9 / 10);
            // Measure away from the start, where the filters fill.
            const size_t skip = static_cast<size_t>(c.to) / 20;
            const int16_t* mid = out.data() + skip;
            const size_t n = out.size() - 2 * skip;
            const char* mode = isolated ? " isolated" : " streaming";
            EXPECT_NEAR(measure::toneFrequency(mid, n, c.to), c.expectedHz, c.expectedHz * 0.002)
                << c.from << "->" << c.to << mode;
            EXPECT_NEAR(measure::rmsDb(mid, n), inLevel, 0.5) << c.from << "->" << c.to << mode;
        }
    }
}

}  // namespace
}  // namespace qen
