#include "signal/formant.h"

#include "base/numeric.h"
#include "signal/bark.h"
#include "signal/signalmath.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if QEN_FORMANT_WIDE
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qen {

namespace {

constexpr int16_t resetFrame[frame::Count] = {250, 500, 800, 1500, 0,   0,   0, 0,
                                              0,   0,   0,   0,    100, 100, 0};

// The default glottal pulse: 72 points at 10000 Hz for a 100 Hz voice, ending in the sharp
// closing excitation.
constexpr int16_t defaultPoints[72] = {
    640,   640,   640,   640,  640,  640,  640,  512,  512,  512,  512,  512,   353,  384,  384,
    256,   256,   256,   128,  128,  128,  0,    0,    0,    -128, -128, -128,  -256, -256, -256,
    -384,  -384,  -384,  -512, -512, -512, -512, -512, -640, -640, -640, -640,  -640, -640, -640,
    -1024, -1024, -1024, -896, -896, -896, -896, -896, -768, -768, -768, -768,  -768, -640, -640,
    -640,  -512,  -512,  -384, -384, -384, -256, -256, -128, -128, 0,    16384,
};
constexpr PulseDescriptor defaultPulse = {72, 10000, 100, 71, defaultPoints};

// Fixed high-frequency resonators: four groups of three around a centre frequency.
constexpr int32_t highFreq[4][3] = {
    {3270, 3510, 3750}, {4030, 4345, 4660}, {5020, 5420, 5820}, {6340, 6980, 7620}};
constexpr int32_t highBandwidth[4] = {-120, -160, -200, -320};
constexpr double highGain[4] = {-1.0, 1.0, -1.0, 1.0};

constexpr int32_t variableFreq[FORMANT::Resonators] = {250, 500, 1500, 2500, 3500};
constexpr int32_t fixedFourthFormant = 3500;

int32_t clampInt(int32_t v, int32_t lo, int32_t hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

}  // namespace

void SYNTHFRAME::fill(int32_t sampleRate)
{
    *this = SYNTHFRAME{sampleRate,
                       sampleRate / 10,
                       {100, 0},
                       5,
                       90,
                       32,
                       64,
                       32,
                       95,
                       528,
                       {0, -16, -29, -68, -72, -80, -85, -90},
                       {180, 100, 70, 90, 200},
                       {0, 200, 100, 100, 100},
                       {100, 200, 200, 200, 200},
                       {0, 120, 70, 90, 90},
                       {0, 0, 0, 0, 0},
                       12,
                       254,
                       50,
                       4,
                       450,
                       4700,
                       100};
}

const PulseDescriptor& FORMANT::DefaultPulse()
{
    return defaultPulse;
}

FORMANT::FORMANT(int32_t rate)
{
#if QEN_FORMANT_WIDE
    __builtin_cpu_init();
    wideVectors = __builtin_cpu_supports("avx");
#endif
    constants.fill(rate);
    const int32_t longest = std::max(2 * rate / 40, 1);
    bufferLength = (longest + SubBlock - 1) / SubBlock * SubBlock;
    maxFrameLength = bufferLength;
    const auto samples = static_cast<size_t>(bufferLength);
    const auto blocks = static_cast<size_t>(bufferLength / SubBlock);
    noise.assign(samples, 0.0);
    excitation.assign(samples, 0.0);
    bandwidthLevel.assign(blocks, 0);
    for (int32_t c = 0; c < Channels; ++c) {
        channelVoicedGain[c].assign(blocks, 0);
        channelNoiseGain[c].assign(blocks, 0);
    }
    for (int32_t c = 0; c < Channels; ++c) {
        channel[c].assign(samples, 0.0);
    }
    cascadeSignal.assign(samples, 0.0);
    silence.assign(samples, 0.0);
    output.assign(samples, 0.0);
    pulseTemplate.assign(samples, 0.0);
    fourthFormantTrack.assign(blocks, HzToBark(fixedFourthFormant));
    for (auto& t : track)
        t.assign(blocks, 0.0);

    if (rate == 8000)
        highGroupCount = 1;
    else if (rate == 11025)
        highGroupCount = 2;
    else if (rate == 16000 || rate == 22050)
        highGroupCount = 4;
    else
        highGroupCount = rate <= 15500 ? 1 : 4;
    Reset();
}

void FORMANT::InitialiseForRate(int32_t rate)
{
    constants.fill(rate);
    for (int k = 0; k < frame::Count; ++k)
        jumpThreshold[k] = static_cast<int16_t>(k < 4    ? constants.frequencyJump
                                                : k < 12 ? constants.amplitudeJump
                                                         : constants.f0Jump);
    Reset();
    tables = BuildResonatorTables(rate);

    // Amplitude steps of 0.95 dB, the top one +4 dB; steps 0 and 1 are silent.
    const int32_t steps = constants.amplitudeSteps;
    amplitudeTable[0] = amplitudeTable[1] = 0;
    for (int32_t k = steps - 1; k >= 2; --k) {
        const int32_t d = 400 - constants.amplitudeStep * (steps - 1 - k);
        amplitudeTable[k] = static_cast<int32_t>(16384 * sigmath::pow10(d / 2000.0));
    }
    // Equal-power voicing crossfade.
    const int32_t vsteps = constants.voicingSteps;
    for (int32_t k = 0; k < vsteps - 1; ++k)
        voicingTable[k] =
            static_cast<int32_t>(16384 * std::sqrt(constants.voicingIncrement * k / 16384.0));
    voicingTable[vsteps - 1] = 16384;

    for (int32_t g = 0; g < Resonators; ++g) {
        for (int32_t l = 0; l < 5; ++l) {
            const double perStep =
                constants.bandwidthSlope[g] / 16.0 + l * constants.slopeIncrement[g] / 64.0;
            for (int32_t j = 0; j < 49; ++j)
                bandwidthTable[5 * g + l][j] =
                    static_cast<int32_t>(j * perStep + constants.baseBandwidth[g]);
        }
    }

    noiseSeed = 1017;
    noiseMultiplier = 4021;
    noiseModulus = 16384;
    noiseScale = static_cast<int32_t>(16384 * std::sqrt(constants.noiseLevel / double(rate)));
    burstSilence = constants.burstSilenceMs * rate / 1000;
    burstAmplitude = static_cast<int32_t>(std::sqrt(burstSilence / 3.0) * noiseScale);
    burstPosition = constants.burstPositionPercent * burstSilence / 100;
    // Each entry sums 12 uniform draws: close to Gaussian.
    for (double& entry : noiseTable) {
        int32_t sum = 0;
        for (int i = 0; i < 12; ++i) {
            noiseSeed = (noiseSeed * noiseMultiplier + 1) % noiseModulus;
            sum += ((noiseSeed - 8192) * noiseScale) / 16384;
        }
        entry = sum;
    }

    SetFrame(nullptr, resetFrame);
    UpdateTracks(true);
    BuildPulse();
}

void FORMANT::Reset()
{
    ConfigureFilters();
    for (auto* b : {&noise, &excitation, &cascadeSignal, &output})
        std::fill(b->begin(), b->end(), 0.0);
    for (auto& c : channel)
        std::fill(c.begin(), c.end(), 0.0);
    std::copy(resetFrame, resetFrame + frame::Count, frame);
    std::copy(resetFrame, resetFrame + frame::Count, previous);
    widening = 0;
    counterA = counterB = previousB = pointIndex = 0;
    carry = 0;
    noisePicker = 1;
}

void FORMANT::ConfigureFilters()
{
    const int32_t r = constants.rate;
    const int32_t update = constants.updateRate;

    double ratio[Resonators];
    for (int32_t k = 0; k < Resonators; ++k) {
        FILTER& f = resonator[k];
        const int32_t bw = -(constants.baseBandwidth[k] / 2);
        if (k == 0)
            f.Design(2, variableFreq[k], bw, 0, 0, 0, r);
        else
            f.Design(2, variableFreq[k], bw, 1, 0, k == 1 ? -640 : 0, r);
        ratio[k] = f.RateRatio(20000);
        f.ClearState();
    }

    // Branch gains. The first formant's level comes from the envelope of its impulse
    // response against a zero-only reference; the upper formants are referred to the
    // magnitude of a zero at DC taken at h = min(r/2, 5000) Hz (the reference that gives
    // the tuned gains at every rate, 11025 Hz included).
    const FILTER a(2, 500, -50, 1, 0, -640, r);
    const FILTER b(0, 0, 0, 1, 0, -640, r);
    const FILTER c(0, 0, 0, 1, 0, 0, r);
    const double envA = a.EnvelopeAmplitude();
    const double dcA = std::fabs(a.DcGain());
    const double dcB = std::fabs(b.DcGain());
    const double magC = c.MagnitudeAt(std::min(r / 2, 5000));
    const double hf = magC == 0.0 ? 0.0 : 1.0 / magC;
    const double g = dcB == 0.0 || envA == 0.0 ? 0.0 : (0.141 / dcB) * (dcA / envA) * ratio[1];
    const double target[Resonators] = {-g, g, -ratio[2] * hf, ratio[3] * hf, -ratio[4] * hf};
    for (int32_t k = 0; k < Resonators; ++k)
        resonator[k].gain = resonator[k].targetGain = target[k];

    allPass.Design(1, 0, -270, 1, 0, 270, r);
    allPass.NormaliseDc();
    allPass.ClearState();

    for (int32_t n = 0; n < 4; ++n) {
        FILTER* s = &high[3 * n];
        const int32_t centre = highFreq[n][1];
        s[0].Design(2, highFreq[n][0], highBandwidth[n], 1, 0, 0, r);
        s[0].NormaliseAt(centre);
        s[1].Design(2, centre, highBandwidth[n], 0, 0, 0, r);
        s[1].gain = s[1].targetGain = highGain[n];
        s[2].Design(2, highFreq[n][2], highBandwidth[n], 1, r / 2, 0, r);
        s[2].NormaliseAt(centre);
        for (int i = 0; i < 3; ++i)
            s[i].ClearState();
    }

    glottal.Design(1, 0, -8, 1, 0, -640, r);
    glottal.NormaliseAt(2000);
    outputFilter.Design(1, 0, -640, 0, 0, 0, r);
    outputFilter.SetGainAt(1.0, 2000);
    for (int32_t k = 0; k < frame::Count - 1; ++k) {
        if (k == frame::Voicing)
            continue;  // voicing is taken from the frame unsmoothed
        for (int32_t i = 0; i < 2; ++i) {
            FILTER& s = smoothing[2 * k + i];
            s.Design(1, 0, k == frame::F0 ? -14 : -47, 0, 0, 0, update);
            s.NormaliseDc();
            s.ClearState();
        }
    }
}

void FORMANT::SetFrame(const PulseDescriptor* pulseShape, const int16_t* values)
{
    std::copy(values, values + frame::Count, frame);
    for (int k = frame::LowFreq; k <= frame::F3; ++k)
        frame[k] = clip16(HzToBark(values[k]));

    // A high third formant takes level from channels 4 and 5: three steps per 0.15 Bark
    // above 3050 and 3770 Hz.
    const int32_t z1 = HzToBark(3050), z2 = HzToBark(3770);
    const int32_t f3 = frame[frame::F3];
    if (f3 >= z1 + 15) {
        int16_t& a4 = frame[frame::Amplitude + 4];
        a4 = static_cast<int16_t>(std::max(0, a4 - 3 * ((f3 - z1) / 15)));
        if (f3 >= z2 + 15) {
            int16_t& a5 = frame[frame::Amplitude + 5];
            a5 = static_cast<int16_t>(std::max(0, a5 - 3 * ((f3 - z2) / 15)));
        }
    }

    // A shape without points cannot drive the source: the default stands in for it.
    pulse = pulseShape && pulseShape->pointCount >= 1 && pulseShape->points ? pulseShape
                                                                            : &defaultPulse;
    pointCount = pulse->pointCount;
    points = pulse->points;
    const int64_t pointRate = std::max<int64_t>(pulse->pointRate, 1000);
    const int64_t open = int64_t{pointCount} * pulse->referenceF0 * 100 / pointRate;
    openPercentage = static_cast<int32_t>(std::clamp<int64_t>(open, 10, INT32_MAX));
}

void FORMANT::ResampleTemplate(double* out, int32_t n, int32_t stepA, int32_t stepB)
{
    const int32_t rate = constants.rate;
    const int32_t pointStep = rate / pointCount;
    for (int32_t i = 0; i < n; ++i) {
        counterA += stepA;
        previousB = counterB;
        counterB += stepB;
        double sample = carry;
        carry = 0;
        if (counterA > rate) {
            if (pointIndex >= pointCount) {
                counterA = counterB = previousB = pointIndex = 0;
                carry = 0;
            } else {
                counterA = 0;
            }
        }
        // Each point is shared between the two output samples around its position.
        while (counterB > pointStep && pointIndex < pointCount) {
            const int64_t v = points[pointIndex];
            counterB -= pointStep;
            sample += static_cast<double>(counterB * v / stepB);
            ++pointIndex;
            carry += static_cast<double>((pointStep - previousB) * v / stepB);
            previousB -= pointStep;
        }
        out[i] = sample;
    }
}

void FORMANT::BuildPulse()
{
    const int32_t rate = constants.rate;
    // The F0 at which the pulse would fill a whole period.
    const int32_t full = std::max((10000 + openPercentage / 2) / openPercentage, 1);
    const int32_t referencePeriod = (rate + 50) / 100;
    counterA = counterB = previousB = pointIndex = 0;
    carry = 0;
    maxFrameLength = frameLength = std::min(std::max(2 * rate / 40, 1), bufferLength);
    pulseLength = std::min((rate + full / 2) / full, maxFrameLength);
    glottal.ClearState();
    const int32_t blocks = (maxFrameLength - 1) / SubBlock + 1;
    for (int32_t s = 0; s < blocks; ++s)
        ResampleTemplate(pulseTemplate.data() + s * SubBlock, SubBlock, 100, full);
    for (int32_t i = std::max(referencePeriod, 0); i < maxFrameLength; ++i)
        pulseTemplate[static_cast<size_t>(i)] = 0;
    glottal.RunFirstOrder(pulseTemplate.data(), pulseTemplate.data(), maxFrameLength);
}

namespace {

// A parameter's two smoothing sections, one after the other, on a constant input: each
// step as FILTER::RunFirstOrder's, and the input times the first gain, the same product at
// every step, taken once.
void smoothOne(const FILTER& first, const FILTER& second, double& state0, double& state1,
               double v, double* out, int32_t n)
{
    const double gv = first.gain * v, p0 = first.b1, z0 = first.a1;
    const double g1 = second.gain, p1 = second.b1, z1 = second.a1;
    double s0 = state0, s1 = state1;
    for (int32_t i = 0; i < n; ++i) {
        const double w0 = gv + p0 * s0;
        const double y0 = w0 + z0 * s0;
        s0 = w0;
        const double w1 = g1 * y0 + p1 * s1;
        out[i] = w1 + z1 * s1;
        s1 = w1;
    }
    state0 = s0;
    state1 = s1;
}

#if QEN_FORMANT_WIDE
// Four parameters at a time in the lanes of AVX, with smoothOne's operations.
[[gnu::target("avx")]] void smoothFourWide(FORMANT& f, const int32_t* k)
{
    double words[7][4];
    for (int l = 0; l < 4; ++l) {
        const FILTER* pair = &f.smoothing[2 * k[l]];
        words[0][l] = pair[0].gain;
        words[1][l] = f.frame[k[l]];
        words[2][l] = pair[0].b1;
        words[3][l] = pair[0].a1;
        words[4][l] = pair[1].gain;
        words[5][l] = pair[1].b1;
        words[6][l] = pair[1].a1;
    }
    const __m256d gv = _mm256_mul_pd(_mm256_loadu_pd(words[0]), _mm256_loadu_pd(words[1]));
    const __m256d p0 = _mm256_loadu_pd(words[2]), z0 = _mm256_loadu_pd(words[3]);
    const __m256d g1 = _mm256_loadu_pd(words[4]), p1 = _mm256_loadu_pd(words[5]);
    const __m256d z1 = _mm256_loadu_pd(words[6]);
    for (int l = 0; l < 4; ++l) {
        words[0][l] = f.smoothing[2 * k[l]].w1;
        words[1][l] = f.smoothing[2 * k[l] + 1].w1;
    }
    __m256d s0 = _mm256_loadu_pd(words[0]), s1 = _mm256_loadu_pd(words[1]);
    double* out[4];
    for (int l = 0; l < 4; ++l)
        out[l] = f.track[k[l]].data();
    for (int32_t i = 0; i < f.subBlockCount; ++i) {
        const __m256d w0 = _mm256_add_pd(gv, _mm256_mul_pd(p0, s0));
        const __m256d y0 = _mm256_add_pd(w0, _mm256_mul_pd(z0, s0));
        s0 = w0;
        const __m256d w1 = _mm256_add_pd(_mm256_mul_pd(g1, y0), _mm256_mul_pd(p1, s1));
        const __m256d y1 = _mm256_add_pd(w1, _mm256_mul_pd(z1, s1));
        s1 = w1;
        const __m128d lo = _mm256_castpd256_pd128(y1), hi = _mm256_extractf128_pd(y1, 1);
        _mm_storel_pd(out[0] + i, lo);
        _mm_storeh_pd(out[1] + i, lo);
        _mm_storel_pd(out[2] + i, hi);
        _mm_storeh_pd(out[3] + i, hi);
    }
    _mm256_storeu_pd(words[0], s0);
    _mm256_storeu_pd(words[1], s1);
    for (int l = 0; l < 4; ++l) {
        f.smoothing[2 * k[l]].w1 = words[0][l];
        f.smoothing[2 * k[l] + 1].w1 = words[1][l];
    }
}
#endif

}  // namespace

void FORMANT::SmoothTracks()
{
    // Parameters that jumped start settled at the new value; the others move towards it.
    int32_t moving[frame::Count], count = 0;
    for (int32_t k = 0; k < frame::Count; ++k) {
        if (k == frame::Voicing || k == frame::Pulse)
            continue;
        FILTER* pair = &smoothing[2 * k];
        if (jumped[k]) {
            const double v = frame[k];
            std::fill_n(track[k].data(), subBlockCount, v);
            pair[0].Prime(v);
            pair[1].Prime(v);
        } else {
            moving[count++] = k;
        }
    }
    int32_t m = 0;
#if QEN_FORMANT_WIDE
    if (wideVectors)
        for (; m + 3 < count; m += 4)
            smoothFourWide(*this, moving + m);
#endif
#if defined(__SSE2__)
    // Two parameters at a time, one in each lane, with smoothOne's operations.
    for (; m + 1 < count; m += 2) {
        const int32_t k = moving[m], l = moving[m + 1];
        const FILTER* a = &smoothing[2 * k];
        const FILTER* b = &smoothing[2 * l];
        const __m128d gv = _mm_mul_pd(_mm_set_pd(b[0].gain, a[0].gain),
                                      _mm_set_pd(frame[l], frame[k]));
        const __m128d p0 = _mm_set_pd(b[0].b1, a[0].b1), z0 = _mm_set_pd(b[0].a1, a[0].a1);
        const __m128d g1 = _mm_set_pd(b[1].gain, a[1].gain);
        const __m128d p1 = _mm_set_pd(b[1].b1, a[1].b1), z1 = _mm_set_pd(b[1].a1, a[1].a1);
        __m128d s0 = _mm_set_pd(b[0].w1, a[0].w1), s1 = _mm_set_pd(b[1].w1, a[1].w1);
        double* outK = track[k].data();
        double* outL = track[l].data();
        for (int32_t i = 0; i < subBlockCount; ++i) {
            const __m128d w0 = _mm_add_pd(gv, _mm_mul_pd(p0, s0));
            const __m128d y0 = _mm_add_pd(w0, _mm_mul_pd(z0, s0));
            s0 = w0;
            const __m128d w1 = _mm_add_pd(_mm_mul_pd(g1, y0), _mm_mul_pd(p1, s1));
            const __m128d y1 = _mm_add_pd(w1, _mm_mul_pd(z1, s1));
            s1 = w1;
            _mm_storel_pd(outK + i, y1);
            _mm_storeh_pd(outL + i, y1);
        }
        _mm_storel_pd(&smoothing[2 * k].w1, s0);
        _mm_storeh_pd(&smoothing[2 * l].w1, s0);
        _mm_storel_pd(&smoothing[2 * k + 1].w1, s1);
        _mm_storeh_pd(&smoothing[2 * l + 1].w1, s1);
    }
#endif
    for (; m < count; ++m) {
        const int32_t k = moving[m];
        FILTER* pair = &smoothing[2 * k];
        smoothOne(pair[0], pair[1], pair[0].w1, pair[1].w1, frame[k], track[k].data(),
                  subBlockCount);
    }
}

void FORMANT::UpdateTracks(bool restart)
{
    for (int k = 0; k < frame::Count; ++k) {
        const bool flagged = k != frame::Voicing && k != frame::Pulse;
        jumped[k] = flagged && (restart || std::abs(frame[k] - previous[k]) > jumpThreshold[k]);
    }

    // An onset burst: at least two of channels 0..4 jump up while the frame is unvoiced.
    burstPending = false;
    if (frame[frame::Voicing] <= 1) {
        int count = 0;
        for (int k = frame::Amplitude; k <= frame::Amplitude + 4; ++k)
            if (jumped[k] && frame[k] > previous[k])
                ++count;
        burstPending = count >= 2;
    }

    // Widen the formant bandwidths when channel 0 stands well above channel 1 with an open
    // (high) first formant.
    const int64_t excess = std::max(0, frame[frame::Amplitude] - constants.wideningMargin -
                                           frame[frame::Amplitude + 1]);
    const int64_t open = std::max(0, frame[frame::F1] - constants.wideningFloor);
    widening = static_cast<int32_t>(
        std::min<int64_t>(100, excess * open * 100 / constants.wideningDivisor));

    std::copy(frame, frame + frame::Count, previous);
    for (int k = frame::Amplitude; k < frame::Amplitude + Channels; ++k)
        frame[k] = static_cast<int16_t>(amplitudeTable[clampInt(frame[k], 0, 63)]);
    SmoothTracks();
}

void FORMANT::MakeNoise()
{
    int32_t start = 0;
    if (burstPending) {
        start = std::min(burstSilence, bufferLength);
        std::fill_n(noise.begin(), start, 0.0);
        if (burstPosition >= 0 && burstPosition < bufferLength)
            noise[static_cast<size_t>(burstPosition)] = burstAmplitude;
        burstPending = false;
    }
    // The 214013/2531011 linear congruential generator; its bits 16..30, r = 0..32767, pick
    // entry r * 1024 / 32767 held to 0..1023, which is r / 32 for every r: bits 21..30.
    static_assert(NoiseTableSize == 1024);
    // Two steps at a time, the second by the generator's square (multiplier squared,
    // increment times one more than the multiplier), so that the chain of multiplications
    // is half as long: the same sequence.
    constexpr uint32_t multiplier = 214013u, increment = 2531011u;
    constexpr uint32_t multiplier2 = multiplier * multiplier;
    constexpr uint32_t increment2 = increment * (multiplier + 1u);
    uint32_t picker = noisePicker;
    double* out = noise.data();
    int32_t i = start;
    for (; i + 2 <= frameLength; i += 2) {
        const uint32_t first = picker * multiplier + increment;
        picker = picker * multiplier2 + increment2;
        out[i] = noiseTable[(first >> 21) & (NoiseTableSize - 1)];
        out[i + 1] = noiseTable[(picker >> 21) & (NoiseTableSize - 1)];
    }
    if (i < frameLength) {
        picker = picker * multiplier + increment;
        out[i] = noiseTable[(picker >> 21) & (NoiseTableSize - 1)];
    }
    noisePicker = picker;
}

void FORMANT::PlanChannel(int32_t c)
{
    const int32_t idx = clampInt(frame[frame::Voicing] + constants.channelVoicingOffset[c], 0, 31);
    const int32_t gv = voicingTable[idx];
    const int32_t gn = voicingTable[31 - idx];
    const int32_t w = (512 * (((16384 - gv) * 32) >> 14) * gn) >> 14;
    channelBandwidthIndex[c] = (gn * constants.bandwidthIndexScale) / 16384;
    const double* amplitude = track[frame::Amplitude + c].data();
    int32_t* voicedGain = channelVoicedGain[c].data();
    int32_t* noiseGain = channelNoiseGain[c].data();
    int32_t any = 0;  // the gains ORed together
    int32_t s = 0;
#if defined(__SSE2__)
    // Two sub-blocks at a time, with the same products, the division by 2^14 as the
    // multiplication that gives the same bits, and the same truncation to an integer.
    const __m128d voicedWeight = _mm_set1_pd(gv), noiseWeight = _mm_set1_pd(w);
    const __m128d scale = _mm_set1_pd(0x1p-14);
    __m128i anyLanes = _mm_setzero_si128();
    for (; s + 2 <= subBlockCount; s += 2) {
        const __m128d a = _mm_loadu_pd(amplitude + s);
        const __m128i vg = _mm_cvttpd_epi32(_mm_mul_pd(_mm_mul_pd(a, voicedWeight), scale));
        const __m128i ng = _mm_cvttpd_epi32(_mm_mul_pd(_mm_mul_pd(a, noiseWeight), scale));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(voicedGain + s), vg);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(noiseGain + s), ng);
        anyLanes = _mm_or_si128(anyLanes, _mm_or_si128(vg, ng));
    }
    any = _mm_cvtsi128_si32(_mm_or_si128(anyLanes, _mm_srli_si128(anyLanes, 4)));
#endif
    for (; s < subBlockCount; ++s) {
        const double a = amplitude[s];
        const auto vg = static_cast<int32_t>(a * gv / 16384);
        const auto ng = static_cast<int32_t>(a * w / 16384);
        voicedGain[s] = vg;
        noiseGain[s] = ng;
        any |= vg | ng;
    }
    channelSilent[c] = any == 0;
}

