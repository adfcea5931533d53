// The converter measured by sox, the reference for levels and spectra: a 1 kHz tone taken
// through every pair of the engine's rates keeps its level (sox "stats") and its frequency
// (the peak of sox's power spectrum), read at the nominal target rate. Host only.
#include "settings-store/files.h"
#include "signal/resample.h"
#include "signal/wav.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace qen
