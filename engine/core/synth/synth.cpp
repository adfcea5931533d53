// SYNTH: construction, voices, parameter changes, phrase loading and segment building.
#include "synth/synth.h"

#include "data/chartable.h"
#include "signal/sfx.h"

#include <algorithm>
#include <cstring>

namespace qen {

namespace {

// The synthesiser's own symbol shapes: a space with label 0, and its pause.
SYMBOL windowSpace()
{
    SYMBOL s = spaceSymbol();
    s.label = 0;
    return s;
}

SYMBOL windowPause()
{
    SYMBOL s = windowSpace();
    s.flags = segflag::Pause;
    return s;
}

// The number of 10 ms clips a pause of ms milliseconds takes, rounded.
int32_t clipsOf(int32_t ms)
{
    return static_cast<int32_t>(divRound(ms, 10));
}

}  // namespace

SYNTH::SYNTH(PARAMS* params, SFXQUEUE* sfx, int32_t rate, VoiceSelector* voices)
    : params_(params), sfx_(sfx), rate_(rate), active_(record_), voices_(voices)
{
    changes_.construct(10, 100, sizeof(ParamChange));
    window_.assign(WindowSymbols, windowSpace());
    plans_.resize(PlanCount);
    for (PITCHPLAN& p : plans_)
        p.clear();
    segments_.assign(TableSegments, genericSegment());
    balanceValue_.assign(TableSegments, 0);
    balanceSet_.assign(TableSegments, 0);
    indexValue_.assign(TableSegments, 0);
    indexSet_.assign(TableSegments, 0);
    current_ = &segments_[FirstSegment];
    if (rate > 0) {
        deemphasis_.Design(1, 0, -640, 0, 0, 0, rate);
        deemphasis_.SetGainAt(1.0, 2000);
    }
    if (params_)
        params_->getValues(record_);
    else
        PARAMS::copyDefaults(record_);
    resetPhraseState();
    resetSegmentTable();
}

SYNTH::~SYNTH()
{
    changes_.destroy();
}

void SYNTH::reset(int32_t rate)
{
    pausedLast_ = false;
    resetParameters();
    rate_ = rate;
    resetPhraseState();
    resetSegmentTable();
    intonation.reset();
    tracks_.reset();
}

void SYNTH::resetParameters()
{
    if (params_)
        params_->getValues(record_);
    else
        PARAMS::copyDefaults(record_);
    active_ = record_;
    changes_.clear();
}

void SYNTH::reloadParameters()
{
    if (params_)
        params_->getValues(record_);
}

bool SYNTH::queueMarks(uint32_t n, const TtsMark* marks)
{
    for (uint32_t i = 0; i < n; ++i) {
        const ParamChange c{marks[i].param, marks[i].value};
        changes_.push(&c);
    }
    return true;
}

void SYNTH::selectVoice(int32_t languageIndex, int32_t n)
{
    if (!voices_)
        return;
    if (const VOICEREC* v = voices_->selectNth(languageIndex, n, SelectedBySynth))
        useVoice(*v);
}

void SYNTH::useVoice(const VOICEREC& voice)
{
    voice_ = voice.voice;
    lang_ = voice.lang;
    std::memcpy(words_, voice.words, sizeof words_);
    intonation.pickContour(voice_);
    if (units_)
        units_->voiceChanged();
    pulseCount_ = voice_ ? voice_->pulseCount : 0;
    for (uint32_t i = 0; i < pulseCount_; ++i) {
        const VoicePulse& p = voice_->pulses[i];
        pulsePoints_[i].resize(static_cast<size_t>(std::max<int16_t>(p.pointCount, 0)));
        for (size_t k = 0; k < pulsePoints_[i].size(); ++k)
            pulsePoints_[i][k] = p.point(static_cast<int>(k));
        pulses_[i] = {p.pointCount, p.pointRate, p.referenceF0, p.fourth, pulsePoints_[i].data()};
    }
}

// ---- Phrase state

void SYNTH::resetPhraseState()
{
    phoneme_ = word_ = {};
    segmentCount_ = 0;
    nominalPhrase_ = 0;
    remaining_ = 0;
    symbolCounter_ = 0;
    groupCounter_ = 0;
    groupMarks_ = groupClips_ = 0;
    spokenSymbols_ = symbolsLeft_ = 0;
    firstFrame_ = 1;
    segmentIndex_ = nextSegmentIndex_ = 0;
    runState = run::Idle;
    unitState = 0;
    groupSamples_ = groupUs_ = segmentSamples_ = segmentUs_ = 0;
    elementSamples_ = elementUs_ = 0;
    unitDuration_ = 0;
    targetDuration_ = 20000;
    elementDuration_ = 20000;
    pitchPeriod_ = 10000;
    finalLengthening_ = 0;
    planIndex_ = 0;
    planWrite_ = 0;
}

void SYNTH::resetSegmentTable()
{
    for (SEGMENT& s : segments_)
        freeSnapshot(s);
    std::fill(segments_.begin(), segments_.begin() + WindowSymbols, genericSegment());
    std::fill(balanceValue_.begin(), balanceValue_.end(), 0);
    std::fill(balanceSet_.begin(), balanceSet_.end(), 0);
    std::fill(indexValue_.begin(), indexValue_.end(), 0);
    std::fill(indexSet_.begin(), indexSet_.end(), 0);
    segmentCount_ = 0;
    nominalPhrase_ = 0;
    remaining_ = 0;
    paramChanged_ = false;
}

// ---- Snapshots

const int32_t* SYNTH::snapshotValues(const SEGMENT& s) const
{
    if (s.snapshot == 0 || s.snapshot > snapshots_.size())
        return nullptr;
    return snapshots_[s.snapshot - 1].data();
}

void SYNTH::takeSnapshot(uint32_t index)
{
    SEGMENT& s = segments_[index];
    if (s.snapshot == 0) {
        if (!freeSnapshots_.empty()) {
            s.snapshot = freeSnapshots_.back();
            freeSnapshots_.pop_back();
        } else {
            snapshots_.emplace_back();
            s.snapshot = static_cast<uint32_t>(snapshots_.size());
        }
    }
    std::copy(record_, record_ + param::Count, snapshots_[s.snapshot - 1].begin());
}

void SYNTH::freeSnapshot(SEGMENT& s)
{
    if (s.snapshot != 0 && s.snapshot <= snapshots_.size()) {
        if (active_ == snapshots_[s.snapshot - 1].data())
            active_ = record_;
        freeSnapshots_.push_back(s.snapshot);
    }
    s.snapshot = 0;
}

void SYNTH::releaseSnapshots()
{
    for (SEGMENT& s : segments_)
        freeSnapshot(s);
}

// ---- Parameter changes

bool SYNTH::applyChanges(const SYMBOL& s)
{
    if (s.markCount == 0)
        return false;
    const uint32_t at = FirstSegment + segmentCount_;
    for (uint32_t k = 0; k < s.markCount; ++k) {
        ParamChange c;
        if (!changes_.pop(&c))
            break;
        if (params_)
            params_->setParam(record_, c.param, c.value);
        else if (c.param < param::Count)
            record_[c.param] = c.value;
        if (!sfx_)
            continue;
        // Clips are counted only when queued, so that the segment waits for no clip that
        // never comes.
        if (c.param == param::SoundEffect) {
            if (sfx_->Push(static_cast<int16_t>(record_[param::SoundEffect] + 1)))
                ++groupClips_;
        } else if (c.param == param::Pause && record_[param::Pause] != 0) {
            for (int32_t i = 0; i < (record_[param::Pause] - 5) / 10; ++i)
                if (sfx_->Push(0))
                    ++groupClips_;
        }
    }
    if (s.changeBits & 0x10) {
        selectVoice(record_[param::LanguageId], record_[param::Voice]);
        if (!(s.changeBits & 0x400)) {
            if (params_) {
                params_->setParam(record_, param::PitchBase, words_[word::DefaultPitch]);
                params_->setParam(params_->values(), param::PitchBase, words_[word::DefaultPitch]);
            } else {
                record_[param::PitchBase] = words_[word::DefaultPitch];
            }
        }
    }
    if (s.changeBits & 0x20) {
        indexValue_[at] = static_cast<uint32_t>(record_[param::IndexValue]);
        indexSet_[at] = 1;
        ++groupMarks_;
    }
    if (s.changeBits & 0x40) {
        balanceValue_[at] = static_cast<uint32_t>(record_[param::Balance]);
        balanceSet_[at] = 1;
        ++groupMarks_;
    }
    return true;
}

// ---- Phrase loading

bool SYNTH::loadPhrase(BLOCKQUEUE& symbols)
{
    if (symbols.count == 0)
        return false;
    resetPhraseState();
    resetSegmentTable();
    window_[0] = endSymbol();
    window_[1] = windowPause();

    uint32_t stored = 0;
    int32_t spoken = 0;
    bool phraseEnd = false;
    SYMBOL s;
    while (symbols.peek(&s)) {
        if ((s.flags & 0xC000) && stored >= 476)
            break;
        if ((s.flags & segflag::WordStart) && stored >= 492)
            break;
        if (stored >= MaxStored)
            break;
        // A voice or language change starts the next phrase.
        if (stored >= 1 && (s.changeBits & 0x10))
            break;
        symbols.advance();
        if (isEnd(s))
            break;
        window_[FirstSegment + stored++] = s;
        if (!(s.flags & (segflag::Pause | segflag::WordStart)))
            ++spoken;
        if (s.flags & segflag::PhraseEnd) {
            phraseEnd = true;
            break;
        }
    }
    if (!phraseEnd) {
        SYMBOL nl = newlineSymbol(layout::chartable::ModePhoneme);
        window_[FirstSegment + stored++] = nl;
        ++spoken;
    }
    symbolsLeft_ = static_cast<int32_t>(stored);
    spokenSymbols_ = spoken;
    window_[FirstSegment + stored] = windowPause();
    window_[FirstSegment + stored + 1] = endSymbol();
    if (spoken == 0)
        return stored > 0;
    const uint16_t tag = window_[FirstSegment].tag;
    question_ = tag == 'q' || tag == 'Q';
    intonation.classifyPhrase(question_, window_[FirstSegment + stored - 1].value);
    return true;
}

// ---- Segment building

void SYNTH::nextPlanSlot(const PITCHPLAN& plan)
{
    plans_[planWrite_] = plan;
    // A phrase of more word groups than plans shares the last slot.
    if (planWrite_ + 1 < PlanCount)
        ++planWrite_;
}

bool SYNTH::addPause(int32_t ms)
{
    if (segmentCount_ >= TableSegments - 4)
        return false;
    SEGMENT& s = segments_[FirstSegment + segmentCount_];
    const uint32_t snapshot = s.snapshot;
    const uint32_t marks = s.markCount;
    s = pauseSegment();
    s.snapshot = snapshot;
    s.markCount = marks;
    s.elementCount = 1;
    s.element[0] = NoElement;
    const int32_t n = clipsOf(std::max(ms, 0));
    uint32_t queued = 0;
    for (int32_t i = 0; sfx_ && i < n; ++i)
        queued += sfx_->Push(0) ? 1 : 0;
    s.nominalDuration = s.duration = 0;
    s.elementDuration[0] = 0;
    s.position = 1;
    s.prosodyCopy[2] = 1;
    s.clipCount = queued;
    if (n > 0 && rate_ != 0) {
        // Whole clips of 10 ms at the output rate.
        const int64_t perClip = (int64_t{rate_} * 10 + 500) / 1000;
        const int64_t d = (perClip * n * 1000 + rate_ / 2) / rate_;
        s.nominalDuration = s.duration = static_cast<uint16_t>(std::min<int64_t>(d, 0xFFFF));
    }
    ++segmentCount_;
    return true;
}

void SYNTH::writeGroupSegments()
{
    const TONEGROUP& g = *group_;
    uint32_t firstElement = 0;
    for (int32_t p = 0; p < g.phoneCount; ++p) {
        const uint32_t n = g.elementCounts()[p];
        const uint16_t flags = g.flags()[p];
        if (!(flags & segflag::WordStart) && segmentCount_ < TableSegments - 4) {
            SEGMENT& s = segments_[FirstSegment + segmentCount_];
            const SYMBOL& sym = window_[g.symbols()[p]];
            s.code = sym.code;
            s.value = sym.value;
            s.flags = sym.flags;
            s.elementCount = n;
            for (uint32_t e = 0; e < n; ++e) {
                const GroupElement& ge = g.element()[firstElement + e];
                s.element[e] = static_cast<uint32_t>(ge.number);
                s.elementDuration[e] = static_cast<uint32_t>(ge.duration);
            }
            s.nominalDuration = g.durations()[p];
            s.groupType = static_cast<uint16_t>(g.type);
            s.groupStress = static_cast<uint16_t>(g.stress);
            s.groupBoundary = static_cast<uint16_t>(g.boundary);
            s.groupPosition = static_cast<uint16_t>(g.position);
            s.position = static_cast<uint16_t>(g.element()[firstElement].position);
            nominalPhrase_ += s.nominalDuration;
            ++segmentCount_;
        }
        firstElement += n;
    }
}

void SYNTH::buildSegments()
{
    intonation.pickContour(voice_);
    segments_[0] = startMarkerSegment();
    segments_[1] = pauseSegment();
    group_->clear();
    previous_->clear();
    phoneme_ = word_ = {1, FirstSegment, FirstSegment + 1};
    takeSnapshot(FirstSegment);
    active_ = record_;

    while (symbolsLeft_ > 0 && segmentCount_ < MaxSegments) {
        groupMarks_ = 0;
        groupClips_ = 0;
        paramChanged_ = false;
        group_->inherit(*previous_);
        consumeLeadingBoundaries();

        const uint32_t at = FirstSegment + segmentCount_;
        if (window_[phoneme_.current].flags & segflag::PhraseEnd) {
            segments_[at].markCount = groupMarks_;
            if (paramChanged_)
                takeSnapshot(at);
            if (segmentCount_ == 0) {
                // A phrase without phones still plays one empty pause segment.
                const uint32_t snapshot = segments_[at].snapshot;
                segments_[at] = pauseSegment();
                segments_[at].snapshot = snapshot;
                segments_[at].markCount = groupMarks_;
                segments_[at].elementDuration[0] = 20;
                segmentCount_ = 1;
            }
            break;
        }
        analyseGroup();
        if (groupClips_ > 0 && addPause(0)) {
            segments_[FirstSegment + segmentCount_ - 1].clipCount = groupClips_;
            PITCHPLAN neutral;
            neutral.clear();
            nextPlanSlot(neutral);
        }
        nextPlanSlot(group_->plan);
        segments_[FirstSegment + segmentCount_].markCount = groupMarks_;
        if (paramChanged_)
            takeSnapshot(FirstSegment + segmentCount_);
        writeGroupSegments();

        const SYMBOL& after = window_[phoneme_.current];
        if (after.flags == segflag::Pause) {
            if (after.markCount != 0)
                takeSnapshot(FirstSegment + segmentCount_);
            if (record_[param::WordPause] != 0) {
                addPause(record_[param::WordPause]);
                PITCHPLAN neutral;
                neutral.clear();
                nextPlanSlot(neutral);
            }
        }
        std::swap(group_, previous_);
    }

    // The phrase pause, shorter after an unfinished sentence and none after a newline. A
    // phrase without a phone of its own that follows a pause (the rest of a run of
    // punctuation such as ",,,," or ". . .") adds none: a reader pauses once for the
    // run, and 200 KB of punctuation would otherwise be hours of silence.
    const bool withoutPhones = nominalPhrase_ == 0;
    int32_t p = record_[param::PhrasePause];
    if (p != 0) {
        const SYMBOL& s = window_[phoneme_.current];
        if (applyChanges(s))
            takeSnapshot(FirstSegment + segmentCount_);
        if (spokenSymbols_ > 0) {
            if (intonation.sentenceType == sentence::Unfinished)
                p = p * 50 / 100;
            else if (intonation.sentenceType == sentence::Newline)
                p = 0;
        }
        if (withoutPhones && pausedLast_)
            p = 0;
        if (p != 0)
            addPause(p);
    }
    pausedLast_ = (withoutPhones && pausedLast_) || p != 0;
    // A plan slot past the last one written reads as neutral.
    PITCHPLAN neutral;
    neutral.clear();
    plans_[planWrite_] = neutral;

    setSegmentPitches();

    SEGMENT& closing = segments_[FirstSegment + segmentCount_];
    SEGMENT& end = segments_[FirstSegment + segmentCount_ + 1];
    freeSnapshot(closing);
    freeSnapshot(end);
    closing = pauseSegment();
    end = startMarkerSegment();
}

void SYNTH::setSegmentPitches()
{
    const int32_t total = nominalPhrase_;
    intonation.setDeclination(total);
    int32_t remaining = total;
    uint16_t last = 100;
    uint32_t plan = 0;
    const int32_t* active = snapshotValues(segments_[FirstSegment]);
    if (!active)
        active = record_;
    for (uint32_t i = FirstSegment; i < FirstSegment + segmentCount_ && remaining != 0; ++i) {
        SEGMENT& s = segments_[i];
        // Offsets 6 to 21 are kept at 22 to 37.
        s.pitchCopy = s.pitch;
        s.duration = s.nominalDuration;
        const uint16_t prosody[6] = {s.groupType,     s.groupStress,   s.position,
                                     s.groupBoundary, s.groupPosition, s.reserved20};
        std::copy(prosody, prosody + 6, s.prosodyCopy);
        if (s.flags < segflag::PhraseEnd) {
            s.duration = elementSum(s);
            if (const int32_t* v = snapshotValues(s))
                active = v;
            remaining = std::max(remaining - (s.nominalDuration + 1) / 2, 0);
            const int32_t f =
                intonation.pitchAt((s.duration + 1) / 2, plans_[plan], remaining, total,
                                   words_[word::Intonation], active[param::PitchBase]);
            s.pitch = s.pitchCopy = last = static_cast<uint16_t>(f);
        } else {
            s.pitch = s.pitchCopy = last;
        }
        // Every word and every inserted pause starts the next plan, as on playback.
        if (segments_[i + 1].position == 1 && plan + 1 < PlanCount)
            ++plan;
    }
}

}  // namespace qen
