// Sample-rate conversion of 16-bit mono blocks by a rational factor L/M of small
// integers: a polyphase interpolator (RESAMPLER, factor L) followed by a decimator (FIR,
// factor M). Every filter is a 25-tap symmetric Q15 lowpass from one table of designs,
// one per integer ratio 2..11; the arithmetic is fixed point, each product shifted by 15
// before summing.
#pragma once

#include <cstdint>
#include <vector>

namespace qen {

struct RateRatio {
    int32_t up;    // L
    int32_t down;  // M
};

// The L/M nearest to to/from among ratios of the integers 2..11; (1, 1) for equal rates.
// The achieved rate is from * L / M (15750 Hz for 11025 to 16000).
RateRatio FindRateRatio(int32_t from, int32_t to);

// The decimator. Its output phase is its own, carried from streaming block to streaming
// block, so that a stream's sample grid continues across blocks whatever else converts in
// the process; an isolated block starts it afresh.
struct FIR {
    int32_t taps = 0;                   // odd
    std::vector<int32_t> coefficients;  // Q15
    std::vector<int32_t> delay;         // element 0 newest
    int32_t factor = 1;                 // M
    int32_t key = 1;                    // the ratio whose filter is loaded
    int32_t phase = 0;                  // input samples since the last output, mod M

    // An even tap count is raised by one; 0 or less holds no filter.
    explicit FIR(int32_t taps = 25);

    void ClearState();
    void SetRatio(int32_t m, int32_t ratioKey);
    // Filters count samples and keeps every M-th; returns the number of outputs.
    int32_t Decimate(const int16_t* in, int16_t* out, int32_t count, int32_t m, int32_t ratioKey);
};

// The interpolator, with the scratch space of its converter pair.
struct RESAMPLER {
    static constexpr int32_t MaxRatio = 11;
    static constexpr int32_t ChunkInputs = 100;   // times M input samples per interpolation chunk
    static constexpr int32_t IsolatedFlush = 12;  // zero samples that flush a 25-tap filter

    int32_t taps = 0;  // odd
    int32_t tapsPerPhase = 0;
    std::vector<std::vector<int32_t>> phases;  // L coefficient sets of tapsPerPhase each
    std::vector<int32_t> delay;                // tapsPerPhase inputs, element 0 newest
    int32_t factor = 1;                        // L
    int32_t key = 1;

    std::vector<int16_t> interpolated;   // one chunk, L * 100 * M samples at most
    std::vector<int16_t> isolatedInput;  // an isolated block and its flush

    explicit RESAMPLER(int32_t taps = 25);

    void ClearState();
    void Configure(int32_t l, int32_t ratioKey);
    // Returns L * count samples.
    int32_t Interpolate(const int16_t* in, int16_t* out, int32_t count, int32_t l,
                        int32_t ratioKey);
};

// Configures the pair for from -> to.
void ConverterSetup(FIR& fir, RESAMPLER& resampler, int32_t from, int32_t to);

// Converts count input samples and returns the number of output samples. Streaming blocks
// keep the filter states between calls; isolated blocks start from clear states and phase, are
// flushed with 12 zero samples and have the filter delay removed from their head. out must
// hold L * (count + 12) samples.
int32_t ConvertBlock(FIR& fir, RESAMPLER& resampler, const int16_t* in, int16_t* out, int32_t count,
                     bool isolated);

// Converts an isolated block up in rate (L above M) with a long interpolator in place of
// the 25-tap one: 48 input samples under each output, a cutoff just below the input's
// Nyquist frequency, and a stop band about 80 dB down, so that the images of the input
// band that interpolation makes stay out of the output band. (Three taps per phase at
// L = 11 leave them about 20 dB down, inside the band.) Gives as many samples as
// ConvertBlock gives the block, on the same grid, with zeros around the block; 0 when
// the ratio does not convert up. out must hold L * (count + 12) samples.
int32_t UpsampleIsolatedBlock(const int16_t* in, int16_t* out, int32_t count, RateRatio ratio);

}  // namespace qen
