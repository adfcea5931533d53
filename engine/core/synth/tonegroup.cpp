#include "synth/tonegroup.h"

#include <algorithm>

namespace qen {

namespace {

// x * percent / 100, rounded.
int32_t scaleRounded(int32_t x, int64_t percent)
{
    const int64_t v = divRound(int64_t{x} * percent, 100);
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

TONEGROUP::TONEGROUP()
{
    phoneFlags.init(Granule, 2);
    phoneDurations.init(Granule, 2);
    phoneElements.init(Granule, 4);
    phoneSymbols.init(Granule, 4);
    elements.init(Granule, sizeof(GroupElement));
    clear();
}

TONEGROUP::~TONEGROUP()
{
    phoneFlags.free();
    phoneDurations.free();
    phoneElements.free();
    phoneSymbols.free();
    elements.free();
}

bool TONEGROUP::reservePhones(uint32_t n)
{
    return phoneFlags.reserve(n) && phoneDurations.reserve(n) && phoneElements.reserve(n) &&
           phoneSymbols.reserve(n);
}

void TONEGROUP::clear()
{
    phoneCount = 0;
    if (reservePhones(Granule)) {
        for (uint32_t i = 0; i < Granule; ++i) {
            flags()[i] = 0x8000;
            durations()[i] = 0;
            elementCounts()[i] = 0;
            symbols()[i] = 0;
        }
    }
    elements.reserve(Granule);
    elementCount = totalDuration = reserved = stress = 0;
    plan.clear();
    type = 0;
    position = 1;
    boundary = 1;
}

void TONEGROUP::inherit(const TONEGROUP& previous)
{
    clear();
    position = previous.position;
    boundary = previous.boundary;
    plan.inherit(previous.plan);
}

void TONEGROUP::fitTargets(int32_t sum, bool stretch, int32_t limit)
{
    const int32_t n = std::clamp(plan.count, 0, PITCHPLAN::MaxTargets);
    if (sum >= totalDuration) {
        plan.startTime = 0;
        if (stretch) {
            int64_t q =
                totalDuration == 0 ? 0 : (int64_t{sum} * 100 + totalDuration / 2) / totalDuration;
            q = std::min<int64_t>(q, limit);
            int64_t total = 0;
            for (int32_t i = 0; i < elementCount; ++i) {
                element()[i].duration = scaleRounded(element()[i].duration, q);
                total += element()[i].duration;
            }
            totalDuration = static_cast<int32_t>(std::clamp<int64_t>(total, 0, INT32_MAX));
        }
        const int64_t r = sum > 0 ? (int64_t{totalDuration} * 100 + sum / 2) / sum : int64_t{100};
        for (int32_t i = 0; i < n; ++i) {
            plan.durations[i] = scaleRounded(plan.durations[i], r);
            plan.values[i] = scaleRounded(plan.values[i], r);
        }
        return;
    }
    if (n >= 2) {
        const int32_t last = n - 1;
        const int64_t d = std::max(plan.durations[last], 1);
        if ((int64_t{plan.values[last]} - plan.values[last - 1]) * 1000 / d < 0)
            plan.durations[last] = static_cast<int32_t>(d + totalDuration - sum);
    }
}

}  // namespace qen