void FORMANT::MixChannel(int32_t c, const double* voiced, const double* noiseSource)
{
    // The gains of every sub-block first: a channel whose gains are all 0 is left as it
    // is and read as silence.
    PlanChannel(c);
    if (channelSilent[c])
        return;
    const int32_t* voicedGain = channelVoicedGain[c].data();
    const int32_t* noiseGain = channelNoiseGain[c].data();
    double* out = channel[c].data();
    for (int32_t s = 0; s < subBlockCount; ++s) {
        const int32_t vg = voicedGain[s], ng = noiseGain[s];
        const int32_t base = s * SubBlock, end = base + blockLength(s);
        if (vg == 0 && ng == 0) {
            // Both gains 0: the mix is zero (of either sign, which no later sum or product
            // that is not itself zero can tell).
            std::fill(out + base, out + end, 0.0);
            continue;
        }
        int32_t i = base;
#if defined(__SSE2__)
        // Two samples at a time: the same operations in the same order on each, and the
        // division by 2^14 as the multiplication by 2^-14 that gives the same bits.
        const __m128d gn2 = _mm_set1_pd(ng), gv2 = _mm_set1_pd(vg), scale = _mm_set1_pd(0x1p-14);
        for (; i + 2 <= end; i += 2) {
            const __m128d mix = _mm_add_pd(_mm_mul_pd(gn2, _mm_loadu_pd(noiseSource + i)),
                                           _mm_mul_pd(gv2, _mm_loadu_pd(voiced + i)));
            _mm_storeu_pd(out + i, _mm_mul_pd(mix, scale));
        }
#endif
        for (; i < end; ++i)
            out[i] = (ng * noiseSource[i] + vg * voiced[i]) / 16384;
    }
}

