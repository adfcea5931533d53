// FORMANT: the engine's rule-based synthesiser. It turns one FormantFrame into one pitch
// period of 16-bit speech: a glottal pulse and noise feed eight source channels, which
// ring through five variable resonators and up to four groups of fixed high-frequency
// resonators in a cascade or a parallel arrangement, then a de-emphasis section.
//
// Every period starts from zeroed resonator states; only the parameter smoothing (two
// first-order sections per parameter, run once per 10-sample sub-block) carries state from
// one period to the next. Every buffer is allocated at construction, so a period allocates
// nothing.
#pragma once

#include "signal/filter.h"

#include <algorithm>
#include <cstdint>
#include <vector>

// Where a four-lane path for AVX is built beside the portable one; it is taken only where
// the processor has AVX. (Not on Windows, whose compiler does not align the stack for it;
// not where the build asks for the portable path alone, QEN_FORMANT_PORTABLE_ONLY.)
#if defined(__x86_64__) && defined(__GNUC__) && !defined(_WIN32) &&                                \
    !defined(QEN_FORMANT_PORTABLE_ONLY)
#define QEN_FORMANT_WIDE 1
#else
#define QEN_FORMANT_WIDE 0
#endif

namespace qen {

// The 15 synthesis values of one period. Frequencies are given in Hz and held in
// hundredths of a Bark once SetFrame has taken them.
namespace frame {
inline constexpr int LowFreq = 0;  // low resonance, fed by channel 0
inline constexpr int F1 = 1;
inline constexpr int F2 = 2;
inline constexpr int F3 = 3;
inline constexpr int Amplitude = 4;  // 4..11: channels 0..7, steps 0..63 (0.95 dB each)
inline constexpr int Voicing = 12;   // 0 all noise; larger values voice channel after channel
inline constexpr int F0 = 13;        // Hz
inline constexpr int Pulse = 14;     // glottal pulse number; a change rebuilds the pulse
inline constexpr int Count = 15;
}  // namespace frame

using FormantFrame = int16_t[frame::Count];

// A glottal pulse shape as the voice data holds it. The in-memory form: the voice file
// reader fills it with the points pointing into the file's mapping.
struct PulseDescriptor {
    int16_t pointCount;
    int16_t pointRate;    // Hz at which the points were defined; up to 1000 reads as 1000
    int16_t referenceF0;  // Hz for which the pulse was defined
    int16_t reserved;
    const int16_t* points;
};

// The synthesiser's constants for one rate (51 words).
struct SYNTHFRAME {
    int32_t rate;
    int32_t updateRate;  // rate / 10: the sub-block rate, at which the smoothing runs
    int32_t unused0[2];
    int32_t burstSilenceMs;
    int32_t burstPositionPercent;
    int32_t bandwidthIndexScale;
    int32_t amplitudeSteps;
    int32_t voicingSteps;
    int32_t amplitudeStep;  // hundredths of a dB
    int32_t voicingIncrement;
    int32_t channelVoicingOffset[8];
    int32_t baseBandwidth[5];   // Hz, resonators 0..4
    int32_t bandwidthSlope[5];  // sixteenths of a Hz per index step
    int32_t slopeIncrement[5];  // sixty-fourths of a Hz per index step and level
    int32_t widening[5];        // Hz at 100 %
    int32_t unused1[5];
    int32_t amplitudeJump;
    int32_t frequencyJump;  // hundredths of a Bark
    int32_t f0Jump;
    int32_t wideningMargin;
    int32_t wideningFloor;  // hundredths of a Bark
    int32_t wideningDivisor;
    int32_t noiseLevel;

    void fill(int32_t sampleRate);
};
static_assert(sizeof(SYNTHFRAME) == 204);

struct FORMANT {
    static constexpr int32_t SubBlock = 10;
    static constexpr int32_t Channels = 8;
    static constexpr int32_t Resonators = 5;
    static constexpr int32_t NoiseTableSize = 1024;

