// A unit seam for tests that passes every call on to a unit path and records, per phrase,
// the durations the unit passes planned, the largest gain played and the chunks made.
#pragma once

#include "synth/synth.h"
#include "units/unitpath.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace qen::test {

class UnitRecorder : public UnitSeam {
public:
    explicit UnitRecorder(UNITPATH& units) : units_(units) {}
    void preparePhrase(SYNTH& s) override
    {
        units_.preparePhrase(s);
        planned.clear();
        for (uint32_t i = 0; i < s.segmentCount(); ++i)
            planned.push_back(s.segment(SYNTH::FirstSegment + i).duration);
    }
    void segmentEntered(SYNTH& s) override
    {
        units_.segmentEntered(s);
        // The set-up may shorten a unit that must not be lengthened.
        const uint32_t i = s.segmentIndex() - SYNTH::FirstSegment;
        if (i < planned.size())
            planned[i] = s.currentSegment()->duration;
    }
    void voiceChanged() override { units_.voiceChanged(); }
    bool isUsableUnit(const SYNTH& s, uint32_t unit) const override
    {
        return units_.isUsableUnit(s, unit);
    }
    void unitChunk(SYNTH& s, FORMANT& f, int16_t* b, int32_t& c, int32_t& k, int32_t& n) override
    {
        units_.unitChunk(s, f, b, c, k, n);
        maxGain = std::max(maxGain, units_.lastGain());
        ++chunks;
    }

    std::vector<uint32_t> planned;
    int32_t maxGain = 0;
    int chunks = 0;

private:
    UNITPATH& units_;
};

}  // namespace qen::test
