// Mono samples to 16-bit stereo frames with a gain per channel.
#pragma once

#include <cstdint>

namespace audioout {

// The gains marker's value: left percent in the high half, right percent in the low half.
inline float leftGain(int32_t value)
{
    return static_cast<float>(static_cast<uint32_t>(value) >> 16) * 0.01f;
}
inline float rightGain(int32_t value)
{
    return static_cast<float>(static_cast<uint32_t>(value) & 0xFFFF) * 0.01f;
}

// s x gain in single precision, truncated toward zero and kept to 16 bits (gains above
// 100 % are not clipped: the bits beyond 16 are dropped).
inline int16_t applyGain(int16_t s, float gain)
{
    float product = static_cast<float>(s) * gain;
    auto whole = static_cast<int32_t>(product);
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(whole)));
}

// A gain factor back to percent (truncated, 16 bits), as AudioStatus word 4 packs it.
inline uint32_t gainPercent(float gain)
{
    float percent = gain * 100.0f;
    return static_cast<uint32_t>(static_cast<int32_t>(percent)) & 0xFFFF;
}

}  // namespace audioout