void FORMANT::ClearFilterStates()
{
    for (FILTER& f : resonator)
        f.ClearState();
    allPass.ClearState();
    glottal.ClearState();
    outputFilter.ClearState();
    for (int32_t i = 0; i < 3 * highGroupCount; ++i)
        high[i].ClearState();
}

void FORMANT::ComputeBandwidthLevels()
{
    for (int32_t k = 0; k < Resonators; ++k)
        wideningHz[k] = constants.widening[k] * widening / 100;
    const double* f0 = track[frame::F0].data();
    for (int32_t s = 0; s < subBlockCount; ++s)
        bandwidthLevel[static_cast<size_t>(s)] =
            clampInt((static_cast<int32_t>(f0[s]) * 4 - 400) / 100, 0, 4);
}

// Inline: it runs for every 10-sample sub-block of every variable resonator.
[[gnu::always_inline]] inline void
FORMANT::UpdateResonator(int32_t k, int32_t c, const double* freqTrack, int32_t s, bool normalise)
{
    const auto sb = static_cast<size_t>(s);
    const int32_t bandwidth =
        bandwidthTable[5 * k + bandwidthLevel[sb]][channelBandwidthIndex[c]] + wideningHz[k];
    const int32_t j = clampInt((bandwidth + 4) >> 3, 0, ResonatorTables::BandwidthSteps - 1);
    const double f = std::clamp(freqTrack[s], -1.0, static_cast<double>(tables->cosineSize()));
    FILTER& r = resonator[k];
    tables->Lookup(static_cast<int32_t>(f), j, r.b1, r.b2);
    if (normalise) {
        const double d = 1.0 - r.b1 - r.b2;
        const double dc = d == 0.0 ? 0.0 : (1.0 + r.a1 + r.a2) / d;
        r.gain = dc == 0.0 ? 0.0 : r.targetGain / std::fabs(dc);
    }
}

