#include "signal/bark.h"

#include <cstdint>

namespace qen {

int32_t HzToBark(int32_t hz)
{
    const int64_t f = hz < 0 ? 0 : hz;
    int64_t z = (2681 * f) / (f + 1960) - 53;
    if (z < 200)
        z = (85 * z) / 100 + 30;
    if (z > 2010)
        z = z + ((z - 2010) * 22) / 100;
    return static_cast<int32_t>(z);
}

int32_t BarkToHz(int32_t bark)
{
    int64_t z = bark;
    if (z < 200)
        z = ((z - 30) * 100) / 85;
    if (z > 2010)
        z = ((z + 442) * 100) / 122;
    if (z >= 2628)
        return INT32_MAX;
    const int64_t hz = ((z + 53) * 1960) / (2628 - z);
    return hz > INT32_MAX ? INT32_MAX : static_cast<int32_t>(hz);
}

}  // namespace qen
