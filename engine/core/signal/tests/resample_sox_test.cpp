// The converter measured by sox, the reference for levels and spectra: a 1 kHz tone taken
// through every pair of the engine's rates keeps its level (sox "stats") and its frequency
// (the peak of sox's power spectrum), read at the nominal target rate. Host only.
#include "settings-store/files.h"
#include "signal/resample.h"
#include "signal/wav.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace qen {
namespace {

constexpr double pi = 3.14159265358979323846;

std::string run(const std::string& command)
{
    std::string out;
    if (FILE* p = popen((command + " 2>&1").c_str(), "r")) {
        char buffer[4096];
        while (size_t n = fread(buffer, 1, sizeof buffer, p))
            out.append(buffer, n);
        pclose(p);
    }
    return out;
}

double soxRmsDb(const std::string& wav)
{
    std::istringstream lines(run("sox '" + wav + "' -n stats"));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("RMS lev dB", 0) == 0)
            return std::stod(line.substr(10));
    ADD_FAILURE() << "sox stats gave no RMS level for " << wav;
    return 0;
}

// The RMS level in dB of a band of a file, through sox's band-pass filter, with the file's
// ends faded so that its abrupt start and end spread no energy over the spectrum.
double soxBandDb(const std::string& wav, double from, double to)
{
    std::istringstream lines(run("sox '" + wav + "' -n fade h 0.1 -0 0.1 sinc " + std::to_string(int(from)) + "-" +
                                 std::to_string(int(to)) + " stats"));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("RMS lev dB", 0) == 0)
            return std::stod(line.substr(10));
    ADD_FAILURE() << "sox stats gave no RMS level for " << wav;
    return 0;
}

// The strongest frequency of sox's power spectrum (summed over its windows), refined by
// a parabola through the neighbouring bins.
double soxPeakHz(const std::string& wav)
{
    std::istringstream lines(run("sox '" + wav + "' -n stat -freq"));
    std::map<double, double> power;
    double f, p;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        if (fields >> f >> p && fields.eof())
            power[f] += p;
    }
    if (power.size() < 3) {
        ADD_FAILURE() << "sox gave no spectrum for " << wav;
        return 0;
    }
    auto best = power.begin();
    for (auto it = power.begin(); it != power.end(); ++it)
        if (it->second > best->second)
            best = it;
    if (best == power.begin() || std::next(best) == power.end())
        return best->first;
    const double a = std::prev(best)->second, b = best->second, c = std::next(best)->second;
    const double step = best->first - std::prev(best)->first;
    return best->first + step * 0.5 * (a - c) / (a - 2 * b + c);
}

void writeWav(const std::filesystem::path& path, const std::vector<int16_t>& s, int32_t rate)
{
    const std::vector<uint8_t> bytes = encodeWav16Mono(s.data(), s.size(), uint32_t(rate));
    ASSERT_TRUE(platform::writeWholeFile(path.u16string().c_str(), bytes.data(), bytes.size()));
}

