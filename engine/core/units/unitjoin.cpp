// Joins: every segment's level target (the peak its unit reaches, and when), and the
// boundary between two units moved to where their recordings are most alike when one
// was cut from a recording that continued into the other's phoneme.
#include "base/lebytes.h"
#include "data/datalayout.h"
#include "data/voicedata.h"
#include "signal/signalmath.h"
#include "units/unitpath.h"

#include <algorithm>
#include <cmath>

namespace qen {

namespace {

namespace us = layout::unitspec;
namespace pd = layout::period;

constexpr uint16_t End = 0xE7FF;
constexpr uint16_t JoinWeights[16] = {100, 0, 100, 100, 100, 0, 0, 0, 0, 100, 0, 0, 0, 0, 0, 0};
constexpr int32_t SearchShare = 30;
// A unit's periods more than this many energy steps (about 2 dB) below its peak, at an end
// where it was recorded next to a silence, are its onset from or decay into the silence.
constexpr int32_t QuietSteps = 6;
// Energy 0..100 spans the levels 200..16384 logarithmically: log10(16384 / 200) / 100
// decades per step.
constexpr double DecadesPerStep = 1.9133899436317556 / 100;

bool stopLike(uint32_t c)
{
    return c == 1 || c == 2 || c == 7;
}

int32_t lengthOf(const VOICEDATA& v, uint32_t period)
{
    return rdI16(periodOrDefault(v, period) + 2 * pd::Length);
}

}  // namespace

void scaleElements(SEGMENT& s, uint32_t q)
{
    uint32_t sum = 0;
    for (uint32_t k = 0; k < std::min(s.elementCount, MaxElements); ++k) {
        s.elementDuration[k] =
            static_cast<uint32_t>((uint64_t{s.elementDuration[k]} * q + 50) / 100);
        sum += s.elementDuration[k];
    }
    s.duration = static_cast<uint16_t>(std::min<uint32_t>(sum, 0xFFFF));
}

JoinPoint bestJoin(const VOICEDATA& v, uint32_t p, uint32_t q, bool forward, int32_t n)
{
    JoinPoint best{0, 0};
    uint32_t bestCost = 0;
    int32_t offset = 0;
    for (int32_t j = 0; j < n; ++j) {
        const uint32_t c =
            analysisCost(v, periodOrDefault(v, p), periodOrDefault(v, q), JoinWeights);
        if (j == 0 || c < bestCost) {
            bestCost = c;
            best = {offset, j};
        }
        if (forward) {
            offset += lengthOf(v, q);
            ++p;
            ++q;
        } else {
            if (p == 0 || q == 0)
                break;
            --p;
            --q;
            offset += lengthOf(v, q);
        }
    }
    return best;
}

void UNITPATH::joinUnits(SYNTH& synth) const
{
    trimQuietEnds(synth);
    balanceHalves(synth);
    holdFinalVowels(synth);
    levelTargets(synth);
    joinPoints(synth);
}

// The rule splits every phone's duration into two equal halves, but its two recordings
// differ up to fivefold: the D of "the" after a pause lies 145 ms in its first recording
// and 30 ms in D-@ (each half asked 20 ms), the w of "water" 86 ms in r-w and 22 ms in
// w-O (asked 34 each). The long half was walked at several times its recorded rate,
// skipping most of its transition, while the short one kept or repeated its periods.
// The two halves of a continuant (a stop keeps its closure and release halves as the
// rule gives them) move halfway from the rule's split towards a share of the phone in
// proportion to their recordings' lengths ("among" and "quiet" were heard as "i'm" and
// "qualified"), and further when the short half is asked longer than its recording, which
// gives all of that excess up to the share (it would repeat its periods). The whole way
// squeezed the short half as much as the long one and lost words that were heard right
// before ("the kettle" became "the captain"). The phone keeps its duration, and each
// element of a half keeps at least 1 ms.
void UNITPATH::balanceHalves(SYNTH& synth) const
{
    const VOICEDATA* v = synth.voiceData();
    if (!v || !(voiceHeader32(*v, layout::voiceheader::flags) & layout::voiceflag::HalfPhones))
        return;
    for (uint32_t i = SYNTH::FirstSegment;
         i + 1 < SYNTH::TableSegments && synth.segment(i + 1).value != End; ++i) {
        SEGMENT& a = synth.segment(i);
        SEGMENT& b = synth.segment(i + 1);
        if (a.value != b.value || a.value == 32 || a.unit == NoUnit || b.unit == NoUnit)
            continue;
        const int64_t ua = a.unitDuration, ub = b.unitDuration;
        const int64_t da = a.duration, db = b.duration;
        if (stopLike(a.unitClass) || ua <= 0 || ub <= 0 || da <= 0 || db <= 0 ||
            a.elementCount == 0) {
            ++i;
            continue;
        }
        const int64_t share = ((da + db) * ua + (ua + ub) / 2) / (ua + ub);
        int64_t want = (share + da + 1) / 2;
        // A half asked longer than its recording gives all of the excess, up to the share.
        if (share > da)
            want = std::max(want, std::min(share, da + std::max<int64_t>(db - ub, 0)));
        else if (share < da)
            want = std::min(want, std::max(share, std::min(da, ua)));
        want = std::clamp<int64_t>(want, 1, da + db - 1);
        if (want < da) {
            // The first half gives to the second, whose last element takes it; an element
            // of the first keeps at least 1 ms.
            const SEGMENT was = a;
            scaleElements(a, static_cast<uint32_t>((want * 100 + da / 2) / da));
            uint32_t sum = 0;
            for (uint32_t k = 0; k < std::min(a.elementCount, MaxElements); ++k) {
                if (a.elementDuration[k] == 0 && was.elementDuration[k] > 0)
                    a.elementDuration[k] = 1;
                sum += a.elementDuration[k];
            }
            a.duration = static_cast<uint16_t>(sum);
            const int64_t given = da - int64_t{a.duration};
            const uint32_t n = std::min(b.elementCount, MaxElements);
            if (n > 0)
                b.elementDuration[n - 1] += static_cast<uint32_t>(given);
            b.duration = static_cast<uint16_t>(db + given);
        } else if (want > da) {
            scaleElements(a, static_cast<uint32_t>((want * 100 + da / 2) / da));
            // The second half gives up what the first gained, from its first element on,
            // each element (or a half without elements) keeping at least 1 ms, so that
            // its duration stays the sum of its elements.
            int64_t give = int64_t{a.duration} - da;
            for (uint32_t k = 0; k < std::min(b.elementCount, MaxElements) && give > 0; ++k) {
                const int64_t cut = std::min<int64_t>(give, int64_t{b.elementDuration[k]} - 1);
                if (cut <= 0)
                    continue;
                b.elementDuration[k] = static_cast<uint32_t>(b.elementDuration[k] - cut);
                give -= cut;
            }
            if (b.elementCount == 0)
                give = std::max<int64_t>(give - (db - 1), 0);
            b.duration = static_cast<uint16_t>(db - (int64_t{a.duration} - da - give));
        }
        ++i;
    }
}

// The rule lengthens the last syllable before a pause: the last vowel of "seven eight"
// was asked 178 ms of its 164 recorded (that of "eight one" 172 of 109), and the digits
// were heard with a word more ("seven eight eight"): walked slower than it was recorded,
// the vowel's steady part holds long enough to be heard as a syllable of its own. The
// halves of the last vowel before a pause are asked at most their recordings' lengths;
// the phrase is shorter by what they give up.
void UNITPATH::holdFinalVowels(SYNTH& synth) const
{
    uint32_t end = SYNTH::FirstSegment;
    while (end < SYNTH::TableSegments && synth.segment(end).value != End)
        ++end;
    bool vowelSeen = false;
    for (uint32_t i = end; i-- > SYNTH::FirstSegment;) {
        SEGMENT& s = synth.segment(i);
        if (s.value == 32) {
            vowelSeen = false;
            continue;
        }
        if (!(s.flags & segflag::Vowel))
            continue;
        if (vowelSeen && synth.segment(i + 1).value != s.value)
            continue;
        vowelSeen = true;
        // A recording shorter than 10 ms is a fragment, not what the speaker said.
        if (s.unit == NoUnit || s.unitDuration < 10 || s.duration <= s.unitDuration ||
            s.elementCount == 0)
            continue;
        scaleElements(s, static_cast<uint32_t>((uint64_t{s.unitDuration} * 100) / s.duration));
    }
}

// A phone in a context the recordings lack takes a unit recorded next to a silence: the
// voice's unit of the phone before a pause, or after one (no "h" before "er", so the "er"
// of "her" and "were" is the 250 ms one before a pause, whose last 90 ms fade into the
// silence). In the middle of a phrase that fade, walked over the segment, is a gap the
// listener hears as a stop or a word boundary. Where the unit's recording meets a
// silence and the phrase goes on, the periods at that end well below the unit's peak
// are left out; next to a pause of the phrase they stay.
void UNITPATH::trimQuietEnds(SYNTH& synth) const
{
    const VOICEDATA* v = synth.voiceData();
    if (!v)
        return;
    const int64_t r = voiceHeader16(*v, layout::voiceheader::sampleRate);
    if (r <= 0)
        return;
    for (uint32_t i = SYNTH::FirstSegment;
         i + 1 < SYNTH::TableSegments && synth.segment(i).value != End; ++i) {
        SEGMENT& s = synth.segment(i);
        if (s.value == 32 || s.unit == NoUnit || s.unit == 0 || stopLike(s.unitClass) ||
            s.periodCount < 2)
            continue;
        const uint32_t before = synth.segment(i - 1).value, after = synth.segment(i + 1).value;
        const bool onset = get(unitSpecOrDefault(*v, s.unit - 1), us::phoneme) == 32 &&
                           before != 32;
        const bool decay = get(unitSpecOrDefault(*v, s.unit + 1), us::phoneme) == 32 &&
                           after != 32 && after != End;
        if (!onset && !decay)
            continue;
        auto energy = [&](uint32_t p) {
            return int32_t{rdI16(periodOrDefault(*v, s.firstPeriod + p))};
        };
        int32_t top = 0;
        for (uint32_t p = 0; p < s.periodCount; ++p)
            top = std::max(top, energy(p));
        uint32_t lo = 0, hi = s.periodCount;
        if (onset)
            while (lo + 1 < hi && energy(lo) < top - QuietSteps)
                ++lo;
        if (decay)
            while (hi - 1 > lo && energy(hi - 1) < top - QuietSteps)
                --hi;
        if (lo == 0 && hi == s.periodCount)
            continue;
        int64_t dropped = 0, cut = 0;
        for (uint32_t p = 0; p < lo; ++p)
            dropped += lengthOf(*v, s.firstPeriod + p);
        for (uint32_t p = hi; p < s.periodCount; ++p)
            cut += lengthOf(*v, s.firstPeriod + p);
        s.firstPeriod += lo;
        s.sampleOffset += static_cast<uint32_t>(dropped);
        s.periodCount = hi - lo;
        const int64_t ms = ((dropped + cut) * 1000 + r / 2) / r;
        s.unitDuration =
            static_cast<uint16_t>(std::max<int64_t>(int64_t{s.unitDuration} - ms, 1));
    }
}

void UNITPATH::levelTargets(SYNTH& synth) const
{
    const VOICEDATA* v = synth.voiceData();
    if (!v)
        return;
    const uint32_t r = voiceHeader16(*v, layout::voiceheader::sampleRate);
    const int64_t u = r ? (int64_t{10000000} + r / 2) / r : 0;
    for (uint32_t i = 1; i < SYNTH::TableSegments && synth.segment(i).value != End; ++i) {
        SEGMENT& s = synth.segment(i);
        if (s.flags == 0x8000) {
            s.peakLevel = 200;
            s.peakTime = 0;
            continue;
        }
        int32_t e = 0;
        int64_t x = 0, position = 0;
        if (s.unit != NoUnit)
            for (uint32_t p = 0; p < s.periodCount; ++p) {
                const uint32_t period = s.firstPeriod + p;
                const int16_t energy = rdI16(periodOrDefault(*v, period));
                if (p == 0 || energy > e) {
                    e = energy;
                    x = position;
                }
                position += lengthOf(*v, period);
            }
        if (x > 0) {
            const uint32_t natural = get(unitSpecOrDefault(*v, s.unit), us::duration);
            const int64_t q = natural ? (int64_t{s.duration} * 100 + natural / 2) / natural : 0;
            x = (q * x * u + 500) / 1000;
        }
        s.peakLevel =
            static_cast<uint32_t>(std::floor(200.0 * sigmath::pow10(e * DecadesPerStep) + 0.5));
        s.peakTime = static_cast<uint32_t>(std::clamp<int64_t>(x, 0, UINT32_MAX));
    }
}

void UNITPATH::joinPoints(SYNTH& synth) const
{
    const VOICEDATA* v = synth.voiceData();
    if (!v)
        return;
    const int64_t r = voiceHeader16(*v, layout::voiceheader::sampleRate);
    for (uint32_t i = SYNTH::FirstSegment + 1;
         i < SYNTH::TableSegments && synth.segment(i).value != End; ++i) {
        SEGMENT& prev = synth.segment(i - 1);
        SEGMENT& cur = synth.segment(i);
        if (cur.value == 32 || prev.unit == NoUnit || cur.unit == NoUnit)
            continue;
        const uint8_t* a = unitSpecOrDefault(*v, prev.unit);
        const uint8_t* b = unitSpecOrDefault(*v, cur.unit);
        const uint32_t aNext = prev.unit + 1, bBefore = cur.unit - 1;
        const uint8_t* aPlus = unitSpecOrDefault(*v, aNext);
        const uint8_t* bMinus = cur.unit == 0 ? defaultUnitSpec() : unitSpecOrDefault(*v, bBefore);
        const bool aPlusHasFirst = get(aPlus, us::firstPeriod) != NoUnit;
        const bool bMinusHasFirst = get(bMinus, us::firstPeriod) != NoUnit;
        auto ms = [&](int32_t off) {
            return static_cast<int32_t>(r ? (int64_t{off} * 1000 + r / 2) / r : 0);
        };
        if (get(aPlus, us::phoneme) != cur.value || aNext == cur.unit) {
            if (get(bMinus, us::phoneme) != prev.value || bBefore == prev.unit ||
                stopLike(prev.unitClass) || !aPlusHasFirst || !bMinusHasFirst)
                continue;
            // Shift the join back into prev.
            const int32_t n =
                (std::min<int32_t>(get(a, us::periodCount), get(bMinus, us::periodCount)) *
                     SearchShare +
                 50) /
                100;
            const JoinPoint jp =
                bestJoin(*v, get(aPlus, us::firstPeriod), cur.firstPeriod, false, n);
            const int32_t c = std::min<int32_t>(jp.periods, static_cast<int32_t>(prev.periodCount));
            if (c <= 0 || cur.firstPeriod < uint32_t(c) || cur.sampleOffset < uint32_t(jp.offset))
                continue;
            cur.periodCount += c;
            cur.firstPeriod -= c;
            cur.sampleOffset -= jp.offset;
            prev.periodCount -= c;
            const int32_t t = ms(jp.offset);
            cur.unitDuration = static_cast<uint16_t>(cur.unitDuration + t);
            cur.peakTime += static_cast<uint32_t>(t) * 1000;
            prev.unitDuration =
                static_cast<uint16_t>(std::max<int64_t>(int64_t{prev.unitDuration} - t, 0));
            const int32_t pc = get(a, us::periodCount);
            const uint32_t q = pc + c ? (pc * 100 + (pc + c) / 2) / (pc + c) : 0;
            const int32_t d0 = prev.duration;
            scaleElements(prev, q);
            const int32_t delta = d0 - prev.duration;
            cur.duration = static_cast<uint16_t>(cur.duration + delta);
            cur.elementDuration[0] += static_cast<uint32_t>(delta);
        } else {
            if (stopLike(cur.unitClass) || !aPlusHasFirst || !bMinusHasFirst)
                continue;
            // Shift the join forward into cur.
            const int32_t n =
                (std::min<int32_t>(get(b, us::periodCount), get(aPlus, us::periodCount)) *
                     SearchShare +
                 50) /
                100;
            const JoinPoint jp =
                bestJoin(*v, get(aPlus, us::firstPeriod), cur.firstPeriod, true, n);
            const int32_t c = std::min<int32_t>(jp.periods, static_cast<int32_t>(cur.periodCount));
            if (c <= 0)
                continue;
            cur.periodCount -= c;
            cur.firstPeriod += c;
            cur.sampleOffset += jp.offset;
            prev.periodCount += c;
            const int32_t t = ms(jp.offset);
            cur.unitDuration =
                static_cast<uint16_t>(std::max<int64_t>(int64_t{cur.unitDuration} - t, 0));
            cur.peakTime = static_cast<uint32_t>(
                std::max<int64_t>(int64_t{cur.peakTime} - int64_t{t} * 1000, 0));
            prev.unitDuration = static_cast<uint16_t>(prev.unitDuration + t);
            const int32_t pc = get(b, us::periodCount);
            const uint32_t q = pc + c ? (pc * 100 + (pc + c) / 2) / (pc + c) : 0;
            const int32_t d0 = cur.duration;
            scaleElements(cur, q);
            const int32_t delta = d0 - cur.duration;
            prev.duration = static_cast<uint16_t>(prev.duration + delta);
            prev.elementDuration[0] += static_cast<uint32_t>(delta);
        }
    }
}

}  // namespace qen
