#include "signal/formant_sequence.h"

#include "signal/fades.h"

#include <algorithm>

namespace qen {

namespace {

// The overlap the engine starts a run of periods with, and the most it keeps back.
constexpr int32_t initialOverlap = 12;
constexpr int32_t maxOverlap = 500;

}  // namespace

std::vector<int16_t> RenderHeldFrames(FORMANT& formant, const HeldFrame* frames, size_t count,
                                      bool cascade)
{
    const int32_t rate = formant.constants.rate;
    std::vector<int16_t> out;
    std::vector<int16_t> chunk(static_cast<size_t>(maxOverlap + formant.bufferLength));
    std::vector<int16_t> overlap(static_cast<size_t>(maxOverlap), 0);
    int32_t carried = initialOverlap;
    bool restart = true;
    int64_t end = 0;
    for (size_t f = 0; f < count; ++f) {
        end += int64_t{std::max(frames[f].durationMs, 0)} * rate / 1000;
        while (static_cast<int64_t>(out.size()) < end) {
            formant.SetFrame(nullptr, frames[f].values);
            const int32_t n = formant.SynthesisePeriod(restart, cascade, chunk.data(), carried);
            restart = false;
            const int32_t fresh = n - carried;
            if (fresh <= 0)
                break;
            const int32_t keptBack =
                std::min(fresh, std::max(12, std::min(maxOverlap, fresh / 10)));
            LinearFade(chunk.data(), n, carried, keptBack);
            MixTail(chunk.data(), overlap.data(), n, carried, keptBack);
            out.insert(out.end(), chunk.begin(), chunk.begin() + (n - keptBack));
            carried = keptBack;
        }
    }
    out.insert(out.end(), overlap.begin(), overlap.begin() + carried);
    return out;
}

}  // namespace qen
