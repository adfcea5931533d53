#include "instance/outputstage.h"

#include "audio/audiobinding.h"

#include <algorithm>

namespace qen {

void OutputStage::init()
{
    stored = 0;
    markerCount = 0;
    pendingCount = 0;
    held = 0;
    refused = false;
    capacity = Capacity;
}

int16_t scaleLevel(int16_t s, int32_t level)
{
    switch (level) {
    case 0:
        return 0;
    case 25:
        return static_cast<int16_t>(s >> 2);
    case 50:
        return static_cast<int16_t>(s >> 1);
    case 100:
        return s;
    default: {
        const int64_t v = int64_t{s} * level / 100;
        if (v < -32767)
            return -32768;
        if (v >= 32767)
            return 32767;
        return static_cast<int16_t>(v);
    }
    }
}

bool OutputStage::append(const int16_t* samples, int32_t level, int32_t n)
{
    if (n < 0 || n > capacity || stored + n > capacity)
        return false;
    if (markerCount + pendingCount > MaxMarkers)
        return false;
    for (int32_t i = 0; i < pendingCount; ++i) {
        markers[markerCount] = {pending[i].type, pending[i].value, static_cast<uint32_t>(stored),
                                0};
        callbackMarkers[markerCount] = {static_cast<uint32_t>(stored), pending[i].type,
                                        pending[i].value};
        ++markerCount;
    }
    pendingCount = 0;
    int16_t* out = buffer + stored;
    if (level == 100)
        std::copy(samples, samples + n, out);
    else
        for (int32_t i = 0; i < n; ++i)
            out[i] = scaleLevel(samples[i], level);
    stored += n;
    return true;
}

void OutputStage::addPending(int32_t type, int32_t value)
{
    // Segment changes without appends (the analysis exports) can bring a third marker:
    // it replaces the newest instead of being written past the two slots.
    if (pendingCount == 2)
        pending[1] = {type, value};
    else
        pending[pendingCount++] = {type, value};
}

bool OutputStage::flush()
{
    if (stored == 0 && markerCount == 0)
        return true;
    bool refused = false;
    switch (method) {
    case audiomethod::Library:
        refused = !audio || audio->out(buffer, stored, markers, markerCount) != 0;
        break;
    case audiomethod::Callback:
        if (callback)
            refused = callback(buffer, static_cast<uint32_t>(stored), callbackMarkers,
                               static_cast<uint32_t>(markerCount)) != 0;
        break;
    default:
        // No audio: the output is dropped, so production never waits for a receiver.
        break;
    }
    this->refused = refused;
    if (refused)
        return false;
    if (indexDelivered)
        for (int32_t i = 0; i < markerCount; ++i)
            if (markers[i].type == marker::Index)
                indexDelivered(indexContext, markers[i].value);
    stored = 0;
    markerCount = 0;
    return true;
}

}  // namespace qen
