// SYNTH: the clock both synthesis paths share, and the formant path.
//
// Time is counted in samples at the output rate and turned into µs with a per-sample
// length in tenths of a µs, u = (10000000 + rate/2) / rate. Each chunk is one pitch period;
// after every chunk the instance calls clock and advance, which move to the next element
// when the element's time is used up. The tracks always hold the current and the next
// element, so that each element's transitions can reach towards its successor.
#include "base/numeric.h"
#include "signal/fades.h"
#include "synth/synth.h"

#include <algorithm>

namespace qen {

namespace {

// Tenths of a µs per sample.
int64_t tenthsPerSample(int32_t rate)
{
    return rate > 0 ? (int64_t{10000000} + rate / 2) / rate : 0;
}

// The engine's range of the head-size word: a formant shift of -50 .. 50 percent.
constexpr int32_t HeadSizeLimit = 50;

}  // namespace

int64_t SYNTH::samplesToUs(int64_t samples) const
{
    return (samples * tenthsPerSample(rate_) + 5) / 10;
}

void SYNTH::shiftElement(const SEGMENT& s, uint32_t position)
{
    tracks_.shift(s.element[position], voice_,
                  static_cast<int32_t>(s.elementDuration[position] * 1000));
}

void SYNTH::startSynthesis()
{
    tracks_.reset();
    const SEGMENT& first = segments_[FirstSegment];
    const int32_t* snap = snapshotValues(first);
    active_ = snap ? snap : record_;
    remaining_ = nominalPhrase_;
    targetDuration_ = int64_t{first.duration} * 1000;
    unitDuration_ = int64_t{first.unitDuration} * 1000;
    current_ = &segments_[FirstSegment];
    segmentIndex_ = FirstSegment;
    nextSegmentIndex_ = FirstSegment + 1;
    planIndex_ = 0;
    groupSamples_ = groupUs_ = segmentSamples_ = segmentUs_ = 0;
    elementSamples_ = elementUs_ = 0;
    elementPosition_ = 0;
    pitchPeriod_ = 10000;
    // The unit path sets up its playback first: it may scale the segment's elements.
    unitState = 0;
    if (units_)
        units_->segmentEntered(*this);
    elementDuration_ = static_cast<int32_t>(first.elementDuration[0] * 1000);

    shiftElement(first, 0);
    if (first.elementCount < 2) {
        nextElementPosition_ = 0;
        shiftElement(segments_[FirstSegment + 1], 0);
    } else {
        nextElementPosition_ = 1;
        shiftElement(first, 1);
    }
    tracks_.setUp(pitchPeriod_, active_[param::Speed]);
    runState = run::Running;
    deemphasis_.ClearState();
}

void SYNTH::clock(int32_t n)
{
    elementSamples_ += n;
    segmentSamples_ += n;
    groupSamples_ += n;
    elementUs_ = samplesToUs(elementSamples_);
    segmentUs_ = samplesToUs(segmentSamples_);
    groupUs_ = samplesToUs(groupSamples_);
    const SEGMENT& s = *current_;
    if (s.duration != 0) {
        const int64_t den = int64_t{s.duration} * 10000;
        const int64_t played =
            (int64_t{s.nominalDuration} * tenthsPerSample(rate_) * n + den / 2) / den;
        remaining_ = static_cast<int32_t>(std::max<int64_t>(remaining_ - played, 1));
    }
}

void SYNTH::enterSegment()
{
    SEGMENT& s = *current_;
    s.duration = static_cast<uint16_t>(
        rate_ ? std::min<int64_t>((segmentSamples_ * 1000 + rate_ / 2) / rate_, 0xFFFF) : 0);
    ++segmentIndex_;
    ++nextSegmentIndex_;
    elementPosition_ = 0;
    current_ = &segments_[segmentIndex_];
    segmentUs_ = segmentSamples_ = 0;
    if (const int32_t* snap = snapshotValues(*current_))
        active_ = snap;
    if (current_->position == 1) {
        if (planIndex_ + 1 < PlanCount)
            ++planIndex_;
        groupSamples_ = groupUs_ = 0;
    }
    unitState = 0;
    if (units_)
        units_->segmentEntered(*this);
}

bool SYNTH::advance()
{
    if (unitState != 2 && elementUs_ < elementDuration_)
        return false;
    elementSamples_ = elementUs_ = 0;
    bool changed = false;
    if (runState == run::Running) {
        if (++elementPosition_ >= current_->elementCount) {
            enterSegment();
            changed = true;
        }
        const SEGMENT& s = *current_;
        elementDuration_ = static_cast<int32_t>(s.elementDuration[elementPosition_] * 1000);
        nextElementPosition_ = elementPosition_ + 1;
        const SEGMENT* from = &s;
        if (nextElementPosition_ >= s.elementCount) {
            nextElementPosition_ = 0;
            from = nullptr;
            if (segmentIndex_ >= segmentCount_ + FirstSegment) {
                tracks_.finish();
                runState = run::Idle;
            } else if (nextSegmentIndex_ >= segmentCount_ + FirstSegment) {
                tracks_.finish();
                runState = run::LastSegment;
            } else {
                from = &segments_[nextSegmentIndex_];
            }
        }
        if (from)
            shiftElement(*from, nextElementPosition_);
    } else if (runState == run::LastSegment) {
        // The closing pause plays one 20 ms element while the tracks drain.
        ++segmentIndex_;
        ++nextSegmentIndex_;
        elementDuration_ = 20000;
        current_ = &segments_[std::min<uint32_t>(segmentIndex_, TableSegments - 1)];
        if (tracks_.finish())
            runState = run::Idle;
        changed = true;
    }
    tracks_.setUp(pitchPeriod_, active_[param::Speed]);
    return changed;
}

void SYNTH::setSynthesisFrame(const int16_t* frame)
{
    std::copy(frame, frame + frame::Count, frame_);
}

int32_t SYNTH::renderFrame(FORMANT& formant, const int16_t* frame, int16_t* buffer, int32_t carried)
{
    std::copy(frame, frame + frame::Count, frame_);
    frame_[frame::Voicing] = clip16(int64_t{frame_[frame::Voicing]} * words_[word::Voicing] / 100);
    frame_[frame::Pulse] = clip16(words_[word::Pulse]);
    // The head-size word shifts the formants by (100 - hs) percent; it is held to the
    // engine's range first, so that no voice record can bring them to 0 or turn them over.
    const int32_t shift = std::clamp(words_[word::HeadSize], -HeadSizeLimit, HeadSizeLimit);
    for (int k = frame::LowFreq; k <= frame::F3; ++k)
        frame_[k] = clip16(int64_t{frame_[k]} * (100 - shift) / 100);

    const int16_t pulse = frame_[frame::Pulse];
    const PulseDescriptor* shape =
        pulse >= 0 && static_cast<uint32_t>(pulse) < pulseCount_ ? &pulses_[pulse] : nullptr;
    const bool cascade =
        voice_ && (voiceHeader32(*voice_, layout::voiceheader::flags) & layout::voiceflag::Cascade);
    formant.SetFrame(shape, frame_);
    const int32_t count = formant.SynthesisePeriod(firstFrame_ != 0, cascade, buffer, carried);
    firstFrame_ = 0;
    return count;
}

void SYNTH::formantChunk(FORMANT& formant, int16_t* buffer, int32_t& carried, int32_t& keptBack,
                         int32_t& count)
{
    if (runState == run::Idle) {
        carried = 0;
        count = 0;
        return;
    }
    tracks_.evaluate(static_cast<int32_t>(elementUs_));
    const int32_t f = intonation.pitchAt(static_cast<int32_t>((groupUs_ + 500) / 1000),
                                         plans_[planIndex_], remaining_, nominalPhrase_,
                                         words_[word::Intonation], active_[param::PitchBase]);
    tracks_.output[frame::F0] = static_cast<int16_t>(f);
    pitchPeriod_ = f > 40 ? (1000000 + f / 2) / f : 10000;

    count = renderFrame(formant, tracks_.output, buffer, carried);
    const int32_t p = count - carried;
    keptBack = std::min(p, std::max(12, std::min(500, p * 10 / 100)));
    LinearFade(buffer, count, carried, keptBack);
}

}  // namespace qen
