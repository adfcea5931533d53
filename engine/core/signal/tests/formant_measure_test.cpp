// The formant synthesiser measured as a listener's instruments would: steady vowels at
// every supported rate, in both structures, must show spectral envelope peaks at the
// frame's formants and a periodicity at the frame's F0.
#include "signal/formant_sequence.h"
#include "signal_measure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace qen {
namespace {

struct Vowel {
    const char* name;
    int16_t f1, f2, f3;
};

// Peterson & Barney (1952) average formants of men's vowels.
const Vowel vowels[] = {
    {"i", 270, 2290, 3010},  {"I", 390, 1990, 2550}, {"E", 530, 1840, 2480},
    {"ae", 660, 1720, 2410}, {"a", 730, 1090, 2440}, {"o", 570, 840, 2410},
    {"U", 440, 1020, 2240},  {"u", 300, 870, 2240},  {"V", 640, 1190, 2390},
    {"er", 490, 1350, 1690},
};

const int32_t rates[] = {8000, 11025, 16000, 22050};

std::vector<int16_t> renderVowel(int32_t rate, bool cascade, const Vowel& v, int16_t f0)
{
    const HeldFrame held = {400, {250, v.f1, v.f2, v.f3, 0, 40, 38, 36, 0, 0, 0, 0, 100, f0, 0}};
    auto f = std::make_unique<FORMANT>(rate);
    f->InitialiseForRate(rate);
    return RenderHeldFrames(*f, &held, 1, cascade);
}

TEST(FormantMeasured, EnvelopePeaksAtTheFormants)
{
    // F0 70 Hz: harmonics close enough to show the envelope's peaks to a few per cent.
    const int16_t f0 = 70;
    for (int32_t rate : rates) {
        for (bool cascade : {false, true}) {
            for (const Vowel& v : vowels) {
                const std::vector<int16_t> s = renderVowel(rate, cascade, v, f0);
                const int period = (rate + f0 / 2) / f0;
                const size_t at = s.size() / 2;
                const std::vector<double> peaks =
                    measure::harmonicPeaks(s.data() + at, s.size() - at, rate, period);
                std::vector<double> matched;
                for (int16_t formant : {v.f1, v.f2, v.f3}) {
                    double nearest = 0;
                    for (double p : peaks)
                        if (std::fabs(p - formant) < std::fabs(nearest - formant))
                            nearest = p;
                    EXPECT_NEAR(nearest, formant, formant * 0.10)
                        << v.name << " at " << rate << (cascade ? " cascade" : " parallel");
                    for (double m : matched)
                        EXPECT_NE(m, nearest) << v.name << " at " << rate;
                    matched.push_back(nearest);
                }
            }
        }
    }
}

TEST(FormantMeasured, PeriodicityAtTheFrameF0)
{
    // Periods are whole samples (rate / F0 rounded), so the achieved F0 is within 1 % of
    // the frame's as long as a period holds 50 samples or more (160 Hz at 8000 Hz).
    for (int32_t rate : rates) {
        for (bool cascade : {false, true}) {
            for (int16_t f0 : {70, 100, 133, 160}) {
                const std::vector<int16_t> s = renderVowel(rate, cascade, vowels[4], f0);
                const size_t at = s.size() / 2;
                const double measured =
                    measure::autocorrelationF0(s.data() + at, s.size() - at, rate, 50, 400);
                EXPECT_NEAR(measured, f0, f0 * 0.01)
                    << f0 << " Hz at " << rate << (cascade ? " cascade" : " parallel");
            }
        }
    }
}

}  // namespace
}  // namespace qen