namespace {

// One two-pole section held in locals for a pass over samples: step computes what
// FILTER::RunTwoPole computes for one sample, in the same order of operations.
struct Section {
    Section() = default;
    explicit Section(const FILTER& f) : g(f.gain), p1(f.b1), p2(f.b2), z1(f.a1), s1(f.w1), s2(f.w2)
    {
    }
    double step(double x)
    {
        const double w = g * x + p1 * s1 + p2 * s2;
        const double y = w + z1 * s1;
        s2 = s1;
        s1 = w;
        return y;
    }
    void store(FILTER& f) const
    {
        f.w1 = s1;
        f.w2 = s2;
    }
    double g = 0, p1 = 0, p2 = 0, z1 = 0, s1 = 0, s2 = 0;
};

#if defined(__SSE2__)
// Two sections, one in each lane, stepped together with the same operations as Section.
struct SectionPair {
    SectionPair(const FILTER& lo, const FILTER& hi)
        : g(_mm_set_pd(hi.gain, lo.gain)), p1(_mm_set_pd(hi.b1, lo.b1)),
          p2(_mm_set_pd(hi.b2, lo.b2)), z1(_mm_set_pd(hi.a1, lo.a1)), s1(_mm_set_pd(hi.w1, lo.w1)),
          s2(_mm_set_pd(hi.w2, lo.w2))
    {
    }
    __m128d step(__m128d x)
    {
        const __m128d w =
            _mm_add_pd(_mm_add_pd(_mm_mul_pd(g, x), _mm_mul_pd(p1, s1)), _mm_mul_pd(p2, s2));
        const __m128d y = _mm_add_pd(w, _mm_mul_pd(z1, s1));
        s2 = s1;
        s1 = w;
        return y;
    }
    void store(FILTER& lo, FILTER& hi) const
    {
        double v1[2], v2[2];
        _mm_storeu_pd(v1, s1);
        _mm_storeu_pd(v2, s2);
        lo.w1 = v1[0];
        hi.w1 = v1[1];
        lo.w2 = v2[0];
        hi.w2 = v2[1];
    }
    __m128d g, p1, p2, z1, s1, s2;
};

// The high groups two to a register of SSE2, one group in each lane, their channels mixed
// as they run: each lane with the operations and order of MixChannel and Section, and the
// groups summed into the output in their order, so that the output is the bits of running
// them one after another. All the pairs run in one pass, so that their recursions overlap.
// (A mix whose gains are both 0 comes out as a zero that may be negative, which no later
// sum or product that is not itself zero can tell.) Pcm: the sums go on through the output
// filter in the same pass, with FILTER::RunToPcm's operations, into f.pcmOut.
template <int Count, bool Pcm> void highGroupsPairs(FORMANT& f, const int32_t* groups)
{
    constexpr int Pairs = (Count + 1) / 2;
    // Lane l of pair q holds group groups[2 q + l]; a lane past Count holds zeros.
    double words[6][3][2 * Pairs] = {};
    for (int j = 0; j < 3; ++j) {
        for (int l = 0; l < Count; ++l) {
            const FILTER& h = f.high[3 * groups[l] + j];
            words[0][j][l] = h.gain;
            words[1][j][l] = h.b1;
            words[2][j][l] = h.b2;
            words[3][j][l] = h.a1;
            words[4][j][l] = h.w1;
            words[5][j][l] = h.w2;
        }
    }
    __m128d g[Pairs][3], p1[Pairs][3], p2[Pairs][3], z1[Pairs][3], s1[Pairs][3], s2[Pairs][3];
    for (int q = 0; q < Pairs; ++q) {
        for (int j = 0; j < 3; ++j) {
            g[q][j] = _mm_loadu_pd(&words[0][j][2 * q]);
            p1[q][j] = _mm_loadu_pd(&words[1][j][2 * q]);
            p2[q][j] = _mm_loadu_pd(&words[2][j][2 * q]);
            z1[q][j] = _mm_loadu_pd(&words[3][j][2 * q]);
            s1[q][j] = _mm_loadu_pd(&words[4][j][2 * q]);
            s2[q][j] = _mm_loadu_pd(&words[5][j][2 * q]);
        }
    }
    const __m128d scale = _mm_set1_pd(0x1p-14);
    const double* voiced = f.excitation.data();
    const double* noise = f.noise.data();
    double* out = f.output.data();
    const FILTER& of = f.outputFilter;
    const double og = of.gain, op1 = of.b1, op2 = of.b2, oz1 = of.a1, oz2 = of.a2;
    double os1 = of.w1, os2 = of.w2;
    int16_t* pcm = f.pcmOut;
    const int32_t skip = f.pcmSkip;
    for (int32_t s = 0; s < f.subBlockCount; ++s) {
        const auto sb = static_cast<size_t>(s);
        double gains[2][2 * Pairs] = {};
        for (int l = 0; l < Count; ++l) {
            gains[0][l] = f.channelNoiseGain[4 + groups[l]][sb];
            gains[1][l] = f.channelVoicedGain[4 + groups[l]][sb];
        }
        __m128d ng[Pairs], vg[Pairs];
        for (int q = 0; q < Pairs; ++q) {
            ng[q] = _mm_loadu_pd(&gains[0][2 * q]);
            vg[q] = _mm_loadu_pd(&gains[1][2 * q]);
        }
        const int32_t end = s * FORMANT::SubBlock +
                            std::min(FORMANT::SubBlock, f.frameLength - s * FORMANT::SubBlock);
        for (int32_t i = s * FORMANT::SubBlock; i < end; ++i) {
            const __m128d n = _mm_set1_pd(noise[i]), v = _mm_set1_pd(voiced[i]);
            __m128d x[Pairs];
#pragma GCC unroll 2
            for (int q = 0; q < Pairs; ++q) {
                x[q] = _mm_mul_pd(_mm_add_pd(_mm_mul_pd(ng[q], n), _mm_mul_pd(vg[q], v)), scale);
#pragma GCC unroll 3
                for (int j = 0; j < 3; ++j) {
                    const __m128d w = _mm_add_pd(
                        _mm_add_pd(_mm_mul_pd(g[q][j], x[q]), _mm_mul_pd(p1[q][j], s1[q][j])),
                        _mm_mul_pd(p2[q][j], s2[q][j]));
                    x[q] = _mm_add_pd(w, _mm_mul_pd(z1[q][j], s1[q][j]));
                    s2[q][j] = s1[q][j];
                    s1[q][j] = w;
                }
            }
            double o = out[i] + _mm_cvtsd_f64(x[0]);
            if constexpr (Count > 1)
                o = o + _mm_cvtsd_f64(_mm_unpackhi_pd(x[0], x[0]));
            if constexpr (Count > 2)
                o = o + _mm_cvtsd_f64(x[Pairs - 1]);
            if constexpr (Count > 3)
                o = o + _mm_cvtsd_f64(_mm_unpackhi_pd(x[Pairs - 1], x[Pairs - 1]));
            if constexpr (Pcm) {
                const double w = og * o + op1 * os1 + op2 * os2;
                if (i >= skip)
                    pcm[i - skip] = ToPcm(w + oz2 * os2 + oz1 * os1);
                os2 = os1;
                os1 = w;
            } else {
                out[i] = o;
            }
        }
    }
    if constexpr (Pcm) {
        f.outputFilter.w1 = os1;
        f.outputFilter.w2 = os2;
    }
    for (int q = 0; q < Pairs; ++q) {
        for (int j = 0; j < 3; ++j) {
            _mm_storeu_pd(&words[4][j][2 * q], s1[q][j]);
            _mm_storeu_pd(&words[5][j][2 * q], s2[q][j]);
        }
    }
    for (int j = 0; j < 3; ++j) {
        for (int l = 0; l < Count; ++l) {
            f.high[3 * groups[l] + j].w1 = words[4][j][l];
            f.high[3 * groups[l] + j].w2 = words[5][j][l];
        }
    }
}

template <bool Pcm> void runHighGroupsPairs(FORMANT& f, const int32_t* groups, int32_t count)
{
    switch (count) {
    case 1: highGroupsPairs<1, Pcm>(f, groups); break;
    case 2: highGroupsPairs<2, Pcm>(f, groups); break;
    case 3: highGroupsPairs<3, Pcm>(f, groups); break;
    default: highGroupsPairs<4, Pcm>(f, groups); break;
    }
}
#endif

#if QEN_FORMANT_WIDE
// The high groups with four lanes of AVX, one group in each, their channels mixed as they
// run: each lane with the operations and order of MixChannel and Section, and the groups
// summed into the output in their order, so that the output is the bits of the two-lane
// path. (A mix whose gains are both 0 comes out as a zero that may be negative, which no
// later sum or product that is not itself zero can tell.) Only where the processor has
// AVX (FORMANT::wideVectors); no fused multiply-add.
template <int Count>
[[gnu::target("avx")]] void highGroupsWide(FORMANT& f, const int32_t* groups)
{
    // Lane l holds group groups[l]; the lanes above Count hold zeros.
    double words[6][3][4] = {};
    for (int j = 0; j < 3; ++j) {
        for (int l = 0; l < Count; ++l) {
            const FILTER& h = f.high[3 * groups[l] + j];
            words[0][j][l] = h.gain;
            words[1][j][l] = h.b1;
            words[2][j][l] = h.b2;
            words[3][j][l] = h.a1;
            words[4][j][l] = h.w1;
            words[5][j][l] = h.w2;
        }
    }
    __m256d g[3], p1[3], p2[3], z1[3], s1[3], s2[3];
    for (int j = 0; j < 3; ++j) {
        g[j] = _mm256_loadu_pd(words[0][j]);
        p1[j] = _mm256_loadu_pd(words[1][j]);
        p2[j] = _mm256_loadu_pd(words[2][j]);
        z1[j] = _mm256_loadu_pd(words[3][j]);
        s1[j] = _mm256_loadu_pd(words[4][j]);
        s2[j] = _mm256_loadu_pd(words[5][j]);
    }
    const __m256d scale = _mm256_set1_pd(0x1p-14);
    const double* voiced = f.excitation.data();
    const double* noise = f.noise.data();
    double* out = f.output.data();
    for (int32_t s = 0; s < f.subBlockCount; ++s) {
        const auto sb = static_cast<size_t>(s);
        double gains[2][4] = {};
        for (int l = 0; l < Count; ++l) {
            gains[0][l] = f.channelNoiseGain[4 + groups[l]][sb];
            gains[1][l] = f.channelVoicedGain[4 + groups[l]][sb];
        }
        const __m256d ng = _mm256_loadu_pd(gains[0]), vg = _mm256_loadu_pd(gains[1]);
        const int32_t end = s * FORMANT::SubBlock + std::min(FORMANT::SubBlock,
                                                             f.frameLength - s * FORMANT::SubBlock);
        for (int32_t i = s * FORMANT::SubBlock; i < end; ++i) {
            __m256d x = _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(ng, _mm256_broadcast_sd(noise + i)),
                                                    _mm256_mul_pd(vg, _mm256_broadcast_sd(voiced + i))),
                                      scale);
#pragma GCC unroll 3
            for (int j = 0; j < 3; ++j) {
                const __m256d w = _mm256_add_pd(
                    _mm256_add_pd(_mm256_mul_pd(g[j], x), _mm256_mul_pd(p1[j], s1[j])),
                    _mm256_mul_pd(p2[j], s2[j]));
                x = _mm256_add_pd(w, _mm256_mul_pd(z1[j], s1[j]));
                s2[j] = s1[j];
                s1[j] = w;
            }
            const __m128d lo = _mm256_castpd256_pd128(x);
            double o = out[i] + _mm_cvtsd_f64(lo);
            if constexpr (Count > 1)
                o = o + _mm_cvtsd_f64(_mm_unpackhi_pd(lo, lo));
            if constexpr (Count > 2) {
                const __m128d hi = _mm256_extractf128_pd(x, 1);
                o = o + _mm_cvtsd_f64(hi);
                if constexpr (Count > 3)
                    o = o + _mm_cvtsd_f64(_mm_unpackhi_pd(hi, hi));
            }
            out[i] = o;
        }
    }
    for (int j = 0; j < 3; ++j) {
        double v1[4], v2[4];
        _mm256_storeu_pd(v1, s1[j]);
        _mm256_storeu_pd(v2, s2[j]);
        for (int l = 0; l < Count; ++l) {
            f.high[3 * groups[l] + j].w1 = v1[l];
            f.high[3 * groups[l] + j].w2 = v2[l];
        }
    }
}

