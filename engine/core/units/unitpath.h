// UNITPATH: the engine's second way of speaking, from recorded speech units.
//
// After buildSegments a phrase goes through the unit passes: the voice's unit rules (the
// LUNT rule set, matched over the segment table) name a candidate list per stretch of the
// phrase and give each segment the phonetic features of its best-known unit
// (assignUnitSpecs); half-phone voices split every phone into two segments
// (splitHalfPhones); a beam search over the candidates chooses one unit per stretch
// (selectUnits); and joinUnits drops the quiet ends of units recorded next to a silence
// but used where the phrase goes on, sets every segment's level target and moves the
// boundaries between units cut from one recording to where the two are most alike.
// Playback then builds one output pitch period per chunk from one analysis period of the
// unit, repeating or skipping the periods of a window in the unit's middle so that the
// unit lasts as long as its segment, at the pitch of the intonation model.
//
// The synthesiser reaches it through its UnitSeam; one UNITPATH serves one SYNTH.
#pragma once

#include "signal/resample.h"
#include "signal/unitcache.h"
#include "synth/synth.h"

#include <cstdint>
#include <vector>

namespace qen {

// Unit-rule lookup result.
struct UnitMatch {
    bool found;
    uint32_t list;  // candidate-list number, 0xFFFF when the rule names none
    uint32_t span;  // segments covered
};

// A node of the selection lattice.
struct LatticeNode {
    uint32_t total, target, left, right, join;
    uint32_t unit;      // UnitHeader number, NoUnit for none
    uint32_t back;      // predecessor node, NoUnit for the root
    uint32_t children;  // number of child nodes still in the lattice
};

// The beam search's state: a node pool reused from phrase to phrase, the current and the
// previous layer (node numbers, newest first).
struct UNITSEARCH {
    std::vector<LatticeNode> nodes;
    std::vector<uint32_t> freeNodes;
    std::vector<uint32_t> layer;
    std::vector<uint32_t> previous;

    uint32_t make(uint32_t back);
    // Removes a node and every ancestor left without a child.
    void remove(uint32_t node);
    // Removes a node of the layer being built; its parent stays (it is still expanded).
    void drop(uint32_t node);
    // Keeps the best k of the current layer in ascending order of total; the best node,
    // or NoUnit for an empty layer.
    uint32_t keepBest(uint32_t k);
};

// Cost functions over the voice's weights (unsigned 32-bit sums, 0 when the weight sum
// is 0). a and b address the little-endian u16 entries.
uint32_t prosodicCost(const VOICEDATA& v, const uint8_t* a, const uint8_t* b);
uint32_t phoneticCost(const VOICEDATA& v, const uint8_t* a, const uint8_t* b);
uint32_t analysisCost(const VOICEDATA& v, const uint8_t* p, const uint8_t* q, const uint16_t* w);

// The records of the voice's tables, or the defaults where they do not exist.
const uint8_t* unitSpecOrDefault(const VOICEDATA& v, uint32_t i);
const uint8_t* periodOrDefault(const VOICEDATA& v, uint32_t i);
const uint8_t* defaultUnitSpec();
const uint8_t* defaultPeriod();

// Every elementDuration becomes (e * q + 50) / 100; duration their sum.
void scaleElements(SEGMENT& s, uint32_t q);

// The join search: up to n periods from p and q compared under the join weights; the
// earliest lowest cost wins. offset in samples, periods moved.
struct JoinPoint {
    int32_t offset;
    int32_t periods;
};
JoinPoint bestJoin(const VOICEDATA& v, uint32_t p, uint32_t q, bool forward, int32_t n);

class UNITPATH : public UnitSeam {
public:
    static constexpr int32_t WorkSamples = 4232;
    static constexpr uint32_t CacheSlots = 10;
    static constexpr uint32_t CacheBytes = 8472;

    UNITPATH();

