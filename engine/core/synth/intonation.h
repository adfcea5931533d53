// The intonation model: pitch in cents relative to the Pitch Base parameter.
//
// Each phrase gets a sentence type from its final punctuation, which selects one of the
// voice's four contours: a pitch range and a declination line over the phrase. Each word
// group gets a PITCHPLAN: a start value and up to five targets moving between the low, mid
// and high levels of the range at rates from the voice's tone tables. The pitch at a
// moment is the plan's value there plus the declination line, clamped to the (narrowing)
// range, scaled by the voice's intonation strength and turned into Hz. All integer;
// "rounded" means halves away from zero.
#pragma once

#include <cstdint>

namespace qen {

struct VOICEDATA;

// The pitch targets of one word group (68 bytes).
struct PITCHPLAN {
    static constexpr int MaxTargets = 5;

    int32_t initial;     // the tone row's start level as read (-1: kept), -1 when cleared
    int32_t startLevel;  // 0 low, 1 mid, 2 high
    int32_t endLevel;
    int32_t startValue;  // cents before the first target
    int32_t startTime;   // ms into the group at which the first target begins
    uint8_t free;        // 1: not clamped to the range
    uint8_t reserved[3];
    int32_t count;                  // targets used
    int32_t values[MaxTargets];     // cents at the end of each target
    int32_t durations[MaxTargets];  // ms of each target

    // Cleared (and neutral, for inserted pauses): initial -1, levels 1, the rest 0.
    void clear();
    // Takes over the level and value the previous group ended on.
    void inherit(const PITCHPLAN& previous);
    int32_t targetSum() const;
};
static_assert(sizeof(PITCHPLAN) == 68);

// Sentence types of a phrase.
namespace sentence {
inline constexpr int32_t Statement = 0;  // '.' or ':'
inline constexpr int32_t Question = 1;   // '?'
inline constexpr int32_t Exclamation = 2;
inline constexpr int32_t Unfinished = 3;      // no final punctuation
inline constexpr int32_t TaggedQuestion = 4;  // '?' closing a question-tagged sentence
inline constexpr int32_t Newline = 5;         // ended by a newline
}  // namespace sentence

// A row of a tone or stress table (22 i16).
struct ToneRow {
    const uint8_t* row;
    int16_t at(int i) const;
};

class INTONATION {
public:
    static constexpr int32_t CentsSteps = 1200;

    // Builds the cents table; the phrase state starts zeroed, question state 3.
    INTONATION();

    // Zeroes everything but the cents table (question state 3) and drops the contour.
    void reset();

    // previous type = type, then the new type from the phrase's last symbol value; q: the
    // phrase's first symbol carries the question tag.
    void classifyPhrase(bool q, uint16_t lastValue);

    // Selects the contour row of the sentence type from the voice's pitch table (none
    // without a voice); both ranges become half its full range.
    void pickContour(const VOICEDATA* voice);

    // The declination line of a phrase of D ms.
    void setDeclination(int32_t d);

    // Fills plan with the targets of a group of totalMs from a tone row; stress, position
    // and boundary are the group's. Returns with the targets not yet fitted: the caller
    // fits them (stretch flag row[0], limit row[1]) unless the plan is a final fall, which
    // the return value false marks.
    bool buildPlan(PITCHPLAN& plan, const ToneRow& row, int32_t totalMs, int32_t stress,
                   int32_t position, int32_t boundary) const;

    // Cents at t ms after the group start.
    static int32_t planValue(const PITCHPLAN& plan, int32_t t);

    // Hz (40..550) at t ms into the group. remaining and total are the phrase's remaining
    // and nominal durations (ms); intonationWord is voice word 1, pitchBase parameter 1.
    int32_t pitchAt(int32_t t, const PITCHPLAN& plan, int32_t remaining, int32_t total,
                    int32_t intonationWord, int32_t pitchBase);

    // 2^(c/1200) in percent, saturated to the i32 range.
    int32_t centsToPercent(int32_t c) const;

    int32_t cents(int k) const { return centsTable_[k]; }
    int16_t contour(int i) const { return hasContour_ ? contour_[i] : int16_t{0}; }

    int32_t drop = 0;
    int32_t highRange = 0;
    int32_t lowRange = 0;
    int32_t slope = 0;  // cents per second, a 16-bit value
    int32_t questionState = 3;
    int32_t sentenceType = 0;
    int32_t selector = 0;
    int32_t previousType = 0;

private:
    bool hasContour_ = false;
    int16_t contour_[4] = {};
    int32_t centsTable_[CentsSteps];
};

// Rounded division (halves away from zero) of a by a positive divisor b.
int64_t divRound(int64_t a, int64_t b);

}  // namespace qen
