#include "synth/intonation.h"

#include "data/voicedata.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace qen {

namespace {

namespace pr = layout::prosody;

// 2^(1/1200), the step of the cents table, as an exact double so that every build
// multiplies by the same value.
constexpr double CentStep = 1.0005777895065548;

constexpr int64_t Bits30 = int64_t{1} << 30;
constexpr int64_t Bits31 = int64_t{1} << 31;

int32_t clampLevel(int32_t level)
{
    return std::clamp(level, 0, 2);
}

int32_t saturate32(int64_t v)
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

int64_t divRound(int64_t a, int64_t b)
{
    return (a < 0 ? a - b / 2 : a + b / 2) / b;
}

void PITCHPLAN::clear()
{
    std::memset(this, 0, sizeof *this);
    initial = -1;
    startLevel = 1;
    endLevel = 1;
}

void PITCHPLAN::inherit(const PITCHPLAN& previous)
{
    startLevel = previous.endLevel;
    const int32_t n = std::clamp(previous.count, 0, MaxTargets);
    startValue = n == 0 ? previous.startValue : previous.values[n - 1];
    free = 0;
}

int32_t PITCHPLAN::targetSum() const
{
    int32_t sum = 0;
    for (int32_t i = 0; i < std::clamp(count, 0, MaxTargets); ++i)
        sum += durations[i];
    return sum;
}

int16_t ToneRow::at(int i) const
{
    return tableEntry(row, pr::ToneRow, 0, static_cast<uint32_t>(i));
}

INTONATION::INTONATION()
{
    double v = 1.0;
    for (int32_t k = 0; k < CentsSteps; ++k) {
        centsTable_[k] = static_cast<int32_t>(v * 100 + 0.5);
        v *= CentStep;
    }
}

void INTONATION::reset()
{
    drop = highRange = lowRange = slope = 0;
    sentenceType = selector = previousType = 0;
    questionState = 3;
    hasContour_ = false;
    std::memset(contour_, 0, sizeof contour_);
}

void INTONATION::classifyPhrase(bool q, uint16_t lastValue)
{
    previousType = sentenceType;
    if (questionState == 3 && q)
        questionState = 2;
    switch (lastValue) {
    case 10:
        sentenceType = sentence::Newline;
        break;
    case '!':
        sentenceType = sentence::Exclamation;
        questionState = 3;
        break;
    case '.':
        sentenceType = sentence::Statement;
        questionState = 3;
        break;
    case ':':
        sentenceType = sentence::Statement;
        break;
    case '?':
        sentenceType = questionState == 2 ? sentence::TaggedQuestion : sentence::Question;
        questionState = 3;
        break;
    default:
        sentenceType = sentence::Unfinished;
        break;
    }
    selector = sentenceType == sentence::Newline          ? sentence::Unfinished
               : sentenceType == sentence::TaggedQuestion ? sentence::Statement
                                                          : sentenceType;
}

void INTONATION::pickContour(const VOICEDATA* voice)
{
    hasContour_ = voice && voice->pitchTable && static_cast<uint32_t>(selector) < voice->pitchRows;
    for (uint32_t i = 0; i < pr::PitchRow; ++i)
        contour_[i] = hasContour_ ? tableEntry(voice->pitchTable, pr::PitchRow,
                                               static_cast<uint32_t>(selector), i)
                                  : int16_t{0};
    highRange = lowRange = contour(2) / 2;
}

void INTONATION::setDeclination(int32_t d)
{
    if (d <= 5000) {
        const int64_t den = int64_t{d} + 1500;
        slope = den == 0 ? 0 : static_cast<int16_t>(divRound(int64_t{contour(1)} * 1000, den));
        drop = static_cast<int32_t>(-(int64_t{slope} * d) / 1000);
    } else {
        slope = static_cast<int16_t>(divRound(int64_t{contour(0)} * 1000, d));
        drop = -contour(0);
    }
    highRange = lowRange = contour(2) / 2;
    if (previousType == sentence::Unfinished || previousType == sentence::Newline) {
        drop /= 2;
        slope /= 2;
    }
}

bool INTONATION::buildPlan(PITCHPLAN& plan, const ToneRow& row, int32_t totalMs, int32_t stress,
                           int32_t position, int32_t boundary) const
{
    plan.free = 0;
    plan.count = 0;
    plan.values[0] = plan.durations[0] = 0;
    plan.startTime = 0;
    plan.initial = row.at(2);
    if (row.at(2) != -1)
        plan.startLevel = row.at(2);

    // An unstressed final word: one free movement towards the contour's final value.
    if (stress == 0 && position == 4 && (boundary == 3 || boundary == 4)) {
        plan.free = 1;
        plan.count = 1;
        if (totalMs == 0) {
            plan.endLevel = plan.startLevel;
            return false;
        }
        int32_t v = contour(3);
        if (plan.startLevel == 0 && sentenceType == sentence::Question)
            v = contour(3) + contour(2);
        else if (plan.startLevel == 2 && sentenceType != sentence::Question &&
                 sentenceType != sentence::Unfinished && sentenceType != sentence::Newline)
            v = contour(3) - contour(2) / 2;
        if (sentenceType == sentence::Unfinished || sentenceType == sentence::Newline) {
            plan.startTime = totalMs / 2;
            plan.durations[0] = totalMs / 2;
        } else {
            plan.startTime = 0;
            plan.durations[0] = totalMs;
        }
        plan.values[0] = v;
        plan.endLevel = clampLevel(plan.startLevel + (v > 0) - (v < 0));
        return false;
    }

    plan.startLevel = clampLevel(plan.startLevel);
    const int32_t s = plan.startLevel;
    const int32_t n = std::clamp<int32_t>(row.at(4 + 6 * s), 0, PITCHPLAN::MaxTargets);
    if (n == 0) {
        plan.endLevel = s;
        return false;
    }
    int32_t cur = s;
    for (int32_t i = 0; i < n; ++i) {
        // The rates of the start level serve for every step, whatever level is reached.
        const int32_t r = row.at(5 + 6 * s + i);
        int32_t d = (totalMs + n / 2) / n;
        // A rate of 0 names no movement to time: the target takes an equal share.
        if (r < 0) {
            if (cur == 2)
                d = highRange / -r;
            else if (cur == 1)
                d = lowRange / -r;
        } else if (r > 0) {
            if (cur == 1)
                d = highRange / r;
            else if (cur == 0)
                d = lowRange / r;
        }
        cur = clampLevel(cur + (r > 0) - (r < 0));
        plan.values[i] = cur == 0 ? -lowRange : cur == 1 ? 0 : highRange;
        plan.durations[i] = static_cast<int16_t>(d);
    }
    plan.count = n;
    plan.endLevel = cur;
    return true;
}

int32_t INTONATION::planValue(const PITCHPLAN& plan, int32_t t)
{
    const int32_t n = std::clamp(plan.count, 0, PITCHPLAN::MaxTargets);
    if (n == 0 || t < plan.startTime)
        return plan.startValue;
    int64_t t0 = plan.startTime;
    int64_t previous = plan.startValue;
    for (int32_t i = 0; i < n; ++i) {
        const int64_t end = t0 + plan.durations[i];
        if (end >= t) {
            // Both factors are held to 31 bits, so that a table's absurd targets saturate
            // instead of overflowing.
            const int64_t rate = std::clamp<int64_t>((plan.values[i] - previous) * 1000 /
                                                         std::max<int64_t>(plan.durations[i], 1),
                                                     -Bits31, Bits31);
            const int64_t dt = std::clamp<int64_t>(t - t0, -Bits31, Bits31);
            return saturate32(previous + rate * dt / 1000);
        }
        t0 = end;
        previous = plan.values[i];
    }
    return plan.values[n - 1];
}

int32_t INTONATION::pitchAt(int32_t t, const PITCHPLAN& plan, int32_t remaining, int32_t total,
                            int32_t intonationWord, int32_t pitchBase)
{
    // The range narrows over the phrase from half the contour's range to a quarter.
    const int32_t range =
        total == 0 ? 0
                   : saturate32(divRound(int64_t{contour(2) / 2} * (int64_t{remaining} + total),
                                         2 * int64_t{total}));
    highRange = lowRange = range;
    const int64_t middle = -divRound(int64_t{slope} * remaining, 1000) - drop / 2;
    int64_t c = int64_t{planValue(plan, t)} + middle;
    // A negative range (a table's choice) leaves bottom above top; top then wins.
    if (!plan.free)
        c = std::min(std::max(c, middle - lowRange), middle + highRange);
    // Past 2^30 cents every pitch is at a limit; holding c there keeps the product exact.
    c = std::clamp<int64_t>(c, -Bits30, Bits30);
    c = divRound(c * 2 * intonationWord, 100);
    const int64_t f = int64_t{centsToPercent(saturate32(c))} * pitchBase / 100;
    return static_cast<int32_t>(std::clamp<int64_t>(f, 40, 550));
}

int32_t INTONATION::centsToPercent(int32_t c) const
{
    const int64_t a = c < 0 ? -int64_t{c} : int64_t{c};
    // Past 2^40 every result saturates; the exponent is capped to keep the product in range.
    const int64_t octaves = std::min<int64_t>(a / CentsSteps, 40);
    const int64_t m = int64_t{100} << octaves;
    const int64_t p = divRound(int64_t{centsTable_[a % CentsSteps]} * m, 100);
    if (c >= 0)
        return saturate32(p);
    return p == 0 ? 0 : static_cast<int32_t>((10000 + p / 2) / p);
}

}  // namespace qen