    int32_t amplitudeTable[64] = {};  // linear amplitude per step, 16384 = 0 dB
    int32_t voicingTable[32] = {};    // 16384 = full; idx weights the pulse, 31 - idx the noise
    SYNTHFRAME constants = {};
    double noiseTable[NoiseTableSize] = {};
    int32_t highGroupCount = 0;
    int32_t maxFrameLength = 0;
    int32_t pulseLength = 0;
    int32_t frameLength = 0;
    int32_t subBlockCount = 0;
    int32_t subBlockLength = SubBlock;
    int32_t bufferLength = 0;  // samples in every frame-length buffer
    std::vector<double> noise;
    std::vector<double> excitation;
    std::vector<int32_t> bandwidthLevel;                   // per sub-block, 0..4 from F0
    int32_t channelBandwidthIndex[Channels] = {};  // 0..32, from the noise weight
    std::vector<double> channel[Channels];
    // The channel is silent for the whole period (both its gains 0 in every sub-block):
    // its buffer is not written, it reads as silence (channelInput), and the sections it
    // feeds would give only zeros, so they are not run.
    bool channelSilent[Channels] = {};
    std::vector<double> silence;  // zeros, never written
    // Each channel's gains per sub-block, for the pulse and for the noise.
    std::vector<int32_t> channelVoicedGain[Channels], channelNoiseGain[Channels];
    // The four-lane path is taken (the processor has AVX); the tests turn it off to
    // compare it with the two-lane path of SSE2.
    bool wideVectors = false;
    std::vector<double> cascadeSignal;
    std::vector<double> output;
    // Where SynthesisePeriod takes the period's 16-bit samples (output sample pcmSkip on
    // goes to pcmOut[0]), and whether the last pass of the parallel structure has written
    // them through the output filter as it ran.
    int16_t* pcmOut = nullptr;
    int32_t pcmSkip = 0;
    bool pcmWritten = false;
    int32_t bandwidthTable[25][49] = {};  // 5 levels for each variable resonator
    std::vector<double> pulseTemplate;
    int16_t frame[frame::Count] = {};
    int16_t previous[frame::Count] = {};
    int16_t jumpThreshold[frame::Count] = {};
    int16_t jumped[frame::Count] = {};
    std::vector<double> fourthFormantTrack;
    std::vector<double> track[frame::Count];
    int32_t widening = 0;  // bandwidth widening, percent
    int32_t wideningHz[Resonators] = {};  // what it adds to each resonator this period
    // Pulse resampler state.
    int32_t counterA = 0, counterB = 0, previousB = 0, pointIndex = 0;
    double carry = 0;
    // The noise table's generator.
    int32_t noiseSeed = 0, noiseMultiplier = 0, noiseModulus = 0, noiseScale = 0;
    // The generator that picks noise table entries: the engine's own, so that every build
    // and every run gives the same samples.
    uint32_t noisePicker = 1;
    bool burstPending = false;
    int32_t burstAmplitude = 0, burstSilence = 0, burstPosition = 0;
    const PulseDescriptor* pulse = nullptr;
    int32_t openPercentage = 0;
    int32_t pointCount = 0;
    const int16_t* points = nullptr;
    FILTER glottal;
    FILTER allPass;
    FILTER resonator[Resonators];  // low resonance, F1, F2, F3, fixed F4
    FILTER high[12];               // four groups of three
    FILTER smoothing[28];          // two per frame parameter
    FILTER outputFilter;           // de-emphasis
    ResonatorTablesRef tables;

    explicit FORMANT(int32_t rate);
    FORMANT(const FORMANT&) = delete;
    FORMANT& operator=(const FORMANT&) = delete;

    // Builds the tables for the rate given at construction; called once at engine start.
    void InitialiseForRate(int32_t rate);
    void Reset();
    // Stores the frame (frequencies in Hz) and the pulse (null for the default) for the
    // next period.
    void SetFrame(const PulseDescriptor* pulseShape, const int16_t* values);
    // Writes one period into out so that the end of the glottal pulse lands at
    // out[start], and returns the number of valid samples. out must hold
    // max(0, start - pulseLength) + maxFrameLength samples; restart makes every parameter
    // jump to its new value.
    int32_t SynthesisePeriod(bool restart, bool cascade, int16_t* out, int32_t start);

    static const PulseDescriptor& DefaultPulse();

    // Parts of a period, public for the tests that check them one by one.
    void ConfigureFilters();
    void BuildPulse();
    void UpdateTracks(bool restart);
    void MakeNoise();
    // Works out channel c's gains for the period, its bandwidth index and whether it is
    // silent, then writes its samples.
    void MixChannel(int32_t c, const double* voiced, const double* noiseSource);
    // MixChannel without the samples.
    void PlanChannel(int32_t c);
    // The samples channel c carries this period.
    const double* channelInput(int32_t c) const
    {
        return channelSilent[c] ? silence.data() : channel[c].data();
    }

private:
    void ClearFilterStates();
    void SmoothTracks();
    void ResampleTemplate(double* out, int32_t n, int32_t stepA, int32_t stepB);
    void ComputeBandwidthLevels();
    void UpdateResonator(int32_t k, int32_t c, const double* freqTrack, int32_t s, bool normalise);
    void RunLowResonance();
    // inlineMix: the high channels were only planned, and the vector paths mix them.
    void RunHighGroups(int32_t first, bool inlineMix);
    void RenderPeriod(bool cascade);
    void RunCascade();
    void RunParallel();
#if defined(__SSE2__)
    template <bool Five, bool Low> void RunParallelPairs();
#endif
#if QEN_FORMANT_WIDE
    template <bool Five, bool Low> [[gnu::target("avx")]] void RunParallelWide();
#endif
    // Samples of sub-block s (the last may be short).
    int32_t blockLength(int32_t s) const { return std::min(SubBlock, frameLength - s * SubBlock); }
};

}  // namespace qen