TEST(ResampleBySox, ToneKeepsLevelAndFrequency)
{
    const auto dir =
        std::filesystem::temp_directory_path() / ("qen-resample-sox-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const int32_t rates[] = {8000, 11025, 16000, 22050};
    for (int32_t from : rates) {
        std::vector<int16_t> in(static_cast<size_t>(from));
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = static_cast<int16_t>(std::lround(16384 * std::sin(2 * pi * 1000 * i / from)));
        const auto inPath = dir / ("in" + std::to_string(from) + ".wav");
        writeWav(inPath, in, from);
        const double inLevel = soxRmsDb(inPath.string());
        for (int32_t to : rates) {
            if (to == from)
                continue;
            FIR fir(25);
            RESAMPLER res(25);
            ConverterSetup(fir, res, from, to);
            const RateRatio r = FindRateRatio(from, to);
            const int32_t block = 11289600 / to;
            std::vector<int16_t> out, chunk(static_cast<size_t>(11 * (block + 12)));
            for (int32_t at = 0; at < from; at += block) {
                const int32_t n = ConvertBlock(fir, res, in.data() + at, chunk.data(),
                                               std::min(block, from - at), false);
                out.insert(out.end(), chunk.begin(), chunk.begin() + n);
            }
            // Leave out the filters' start.
            out.erase(out.begin(), out.begin() + to / 20);
            const auto outPath = dir / (std::to_string(from) + "-" + std::to_string(to) + ".wav");
            writeWav(outPath, out, to);

            // The tone moves by the achieved rate's error: none, 0.2 %, or 1.6 % for
            // 11025 <-> 16000, which no ratio of the table comes closer to.
            const double achieved = double(from) * r.up / r.down;
            const double expectedHz = 1000.0 * to / achieved;
            EXPECT_NEAR(soxPeakHz(outPath.string()), expectedHz, expectedHz * 0.002)
                << from << "->" << to;
            EXPECT_NEAR(soxRmsDb(outPath.string()), inLevel, 0.5) << from << "->" << to;
        }
    }
    std::filesystem::remove_all(dir);
}

// The long interpolator that converts units up in rate, measured by sox: a tone keeps its
// level and frequency, and the images that interpolation makes of it (at the input rate
// plus and minus the tone, folded into the output band) stay 70 dB below it, where the
// 25-tap converter leaves some of them 5 to 30 dB down. Its samples lie on the 25-tap
// converter's grid: as many for a block, and an impulse peaks at the same output.
TEST(ResampleBySox, UpsamplingKeepsTheImagesOutOfTheBand)
{
    const auto dir =
        std::filesystem::temp_directory_path() / ("qen-upsample-sox-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    struct Pair {
        int32_t from, to;
    };
    for (const Pair p :
         {Pair{16000, 22050}, Pair{11025, 16000}, Pair{8000, 22050}, Pair{11025, 22050}}) {
        const std::string name = std::to_string(p.from) + "->" + std::to_string(p.to);
        const RateRatio r = FindRateRatio(p.from, p.to);
        const double achieved = double(p.from) * r.up / r.down;
        for (const double hz : {1000.0, 3000.0}) {
            std::vector<int16_t> in(static_cast<size_t>(p.from));
            for (size_t i = 0; i < in.size(); ++i)
                in[i] = static_cast<int16_t>(
                    std::lround(16384 * std::sin(2 * pi * hz * double(i) / p.from)));
            std::vector<int16_t> out(static_cast<size_t>(r.up) * (in.size() + 12));
            const int32_t n = UpsampleIsolatedBlock(in.data(), out.data(), int32_t(in.size()), r);
            ASSERT_GT(n, p.to / 10) << name;
            // Leave out the block's ends, where the tone starts and stops.
            const std::vector<int16_t> middle(out.begin() + p.to / 20, out.begin() + n - p.to / 20);
            const auto path = dir / (name + "-" + std::to_string(int(hz)) + ".wav");
            writeWav(path, middle, int32_t(std::lround(achieved)));
            EXPECT_NEAR(soxPeakHz(path.string()), hz, hz * 0.002) << name;
            EXPECT_NEAR(soxRmsDb(path.string()), 20 * std::log10(16384 / std::sqrt(2.0) / 32768),
                        0.1)
                << name;
            const double tone = soxBandDb(path.string(), hz - 100, hz + 100);
            for (const double image : {p.from - hz, p.from + hz}) {
                const double folded = std::fmod(image, achieved) < achieved / 2
                                          ? std::fmod(image, achieved)
                                          : achieved - std::fmod(image, achieved);
                if (std::abs(folded - hz) < 500 || folded > achieved / 2 - 200)
                    continue;
                EXPECT_LT(soxBandDb(path.string(), folded - 100, folded + 100) - tone, -70)
                    << name << ", " << hz << " Hz: image at " << folded << " Hz";
            }
        }

        std::vector<int16_t> impulse(400, 0);
        for (const size_t at : {size_t(100), size_t(201)}) {
            std::fill(impulse.begin(), impulse.end(), int16_t{0});
            impulse[at] = 10000;
            FIR fir(25);
            RESAMPLER res(25);
            ConverterSetup(fir, res, p.from, p.to);
            std::vector<int16_t> shortOut(static_cast<size_t>(r.up) * (impulse.size() + 12));
            std::vector<int16_t> longOut(shortOut.size());
            const int32_t a = ConvertBlock(fir, res, impulse.data(), shortOut.data(),
                                           int32_t(impulse.size()), true);
            const int32_t b = UpsampleIsolatedBlock(impulse.data(), longOut.data(),
                                                    int32_t(impulse.size()), r);
            ASSERT_EQ(a, b) << name;
            EXPECT_EQ(std::max_element(longOut.begin(), longOut.begin() + b) - longOut.begin(),
                      std::max_element(shortOut.begin(), shortOut.begin() + a) - shortOut.begin())
                << name << ", impulse at " << at;
        }
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qen
