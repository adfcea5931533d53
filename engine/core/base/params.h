// The 19 speech parameters, the marks that change them and their change flags.
//
// PARAMS holds per engine instance the parameter descriptors and current values. The
// text stage, the synthesiser and the instance keep copies of the 19 values and change
// them through setParam, so that every holder clamps the same way.
#pragma once

#include "base/blockqueue.h"

#include <cstdint>

namespace qen {

// A control record passed with text or phonemes to the engine (16 bytes).
struct TtsMark {
    uint32_t textPos;     // UTF-16 index before which the mark takes effect
    uint32_t phonemePos;  // 0 with text; index into the caller's phoneme array otherwise
    uint32_t param;       // parameter number, 0 to 18
    int32_t value;
};
static_assert(sizeof(TtsMark) == 16);

// A queued parameter change, as the stages' mark queues hold them (8 bytes).
struct ParamChange {
    uint32_t param;
    int32_t value;
};
static_assert(sizeof(ParamChange) == 8);

// Parameter numbers.
namespace param {
inline constexpr uint32_t Speed = 0;
inline constexpr uint32_t PitchBase = 1;
inline constexpr uint32_t Spelling = 2;
inline constexpr uint32_t SkimLevel = 3;
inline constexpr uint32_t Pause = 4;
inline constexpr uint32_t WordPause = 5;
inline constexpr uint32_t PhrasePause = 6;
inline constexpr uint32_t Voice = 7;
inline constexpr uint32_t Volume = 8;
inline constexpr uint32_t Balance = 9;
inline constexpr uint32_t BassLift = 10;
inline constexpr uint32_t HighLift = 11;
inline constexpr uint32_t LanguageId = 12;
inline constexpr uint32_t SoundEffect = 13;
inline constexpr uint32_t IndexValue = 14;
inline constexpr uint32_t Exceptions = 15;
inline constexpr uint32_t Anomalies = 16;
inline constexpr uint32_t InterpolationSpeed = 17;
inline constexpr uint32_t OverrideSkim = 18;
inline constexpr uint32_t Count = 19;
// TTS_DescParams describes the first 17 parameters.
inline constexpr uint32_t Described = 17;
}  // namespace param

// Parameter kinds.
enum ParamKind : int32_t {
    ParamFree = 0,    // clamped by setParam to a range set at initialisation
    ParamRange = 1,   // clamped to [minimum, maximum]
    ParamFree32 = 2,  // never clamped
};

// One parameter's description, as TTS_DescParams hands it out (16 bytes in the 32-bit
// engine).
struct ParamDescriptor {
    int32_t kind;
    int32_t minimum;
    int32_t maximum;
    const char16_t* name;
};
static_assert(sizeof(void*) != 4 || sizeof(ParamDescriptor) == 16);

using ParamValues = int32_t[param::Count];

class PARAMS {
public:
    static constexpr int NameUnits = 64;

    // Descriptors from the parameter table, values at their defaults.
    void construct();

    // The defaults of the 19 parameters.
    static void copyDefaults(int32_t out[param::Count]);

    void getValues(int32_t out[param::Count]) const;

    // Sets the maximum of a parameter whose range is known only at initialisation
    // (Language ID: installed languages - 1; Sound Effect Index: clip count - 2).
    void setMaximum(uint32_t number, int32_t maximum);

    // Stores value into values[number]. Numbers 19 and above: false, nothing stored.
    // Language ID: stored only when inside its range (out of range is ignored, true).
    // Index Value: stored as given. Every other parameter is clamped to its range.
    bool setParam(int32_t values[param::Count], uint32_t number, int32_t value) const;

    // Clamps value to the parameter's range (kind 2 unchanged); false for numbers 19 and
    // above.
    bool clampValue(uint32_t number, int32_t& value) const;

    // setParam on the own values, for each mark in order.
    void applyMarks(const TtsMark* marks, uint32_t n);

    // The change flag of the mark's parameter; 0 for a number past the table.
    static int32_t changeFlag(const TtsMark& mark);
    static int32_t changeFlag(uint32_t number);

    // Pops ParamChange records from the queue and applies them to values: one record, or
    // every queued record when all is set. Always true.
    bool applyQueued(BLOCKQUEUE& queue, int32_t values[param::Count], bool all) const;

    static void copyValues(int32_t* out, const int32_t* in, uint32_t n);

    const ParamDescriptor* descriptors() const { return descriptors_; }
    const ParamDescriptor& descriptor(uint32_t number) const { return descriptors_[number]; }
    int32_t* values() { return values_; }
    const int32_t* values() const { return values_; }
    int32_t value(uint32_t number) const { return values_[number]; }

private:
    char16_t names_[param::Count][NameUnits];
    ParamDescriptor descriptors_[param::Count];
    int32_t values_[param::Count];
};

}  // namespace qen
