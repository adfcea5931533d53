// The G.722 decoder follows the standard's blocks: the low band's 6-bit inverse quantiser
// for the output and its 4-bit form for adaptation, the high band's 2-bit quantiser, the
// log scale-factor adaptation (LOGSCL/LOGSCH, SCALEL/SCALEH), the pole-zero predictor
// update (block 4) and the 24-tap receive QMF. The engine's own choices: the codeword
// layout, the high band limited to the 16-bit range, and the QMF sums shifted by 10 bits
// (twice the standard's level) and saturated.
#include "signal/g722.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace qen {

namespace {

int32_t sat16(int32_t v)
{
    return std::clamp(v, -32768, 32767);
}

// Inverse quantiser of the 6-bit low-band code.
constexpr int32_t qm6[64] = {
    -136,   -136,   -136,  -136,  -24808, -21904, -19008, -16704, -14984, -13512, -12280,
    -11192, -10232, -9360, -8576, -7856,  -7192,  -6576,  -6000,  -5456,  -4944,  -4464,
    -4008,  -3576,  -3168, -2776, -2400,  -2032,  -1688,  -1360,  -1040,  -728,   24808,
    21904,  19008,  16704, 14984, 13512,  12280,  11192,  10232,  9360,   8576,   7856,
    7192,   6576,   6000,  5456,  4944,   4464,   4008,   3576,   3168,   2776,   2400,
    2032,   1688,   1360,  1040,  728,    432,    136,    -432,   -136};
// Inverse quantiser of the code's four most significant bits (adaptation).
constexpr int32_t qm4[16] = {0,     -20456, -12896, -8968, -6288, -4240, -2584, -1200,
                             20456, 12896,  8968,   6288,  4240,  2584,  1200,  0};
constexpr int32_t rl42[16] = {0, 7, 6, 5, 4, 3, 2, 1, 7, 6, 5, 4, 3, 2, 1, 0};
constexpr int32_t wl[8] = {-60, -30, 58, 172, 334, 538, 1198, 3042};
// Inverse quantiser and log-factor table of the high band.
constexpr int32_t qm2[4] = {-7408, -1616, 7408, 1616};
constexpr int32_t rh2[4] = {2, 1, 2, 1};
constexpr int32_t wh[3] = {0, -214, 798};
// 2^(i/32), scaled by 2048: the inverse of the log scale factor.
constexpr int32_t ilb[32] = {2048, 2093, 2139, 2186, 2233, 2282, 2332, 2383, 2435, 2489, 2543,
                             2599, 2656, 2714, 2774, 2834, 2896, 2960, 3025, 3091, 3158, 3228,
                             3298, 3371, 3444, 3520, 3597, 3676, 3756, 3838, 3922, 4008};
// The receive QMF, half of its 24 symmetric taps.
constexpr int32_t qmfCoefficients[12] = {3, -11, 12, 32, -210, 951, 3876, -805, 362, -156, 53, -11};

// The quantiser step of a log scale factor (SCALEL, SCALEH); shift is 8 for the low band
// and 10 for the high band.
int32_t stepOf(int32_t nb, int32_t shift)
{
    const int32_t mantissa = ilb[(nb >> 6) & 31];
    const int32_t exponent = shift - (nb >> 11);
    const int32_t v = exponent < 0 ? mantissa << -exponent : mantissa >> exponent;
    return v << 2;
}

}  // namespace

void G722DECODER::reset()
{
    low_ = high_ = Band{};
    low_.det = 32;
    high_.det = 8;
    std::memset(qmf_, 0, sizeof qmf_);
}

