// SYNTH: word groups, their class, their phones and elements, and element durations.
#include "base/numeric.h"
#include "data/chartable.h"
#include "data/langdata.h"
#include "synth/synth.h"

#include <algorithm>

namespace qen {

namespace {

namespace sp = layout::speaker;
namespace pr = layout::prosody;

constexpr uint16_t AnyBoundary = 0xB000;  // pause, word start or a class between them
constexpr uint16_t GroupEnd = 0xD000;     // pause, phrase end or word start
constexpr uint16_t WordEnd = 0x5000;      // phrase end or word start
// Element durations are kept within the 16-bit fields the segments and phones hold them in.
constexpr int32_t MaxElementMs = 32767;

int32_t groupType(uint16_t label)
{
    switch (label) {
    case '1':
        return 1;
    case '2':
        return 2;
    case '3':
        return 3;
    case 'A':
        return 4;
    default:
        return 0;
    }
}

}  // namespace

const CHARTABLE* SYNTH::phonemeTable() const
{
    return lang_ ? &lang_->tables[TablePhoneme] : nullptr;
}

void SYNTH::stepPhonemeCursor()
{
    phoneme_.previous = phoneme_.current;
    phoneme_.current = phoneme_.next;
    if (!isEnd(window_[phoneme_.current])) {
        ++symbolCounter_;
        phoneme_.next = phoneme_.current + 1;
    }
}

bool SYNTH::advanceWordCursor()
{
    word_.previous = word_.current;
    word_.current = word_.next;
    if (isEnd(window_[word_.current]))
        return false;
    uint32_t i = word_.current + 1;
    while (i + 1 < WindowSymbols && !(window_[i].flags & WordEnd) && !isEnd(window_[i]))
        ++i;
    word_.next = i;
    return !isEnd(window_[i]);
}

uint32_t SYNTH::consumeLeadingBoundaries()
{
    uint32_t steps = 0;
    while (symbolsLeft_ > 0 && (window_[phoneme_.current].flags & AnyBoundary)) {
        paramChanged_ |= applyChanges(window_[phoneme_.current]);
        stepPhonemeCursor();
        if (!isEnd(window_[phoneme_.next]))
            ++steps;
        --symbolsLeft_;
    }
    word_.next = phoneme_.current - 1;
    advanceWordCursor();
    return steps;
}

void SYNTH::analyseGroup()
{
    classifyGroup();
    collectPhones();
    if (group_->phoneCount > 0)
        buildGroupPlan();
    scaleForSpeed();
    advanceWordCursor();
    ++groupCounter_;
}

void SYNTH::classifyGroup()
{
    TONEGROUP& g = *group_;
    const uint32_t w = word_.current;
    const SYMBOL& W = window_[w];
    const uint16_t pFlags = w > 0 ? window_[w - 1].flags : uint16_t{0};
    const SYMBOL& N = window_[word_.next];
    const uint16_t lFlags = word_.next > 0 ? window_[word_.next - 1].flags : uint16_t{0};
    const int32_t left = symbolsLeft_;
    // The symbol k places after W, for k = 1 .. symbols left.
    auto at = [&](int32_t k) -> const SYMBOL& {
        return window_[std::min<uint32_t>(w + static_cast<uint32_t>(k), WindowSymbols - 1)];
    };

    const int32_t p0 = g.position;
    if (p0 == 1 || pFlags >= 0x8000) {
        // Last group: nothing but pauses between the words ahead and the phrase end.
        if (p0 != 4) {
            int32_t k = 1;
            while (k <= left && at(k).flags < 0x4000)
                ++k;
            if (k <= left && (at(k).flags & 0x8000))
                while (k <= left && at(k).flags >= 0x8000)
                    ++k;
            if (left == 0 || k > left || (at(k).flags & 0x4000))
                g.position = 4;
        }
        const int32_t afterScan = g.position;
        bool raised = false;
        if (afterScan == 3) {
            g.position = 2;
        } else if (afterScan == 1 && groupCounter_ >= 1 && pFlags >= 0x8000) {
            g.position = 2;
            raised = true;
        }
        // Before a minor break: the next pause ahead carries the label '|'.
        if (afterScan == 2 || raised) {
            int32_t k = 1;
            while (k <= left && at(k).flags < 0x8000)
                ++k;
            if (k <= left && at(k).label == '|')
                g.position = 3;
        }
    }

    if (lFlags < 0x8000 && !(N.flags & 0x4000) && !isEnd(N)) {
        if (pFlags == 0x8000)
            g.boundary = 1;
        if (pFlags & 0x0FF0)
            g.boundary = 2;
    } else {
        g.boundary = (groupCounter_ == 0 || pFlags == 0x8000) ? 4 : 3;
    }
    g.type = groupType(W.label);
}

void SYNTH::collectPhones()
{
    TONEGROUP& g = *group_;
    const CHARTABLE* table = phonemeTable();
    const SpeakerTable* first = voice_ ? &voice_->firstElements : nullptr;
    const int32_t elementRows = voice_ ? voice_->elements.count : 0;
    while (symbolsLeft_ > 0) {
        const uint32_t si = phoneme_.current;
        const SYMBOL& s = window_[si];
        if (s.flags & GroupEnd)
            break;
        paramChanged_ |= applyChanges(s);
        int32_t position = 2;
        if (window_[phoneme_.previous].flags == 0x1000)
            position = 1;
        else if (const uint16_t f = window_[phoneme_.next].flags;
                 f == 0x1000 || f == 0x4000 || f == 0x8000)
            position = 3;
        if ((s.flags & segflag::Vowel) && g.stress == 0)
            g.stress = s.flags & segflag::StressDigit;

        const int index = table ? table->find(s.value) : -1;
        if (first && index >= 0 && index < first->count) {
            auto entry = [&](int32_t i) { return rd16(first->data + 2 * i); };
            const int32_t e0 = entry(index);
            int32_t j = index + 1;
            while (j < first->count && entry(j) == sp::Continues)
                ++j;
            const int32_t last = j < first->count ? entry(j) - 1 : elementRows - 1;
            // A segment holds five elements; a phone without any is not spoken.
            const int32_t end = std::min({last, elementRows - 1, e0 + int32_t{MaxElements} - 1});
            const int32_t n = e0 == sp::Continues ? 0 : std::max(end - e0 + 1, 0);
            const uint32_t phone = static_cast<uint32_t>(g.phoneCount);
            if (n > 0 && g.elements.reserve(static_cast<uint32_t>(g.elementCount + n)) &&
                g.reservePhones(std::max<uint32_t>(phone + 1, TONEGROUP::Granule))) {
                int32_t sum = 0;
                for (int32_t e = e0; e < e0 + n; ++e) {
                    const int32_t d = elementDuration(e, si);
                    g.element()[g.elementCount++] = {e, d, 0, position};
                    sum += d;
                }
                g.totalDuration += sum;
                g.flags()[phone] = s.flags;
                g.durations()[phone] = static_cast<uint16_t>(std::min(sum, 0xFFFF));
                g.elementCounts()[phone] = static_cast<uint32_t>(n);
                g.symbols()[phone] = si;
                ++g.phoneCount;
            }
        }
        stepPhonemeCursor();
        --symbolsLeft_;
    }
}

int32_t SYNTH::elementDuration(int32_t element, uint32_t si)
{
    const TONEGROUP& g = *group_;
    const uint8_t* row = voice_->elements.data + sp::ElementSize * uint64_t(element);
    int64_t base = rdI16(row + 2);
    int64_t minimum = rdI16(row + 4);
    auto T = [&](uint32_t k) -> int64_t {
        return k < voice_->durationEntries ? rdI16(voice_->durationTable + 2 * k) : 100;
    };
    int64_t pct = 100;
    auto times = [&](uint32_t k) {
        pct = std::clamp<int64_t>(pct * T(k) / 100, INT32_MIN, INT32_MAX);
    };

    const uint16_t f = window_[si].flags;
    uint16_t pv = si >= 1 ? window_[si - 1].flags : uint16_t{0};
    uint16_t nx = window_[si + 1].flags;
    if (nx & 0x1000)
        nx = window_[std::min<uint32_t>(si + 2, WindowSymbols - 1)].flags;
    if (pv & 0x1000)
        pv = symbolCounter_ > 1 && si >= 2 ? window_[si - 2].flags : uint16_t{0x8000};

    const bool accented = g.type == 1 || g.type == 4;
    const bool plain = g.type == 0;
    const bool lastWord = g.boundary == 3 || g.boundary == 4;
    const bool alone = g.boundary == 4;
    const bool final = g.position == 4;
    const bool afterWord = g.boundary == 2;
    const bool voiced = f & segflag::Voiced;
    const bool vowel = f & segflag::Vowel;

    // Final lengthening runs from the last word's first voiced phone to its end.
    uint8_t& lengthening = finalLengthening_;
    if (final && lastWord) {
        if (voiced || lengthening) {
            pct = T(2);
            lengthening = 1;
        }
    } else {
        lengthening = 0;
        if (voiced)
            pct = T(3);
    }
    if (voiced && !lastWord)
        times(4);
    if (voiced && !alone)
        times(5);
    if (!vowel && !(pv & 0xC000))
        times(6);
    if (!accented) {
        if (voiced)
            times(afterWord ? 7 : 8);
        else if ((f & 0x0080) && (nx & 0x0800))
            times(9);
        else
            times(10);
    }
    const bool consonantRules = !vowel;
    if (g.type == 4 && vowel && !final)
        times(11);
    if (vowel) {
        if (final && lastWord) {
            if ((nx & 0x0400) && (nx & 0x0020))
                times(12);
            else if (nx & 0x0400)
                times(13);
            if ((nx & 0x0200) && (nx & 0x0020))
                times(14);
            if ((nx & 0x0100) && plain)
                times(15);
            if (nx >= 0x8000 && accented)
                times(16);
        } else {
            if ((nx & 0x0400) && (nx & 0x0020))
                times(17);
            else if (nx & 0x0400)
                times(18);
            if ((nx & 0x0200) && (nx & 0x0020))
                times(19);
            if ((nx & 0x0100) && !plain)
                times(20);
            if (lastWord && accented)
                times(21);
        }
        if (nx & 0x0800)
            times(22);
        if (pv & 0x0800)
            times(23);
    }
    if (consonantRules) {
        if (nx & 0x0780)
            times(24);
        if (pv & 0x0780)
            times(25);
    }
    if (plain) {
        base = base * 90 / 100;
        minimum = minimum * 40 / 100;
    }
    const int64_t d = divRound((base - minimum) * pct, 100) + minimum;
    return static_cast<int32_t>(std::clamp<int64_t>(d, 0, MaxElementMs));
}

void SYNTH::buildGroupPlan()
{
    TONEGROUP& g = *group_;
    if (!voice_ || !voice_->toneTable || !voice_->stressTable)
        return;
    const bool tone = g.stress != 0;
    const uint32_t row = static_cast<uint32_t>(tone ? g.stress : g.type);
    if (row >= (tone ? voice_->toneRows : voice_->stressRows))
        return;
    const ToneRow r{(tone ? voice_->toneTable : voice_->stressTable) + 2 * pr::ToneRow * row};
    if (intonation.buildPlan(g.plan, r, g.totalDuration, g.stress, g.position, g.boundary))
        g.fitTargets(g.plan.targetSum(), r.at(0) != 0, r.at(1));
}

void SYNTH::scaleForSpeed()
{
    TONEGROUP& g = *group_;
    const int32_t speed = record_[param::Speed];
    int64_t sum = 0;
    int32_t e = 0;
    for (int32_t p = 0; p < g.phoneCount; ++p) {
        // A phone whose flags are exactly 0x0200 keeps its length when slowed down.
        const bool keep = speed <= 100 && g.flags()[p] == 0x0200;
        for (uint32_t k = 0; k < g.elementCounts()[p]; ++k, ++e) {
            GroupElement& el = g.element()[e];
            if (el.number != static_cast<int32_t>(NoElement) && !keep)
                el.duration = std::clamp(scalePercent(el.duration, speed), 0, MaxElementMs);
            sum += el.duration;
        }
    }
    const int64_t old = g.totalDuration;
    const int64_t ratio = sum == 0 ? 100 : old == 0 ? 0 : (sum * 100 + old / 2) / old;
    g.totalDuration = static_cast<int32_t>(sum);
    if (ratio <= 100) {
        g.fitTargets(g.plan.targetSum(), false, 100);
        return;
    }
    PITCHPLAN& plan = g.plan;
    plan.startTime = static_cast<int32_t>(divRound(int64_t{plan.startTime} * ratio, 100));
    for (int32_t i = 0; i < std::clamp(plan.count, 0, PITCHPLAN::MaxTargets); ++i)
        plan.durations[i] = static_cast<int32_t>(divRound(int64_t{plan.durations[i]} * ratio, 100));
}

}  // namespace qen
