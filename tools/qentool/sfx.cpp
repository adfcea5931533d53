// qentool sfx: writes the engine folder's sound-effect clips, SFX/beep01.wav to
// beep08.wav (16-bit mono at 11025 Hz, the only form the engine's sound-effects bank
// takes). Each clip is struck resonators, the way the engine makes its built-in tone:
// a detuned pair at the note's frequency and three overtones, in the same ratios, here
// at other pitches and in short figures (one note, two, three), so that every clip
// sounds, and correlates, unlike the others.
//
//   qentool sfx OUT_DIR
#include "commands.h"
#include "settings-store/files.h"
#include "settings-store/utf16.h"
#include "signal/filter.h"
#include "signal/wav.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace qentool {

namespace {

constexpr int32_t Rate = 11025;

struct Note {
    int32_t at;  // ms from the start of the clip
    int32_t freq;
};

struct Clip {
    int32_t ms;
    std::vector<Note> notes;
};

const Clip Clips[] = {
    {150, {{0, 880}}},
    {150, {{0, 660}}},
    {200, {{0, 440}}},
    {150, {{0, 1320}}},
    {250, {{0, 660}, {110, 880}}},
    {250, {{0, 880}, {110, 660}}},
    {250, {{0, 1100}, {80, 1100}, {160, 1100}}},
    {300, {{0, 330}}},
};

// The built-in tone's sections, as ratios to its lowest pole (690 Hz), with bandwidth
// arguments (negative: the pole radius is exp(2 pi bw / rate)) that let a note ring for
// about a tenth of a second.
struct Section {
    double ratio;
    int32_t bw;
    double gain;
};
constexpr Section Sections[] = {
    {1.0, -3, 200.0},
    {700.0 / 690.0, -3, 400.0},
    {1770.0 / 690.0, -5, 180.0},
    {2100.0 / 690.0, -5, 148.0},
    {4900.0 / 690.0, -8, 84.0},
};

std::vector<int16_t> render(const Clip& clip)
{
    const auto n = static_cast<size_t>(Rate * clip.ms / 1000);
    std::vector<double> sum(n, 0.0);
    for (const Note& note : clip.notes) {
        std::vector<double> input(n, 0.0);
        const auto at = static_cast<size_t>(Rate * note.at / 1000 + 10);
        if (at >= n)
            continue;
        input[at] = 14000.0;
        for (const Section& s : Sections) {
            const auto freq = static_cast<int32_t>(std::lround(note.freq * s.ratio));
            if (freq > Rate * 45 / 100)
                continue;
            qen::FILTER f;
            f.Design(2, freq, s.bw, 1, 0, 0, Rate);
            f.SetGainAt(s.gain, freq);
            f.ClearState();
            f.AddTwoPole(input.data(), sum.data(), static_cast<int32_t>(n));
        }
    }
    // Peaks at about two thirds of full scale, and fades over the last 10 ms.
    double peak = 0;
    for (double v : sum)
        peak = std::max(peak, std::fabs(v));
    const double scale = peak > 0 ? 21000.0 / peak : 0.0;
    const size_t fade = Rate / 100;
    std::vector<int16_t> out(n);
    for (size_t i = 0; i < n; ++i) {
        double v = sum[i] * scale;
        if (i + fade > n)
            v *= static_cast<double>(n - i) / static_cast<double>(fade);
        out[i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
    }
    return out;
}

}  // namespace

int runSfx(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: qentool sfx OUT_DIR\n");
        return 2;
    }
    std::error_code ec;
    std::filesystem::create_directories(argv[1], ec);
    int number = 1;
    for (const Clip& clip : Clips) {
        const std::vector<int16_t> samples = render(clip);
        const std::vector<uint8_t> wav = qen::encodeWav16Mono(samples.data(), samples.size(), Rate);
        char name[32];
        std::snprintf(name, sizeof name, "beep%02d.wav", number++);
        const std::string path = (std::filesystem::path(argv[1]) / name).string();
        if (!qen::platform::writeWholeFile(qen::fromUtf8(path).c_str(), wav.data(), wav.size())) {
            std::fprintf(stderr, "qentool sfx: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}

}  // namespace qentool