void runHighGroupsWide(FORMANT& f, const int32_t* groups, int32_t count)
{
    switch (count) {
    case 1: highGroupsWide<1>(f, groups); break;
    case 2: highGroupsWide<2>(f, groups); break;
    case 3: highGroupsWide<3>(f, groups); break;
    default: highGroupsWide<4>(f, groups); break;
    }
}
#endif

}  // namespace

void FORMANT::RunLowResonance()
{
    double* c0 = channel[0].data();
    const double* c1 = channelInput(1);
    // Silent channels give a zero input, and the section from its cleared state zeros; its
    // coefficients are set all the same, as the next period's cascade takes them over.
    const bool silent = channelSilent[0] && channelSilent[1];
    if (!silent) {
        const double* in0 = channelInput(0);
        for (int32_t i = 0; i < frameLength; ++i)
            c0[i] = in0[i] - c1[i];
    }
    for (int32_t s = 0; s < subBlockCount; ++s) {
        UpdateResonator(0, 0, track[frame::LowFreq].data(), s, true);
        if (!silent)
            resonator[0].AddTwoPole(c0 + s * SubBlock, output.data() + s * SubBlock,
                                    blockLength(s));
    }
}

void FORMANT::RunHighGroups(int32_t first, bool inlineMix)
{
    // The groups run side by side, sample by sample, and the three sections of each one
    // after another within the sample, so that the recursions overlap in the processor
    // (two groups share a vector register where SSE2 is there). Each section sees its
    // inputs in the same order as when run one after another, and the groups add into the
    // output in their order: the output is the same bits.
    // A group whose channel is silent adds only zeros and is left out; the others keep
    // their order.
    double* out = output.data();
    int32_t groups[4], count = 0;
    for (int32_t n = first; n < highGroupCount; ++n)
        if (!channelSilent[4 + n])
            groups[count++] = n;
#if QEN_FORMANT_WIDE
    if (wideVectors && inlineMix) {
        if (count > 0)
            runHighGroupsWide(*this, groups, count);
        return;
    }
#endif
    int32_t k = 0;
#if defined(__SSE2__)
    if (inlineMix) {
        // The last pass of the period: where there is one, it also runs the output filter.
        if (count > 0) {
            pcmWritten = pcmOut != nullptr;
            pcmWritten ? runHighGroupsPairs<true>(*this, groups, count)
                       : runHighGroupsPairs<false>(*this, groups, count);
        }
        return;
    }
    for (; k + 1 < count; k += 2) {
        const int32_t n = groups[k], m = groups[k + 1];
        SectionPair a(high[3 * n], high[3 * m]);
        SectionPair b(high[3 * n + 1], high[3 * m + 1]);
        SectionPair c(high[3 * n + 2], high[3 * m + 2]);
        const double* in0 = channel[4 + n].data();
        const double* in1 = channel[4 + m].data();
        for (int32_t i = 0; i < frameLength; ++i) {
            const __m128d y = c.step(b.step(a.step(_mm_set_pd(in1[i], in0[i]))));
            double lanes[2];
            _mm_storeu_pd(lanes, y);
            out[i] = (out[i] + lanes[0]) + lanes[1];
        }
        a.store(high[3 * n], high[3 * m]);
        b.store(high[3 * n + 1], high[3 * m + 1]);
        c.store(high[3 * n + 2], high[3 * m + 2]);
    }
#else
    (void)inlineMix;  // the channels were mixed
#endif
    for (; k < count; ++k) {
        const int32_t n = groups[k];
        FILTER* g = &high[3 * n];
        Section a(g[0]), b(g[1]), c(g[2]);
        const double* in = channel[4 + n].data();
        for (int32_t i = 0; i < frameLength; ++i)
            out[i] += c.step(b.step(a.step(in[i])));
        a.store(g[0]);
        b.store(g[1]);
        c.store(g[2]);
    }
}

