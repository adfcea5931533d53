// SYNTH: the back half of the engine.
//
// The front end leaves a stream of SYMBOLs in the instance's symbol queue. SYNTH takes one
// phrase of them at a time and turns it into a table of SEGMENTs, one per phone plus the
// pauses, each with its class flags, prosodic values, sub-phone elements and their
// durations, its pitch and the parameters in force. The instance then pulls audio from it
// one pitch period (chunk) at a time: on the formant path each chunk is rendered by the
// formant synthesiser from the parameter tracks of the elements (runcontrol.cpp).
//
// Per phrase the instance calls, in this order: loadPhrase, buildSegments, the unit passes
// (speech-unit voices only), startSynthesis, then formantChunk (or a unit chunk), clock and
// advance per chunk until the run state is idle, and releaseSnapshots at the end.
//
// One SYNTH exists per engine instance and is used only under the instance lock.
#pragma once

#include "base/blockqueue.h"
#include "base/params.h"
#include "data/symbol.h"
#include "data/voicerec.h"
#include "signal/filter.h"
#include "signal/formant.h"
#include "synth/intonation.h"
#include "synth/segment.h"
#include "synth/tonegroup.h"
#include "synth/tracks.h"

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

namespace qen {

struct SFXQUEUE;
struct CHARTABLE;

// Run states.
namespace run {
inline constexpr uint32_t Running = 0;
inline constexpr uint32_t LastSegment = 1;  // the last real segment is playing
inline constexpr uint32_t Idle = 2;
}  // namespace run

// A cursor over the phrase's symbol window: previous, current and next symbol index.
struct SymbolCursor {
    uint32_t previous;
    uint32_t current;
    uint32_t next;
};

class SYNTH;

// The seam through which the unit path (a floor above this one) follows the synthesiser:
// it prepares a phrase's units after buildSegments, sets up its playback whenever a
// segment becomes current, forgets decoded samples when the voice changes, and renders
// the chunks of segments that have a usable unit.
class UnitSeam {
public:
    virtual ~UnitSeam() = default;
    virtual void preparePhrase(SYNTH& synth) = 0;
    virtual void segmentEntered(SYNTH& synth) = 0;
    virtual void voiceChanged() = 0;
    virtual bool isUsableUnit(const SYNTH& synth, uint32_t unit) const = 0;
    virtual void unitChunk(SYNTH& synth, FORMANT& formant, int16_t* buffer, int32_t& carried,
                           int32_t& keptBack, int32_t& count) = 0;
};

// A segment's four side entries: the balance and index marks of the group before it.
struct SegmentSide {
    uint32_t balanceValue;
    uint8_t balanceSet;
    uint32_t indexValue;
    uint8_t indexSet;
};

class SYNTH {
public:
    static constexpr uint32_t WindowSymbols = 504;
    static constexpr uint32_t MaxStored = 499;  // symbols of one phrase
    static constexpr uint32_t TableSegments = 1004;
    static constexpr uint32_t MaxSegments = 500;  // the word loop stops here
    static constexpr uint32_t PlanCount = 500;
    static constexpr uint32_t FirstSegment = 2;  // 0 start marker, 1 pause

    // The instance's parameters, its sound-effect clip queue (either may be null in tools
    // that need neither), the output rate, and the voice table through which voice changes
    // are made.
    SYNTH(PARAMS* params, SFXQUEUE* sfx, int32_t rate, VoiceSelector* voices);
    ~SYNTH();
    SYNTH(const SYNTH&) = delete;
    SYNTH& operator=(const SYNTH&) = delete;

    // Engine (re)initialisation: parameters reloaded, change queue cleared, phrase state,
    // segment table, intonation and tracks reset.
    void reset(int32_t rate);
    // Parameters reloaded from PARAMS and the change queue cleared (analysis exports).
    void resetParameters();
    // Parameters reloaded from PARAMS, the change queue kept (parameters injected while
    // speaking).
    void reloadParameters();
    // Pushes {parameter, value} of each mark to the change queue; always true.
    bool queueMarks(uint32_t n, const TtsMark* marks);
    // Selects the (n + 1)-th voice of the installed language with that index through the
    // voice table (selection bits 2); nothing changes when no voice results.
    void selectVoice(int32_t languageIndex, int32_t n);
    // Takes the voice words and data of a voice record.
    void useVoice(const VOICEREC& voice);

