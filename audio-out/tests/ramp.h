// The test ramp that the capture tests play and find again in what the device wrote.
#pragma once

#include "audioout/audio.h"

#include <cstdint>
#include <vector>

namespace audioout::testing {

constexpr int kRampCalls = 3;
constexpr int kRampCallSamples = 4000;
constexpr int kGainsAt = 1500;  // position in the first call of the 50 %/100 % gains marker

inline int16_t rampSample(int i)
{
    return static_cast<int16_t>(-6001 + 5 * i);
}

// The stereo frames the ramp must come back as: left at half gain (truncated toward
// zero) from the marker on, right unchanged.
inline std::vector<int16_t> expectedRampFrames()
{
    std::vector<int16_t> frames;
    for (int i = 0; i < kRampCalls * kRampCallSamples; ++i) {
        int s = rampSample(i);
        frames.push_back(static_cast<int16_t>(i < kGainsAt ? s : s / 2));
        frames.push_back(static_cast<int16_t>(s));
    }
    return frames;
}

// The captured frames from the first one that is not silent, as many as expected.
inline std::vector<int16_t> findRamp(const std::vector<int16_t>& captured, size_t frames)
{
    size_t i = 0;
    while (i + 1 < captured.size() && captured[i] == 0 && captured[i + 1] == 0)
        i += 2;
    size_t end = i + 2 * frames < captured.size() ? i + 2 * frames : captured.size();
    return std::vector<int16_t>(captured.begin() + static_cast<long>(i),
                                captured.begin() + static_cast<long>(end));
}

}  // namespace audioout::testing
