#include "signal_measure.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <complex>
#include <cstdio>

namespace qen::measure {

namespace {

constexpr double pi = 3.14159265358979323846;

}  // namespace

double autocorrelationF0(const int16_t* x, size_t n, int rate, double minHz, double maxHz)
{
    const auto lo = static_cast<size_t>(rate / maxHz);
    const auto hi = static_cast<size_t>(rate / minHz) + 1;
    if (hi + 2 >= n)
        return 0;
    std::vector<double> r(hi + 2, 0.0);
    const size_t span = n - hi - 2;
    for (size_t lag = 0; lag < r.size(); ++lag) {
        double s = 0, e0 = 0, e1 = 0;
        for (size_t i = 0; i < span; ++i) {
            s += double(x[i]) * x[i + lag];
            e0 += double(x[i]) * x[i];
            e1 += double(x[i + lag]) * x[i + lag];
        }
        r[lag] = e0 > 0 && e1 > 0 ? s / std::sqrt(e0 * e1) : 0;
    }
    size_t best = lo;
    for (size_t lag = lo; lag <= hi; ++lag)
        if (r[lag] > r[best])
            best = lag;
    const double a = r[best - 1], b = r[best], c = r[best + 1];
    const double denom = a - 2 * b + c;
    const double shift = denom != 0 ? 0.5 * (a - c) / denom : 0;
    return rate / (best + shift);
}

std::vector<double> harmonicPeaks(const int16_t* x, size_t n, int rate, int period)
{
    // Fold the whole periods into one: its DFT holds the harmonics exactly.
    const auto p = static_cast<size_t>(period);
    std::vector<double> folded(p, 0.0);
    for (size_t i = 0; i < n / p * p; ++i)
        folded[i % p] += x[i];
    std::vector<std::complex<double>> turn(p);
    for (size_t k = 0; k < p; ++k)
        turn[k] = std::polar(1.0, -2 * pi * double(k) / double(p));
    std::vector<double> level;  // dB per harmonic, index 0 unused
    level.push_back(-1e9);
    for (size_t h = 1; 2 * h < p; ++h) {
        std::complex<double> sum = 0;
        for (size_t i = 0; i < p; ++i)
            sum += folded[i] * turn[h * i % p];
        level.push_back(20 * std::log10(std::abs(sum) + 1e-9));
    }
    std::vector<double> peaks;
    for (size_t h = 1; h + 1 < level.size(); ++h) {
        const double a = level[h - 1], b = level[h], c = level[h + 1];
        if (b > a && b >= c && h > 1) {
            const double shift = 0.5 * (a - c) / (a - 2 * b + c);
            peaks.push_back((double(h) + shift) * rate / period);
        }
    }
    return peaks;
}

double toneFrequency(const int16_t* x, size_t n, int rate)
{
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = 1; i < n; ++i) {
        if (x[i - 1] < 0 && x[i] >= 0) {
            const double t = double(i - 1) + double(-x[i - 1]) / (double(x[i]) - x[i - 1]);
            if (first < 0)
                first = t;
            last = t;
            ++crossings;
        }
    }
    return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0;
}

double rmsDb(const int16_t* x, size_t n)
{
    double s = 0;
    for (size_t i = 0; i < n; ++i)
        s += double(x[i]) * x[i];
    return 10 * std::log10(s / n / (32767.0 * 32767.0 / 2));
}

uint64_t fingerprint(const std::vector<int16_t>& samples)
{
    uint64_t h = 14695981039346656037ull;
    for (int16_t s : samples) {
        const auto u = static_cast<uint16_t>(s);
        for (uint8_t byte : {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8)}) {
            h ^= byte;
            h *= 1099511628211ull;
        }
    }
    return h;
}

void expectGolden(const RenderGolden& golden, const std::vector<int16_t>& render)
{
    const uint64_t h = fingerprint(render);
    char line[96];
    std::snprintf(line, sizeof line, "{%d, %s, %zu, 0x%016" PRIx64 "ull}", int(golden.rate),
                  golden.cascade ? "true" : "false", render.size(), h);
    EXPECT_EQ(render.size(), golden.samples) << line;
    EXPECT_EQ(h, golden.fingerprint) << line;
}

}  // namespace qen::measure
