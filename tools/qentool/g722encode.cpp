#include "g722encode.h"

#include "signal/g722.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace qentool {

namespace {

// Decision levels of the 6-bit low-band quantiser, and the codes of each interval for a
// negative and a positive difference.
constexpr int32_t q6[32] = {0,    35,   72,   110,  150,  190,  233,  276,  323,  370,  422,
                            473,  530,  587,  650,  714,  786,  858,  940,  1023, 1121, 1219,
                            1339, 1458, 1612, 1765, 1980, 2195, 2557, 2919, 0,    0};
constexpr int32_t iln[32] = {0,  63, 62, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19,
                             18, 17, 16, 15, 14, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4,  0};
constexpr int32_t ilp[32] = {0,  61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47,
                             46, 45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 0};
constexpr int32_t qmf[12] = {3, -11, 12, 32, -210, 951, 3876, -805, 362, -156, 53, -11};

int32_t sat16(int32_t v)
{
    return std::clamp(v, -32768, 32767);
}

}  // namespace

std::vector<uint8_t> encodeG722(const std::vector<int16_t>& samples)
{
    qen::G722DECODER local;
    int32_t x[24] = {};
    std::vector<uint8_t> out;
    out.reserve(samples.size() / 2);
    for (size_t j = 0; j + 1 < samples.size(); j += 2) {
        // Transmit QMF over the halved input.
        std::memmove(x, x + 2, 22 * sizeof x[0]);
        x[22] = samples[j] / 2;
        x[23] = samples[j + 1] / 2;
        int32_t even = 0, odd = 0;
        for (int i = 0; i < 12; ++i) {
            even += x[2 * i] * qmf[i];
            odd += x[2 * i + 1] * qmf[11 - i];
        }
        const int32_t xlow = sat16((even + odd) >> 14);
        const int32_t xhigh = sat16((odd - even) >> 14);

        // Low band: the interval of |difference| among the decision levels scaled by the step.
        const int32_t el = sat16(xlow - local.lowPrediction());
        const int32_t wd = el >= 0 ? el : -(el + 1);
        int i = 1;
        for (; i < 30; ++i)
            if (wd < ((q6[i] * local.lowStep()) >> 12))
                break;
        const int32_t il = el < 0 ? iln[i] : ilp[i];

        // High band.
        const int32_t eh = sat16(xhigh - local.highPrediction());
        const int32_t wh = eh >= 0 ? eh : -(eh + 1);
        const int32_t mih = wh >= ((564 * local.highStep()) >> 12) ? 2 : 1;
        const int32_t ih = eh < 0 ? (mih == 2 ? 0 : 1) : (mih == 2 ? 2 : 3);

        const auto code = static_cast<uint8_t>((il << 2) | ih);
        int16_t ignored[2];
        local.decode(code, ignored);
        out.push_back(code);
    }
    return out;
}

}  // namespace qentool
