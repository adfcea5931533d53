// SEGMENT: one phone or pause of a phrase, as the synthesiser builds, times and plays it.
//
// The segment table is also handed out as is by the engine's segment export, so the
// record's layout is an interface: 204 bytes, every field at a fixed offset, the same in
// every build. The parameter snapshot is therefore a 32-bit handle into the synthesiser's
// snapshot store, not a pointer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qen {

inline constexpr uint32_t NoElement = 0xFFFFFFFF;
inline constexpr uint32_t NoUnit = 0xFFFFFFFF;
inline constexpr uint32_t MaxElements = 5;

// Class flags of segments and symbols that the synthesiser tests.
namespace segflag {
inline constexpr uint16_t Pause = 0x8000;
inline constexpr uint16_t PhraseEnd = 0x4000;
inline constexpr uint16_t WordStart = 0x1000;
inline constexpr uint16_t Boundaries = 0xF000;
inline constexpr uint16_t Vowel = 0x0800;
inline constexpr uint16_t Voiced = 0x0850;
inline constexpr uint16_t StressDigit = 0x000F;
}  // namespace segflag

struct SEGMENT {
    uint16_t code;             // 0: the symbol's code
    uint16_t value;            // 2: the phoneme; 32 for a pause, 0xE7FF for the end marker
    uint16_t flags;            // 4: the symbol's class flags
    uint16_t pitch;            // 6: Hz at the segment; 0xFFFF until computed
    uint16_t nominalDuration;  // 8: ms, rule durations of the elements before speed scaling
    uint16_t groupType;        // 10: tone-group type of the word group (0..4)
    uint16_t groupStress;      // 12: stress digit of the group's first vowel
    uint16_t position;         // 14: 1 word-initial, 2 medial, 3 word-final
    uint16_t groupBoundary;    // 16: 1..4
    uint16_t groupPosition;    // 18: 1..4
    uint16_t reserved20;
    uint16_t pitchCopy;           // 22
    uint16_t duration;            // 24: ms; element sum of a phone, nominal length of a pause
    uint16_t prosodyCopy[6];      // 26: offsets 10..21 as they were when the pitch was set
    uint16_t reserved38;          //
    uint32_t elementCount;        // 40: 1..5
    uint32_t element[5];          // 44: element numbers, NoElement for none
    uint32_t reserved64[5];       //
    uint32_t elementDuration[5];  // 84: ms
    uint32_t reserved104[5];      //
    uint32_t snapshot;            // 124: handle of the parameter snapshot, 0 for none
    uint32_t markCount;           // 128: index and balance marks of the group before it
    uint32_t clipCount;           // 132: sound-effect clips to play before it
    // 136: the phonetic feature vector. Its eleventh entry is the low half of unitClass.
    uint16_t phonetic[10];
    uint32_t unitClass;     // 156
    uint32_t unit;          // 160: unit specification chosen, NoUnit for none
    uint32_t firstPeriod;   // 164
    uint32_t sampleOffset;  // 168
    uint32_t costs[4];      // 172: target, left, right and join cost
    uint32_t periodCount;   // 188
    uint32_t unitDuration;  // 192: ms
    uint32_t peakLevel;     // 196
    uint32_t peakTime;      // 200: µs from the segment start
};
static_assert(sizeof(SEGMENT) == 204);
static_assert(offsetof(SEGMENT, pitchCopy) == 22 && offsetof(SEGMENT, prosodyCopy) == 26);
static_assert(offsetof(SEGMENT, elementCount) == 40 && offsetof(SEGMENT, elementDuration) == 84);
static_assert(offsetof(SEGMENT, snapshot) == 124 && offsetof(SEGMENT, phonetic) == 136);
static_assert(offsetof(SEGMENT, unitClass) == 156 && offsetof(SEGMENT, costs) == 172);
static_assert(offsetof(SEGMENT, peakTime) == 200);

// The templates a fresh record is copied from.
const SEGMENT& genericSegment();
const SEGMENT& startMarkerSegment();  // value 0xE7FF: ends every walk over segments
const SEGMENT& pauseSegment();        // value 32, flags 0x8000

// The sum of the element durations of a segment (ms), saturated to 16 bits.
uint16_t elementSum(const SEGMENT& s);

}  // namespace qen