    // Reads one phrase from the symbol queue; false when the queue is empty or the phrase
    // holds nothing.
    bool loadPhrase(BLOCKQUEUE& symbols);
    // Turns the phrase into segments: word groups, durations, pitch plans, pauses, pitch.
    void buildSegments();
    // Frees every segment's parameter snapshot.
    void releaseSnapshots();
    bool isNotIdle() const { return runState != run::Idle; }

    // Run control (runcontrol.cpp).
    void startSynthesis();
    // Counts the n new samples of the chunk just produced.
    void clock(int32_t n);
    // Moves to the next element, segment or the end once the current element's time is
    // used up; true when a new segment became current.
    bool advance();
    // One pitch period of the formant path into buffer. carried samples at its start
    // overlap the previous chunk's tail; keptBack samples at its end are held back as the
    // next tail; count is the number of valid samples (0 when idle).
    void formantChunk(FORMANT& formant, int16_t* buffer, int32_t& carried, int32_t& keptBack,
                      int32_t& count);

    // Renders one period of the formant synthesiser from a synthesis frame, with the
    // voice's adjustments (voicing, pulse, head size); returns the chunk's count.
    int32_t renderFrame(FORMANT& formant, const int16_t* frame, int16_t* buffer, int32_t carried);

    // The unit path's seam (null: every segment is synthesised by rule).
    void setUnitSeam(UnitSeam* seam) { units_ = seam; }
    UnitSeam* unitSeam() const { return units_; }
    // What the unit passes rewrite: the segment count and the side entries (half-phones),
    // and what unit playback sets: the pitch period and the synthesis frame.
    void setSegmentCount(uint32_t n) { segmentCount_ = n; }
    SegmentSide side(uint32_t i) const
    {
        return {balanceValue_[i], balanceSet_[i], indexValue_[i], indexSet_[i]};
    }
    void setSide(uint32_t i, const SegmentSide& e)
    {
        balanceValue_[i] = e.balanceValue;
        balanceSet_[i] = e.balanceSet;
        indexValue_[i] = e.indexValue;
        indexSet_[i] = e.indexSet;
    }
    void setPitchPeriodUs(int32_t us) { pitchPeriod_ = us; }
    void setSynthesisFrame(const int16_t* frame);
    int64_t segmentUs() const { return segmentUs_; }
    FILTER& deemphasis() { return deemphasis_; }

    // Time in µs of a sample count at the output rate.
    int64_t samplesToUs(int64_t samples) const;

    // Read access for the instance, the exports and the tests.
    const SEGMENT& segment(uint32_t i) const { return segments_[i]; }
    SEGMENT& segment(uint32_t i) { return segments_[i]; }
    SEGMENT* currentSegment() const { return current_; }
    uint32_t segmentCount() const { return segmentCount_; }
    uint32_t segmentIndex() const { return segmentIndex_; }
    // The 19 values of a segment's snapshot; null when it has none.
    const int32_t* snapshotValues(const SEGMENT& s) const;
    const int32_t* parameters() const { return record_; }
    const int32_t* activeParameters() const { return active_; }
    const int32_t* voiceWords() const { return words_; }
    const VOICEDATA* voiceData() const { return voice_; }
    const LANGDATA* languageData() const { return lang_; }
    const PITCHPLAN& plan(uint32_t i) const { return plans_[i]; }
    uint32_t currentPlan() const { return planIndex_; }
    const SYMBOL& symbol(uint32_t i) const { return window_[i]; }
    int32_t nominalPhraseDuration() const { return nominalPhrase_; }
    int32_t remainingNominal() const { return remaining_; }
    int32_t pitchPeriodUs() const { return pitchPeriod_; }
    int32_t elementDurationUs() const { return elementDuration_; }
    int64_t elementUs() const { return elementUs_; }
    int64_t groupUs() const { return groupUs_; }
    const TRACKS& tracks() const { return tracks_; }
    const int16_t* synthesisFrame() const { return frame_; }
    int32_t rate() const { return rate_; }
    bool questionTagged() const { return question_; }
    uint32_t indexValue(uint32_t i) const { return indexValue_[i]; }
    bool indexSet(uint32_t i) const { return indexSet_[i] != 0; }
    uint32_t balanceValue(uint32_t i) const { return balanceValue_[i]; }
    bool balanceSet(uint32_t i) const { return balanceSet_[i] != 0; }

