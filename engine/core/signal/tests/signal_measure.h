// Measurements for the signal-path tests: what a listener's instruments would read off a
// rendered signal, computed independently of the code under test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qen::measure {

// F0 from the normalised autocorrelation: the strongest lag between rate / maxHz and
// rate / minHz, refined by a parabola through its neighbours.
double autocorrelationF0(const int16_t* x, size_t n, int rate, double minHz, double maxHz);

// Peaks of the spectral envelope of a periodic signal whose period is a whole number of
// samples: the harmonic amplitudes of a whole number of periods (exact, no leakage), with
// each local maximum refined by a parabola through its neighbours' levels in dB. In Hz,
// ascending.
std::vector<double> harmonicPeaks(const int16_t* x, size_t n, int rate, int period);

// Frequency of a steady tone from its upward zero crossings (interpolated), in Hz.
double toneFrequency(const int16_t* x, size_t n, int rate);

// Root mean square, in dB relative to a full-scale sine's (32767 / sqrt 2).
double rmsDb(const int16_t* x, size_t n);

// FNV-1a over the little-endian bytes of the samples: a render's fingerprint, which must be
// the same in every build.
uint64_t fingerprint(const std::vector<int16_t>& samples);

// A render that every build must produce bit for bit: its rate and structure, its length
// and fingerprint.
struct RenderGolden {
    int32_t rate;
    bool cascade;
    size_t samples;
    uint64_t fingerprint;
};

// Checks a render against its golden; a mismatch prints the golden line this render gives,
// ready to paste when a change of sound is intended.
void expectGolden(const RenderGolden& golden, const std::vector<int16_t>& render);

}  // namespace qen::measure
