// Rendering a list of formant frames, each held for a given time, the way the engine
// joins pitch periods: each period overlaps the previous one by the samples the previous
// one kept back, both faded linearly, and the two are added. This is the harness through
// which the synthesiser is heard and measured (qentool render, the tests, the benchmark).
#pragma once

#include "signal/formant.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qen {

struct HeldFrame {
    int32_t durationMs;
    int16_t values[frame::Count];  // a FormantFrame, frequencies in Hz
};

// Renders the frames with a synthesiser already initialised for its rate; every frame is
// held until the output reaches the sum of the durations so far, so a frame shorter than
// the pitch period may get none. The first period restarts the parameter tracks.
std::vector<int16_t> RenderHeldFrames(FORMANT& formant, const HeldFrame* frames, size_t count,
                                      bool cascade);

}  // namespace qen
