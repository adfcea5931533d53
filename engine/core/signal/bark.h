// The Bark frequency scale in integer hundredths of a Bark, as the formant synthesiser
// indexes its resonator tables and compares formant frequencies.
#pragma once

#include <cstdint>

namespace qen {

// Hz to hundredths of a Bark. Negative frequencies count as 0 Hz (HzToBark(0) = -15).
int32_t HzToBark(int32_t hz);

// Hundredths of a Bark to Hz; within 10 Hz of the inverse of HzToBark from 50 to 5000 Hz.
// Values at or past the top of the scale (2765 and above, where the formula has no inverse)
// give INT32_MAX.
int32_t BarkToHz(int32_t bark);

}  // namespace qen