void FORMANT::RunCascade()
{
    double* cascade = cascadeSignal.data();
    std::fill_n(cascade, frameLength, 0.0);
    std::fill_n(output.begin(), frameLength, 0.0);
    ComputeBandwidthLevels();

    for (int32_t s = 0; s < subBlockCount; ++s) {
        const int32_t at = s * SubBlock, n = blockLength(s);
        UpdateResonator(1, 1, track[frame::F1].data(), s, true);
        resonator[1].RunTwoPole(channelInput(1) + at, cascade + at, n);
        allPass.RunTwoPole(cascade + at, cascade + at, n);
    }
    for (int32_t k = 2; k <= 3; ++k) {
        // Continue the cascade when the formant below sounds; else start from channel k.
        const double* input = frame[frame::Amplitude + k - 1] > 2 ? cascade : channelInput(k);
        if (frame[frame::Voicing] < 50) {
            MixChannel(k, cascade, noise.data());
            input = channelInput(k);
        }
        resonator[k].a1 = 0;
        for (int32_t s = 0; s < subBlockCount; ++s) {
            const int32_t at = s * SubBlock;
            UpdateResonator(k, k, track[k].data(), s, true);
            resonator[k].RunTwoPole(input + at, cascade + at, blockLength(s));
        }
    }
    std::copy_n(cascade, frameLength, output.begin());
    RunLowResonance();
    RunHighGroups(0, false);
}

