// FILTER: the engine's pole/zero section of at most second order, designed from a
// frequency and a bandwidth and run in double precision, and the resonator tables from
// which the formant synthesiser refreshes its resonators without calling cos or exp.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace qen {

// gain * (1 + a1 z^-1 + a2 z^-2) / (1 - b1 z^-1 - b2 z^-2), in direct form II.
//
// Bandwidth arguments follow one convention: the pole (or zero) radius is
// exp(2 pi bw / rate), so a decaying pole takes a negative value (minus half the -3 dB
// bandwidth of a resonator, minus the corner frequency of a first-order section) and 0
// puts a zero on the unit circle. Kinds: 0 none, 1 first order, 2 complex pair.
struct FILTER {
    int32_t poleKind = 0;
    double poleFreq = 0;
    double poleBw = 0;
    int32_t zeroKind = 0;
    double zeroFreq = 0;
    double zeroBw = 0;
    int32_t rate = 0;
    double targetGain = 1.0;  // what the normalising operations aim at
    double gain = 1.0;        // applied to the input sample
    double b1 = 0;
    double b2 = 0;
    double a2 = 0;
    double a1 = 0;
    double w1 = 0;  // newest state word
    double w2 = 0;  // older state word

    // Sections held in arrays start as a pure unit gain and are designed by their owner.
    FILTER() = default;
    FILTER(int32_t poleKind, int32_t poleFreq, int32_t poleBw, int32_t zeroKind, int32_t zeroFreq,
           int32_t zeroBw, int32_t rate);

    // Sets kinds, coefficients and unit gains; leaves the state words alone.
    void Design(int32_t poleKind, int32_t poleFreq, int32_t poleBw, int32_t zeroKind,
                int32_t zeroFreq, int32_t zeroBw, int32_t rate);

    // Magnitude of the pole/zero part (gain not included) at a frequency in Hz.
    double MagnitudeAt(int32_t freq) const;
    // (1 + a1 + a2) / (1 - b1 - b2), or 0 when the denominator is 0.
    double DcGain() const;

    void SetGainAt(double g, int32_t freq);
    void NormaliseAt(int32_t freq) { SetGainAt(1.0, freq); }
    void NormaliseDc();

    // The amplitude A of a complex pole pair with a first-order zero, whose impulse
    // response is A r^n cos(wn + phi); 0 when that form does not apply.
    double EnvelopeAmplitude() const;

    // Sets both state words so that a constant input of level is already settled.
    void Prime(double level);
    void ClearState() { w1 = w2 = 0; }

    // How much louder this section's peak is at the given rate than at its own: the
    // magnitude of the same design at that rate over this one, both at the (truncated)
    // pole frequency.
    double RateRatio(int32_t otherRate) const;

    // The run loops; input and output may be the same array, and a count of 0 or less
    // leaves the states as they were.
    void RunFirstOrder(const double* in, double* out, int32_t n);  // one pole, one zero
    void RunTwoPole(const double* in, double* out, int32_t n);     // two poles, one zero
    void AddTwoPole(const double* in, double* out, int32_t n);     // as RunTwoPole, added
    void RunToPcm(const double* in, int16_t* out, int32_t n,       // two poles, two zeros;
                  int32_t skip = 0);  // the first skip samples' outputs are not written
                                      // (out[0] is that of in[skip])
    void RunPcm(const int16_t* in, int16_t* out, int32_t n);       // the same on samples
};

// The 16-bit output of a section: saturated, else rounded to nearest with halves to even.
// A non-number (a section that has blown up) gives silence rather than an undefined value.
inline int16_t ToPcm(double y)
{
    if (y >= 32767.0)
        return 32767;
    if (y < -32768.0)
        return -32768;
    if (y != y)
        return 0;
    // Rounded to nearest, halves to even, without a call: adding and taking away 1.5 x 2^52
    // leaves no fraction bits, and the hardware's default rounding is to nearest even. The
    // same bits as sigmath::roundHalfEven for every value in range, in every build (SSE2
    // arithmetic, no contraction).
    constexpr double shifter = 6755399441055744.0;
    const double rounded = (y + shifter) - shifter;  // IEEE order: never folded to y
    return static_cast<int16_t>(static_cast<int32_t>(rounded));
}

// first.RunPcm, then second.RunPcm, over the same samples in place, in one pass.
void RunPcmCascade(FILTER& first, FILTER& second, int16_t* samples, int32_t n);

// The process-wide resonator tables for one sample rate.
struct ResonatorTables {
    static constexpr int32_t BandwidthSteps = 100;  // bandwidth index j stands for 8j Hz

    int32_t rate = 0;
    std::vector<double> cosine;  // 2 cos(BarkToHz(k) 2pi / rate), k in hundredths of a Bark
    double radius[BandwidthSteps] = {};
    double minusSquared[BandwidthSteps] = {};

    int32_t cosineSize() const { return static_cast<int32_t>(cosine.size()); }

    // Resonator coefficients for a frequency index (hundredths of a Bark) and a bandwidth
    // index, both clamped to the tables.
    // Inline: the formant synthesiser looks them up for every 10-sample sub-block.
    void Lookup(int32_t freqIndex, int32_t bwIndex, double& c1, double& c2) const
    {
        const int32_t size = cosineSize();
        const int32_t j = bwIndex < 0                 ? 0
                          : bwIndex >= BandwidthSteps ? BandwidthSteps - 1
                                                      : bwIndex;
        const int32_t f = freqIndex < 0 ? 0 : freqIndex >= size ? size - 1 : freqIndex;
        c1 = size > 0 ? cosine[static_cast<size_t>(f)] * radius[j] : 0.0;
        c2 = minusSquared[j];
    }
};

// The tables are shared by every user of the same rate and freed when the last reference
// goes, so one formant synthesiser's reset or destruction never pulls them from under
// another.
using ResonatorTablesRef = std::shared_ptr<const ResonatorTables>;

// The process's tables for the rate, built on first use. Thread-safe.
ResonatorTablesRef BuildResonatorTables(int32_t rate);

}  // namespace qen