    // The unit passes, in order.
    void preparePhrase(SYNTH& synth) override;
    UnitMatch lookupUnit(const SYNTH& synth, uint32_t s) const;
    void readTheBeforeVowels(SYNTH& synth) const;
    void assignUnitSpecs(SYNTH& synth) const;
    void splitHalfPhones(SYNTH& synth) const;
    void selectUnits(SYNTH& synth);
    void joinUnits(SYNTH& synth) const;
    void balanceHalves(SYNTH& synth) const;
    void holdFinalVowels(SYNTH& synth) const;
    void trimQuietEnds(SYNTH& synth) const;
    void levelTargets(SYNTH& synth) const;
    void joinPoints(SYNTH& synth) const;

    // Playback.
    void segmentEntered(SYNTH& synth) override;
    void voiceChanged() override { cache_.Clear(); }
    bool isUsableUnit(const SYNTH& synth, uint32_t unit) const override;
    void unitChunk(SYNTH& synth, FORMANT& formant, int16_t* buffer, int32_t& carried,
                   int32_t& keptBack, int32_t& count) override;

    // The state the tests look at.
    int32_t windowFirst() const { return first_; }
    int32_t windowLast() const { return last_; }
    bool repeating() const { return repeat_; }
    int32_t lastGain() const { return gain_; }
    int32_t pointer() const { return pointer_; }
    UNITSEARCH search;
    uint32_t root() const { return root_; }

    // One layer of the search: the candidates of a list after every node of the current
    // layer, or a layer without units. Public for the tests, which drive them directly.
    void beginSearch();
    void expand(SYNTH& synth, uint32_t list, uint32_t i, uint32_t last);
    void expandEmpty(SYNTH& synth, uint32_t i);
    // The level target at segment time t (µs) of the current segment.
    int32_t levelTarget(const SYNTH& synth, int64_t t) const;

private:
    void segmentUnitSetUp(SYNTH& synth);
    void periodWindow(SYNTH& synth);
    void stretchRatio(SYNTH& synth);
    int32_t nextPeriod(SYNTH& synth);
    void windowPosition(SYNTH& synth);
    int32_t periodLength(const SYNTH& synth, int64_t j) const;
    int64_t sampleOffset(const SYNTH& synth, int64_t j) const;
    int32_t fetchPeriod(const SYNTH& synth, int64_t j, int16_t* out, int32_t room);
    const uint8_t* waveformBytes(const VOICEDATA& v, uint64_t at, uint64_t n);
    int32_t playWaveform(SYNTH& synth, int16_t* buffer, int32_t carried, int32_t f);

    uint32_t root_ = NoUnit;
    UNITCACHE cache_;
    FIR fir_{25};
    RESAMPLER resampler_{25};
    int32_t converterFrom_ = 0, converterTo_ = 0;
    std::vector<int16_t> work_;
    int32_t workWritten_ = WorkSamples;  // the samples of work_ that may not be zero
    std::vector<int16_t> decoded_;
    static constexpr uint32_t ReadWindow = 32768;  // bytes of the voice file read at once
    std::vector<uint8_t> fileBytes_;               // waveform bytes read from the voice file
    const VOICEDATA* windowVoice_ = nullptr;       // whose waveform fileBytes_ holds
    uint64_t windowAt_ = 0, windowBytes_ = 0;      // which of its bytes
    // The period state machine.
    int32_t pointer_ = 0, previous_ = -1, preWindowEnd_ = 0, offsetInPeriod_ = 0;
    int32_t first_ = 0, last_ = 0;
    int32_t start_ = 0;  // the period the unit starts at (a stop's release skips silence)
    int64_t windowStart_ = 0, windowEnd_ = 0, windowTime_ = 0;
    int64_t scaledStart_ = 0, scaledEnd_ = 0, scaledWindow_ = 0;
    int32_t pitchRatio_ = 16384, stretch_ = 16384;
    bool repeat_ = false, silentPeriod_ = false;
    bool silenceBeforeUnit_ = false, pauseBeforeSegment_ = false, stopToggle_ = true;
    int32_t gain_ = 100;
    int64_t unitTime_ = 0, unitDuration_ = 0, targetDuration_ = 0;
    uint8_t previousLinear_ = 1, currentLinear_ = 1;
};

}  // namespace qen