#if defined(__SSE2__)
// The parallel formants two to a register of SSE2, F2 and F3 in one, F4 and F1 in the
// other (F1 alone in it without F4), their channels mixed as they run, then F1 through
// the all-pass section, then (Low) the low resonance on channel 0 less channel 1: each lane
// with the operations and order of MixChannel and Section, and the sums into the output in
// the order of running the sections one after another and then RunLowResonance, so that
// the output is their bits. It writes every output sample. Not for a period whose channels
// 1 up are all silent.
template <bool Five, bool Low> void FORMANT::RunParallelPairs()
{
    const FILTER none;  // the empty lane beside F1 without F4: zero gains, zero states
    const FILTER& a0 = resonator[2];
    const FILTER& a1 = resonator[3];
    const FILTER& b0 = Five ? resonator[4] : resonator[1];
    const FILTER& b1 = Five ? resonator[1] : none;
    __m128d as1 = _mm_set_pd(a1.w1, a0.w1), as2 = _mm_set_pd(a1.w2, a0.w2);
    __m128d bs1 = _mm_set_pd(b1.w1, b0.w1), bs2 = _mm_set_pd(b1.w2, b0.w2);
    // With the low resonance, the all-pass section and it share a register (all-pass in the
    // low lane); without it, the all-pass section runs alone.
    Section ap(allPass);
    __m128d ls1 = _mm_set_pd(resonator[0].w1, allPass.w1);
    __m128d ls2 = _mm_set_pd(resonator[0].w2, allPass.w2);
    const __m128d scale = _mm_set1_pd(0x1p-14);
    const double* voiced = excitation.data();
    const double* noiseSource = noise.data();
    const double* in0 = channelInput(0);
    double* out = output.data();
    constexpr int32_t bLow = Five ? 4 : 1;
    for (int32_t s = 0; s < subBlockCount; ++s) {
        for (int32_t k = 2; k < (Five ? 5 : 4); ++k)
            UpdateResonator(k, k, k == 4 ? fourthFormantTrack.data() : track[k].data(), s, false);
        UpdateResonator(1, 1, track[frame::F1].data(), s, true);
        UpdateResonator(0, 0, track[frame::LowFreq].data(), s, true);
        const FILTER& r0 = resonator[0];
        const __m128d lg = _mm_set_pd(r0.gain, allPass.gain), lp1 = _mm_set_pd(r0.b1, allPass.b1);
        const __m128d lp2 = _mm_set_pd(r0.b2, allPass.b2), lz1 = _mm_set_pd(r0.a1, allPass.a1);
        const auto sb = static_cast<size_t>(s);
        const __m128d ag = _mm_set_pd(a1.gain, a0.gain), ap1 = _mm_set_pd(a1.b1, a0.b1);
        const __m128d ap2 = _mm_set_pd(a1.b2, a0.b2), az1 = _mm_set_pd(a1.a1, a0.a1);
        const __m128d bg = _mm_set_pd(b1.gain, b0.gain), bp1 = _mm_set_pd(b1.b1, b0.b1);
        const __m128d bp2 = _mm_set_pd(b1.b2, b0.b2), bz1 = _mm_set_pd(b1.a1, b0.a1);
        const __m128d ang = _mm_set_pd(channelNoiseGain[3][sb], channelNoiseGain[2][sb]);
        const __m128d avg = _mm_set_pd(channelVoicedGain[3][sb], channelVoicedGain[2][sb]);
        const __m128d bng =
            _mm_set_pd(Five ? channelNoiseGain[1][sb] : 0, channelNoiseGain[bLow][sb]);
        const __m128d bvg =
            _mm_set_pd(Five ? channelVoicedGain[1][sb] : 0, channelVoicedGain[bLow][sb]);
        const int32_t end = s * SubBlock + blockLength(s);
        for (int32_t i = s * SubBlock; i < end; ++i) {
            const __m128d n = _mm_set1_pd(noiseSource[i]), v = _mm_set1_pd(voiced[i]);
            const __m128d ax =
                _mm_mul_pd(_mm_add_pd(_mm_mul_pd(ang, n), _mm_mul_pd(avg, v)), scale);
            const __m128d bx =
                _mm_mul_pd(_mm_add_pd(_mm_mul_pd(bng, n), _mm_mul_pd(bvg, v)), scale);
            const __m128d aw = _mm_add_pd(_mm_add_pd(_mm_mul_pd(ag, ax), _mm_mul_pd(ap1, as1)),
                                          _mm_mul_pd(ap2, as2));
            const __m128d ay = _mm_add_pd(aw, _mm_mul_pd(az1, as1));
            as2 = as1;
            as1 = aw;
            const __m128d bw = _mm_add_pd(_mm_add_pd(_mm_mul_pd(bg, bx), _mm_mul_pd(bp1, bs1)),
                                          _mm_mul_pd(bp2, bs2));
            const __m128d by = _mm_add_pd(bw, _mm_mul_pd(bz1, bs1));
            bs2 = bs1;
            bs1 = bw;
            // The output starts at 0 here (where the one-after-another order clears it
            // first).
            double o = (0.0 + _mm_cvtsd_f64(ay)) + _mm_cvtsd_f64(_mm_unpackhi_pd(ay, ay));
            double y1;
            if constexpr (Five) {
                o = o + _mm_cvtsd_f64(by);
                y1 = _mm_cvtsd_f64(_mm_unpackhi_pd(by, by));
            } else {
                y1 = _mm_cvtsd_f64(by);
            }
            if constexpr (Low) {
                // Channel 1's mix is the F1 lane of bx.
                const double c1 = _mm_cvtsd_f64(Five ? _mm_unpackhi_pd(bx, bx) : bx);
                const __m128d lx = _mm_set_pd(in0[i] - c1, y1);
                const __m128d lw = _mm_add_pd(_mm_add_pd(_mm_mul_pd(lg, lx), _mm_mul_pd(lp1, ls1)),
                                              _mm_mul_pd(lp2, ls2));
                const __m128d ly = _mm_add_pd(lw, _mm_mul_pd(lz1, ls1));
                ls2 = ls1;
                ls1 = lw;
                o = o + _mm_cvtsd_f64(ly);
                o = o + _mm_cvtsd_f64(_mm_unpackhi_pd(ly, ly));
            } else {
                o = o + ap.step(y1);
            }
            out[i] = o;
        }
    }
    double w1[2], w2[2];
    if constexpr (Low) {
        _mm_storeu_pd(w1, ls1);
        _mm_storeu_pd(w2, ls2);
        allPass.w1 = w1[0];
        allPass.w2 = w2[0];
        resonator[0].w1 = w1[1];
        resonator[0].w2 = w2[1];
    } else {
        ap.store(allPass);
    }
    _mm_storeu_pd(w1, as1);
    _mm_storeu_pd(w2, as2);
    resonator[2].w1 = w1[0];
    resonator[2].w2 = w2[0];
    resonator[3].w1 = w1[1];
    resonator[3].w2 = w2[1];
    _mm_storeu_pd(w1, bs1);
    _mm_storeu_pd(w2, bs2);
    resonator[bLow].w1 = w1[0];
    resonator[bLow].w2 = w2[0];
    if constexpr (Five) {
        resonator[1].w1 = w1[1];
        resonator[1].w2 = w2[1];
    }
}
#endif

#if QEN_FORMANT_WIDE
// The parallel formants in the four lanes of one register, F2, F3, F4 and F1 (F2, F3 and
// F1 without F4), their channels mixed as they run, then F1 through the all-pass section,
// then (Low) the low resonance on channel 0 less channel 1: each lane with the operations
// and order of MixChannel and Section, and the sums into the output in the order of the
// two-lane path and RunLowResonance, so that the output is their bits. It writes every
// output sample. Not for a period whose channels 1 up are all silent.
template <bool Five, bool Low>
[[gnu::target("avx")]] void FORMANT::RunParallelWide()
{
    constexpr int32_t lanes = Five ? 4 : 3;
    constexpr int32_t laneResonator[4] = {2, 3, Five ? 4 : 1, Five ? 1 : 0};
    double words[6][4] = {};
    for (int32_t l = 0; l < lanes; ++l) {
        words[0][l] = resonator[laneResonator[l]].w1;
        words[1][l] = resonator[laneResonator[l]].w2;
    }
    __m256d s1 = _mm256_loadu_pd(words[0]), s2 = _mm256_loadu_pd(words[1]);
    Section ap(allPass), low(resonator[0]);
    const __m256d scale = _mm256_set1_pd(0x1p-14);
    const double* voiced = excitation.data();
    const double* noiseSource = noise.data();
    const double* in0 = channelInput(0);
    double* out = output.data();
    for (int32_t s = 0; s < subBlockCount; ++s) {
        for (int32_t k = 2; k < (Five ? 5 : 4); ++k)
            UpdateResonator(k, k, k == 4 ? fourthFormantTrack.data() : track[k].data(), s, false);
        UpdateResonator(1, 1, track[frame::F1].data(), s, true);
        UpdateResonator(0, 0, track[frame::LowFreq].data(), s, true);
        low.g = resonator[0].gain;
        low.p1 = resonator[0].b1;
        low.p2 = resonator[0].b2;
        low.z1 = resonator[0].a1;
        const auto sb = static_cast<size_t>(s);
        for (int32_t l = 0; l < lanes; ++l) {
            const FILTER& r = resonator[laneResonator[l]];
            words[0][l] = r.gain;
            words[1][l] = r.b1;
            words[2][l] = r.b2;
            words[3][l] = r.a1;
            words[4][l] = channelNoiseGain[laneResonator[l]][sb];
            words[5][l] = channelVoicedGain[laneResonator[l]][sb];
        }
        const __m256d g = _mm256_loadu_pd(words[0]), p1 = _mm256_loadu_pd(words[1]);
        const __m256d p2 = _mm256_loadu_pd(words[2]), z1 = _mm256_loadu_pd(words[3]);
        const __m256d ng = _mm256_loadu_pd(words[4]), vg = _mm256_loadu_pd(words[5]);
        const int32_t end = s * SubBlock + blockLength(s);
        for (int32_t i = s * SubBlock; i < end; ++i) {
            const __m256d x =
                _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(ng, _mm256_broadcast_sd(noiseSource + i)),
                                            _mm256_mul_pd(vg, _mm256_broadcast_sd(voiced + i))),
                              scale);
            const __m256d w = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(g, x), _mm256_mul_pd(p1, s1)),
                                            _mm256_mul_pd(p2, s2));
            const __m256d y = _mm256_add_pd(w, _mm256_mul_pd(z1, s1));
            s2 = s1;
            s1 = w;
            const __m128d lo = _mm256_castpd256_pd128(y), hi = _mm256_extractf128_pd(y, 1);
            // The output starts at 0 here (where the two-lane path clears it first).
            double o = (0.0 + _mm_cvtsd_f64(lo)) + _mm_cvtsd_f64(_mm_unpackhi_pd(lo, lo));
            double y1;
            if constexpr (Five) {
                o = o + _mm_cvtsd_f64(hi);
                y1 = _mm_cvtsd_f64(_mm_unpackhi_pd(hi, hi));
            } else {
                y1 = _mm_cvtsd_f64(hi);
            }
            o = o + ap.step(y1);
            if constexpr (Low) {
                // Channel 1's mix is the F1 lane of x.
                const __m128d x1 = _mm256_extractf128_pd(x, 1);
                const double c1 = _mm_cvtsd_f64(Five ? _mm_unpackhi_pd(x1, x1) : x1);
                o = o + low.step(in0[i] - c1);
            }
            out[i] = o;
        }
    }
    low.store(resonator[0]);
    _mm256_storeu_pd(words[0], s1);
    _mm256_storeu_pd(words[1], s2);
    for (int32_t l = 0; l < lanes; ++l) {
        resonator[laneResonator[l]].w1 = words[0][l];
        resonator[laneResonator[l]].w2 = words[1][l];
    }
    ap.store(allPass);
}
#endif

