// Unit playback: one output pitch period per chunk from one analysis period of the
// segment's unit. A state machine picks the period: the periods before the unit's window
// play once, the window is walked at the rate that makes the unit last as long as its
// segment (repeating or skipping periods), and the rest plays once. A period's samples
// are fetched (decoded through the cache), lengthened by the lead the overlap-add needs,
// and resampled from the unit rate to the output rate as one isolated block.
#include "base/lebytes.h"
#include "base/numeric.h"
#include "data/datalayout.h"
#include "data/voicedata.h"
#include "signal/fades.h"
#include "signal/g722.h"
#include "synth/synth_player.h"
#include "units/unitpath.h"
#include "settings-store/files.h"

#include <algorithm>
#include <cstring>

namespace qen {

namespace {

namespace us = layout::unitspec;
namespace pd = layout::period;
namespace vh = layout::voiceheader;

bool stopLike(uint32_t c)
{
    return c == 1 || c == 2 || c == 7;
}

// Hundredths of a µs per sample at the unit rate.
int64_t unitTimeFactor(int64_t r)
{
    return r > 0 ? (int64_t{100000000} + r / 2) / r : 0;
}

int64_t samplesToUnitUs(int64_t samples, int64_t v)
{
    return (samples * v + 50) / 100;
}

}  // namespace

UNITPATH::UNITPATH()
    : cache_(CacheSlots, CacheBytes), work_(WorkSamples), decoded_(CacheBytes / 2),
      fileBytes_(ReadWindow)
{
}

void UNITPATH::preparePhrase(SYNTH& synth)
{
    const VOICEDATA* v = synth.voiceData();
    if (!v || !(voiceHeader32(*v, vh::flags) & layout::voiceflag::Units) || !v->unitSpecs)
        return;
    readTheBeforeVowels(synth);
    assignUnitSpecs(synth);
    splitHalfPhones(synth);
    selectUnits(synth);
    joinUnits(synth);
}

int32_t UNITPATH::periodLength(const SYNTH& synth, int64_t j) const
{
    const VOICEDATA& v = *synth.voiceData();
    if (j < 0 || j >= v.periodCount)
        return 0;
    return rdI16(v.periods + uint64_t(j) * pd::Size + 2 * pd::Length);
}

// ---- Segment set-up

void UNITPATH::segmentEntered(SYNTH& synth)
{
    pointer_ = 0;
    start_ = 0;
    previous_ = -1;
    repeat_ = false;
    silentPeriod_ = false;
    SEGMENT& s = *synth.currentSegment();
    segmentUnitSetUp(synth);
    if (isUsableUnit(synth, s.unit) && s.firstPeriod != NoUnit) {
        periodWindow(synth);
        stretchRatio(synth);
    }
    synth.unitState = repeat_ ? 6 : 0;
}

void UNITPATH::segmentUnitSetUp(SYNTH& synth)
{
    SEGMENT& s = *synth.currentSegment();
    targetDuration_ = int64_t{s.duration} * 1000;
    unitDuration_ = int64_t{s.unitDuration} * 1000;
    if (!isUsableUnit(synth, s.unit) || s.firstPeriod == NoUnit)
        return;
    const VOICEDATA& v = *synth.voiceData();
    const int64_t n = s.periodCount;
    int64_t voiced = 0;
    for (int64_t p = 0; p < n; ++p)
        voiced += rdI16(periodOrDefault(v, uint32_t(s.firstPeriod + p)) + 2 * pd::Voicing) >= 50;
    const uint16_t before = s.phonetic[0];
    uint16_t& cls = s.phonetic[0];
    if (cls == 0)
        cls = voiced > (n * 60 + 50) / 100 ? 50 : 0;
    else if (cls == 50)
        cls = voiced > (n * 10 + 50) / 100 ? 50 : 0;
    else if (cls == 100)
        cls = voiced > (n * 10 + 50) / 100 ? 100 : (s.flags & 0x0850) ? 50 : 0;
    if ((s.unitClass == 6 || (before != 0 && cls == 0)) && unitDuration_ < targetDuration_ &&
        targetDuration_ > 0) {
        const int64_t q = (unitDuration_ * 100 + targetDuration_ / 2) / targetDuration_;
        scaleElements(s, static_cast<uint32_t>(q));
        targetDuration_ = unitDuration_;
    }
}

void UNITPATH::periodWindow(SYNTH& synth)
{
    const VOICEDATA& v = *synth.voiceData();
    SEGMENT& s = *synth.currentSegment();
    const uint8_t* u = unitSpecOrDefault(v, s.unit);
    const int32_t p0 = get(u, us::periodCount);
    const uint32_t uFirst = get(u, us::firstPeriod);
    unitDuration_ = int64_t{s.unitDuration} * 1000;
    silentPeriod_ = false;
    const uint8_t* before = s.unit == 0 ? defaultUnitSpec() : unitSpecOrDefault(v, s.unit - 1);
    silenceBeforeUnit_ = get(before, us::phoneme) == 32;
    const uint32_t index = synth.segmentIndex();
    pauseBeforeSegment_ = index > 0 && synth.segment(index - 1).value == 32;
    const int32_t b = silenceBeforeUnit_ != pauseBeforeSegment_ ? 1 : 0;
    const uint32_t c = s.unitClass;
    const bool halves = voiceHeader32(v, vh::flags) & layout::voiceflag::HalfPhones;
    auto energy = [&](int32_t k) { return rdI16(periodOrDefault(v, uFirst + uint32_t(k))); };
    if (!stopLike(c)) {
        stopToggle_ = true;
        first_ = b;
        last_ = p0 - 1;
    } else if (halves) {
        if (stopToggle_) {
            // The closure half plays silence after a pause and its recording elsewhere:
            // recorded diphones start a voiceless stop's closure a few periods before the
            // phone before it has ended (the end of the vowel of "the kettle" and its
            // turn towards the k lie in the k's half, up to 50 ms of it), and the closure
            // itself is recorded near silence.
            first_ = b;
            last_ = p0 - 1;
            silentPeriod_ = pauseBeforeSegment_;
        } else {
            // The release half plays its periods once, for as long as it is asked. Its
            // recording begins with the end of the closure: the t of "hat." holds 30 ms of
            // silence before its burst, and asked 52 ms of its 135 it lost most of the
            // aspiration after the burst ("hat" heard as "huh"). Asked less than its
            // recording, it starts past those silent periods, as far as the rest still
            // fills it.
            first_ = last_ = p0;
            int64_t rest = unitDuration_;
            const int64_t vf = unitTimeFactor(voiceHeader16(v, vh::sampleRate));
            while (start_ + 1 < p0 && energy(start_) == 0) {
                const int64_t len = samplesToUnitUs(
                    rdI16(periodOrDefault(v, uFirst + uint32_t(start_)) + 2 * pd::Length), vf);
                if (rest - len < targetDuration_)
                    break;
                rest -= len;
                ++start_;
            }
        }
        stopToggle_ = !stopToggle_;
    } else {
        int32_t last = (p0 * 4 + 2) / 5;
        const int32_t cut = last;
        if (last > 1) {
            int32_t bestRise = 0, at = -1;
            for (int32_t k = 1; k < last; ++k) {
                const int32_t rise = energy(k) - energy(k - 1);
                if (rise > bestRise) {
                    bestRise = rise;
                    at = k;
                }
            }
            if (at >= 0)
                last = at;
        }
        int32_t first = b;
        while (first < last && energy(first) != 0)
            ++first;
        if (first == last) {
            first = b;
            last = std::min(b + 2, cut);
        }
        first_ = first;
        last_ = last;
    }
    const int64_t moved = int64_t{uFirst} - s.firstPeriod;
    const int64_t top = s.periodCount;
    first_ = static_cast<int32_t>(std::clamp<int64_t>(first_ + moved, 0, top));
    last_ = static_cast<int32_t>(std::clamp<int64_t>(last_ + moved, 0, top));
    if (start_ > 0)
        start_ = static_cast<int32_t>(
            std::clamp<int64_t>(start_ + moved, 0, std::max<int64_t>(top - 1, 0)));

    const int64_t vf = unitTimeFactor(voiceHeader16(v, vh::sampleRate));
    int64_t start = 0, end = 0;
    for (int32_t k = 0; k < first_; ++k)
        start += periodLength(synth, int64_t{s.firstPeriod} + k);
    end = start;
    for (int32_t k = first_; k < last_; ++k)
        end += periodLength(synth, int64_t{s.firstPeriod} + k);
    windowStart_ = samplesToUnitUs(start, vf);
    windowEnd_ = samplesToUnitUs(end, vf);
    windowTime_ = windowEnd_ - windowStart_;

    int64_t unitPitch = get(u, us::pitch);
    int64_t t = std::max<int64_t>(s.pitch, 1);
    while (unitPitch > 32768) {
        unitPitch /= 2;
        t /= 2;
    }
    t = std::max<int64_t>(t, 1);
    pitchRatio_ = static_cast<int32_t>((unitPitch * 16384 + t / 2) / t);
    scaledStart_ = mulQ14(static_cast<int32_t>(windowStart_), pitchRatio_);
    scaledEnd_ =
        targetDuration_ - mulQ14(static_cast<int32_t>(unitDuration_ - windowEnd_), pitchRatio_);
    scaledWindow_ = scaledEnd_ - scaledStart_;
}

void UNITPATH::stretchRatio(SYNTH& synth)
{
    const SEGMENT& s = *synth.currentSegment();
    int64_t a, b;
    if (scaledWindow_ > 0) {
        a = windowTime_;
        b = scaledWindow_;
        repeat_ = false;
    } else {
        if (!(first_ == int32_t(s.periodCount) && last_ == int32_t(s.periodCount)))
            repeat_ = true;
        a = unitDuration_;
        b = targetDuration_;
    }
    while (a > 32768) {
        a /= 2;
        b /= 2;
    }
    const int64_t d = b > 0 ? b : 1;
    stretch_ = static_cast<int32_t>(std::min<int64_t>((a * 16384 + d / 2) / d, INT32_MAX));
}

// ---- The period state machine

void UNITPATH::windowPosition(SYNTH& synth)
{
    const VOICEDATA& v = *synth.voiceData();
    const SEGMENT& s = *synth.currentSegment();
    unitTime_ =
        mulQ14(static_cast<int32_t>(synth.segmentUs() - scaledStart_), stretch_) + windowStart_;
    const int64_t vf = unitTimeFactor(voiceHeader16(v, vh::sampleRate));
    int64_t offset = vf ? (unitTime_ * 100 + vf / 2) / vf : 0;
    const int32_t n = static_cast<int32_t>(s.periodCount);
    int32_t p = 0;
    for (; p < n - 1; ++p) {
        const int32_t len = periodLength(synth, int64_t{s.firstPeriod} + p);
        if (offset < len)
            break;
        offset -= len;
    }
    pointer_ = p;
    if (s.phonetic[0] >= 50)
        offset = 0;
    else
        offset = std::clamp<int64_t>(
            offset, 0, std::max(periodLength(synth, int64_t{s.firstPeriod} + p) - 1, 0));
    offsetInPeriod_ = static_cast<int32_t>(offset);
}

int32_t UNITPATH::nextPeriod(SYNTH& synth)
{
    const SEGMENT& s = *synth.currentSegment();
    const int32_t p = static_cast<int32_t>(s.periodCount);
    offsetInPeriod_ = 0;
    previous_ = pointer_;
    uint32_t& state = synth.unitState;
    switch (state) {
    case 0:
        pointer_ = start_;
        unitTime_ = 0;
        preWindowEnd_ = std::max(first_ - 1, 0);
        state = preWindowEnd_ == 0 ? 3 : 1;
        break;
    case 1:
        ++pointer_;
        if (pointer_ >= p - 1)
            state = 2;
        else if (pointer_ >= preWindowEnd_)
            state = 3;
        break;
    case 2:
        break;
    case 3:
    case 4:
        if (state == 3) {
            unitTime_ = windowStart_;
            state = 4;
        }
        windowPosition(synth);
        if (unitTime_ >= unitDuration_) {
            state = 2;
            preWindowEnd_ = p - 1;
            silentPeriod_ = false;
        } else if (unitTime_ >= windowEnd_) {
            state = 1;
            preWindowEnd_ = p - 1;
            silentPeriod_ = false;
        }
        break;
    case 6: {
        const int64_t t = targetDuration_;
        const int32_t was = pointer_;
        pointer_ = static_cast<int32_t>(t ? (synth.segmentUs() * (p - 1) + t / 2) / t : 0);
        if (stopLike(s.unitClass)) {
            silentPeriod_ = false;
            if (was < first_ && pointer_ > first_)
                pointer_ = first_;
            else if (was < last_ && pointer_ > last_)
                pointer_ = last_;
        }
        break;
    }
    default:
        ++pointer_;
        break;
    }
    pointer_ = std::clamp(pointer_, 0, std::max(p - 1, 0));
    return pointer_;
}

// ---- Level and samples

int32_t UNITPATH::levelTarget(const SYNTH& synth, int64_t t) const
{
    const uint32_t i = synth.segmentIndex();
    const SEGMENT& s = synth.segment(i);
    const int64_t level = s.peakLevel, tau = s.peakTime;
    int64_t target = level;
    auto rounded = [](int64_t num, int64_t den) {
        return den ? (num + (num >= 0 ? den / 2 : -den / 2)) / den : 0;
    };
    if (t > tau && i < synth.segmentCount() + SYNTH::FirstSegment) {
        const SEGMENT& n = synth.segment(i + 1);
        const int64_t span =
            int64_t{n.peakTime} + std::max<int64_t>(0, int64_t{s.duration} * 1000 - tau);
        const int64_t slope = span ? rounded((int64_t{n.peakLevel} - level) * 10000, span) : 0;
        target = level + rounded((t - tau) * slope, 10000);
    } else if (t < tau && i > 0) {
        const SEGMENT& p = synth.segment(i - 1);
        const int64_t g = std::max<int64_t>(0, int64_t{p.duration} * 1000 - p.peakTime);
        const int64_t span = tau + g;
        const int64_t slope = span ? rounded((level - int64_t{p.peakLevel}) * 10000, span) : 0;
        target = int64_t{p.peakLevel} + rounded((g + t) * slope, 10000);
    }
    return static_cast<int32_t>(std::clamp<int64_t>(target, 0, INT32_MAX));
}

int64_t UNITPATH::sampleOffset(const SYNTH& synth, int64_t j) const
{
    const VOICEDATA& v = *synth.voiceData();
    const SEGMENT& s = *synth.currentSegment();
    const int64_t d = v.codecDelay, total = v.sampleCount;
    int64_t r = 0;
    if (j >= s.firstPeriod)
        for (int64_t k = s.firstPeriod; k < j && r < total; ++k)
            r += periodLength(synth, k) + d;
    else
        for (int64_t k = j; k < s.firstPeriod && r < total; ++k)
            r += periodLength(synth, k) + d;
    r = std::min(r, total);
    if (j < s.firstPeriod)
        r = -r;
    return std::clamp<int64_t>(int64_t{s.sampleOffset} + d * s.firstPeriod + r, 0, total);
}

// n bytes of the voice's waveform from byte at: read from the voice file when it is mapped
// (the mapping's pages would otherwise stay in memory once touched), else, or when the
// read fails, where they lie in memory. A read takes a window of the file from at, so that
// the periods after it (a unit's periods lie one after another) need no read of their own.
const uint8_t* UNITPATH::waveformBytes(const VOICEDATA& v, uint64_t at, uint64_t n)
{
    if (!v.waveformInFile || n > fileBytes_.size())
        return v.waveform + at;
    if (windowVoice_ == &v && at >= windowAt_ && at + n <= windowAt_ + windowBytes_)
        return fileBytes_.data() + (at - windowAt_);
    const uint64_t bytes = std::max<uint64_t>(n, std::min<uint64_t>(fileBytes_.size(),
                                                                    v.waveformBytes - at));
    windowVoice_ = nullptr;
    if (!platform::readFileAt(v.waveformFile, v.waveformAt + at, fileBytes_.data(), size_t(bytes)))
        return v.waveform + at;
    windowVoice_ = &v;
    windowAt_ = at;
    windowBytes_ = bytes;
    return fileBytes_.data();
}

// Decodes (or finds in the cache) period j into out; returns its length, at most room.
int32_t UNITPATH::fetchPeriod(const SYNTH& synth, int64_t j, int16_t* out, int32_t room)
{
    const VOICEDATA& v = *synth.voiceData();
    const int32_t len = std::min(periodLength(synth, j), static_cast<int32_t>(CacheBytes / 2));
    if (len <= 0)
        return 0;
    UnitCacheRecord record{static_cast<uint32_t>(j), 0, nullptr};
    if (!cache_.Find(record)) {
        const int16_t kind = static_cast<int16_t>(voiceHeader16(v, vh::coding));
        const int64_t at = sampleOffset(synth, j);
        const uint64_t byteAt = kind == unitcoding::G722 ? uint64_t(at) / 2 : uint64_t(at) * 2;
        const uint64_t bytes = kind == unitcoding::G722
                                   ? (uint64_t(len) + unitcoding::G722Delay + 1) / 2
                                   : uint64_t(len) * 2;
        // Only the period's own samples are cached and read.
        std::fill_n(decoded_.begin(), len, int16_t{0});
        if (byteAt + bytes <= v.waveformBytes) {
            DecodeUnitSamples(kind, waveformBytes(v, byteAt, bytes), decoded_.data(),
                              uint32_t(len));
        } else if (byteAt < v.waveformBytes) {
            // The last period of the waveform: decode from a zero-padded copy.
            std::vector<uint8_t> padded(bytes, 0);
            const uint64_t have = v.waveformBytes - byteAt;
            std::memcpy(padded.data(), waveformBytes(v, byteAt, have), have);
            DecodeUnitSamples(kind, padded.data(), decoded_.data(), uint32_t(len));
        }
        cache_.Put({static_cast<uint32_t>(j), uint32_t(len) * 2,
                    reinterpret_cast<const uint8_t*>(decoded_.data())});
        record.buffer = reinterpret_cast<const uint8_t*>(decoded_.data());
    }
    const int32_t n = std::min(len, room);
    std::memcpy(out, record.buffer, size_t(n) * 2);
    return n;
}

int32_t UNITPATH::playWaveform(SYNTH& synth, int16_t* buffer, int32_t carried, int32_t f)
{
    const VOICEDATA& v = *synth.voiceData();
    const SEGMENT& s = *synth.currentSegment();
    const int32_t out = synth.rate();
    const int32_t r = voiceHeader16(v, vh::sampleRate);
    const int32_t pu = (r + f / 2) / f;
    const int32_t lead = static_cast<int32_t>((int64_t{r} * carried + out / 2) / out);
    const int32_t need = lead + pu + 2;
    int64_t a = int64_t{s.firstPeriod} + pointer_;
    if (periodLength(synth, a) <= 0 || need + RESAMPLER::IsolatedFlush > WorkSamples)
        return carried + (out + f / 2) / f;

    // Earlier periods supply the lead when the play position is too close to the start.
    int64_t lo = int64_t{offsetInPeriod_} - lead;
    const uint8_t* before = s.unit == 0 ? defaultUnitSpec() : unitSpecOrDefault(v, s.unit - 1);
    const bool beforeHasSamples = get(before, us::sampleOffset) != NoUnit;
    while (lo < 0 && a >= 1 && (beforeHasSamples || a > s.firstPeriod) &&
           periodLength(synth, a - 1) > 0) {
        --a;
        lo += periodLength(synth, a);
    }
    // The periods that may follow: the unit's own, and the recording after it when the
    // specification after the unit has samples.
    const uint8_t* after = unitSpecOrDefault(v, s.unit + 1);
    const int64_t unitEnd = int64_t{s.firstPeriod} + s.periodCount;
    const int64_t limit = get(after, us::sampleOffset) != NoUnit ? int64_t{v.periodCount} : unitEnd;
    // The work area is all zeros but for what the last block wrote.
    std::fill_n(work_.begin(), workWritten_, int16_t{0});
    workWritten_ = 0;
    const int64_t wanted = std::max<int64_t>(lo, 0) + need;
    int32_t have = 0, lastStart = 0, lastLength = 0;
    for (int64_t j = a; j < limit && have < wanted && have < WorkSamples; ++j) {
        const int32_t got = fetchPeriod(synth, j, work_.data() + have, WorkSamples - have);
        if (got <= 0)
            break;
        lastStart = have;
        lastLength = got;
        have += got;
    }
    if (have == 0)
        return carried + (out + f / 2) / f;
    if (lo < 0) {
        const int32_t shift = static_cast<int32_t>(std::min<int64_t>(-lo, WorkSamples - 1));
        const int32_t kept = std::min(have, WorkSamples - shift);
        std::memmove(work_.data() + shift, work_.data(), size_t(kept) * 2);
        const int32_t x0 = work_[shift];
        const bool voiced = s.phonetic[0] >= 50;
        for (int32_t i = 0; i < shift; ++i)
            work_[i] = voiced ? static_cast<int16_t>(
                                    (int64_t{i} * x0 + (x0 >= 0 ? shift / 2 : -shift / 2)) / shift)
                              : 0;
        have = kept + shift;
        lastStart += shift;
        lo = 0;
    }
    workWritten_ = std::max(have, 5);
    if (silenceBeforeUnit_) {
        bool loud = false;
        for (int i = 0; i < 5 && i < have; ++i)
            loud |= std::abs(work_[i]) >= 501;
        if (loud)
            WindowChunk(work_.data(), 5, 5, 0, 5, 0, 200);
    }
    // A unit that cannot supply enough samples repeats its last period.
    while (have < lo + need && lastLength > 0 && have < WorkSamples) {
        const int32_t n = std::min(lastLength, WorkSamples - have);
        std::memmove(work_.data() + have, work_.data() + lastStart, size_t(n) * 2);
        have += n;
    }
    workWritten_ = std::max(workWritten_, have);
    const int32_t from =
        static_cast<int32_t>(std::min<int64_t>(lo, WorkSamples - need - RESAMPLER::IsolatedFlush));
    if (converterFrom_ != r || converterTo_ != out) {
        ConverterSetup(fir_, resampler_, r, out);
        converterFrom_ = r;
        converterTo_ = out;
    }
    // Up in rate, the 25-tap interpolator would leave the images of the unit band inside
    // the output band (16 kHz units at 22050 Hz: a band around 6 kHz only about 20 dB
    // down, heard as a metallic hiss), so units go through the long interpolator; down in
    // rate, the decimator's cutoff below the unit band removes them.
    if (out > r)
        UpsampleIsolatedBlock(work_.data() + std::max(from, 0), buffer, need,
                              FindRateRatio(r, out));
    else
        ConvertBlock(fir_, resampler_, work_.data() + std::max(from, 0), buffer, need, true);
    return carried + (out + f / 2) / f;
}

void UNITPATH::unitChunk(SYNTH& synth, FORMANT& formant, int16_t* buffer, int32_t& carried,
                         int32_t& keptBack, int32_t& count)
{
    if (synth.runState == run::Idle || !synth.voiceData()) {
        carried = 0;
        count = 0;
        return;
    }
    const VOICEDATA& v = *synth.voiceData();
    SEGMENT& s = *synth.currentSegment();
    const int32_t ptr = nextPeriod(synth);

    // The synthesis frame from the analysis period.
    const uint8_t* period =
        silentPeriod_ ? defaultPeriod() : periodOrDefault(v, s.firstPeriod + uint32_t(ptr));
    int16_t frame[frame::Count] = {};
    for (int k = 0; k < 12; ++k)
        frame[k] = rdI16(period + 2 * (k + 1));
    frame[12] = rdI16(period + 2 * pd::Voicing);
    frame[14] = rdI16(period + 2 * pd::Pulse);
    const int32_t f = synth.intonation.pitchAt(
        static_cast<int32_t>((synth.groupUs() + 500) / 1000), synth.plan(synth.currentPlan()),
        synth.remainingNominal(), synth.nominalPhraseDuration(),
        synth.voiceWords()[word::Intonation], synth.activeParameters()[param::PitchBase]);
    frame[13] = static_cast<int16_t>(f);
    synth.setPitchPeriodUs(f > 40 ? (1000000 + f / 2) / f : 10000);

    const int32_t level = levelTarget(synth, synth.segmentUs());

    // The period's samples.
    std::fill(buffer, buffer + 1524, int16_t{0});
    const int32_t out = synth.rate();
    const int32_t fp = std::max(f, 1);
    count = carried + (out + fp / 2) / fp;
    const uint32_t flags = voiceHeader32(v, vh::flags);
    bool recorded = false;
    if (silentPeriod_) {
        synth.setSynthesisFrame(frame);
    } else if (!(flags & layout::voiceflag::Units) || synth.voiceWords()[word::Method] != 0) {
        count = synth.renderFrame(formant, frame, buffer, carried);
    } else {
        synth.setSynthesisFrame(frame);
        count = playWaveform(synth, buffer, carried, fp);
        recorded = true;
    }
    if (flags & 0x2) {
        synth.deemphasis().ClearState();
        synth.deemphasis().RunPcm(buffer, buffer, count);
    }

    // Fades for the overlap-add.
    const int32_t p = std::max(count - carried, 0);
    const uint16_t cls = s.phonetic[0];
    const bool voiced = cls == 100 || (cls != 0 && frame[12] != 0);
    previousLinear_ = currentLinear_;
    int32_t fadeOut, tail;
    // A voiced chunk of recorded waveform fades in over the whole lead and out over the
    // whole output period, whatever its recorded period's length. Played below its
    // recording's pitch, a window as long as the recorded period left the rest of every
    // output period at the window's floor (7 % of the samples), a dip once a period; the
    // window now reaches into the recorded periods on either side. A period rendered from
    // its analysis values keeps the recorded period's length.
    const bool wholePeriods = voiced && recorded;
    if (voiced) {
        fadeOut = wholePeriods
                      ? p
                      : std::min(std::max(periodLength(synth, int64_t{s.firstPeriod} + ptr), 0), p);
        tail = 0;
        currentLinear_ = 0;
    } else {
        fadeOut = std::min(p, std::max(12, std::min(500, p * 50 / 100)));
        tail = p - fadeOut;
        currentLinear_ = 1;
    }
    const int32_t before =
        ptr == 0 ? carried : periodLength(synth, int64_t{s.firstPeriod} + ptr - 1);
    const int32_t fadeIn = wholePeriods ? carried : std::min(carried, before);
    FadeChunkEnds(previousLinear_ != 0, currentLinear_ != 0, buffer, count, fadeIn, fadeOut,
                  carried, tail, 200);
    keptBack = std::min(p, std::max(12, std::min(500, p * (voiced ? 100 : 50) / 100)));

    // Gain towards the level target.
    gain_ = 100;
    const uint32_t c = s.unitClass;
    if (c != 1 && c != 2 && c != 6 && c != 7) {
        const int32_t m = peak16(buffer, count);
        gain_ = m ? std::min<int32_t>(static_cast<int32_t>((int64_t{level} * 100 + m / 2) / m), 250)
                  : 0;
        for (int32_t i = 0; i < count; ++i) {
            const int64_t x = int64_t{buffer[i]} * gain_;
            buffer[i] = clip16((x + (x >= 0 ? 50 : -50)) / 100);
        }
    }
}

}  // namespace qen
