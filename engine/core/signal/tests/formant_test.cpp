#include "signal/bark.h"
#include "signal/formant.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace qen {
namespace {

// A synthesiser initialised for the rate, as the engine leaves it at start-up.
std::unique_ptr<FORMANT> initialised(int32_t rate)
{
    auto f = std::make_unique<FORMANT>(rate);
    f->InitialiseForRate(rate);
    return f;
}

// A voiced /a/ at the given F0, amplitudes in steps.
std::vector<int16_t> vowel(int16_t f0)
{
    return {250, 730, 1090, 2440, 0, 40, 38, 36, 20, 10, 0, 0, 100, f0, 0};
}

TEST(Formant, BranchGainsAt11025And22050)
{
    auto f = initialised(11025);
    const double expected[] = {-2.580, 2.580, -0.850, 0.742, -0.569};
    for (int k = 0; k < 5; ++k) {
        EXPECT_NEAR(f->resonator[k].targetGain, expected[k], 0.0006) << k;
        EXPECT_EQ(f->resonator[k].gain, f->resonator[k].targetGain) << k;
    }
    EXPECT_NEAR(initialised(22050)->resonator[1].targetGain, 4.409, 0.0006);
}

TEST(Formant, Tables)
{
    auto f = initialised(11025);
    EXPECT_EQ(f->amplitudeTable[0], 0);
    EXPECT_EQ(f->amplitudeTable[1], 0);
    EXPECT_EQ(f->amplitudeTable[2], 32);
    EXPECT_EQ(f->amplitudeTable[32], 874);
    EXPECT_EQ(f->amplitudeTable[63], 25966);

    const int32_t voicing[] = {0, 2941, 4159, 5094};
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(f->voicingTable[k], voicing[k]);
    EXPECT_EQ(f->voicingTable[10], 9300);
    EXPECT_EQ(f->voicingTable[21], 13478);
    EXPECT_EQ(f->voicingTable[31], 16384);

    EXPECT_EQ(f->bandwidthTable[5][0], 100);  // first formant, level 0
    EXPECT_EQ(f->bandwidthTable[5][1], 112);
    EXPECT_EQ(f->bandwidthTable[5][2], 125);
    EXPECT_EQ(f->bandwidthTable[5][48], 700);
    for (int j = 0; j < 49; ++j)
        EXPECT_EQ(f->bandwidthTable[0][j], 180);

    EXPECT_EQ(f->noiseScale, 1560);
    EXPECT_EQ(f->burstSilence, 55);
    EXPECT_EQ(f->burstPosition, 49);
    EXPECT_EQ(f->highGroupCount, 2);
    EXPECT_EQ(initialised(8000)->highGroupCount, 1);
    EXPECT_EQ(initialised(16000)->highGroupCount, 4);
    EXPECT_EQ(FORMANT(12000).highGroupCount, 1);
    EXPECT_EQ(FORMANT(44100).highGroupCount, 4);
}

TEST(Formant, PeriodPlacement)
{
    // At 11025 Hz: maximum frame 551, default pulse 79, F0 100 gives 79 + 110 samples, and
    // the end of the glottal pulse lands at out[start].
    const std::vector<int16_t> frame = vowel(100);
    auto period = [&](int32_t start, std::vector<int16_t>& out) {
        auto f = initialised(11025);
        EXPECT_EQ(f->maxFrameLength, 551);
        EXPECT_EQ(f->pulseLength, 79);
        out.assign(1000, 12345);
        f->SetFrame(nullptr, frame.data());
        return f->SynthesisePeriod(true, false, out.data(), start);
    };
    std::vector<int16_t> at79, at0, at200;
    ASSERT_EQ(period(79, at79), 189);
    ASSERT_EQ(period(0, at0), 110);
    ASSERT_EQ(period(200, at200), 310);
    for (int i = 0; i < 110; ++i)
        ASSERT_EQ(at0[static_cast<size_t>(i)], at79[static_cast<size_t>(79 + i)]) << i;
    for (int i = 0; i < 121; ++i)
        ASSERT_EQ(at200[static_cast<size_t>(i)], 0) << i;
    for (int i = 0; i < 189; ++i)
        ASSERT_EQ(at200[static_cast<size_t>(121 + i)], at79[static_cast<size_t>(i)]) << i;
    EXPECT_NE(std::count(at79.begin(), at79.begin() + 189, int16_t{0}), 189);

    // F0 20 Hz: a 551-sample period, capped at the maximum frame.
    auto f = initialised(11025);
    const std::vector<int16_t> low = vowel(20);
    f->SetFrame(nullptr, low.data());
    EXPECT_EQ(f->SynthesisePeriod(true, false, at79.data(), 79), 551);
    // F0 below 1 Hz: a 100-sample period.
    const std::vector<int16_t> none = vowel(0);
    f->SetFrame(nullptr, none.data());
    EXPECT_EQ(f->SynthesisePeriod(false, true, at79.data(), 79), 179);
}

TEST(Formant, OnsetBurst)
{
    auto f = initialised(11025);
    std::vector<int16_t> out(1200);
    std::vector<int16_t> silent = {250, 500, 1500, 2500, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100, 0};
    f->SetFrame(nullptr, silent.data());
    f->SynthesisePeriod(true, false, out.data(), 12);
    // Channels 0..4 jump up by more than 12 steps in two channels while unvoiced.
    std::vector<int16_t> plosive = {250, 500, 1500, 2500, 0, 0, 13, 20, 0, 0, 0, 0, 1, 100, 0};
    f->SetFrame(nullptr, plosive.data());
    f->SynthesisePeriod(false, false, out.data(), 12);
    for (int i = 0; i < 55; ++i)
        EXPECT_EQ(f->noise[static_cast<size_t>(i)], i == 49 ? f->burstAmplitude : 0) << i;
    EXPECT_EQ(f->burstAmplitude, 6679);
    EXPECT_NE(f->noise[55], 0);

    // Only one channel rising, or a voiced frame, gives no burst.
    for (const std::vector<int16_t>& next :
         {std::vector<int16_t>{250, 500, 1500, 2500, 0, 0, 13, 0, 0, 0, 0, 0, 0, 100, 0},
          std::vector<int16_t>{250, 500, 1500, 2500, 0, 0, 13, 20, 0, 0, 0, 0, 2, 100, 0}}) {
        auto g = initialised(11025);
        g->SetFrame(nullptr, silent.data());
        g->SynthesisePeriod(true, false, out.data(), 12);
        g->SetFrame(nullptr, next.data());
        g->SynthesisePeriod(false, false, out.data(), 12);
        EXPECT_NE(std::count(g->noise.begin(), g->noise.begin() + 55, 0.0), 54);
    }
}

TEST(Formant, VoicingMovesChannelsFromNoiseToPulse)
{
    auto f = initialised(11025);
    std::vector<int16_t> frame = vowel(100);
    std::vector<int16_t> out(1200);
    struct Case {
        int16_t voicing;
        int32_t channel;
        int32_t bandwidthIndex;  // from the noise weight: (gn * 32) / 16384
    };
    const Case cases[] = {
        {0, 0, 32},                      // all noise
        {31, 0, 0},                      // all pulse
        {100, 7, (13478 * 32) / 16384},  // channel 7 voices fully only from 121
        {121, 7, 0},
        {100, 1, 0},
    };
    for (const Case& c : cases) {
        frame[12] = c.voicing;
        f->SetFrame(nullptr, frame.data());
        f->SynthesisePeriod(true, false, out.data(), 79);
        EXPECT_EQ(f->channelBandwidthIndex[c.channel], c.bandwidthIndex)
            << c.voicing << "/" << c.channel;
    }

    // With a unit source in each, a fully voiced channel carries the pulse alone and a
    // fully unvoiced one the noise alone.
    std::vector<double> ones(static_cast<size_t>(f->bufferLength), 1.0);
    std::vector<double> zeros(static_cast<size_t>(f->bufferLength), 0.0);
    frame[12] = 31;
    frame[4] = 50;  // channel 0 sounds
    f->SetFrame(nullptr, frame.data());
    f->SynthesisePeriod(true, false, out.data(), 79);
    f->MixChannel(0, ones.data(), zeros.data());
    const double a = f->track[4][0];
    ASSERT_GE(a, 1.0);
    EXPECT_NEAR(f->channelInput(0)[0], static_cast<int32_t>(a) / 16384.0, 1e-12);
    f->MixChannel(0, zeros.data(), ones.data());
    EXPECT_EQ(f->channelInput(0)[0], 0.0);
}

TEST(Formant, ParametersJumpOrGlide)
{
    auto f = initialised(11025);
    std::vector<int16_t> out(1200);
    std::vector<int16_t> frame = vowel(100);
    f->SetFrame(nullptr, frame.data());
    f->SynthesisePeriod(true, false, out.data(), 79);
    const double start = f->track[1][0];
    EXPECT_EQ(start, HzToBark(730));

    frame[1] = 800;  // less than 2.54 Bark away: glides
    f->SetFrame(nullptr, frame.data());
    f->SynthesisePeriod(false, false, out.data(), 79);
    const double target = HzToBark(800);
    EXPECT_GT(f->track[1][0], start);
    EXPECT_LT(f->track[1][0], target);
    EXPECT_GT(f->track[1][f->subBlockCount - 1], f->track[1][0]);

    frame[1] = 2000;  // far away: jumps
    f->SetFrame(nullptr, frame.data());
    f->SynthesisePeriod(false, false, out.data(), 79);
    EXPECT_EQ(f->track[1][0], HzToBark(2000));

    frame[1] = 1990;  // restart jumps whatever the distance
    f->SetFrame(nullptr, frame.data());
    f->SynthesisePeriod(true, false, out.data(), 79);
    EXPECT_EQ(f->track[1][0], HzToBark(1990));
}

TEST(Formant, HighThirdFormantAttenuatesChannelsFourAndFive)
{
    auto f = initialised(11025);
    std::vector<int16_t> frame = vowel(100);
    frame[8] = 40;
    frame[9] = 40;
    frame[3] = 3000;  // below both references
    f->SetFrame(nullptr, frame.data());
    EXPECT_EQ(f->frame[8], 40);
    EXPECT_EQ(f->frame[9], 40);

    frame[3] = 4000;
    f->SetFrame(nullptr, frame.data());
    const int32_t z3 = HzToBark(4000);
    EXPECT_EQ(f->frame[8], 40 - 3 * ((z3 - HzToBark(3050)) / 15));
    EXPECT_EQ(f->frame[9], 40 - 3 * ((z3 - HzToBark(3770)) / 15));

    frame[3] = 5000;
    frame[8] = 5;
    f->SetFrame(nullptr, frame.data());
    EXPECT_EQ(f->frame[8], 0);  // never below 0
}

TEST(Formant, PulseRebuiltOnlyWhenItsNumberChanges)
{
    // 36 points at 10000 Hz for 100 Hz: open 36 %, so the pulse takes 11025 / 278 samples.
    std::vector<int16_t> points(36, 0);
    points.back() = 8000;
    const PulseDescriptor shortPulse = {36, 10000, 100, 35, points.data()};
    auto f = initialised(11025);
    std::vector<int16_t> out(1200);
    std::vector<int16_t> frame = vowel(100);

    f->SetFrame(&shortPulse, frame.data());
    f->SynthesisePeriod(true, false, out.data(), 79);
    EXPECT_EQ(f->pulseLength, 79);  // number unchanged: the template stays

    frame[14] = 1;
    f->SetFrame(&shortPulse, frame.data());
    f->SynthesisePeriod(false, false, out.data(), 79);
    EXPECT_EQ(f->openPercentage, 36);
    EXPECT_EQ(f->pulseLength, (11025 + 139) / 278);

    f->SetFrame(nullptr, frame.data());
    f->SynthesisePeriod(false, false, out.data(), 79);
    EXPECT_EQ(f->pulseLength, (11025 + 139) / 278);  // descriptor changed, number did not

    // A descriptor without points stands for the default.
    const PulseDescriptor empty = {0, 10000, 100, 0, nullptr};
    frame[14] = 2;
    f->SetFrame(&empty, frame.data());
    f->SynthesisePeriod(false, false, out.data(), 79);
    EXPECT_EQ(f->pulseLength, 79);
}

TEST(Formant, ResetRestoresTheStartingState)
{
    auto f = initialised(16000);
    std::vector<int16_t> out(2000);
    const std::vector<int16_t> frame = vowel(140);
    std::vector<int16_t> first(2000), again(2000);
    f->SetFrame(nullptr, frame.data());
    const int32_t n = f->SynthesisePeriod(true, true, first.data(), 12);
    for (int i = 0; i < 5; ++i) {
        f->SetFrame(nullptr, frame.data());
        f->SynthesisePeriod(false, true, out.data(), 12);
    }
    f->Reset();
    EXPECT_EQ(f->frame[13], 100);
    f->SetFrame(nullptr, frame.data());
    ASSERT_EQ(f->SynthesisePeriod(true, true, again.data(), 12), n);
    EXPECT_EQ(again, first);
}

}  // namespace
}  // namespace qen