void FORMANT::RunParallel()
{
    const int32_t m = frame[frame::Voicing] > 50 ? 5 : 4;
    ComputeBandwidthLevels();

    // The parallel formants (F2 up), then F1 through the all-pass section, summed into the
    // output in that order. All of them run in one pass per sub-block, so that their
    // recursions overlap; the sums keep their order, so the bits are those of running the
    // sections one after another.
    // With every channel they take silent the sections give only zeros: their coefficients
    // are set, and the output stays zero.
    bool silent = true;
    for (int32_t k = 1; k < m; ++k)
        silent = silent && channelSilent[k];
#if defined(__SSE2__)
    {
        // Channels 1 up were only planned: the vector paths mix them as they run, channel 1
        // for F1 and for the low resonance; where it is silent, it reads as zeros.
        if (silent) {
            std::fill_n(output.begin(), frameLength, 0.0);
            for (int32_t s = 0; s < subBlockCount; ++s) {
                for (int32_t k = 2; k < m; ++k)
                    UpdateResonator(k, k, k == 4 ? fourthFormantTrack.data() : track[k].data(),
                                    s, false);
                UpdateResonator(1, 1, track[frame::F1].data(), s, true);
            }
            RunLowResonance();
        } else {
            const bool low = !channelSilent[0] || !channelSilent[1];
#if QEN_FORMANT_WIDE
            if (wideVectors) {
                if (m == 5)
                    low ? RunParallelWide<true, true>() : RunParallelWide<true, false>();
                else
                    low ? RunParallelWide<false, true>() : RunParallelWide<false, false>();
            } else
#endif
            {
                if (m == 5)
                    low ? RunParallelPairs<true, true>() : RunParallelPairs<true, false>();
                else
                    low ? RunParallelPairs<false, true>() : RunParallelPairs<false, false>();
            }
        }
        RunHighGroups(m == 5 ? 1 : 0, true);
        return;
    }
#else
    // Without SSE2 (arm64) every channel was mixed into its buffer, and the sections run
    // side by side in scalar code.
    double* out = output.data();
    std::fill_n(output.begin(), frameLength, 0.0);
    for (int32_t s = 0; s < subBlockCount; ++s) {
        const int32_t at = s * SubBlock, end = at + blockLength(s);
        for (int32_t k = 2; k < m; ++k)
            UpdateResonator(k, k, k == 4 ? fourthFormantTrack.data() : track[k].data(), s, false);
        UpdateResonator(1, 1, track[frame::F1].data(), s, true);
        if (silent)
            continue;
        Section f1(resonator[1]), ap(allPass);
        const double* c1 = channelInput(1);
        const double* c2 = channelInput(2);
        const double* c3 = channelInput(3);
        const double* c4 = channelInput(4);
        Section f2(resonator[2]), f3(resonator[3]), f4(resonator[4]);
        if (m == 5) {
            for (int32_t i = at; i < end; ++i) {
                double o = out[i];
                o += f2.step(c2[i]);
                o += f3.step(c3[i]);
                o += f4.step(c4[i]);
                const double y1 = f1.step(c1[i]);
                out[i] = o + ap.step(y1);
            }
            f4.store(resonator[4]);
        } else {
            for (int32_t i = at; i < end; ++i) {
                double o = out[i];
                o += f2.step(c2[i]);
                o += f3.step(c3[i]);
                const double y1 = f1.step(c1[i]);
                out[i] = o + ap.step(y1);
            }
        }
        f2.store(resonator[2]);
        f3.store(resonator[3]);
        f1.store(resonator[1]);
        ap.store(allPass);
    }
    RunLowResonance();
    RunHighGroups(m == 5 ? 1 : 0, false);
#endif
}

void FORMANT::RenderPeriod(bool cascade)
{
    ClearFilterStates();
    MakeNoise();
    // Where the vector paths (SSE2 or AVX) of the parallel structure mix the channels from 1
    // up as they run them, they are only planned here.
#if defined(__SSE2__)
    const int32_t firstInline = cascade ? Channels : 1;
#else
    const int32_t firstInline = Channels;
#endif
    for (int32_t c = 0; c < Channels; ++c) {
        if (c < firstInline)
            MixChannel(c, excitation.data(), noise.data());
        else
            PlanChannel(c);
    }
    if (cascade) {
        for (int32_t k = 2; k <= 4; ++k)
            resonator[k].NormaliseDc();
        RunCascade();
    } else {
        RunParallel();
    }
}

int32_t FORMANT::SynthesisePeriod(bool restart, bool cascade, int16_t* out, int32_t start)
{
    if (!tables)
        InitialiseForRate(constants.rate);  // the engine initialises first; tools may not
    if (frame[frame::Pulse] != previous[frame::Pulse])
        BuildPulse();
    // F0 always counts as jumped: every period starts at its own pitch.
    previous[frame::F0] = clip16(int32_t{frame[frame::F0]} + constants.f0Jump + 10);

    const int32_t rate = constants.rate;
    const int32_t f0 = frame[frame::F0];
    const int32_t period = f0 >= 1 ? (rate + f0 / 2) / f0 : 100;
    frameLength = std::min(pulseLength + period, maxFrameLength);
    subBlockCount = (frameLength - 1) / SubBlock + 1;

    const int32_t lead = start > pulseLength ? start - pulseLength : 0;
    std::fill_n(out, lead, int16_t{0});

    UpdateTracks(restart);
    std::copy_n(pulseTemplate.begin(), frameLength, excitation.begin());
    // The samples before the end of the glottal pulse that fall before out[0] are left out.
    const int32_t drop = pulseLength - start;
    const int32_t skip = drop > 0 && drop < frameLength ? drop : 0;
    pcmOut = out + lead;
    pcmSkip = skip;
    pcmWritten = false;
    RenderPeriod(cascade);
    pcmOut = nullptr;
    // Unless the last pass wrote them: every channel silent, the output is zeros, and so
    // is the section's from its cleared state; else the output filter makes them.
    if (pcmWritten) {
    } else if (std::all_of(std::begin(channelSilent), std::end(channelSilent),
                           [](bool s) { return s; })) {
        std::fill_n(out + lead, frameLength - skip, int16_t{0});
    } else {
        outputFilter.RunToPcm(output.data(), out + lead, frameLength, skip);
    }
    return std::max(0, start - pulseLength + frameLength);
}

}  // namespace qen