    INTONATION intonation;
    uint32_t runState = run::Idle;
    // The unit playback state machine (speech-unit voices); the formant path leaves it at
    // 0, and 2 means the unit of the segment is used up.
    uint32_t unitState = 0;

private:
    using Snapshot = std::array<int32_t, param::Count>;

    // Phrase building (synth.cpp).
    void resetPhraseState();
    void resetSegmentTable();
    bool applyChanges(const SYMBOL& s);
    void takeSnapshot(uint32_t segmentIndex);
    void freeSnapshot(SEGMENT& s);
    bool addPause(int32_t ms);
    void nextPlanSlot(const PITCHPLAN& plan);
    void writeGroupSegments();
    void setSegmentPitches();
    // Word groups (wordgroup.cpp).
    void stepPhonemeCursor();
    bool advanceWordCursor();
    uint32_t consumeLeadingBoundaries();
    void analyseGroup();
    void classifyGroup();
    void collectPhones();
    int32_t elementDuration(int32_t element, uint32_t symbolIndex);
    void buildGroupPlan();
    void scaleForSpeed();
    const CHARTABLE* phonemeTable() const;
    // Run control (runcontrol.cpp).
    void shiftElement(const SEGMENT& s, uint32_t position);
    void enterSegment();

    TRACKS tracks_;
    int32_t symbolsLeft_ = 0;
    int32_t spokenSymbols_ = 0;
    int32_t nominalPhrase_ = 0;
    bool pausedLast_ = false;  // the last phrase ended in a pause (or a run of them)
    uint32_t symbolCounter_ = 0;
    int32_t groupCounter_ = 0;
    BLOCKQUEUE changes_;
    PARAMS* params_;
    std::vector<SYMBOL> window_;
    TONEGROUP groups_[2];
    TONEGROUP* group_ = &groups_[0];     // being built
    TONEGROUP* previous_ = &groups_[1];  // the group before
    std::vector<PITCHPLAN> plans_;
    uint32_t planWrite_ = 0;
    uint8_t finalLengthening_ = 0;
    int16_t frame_[frame::Count] = {};  // the synthesis frame of the current period
    uint8_t firstFrame_ = 1;
    int32_t pitchPeriod_ = 10000;  // µs
    uint32_t groupMarks_ = 0;
    SFXQUEUE* sfx_;
    uint32_t groupClips_ = 0;
    SymbolCursor phoneme_{};
    SymbolCursor word_{};
    FILTER deemphasis_;  // run by the unit path
    std::vector<SEGMENT> segments_;
    std::vector<uint32_t> balanceValue_;
    std::vector<uint8_t> balanceSet_;
    std::vector<uint32_t> indexValue_;
    std::vector<uint8_t> indexSet_;
    int32_t rate_;
    uint32_t segmentCount_ = 0;
    int32_t remaining_ = 0;  // nominal ms still to play, at least 1 while synthesising
    bool paramChanged_ = false;
    SEGMENT* current_;
    int32_t record_[param::Count];
    int32_t words_[word::Count] = {};
    uint32_t elementPosition_ = 0;
    uint32_t nextElementPosition_ = 0;
    uint32_t segmentIndex_ = 0;
    uint32_t nextSegmentIndex_ = 0;
    int64_t targetDuration_ = 20000;  // µs
    uint32_t planIndex_ = 0;          // the current pitch plan
    int64_t groupSamples_ = 0;
    int64_t groupUs_ = 0;
    int64_t segmentSamples_ = 0;
    int64_t segmentUs_ = 0;
    int32_t elementDuration_ = 20000;  // µs
    int64_t elementSamples_ = 0;
    int64_t elementUs_ = 0;
    int64_t unitDuration_ = 0;  // µs
    const LANGDATA* lang_ = nullptr;
    const VOICEDATA* voice_ = nullptr;
    const int32_t* active_;
    VoiceSelector* voices_;
    UnitSeam* units_ = nullptr;
    bool question_ = false;
    // Parameter snapshots, addressed by handle (index + 1) from the segments; a deque, so
    // that the active set may point into it while more are made.
    std::deque<Snapshot> snapshots_;
    std::vector<uint32_t> freeSnapshots_;
    // The voice's glottal pulses in the form the formant synthesiser reads.
    PulseDescriptor pulses_[layout::pulse::MaxHeld] = {};
    std::vector<int16_t> pulsePoints_[layout::pulse::MaxHeld];
    uint32_t pulseCount_ = 0;
};

}  // namespace qen