// Block 4: reconstruction, pole and zero coefficient adaptation, delays and prediction.
void G722DECODER::updatePredictor(Band& b, int32_t d)
{
    b.d[0] = d;
    b.r[0] = sat16(b.s + d);
    b.p[0] = sat16(b.sz + d);

    // Second pole coefficient.
    const bool p01 = (b.p[0] >> 15) == (b.p[1] >> 15);
    const bool p02 = (b.p[0] >> 15) == (b.p[2] >> 15);
    int32_t wd1 = sat16(b.a[1] * 4);
    int32_t wd2 = std::min(p01 ? -wd1 : wd1, 32767);
    int32_t wd3 = (p02 ? 128 : -128) + (wd2 >> 7) + ((b.a[2] * 32512) >> 15);
    b.ap[2] = std::clamp(wd3, -12288, 12288);

    // First pole coefficient.
    wd1 = p01 ? 192 : -192;
    wd2 = (b.a[1] * 32640) >> 15;
    b.ap[1] = sat16(wd1 + wd2);
    wd3 = sat16(15360 - b.ap[2]);
    b.ap[1] = std::clamp(b.ap[1], -wd3, wd3);

    // Zero coefficients.
    wd1 = d == 0 ? 0 : 128;
    const int32_t sign = d >> 15;
    for (int i = 1; i < 7; ++i) {
        wd2 = (b.d[i] >> 15) == sign ? wd1 : -wd1;
        wd3 = (b.b[i] * 32640) >> 15;
        b.bp[i] = sat16(wd2 + wd3);
    }

    // Delays.
    for (int i = 6; i > 0; --i) {
        b.d[i] = b.d[i - 1];
        b.b[i] = b.bp[i];
    }
    for (int i = 2; i > 0; --i) {
        b.r[i] = b.r[i - 1];
        b.p[i] = b.p[i - 1];
        b.a[i] = b.ap[i];
    }

    // Prediction.
    wd1 = (b.a[1] * sat16(b.r[1] + b.r[1])) >> 15;
    wd2 = (b.a[2] * sat16(b.r[2] + b.r[2])) >> 15;
    b.sp = sat16(wd1 + wd2);
    b.sz = 0;
    for (int i = 6; i > 0; --i)
        b.sz += (b.b[i] * sat16(b.d[i] + b.d[i])) >> 15;
    b.sz = sat16(b.sz);
    b.s = sat16(b.sp + b.sz);
}

void G722DECODER::decode(uint8_t codeword, int16_t out[2])
{
    const int32_t lowCode = codeword >> 2;
    const int32_t highCode = codeword & 3;

    // Low band: the output uses all six bits, the adaptation the four most significant.
    const int32_t rlow = std::clamp(low_.s + ((low_.det * qm6[lowCode]) >> 15), -16384, 16383);
    const int32_t code4 = lowCode >> 2;
    const int32_t dlow = (low_.det * qm4[code4]) >> 15;
    low_.nb = std::clamp(((low_.nb * 127) >> 7) + wl[rl42[code4]], 0, 18432);
    low_.det = stepOf(low_.nb, 8);
    updatePredictor(low_, dlow);

    // High band.
    const int32_t dhigh = (high_.det * qm2[highCode]) >> 15;
    const int32_t rhigh = sat16(dhigh + high_.s);
    high_.nb = std::clamp(((high_.nb * 127) >> 7) + wh[rh2[highCode]], 0, 22528);
    high_.det = stepOf(high_.nb, 10);
    updatePredictor(high_, dhigh);

    // Receive QMF.
    std::memmove(qmf_, qmf_ + 2, 22 * sizeof qmf_[0]);
    qmf_[22] = rlow + rhigh;
    qmf_[23] = rlow - rhigh;
    int64_t difference = 0, sum = 0;
    for (int i = 0; i < 12; ++i) {
        sum += int64_t{qmf_[2 * i]} * qmfCoefficients[i];
        difference += int64_t{qmf_[2 * i + 1]} * qmfCoefficients[11 - i];
    }
    out[0] = static_cast<int16_t>(std::clamp<int64_t>(difference >> 10, -32768, 32767));
    out[1] = static_cast<int16_t>(std::clamp<int64_t>(sum >> 10, -32768, 32767));
}

void DecodeUnitSamples(int16_t kind, const uint8_t* source, int16_t* destination, uint32_t count)
{
    if (kind == unitcoding::Pcm16) {
        std::memcpy(destination, source, size_t{count} * 2);
        return;
    }
    if (kind != unitcoding::G722)
        return;
    // The decoder state is the caller's own: units are decoded one at a time from a
    // fresh state, so nothing needs to be shared between engine instances.
    static thread_local G722DECODER decoder;
    static thread_local std::vector<int16_t> scratch;
    const uint64_t total = uint64_t{count} + unitcoding::G722Delay;
    scratch.resize((total + 1) & ~uint64_t{1});
    decoder.reset();
    const uint64_t codewords = (total + 1) / 2;
    for (uint64_t i = 0; i < codewords; ++i)
        decoder.decode(source[i], &scratch[2 * i]);
    std::memcpy(destination, scratch.data() + unitcoding::G722Delay, size_t{count} * 2);
}

}  // namespace qen
