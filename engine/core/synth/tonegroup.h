// TONEGROUP: one word group of a phrase as the synthesiser collects it.
//
// A word group is the run of phones between two boundary symbols. Its class (type,
// position in the phrase, boundary) drives both the element durations and the pitch
// targets; every phone keeps its class flags, its element count and the sum of its rule
// durations, and every element its number, duration and position class. The synthesiser
// owns two and swaps them after each group, so that the previous group stays at hand.
#pragma once

#include "base/growarray.h"
#include "synth/intonation.h"

#include <cstdint>

namespace qen {

// One element of a phone as collected.
struct GroupElement {
    int32_t number;
    int32_t duration;  // ms
    int32_t zero;
    int32_t position;  // 1 word-initial, 2 medial, 3 word-final
};
static_assert(sizeof(GroupElement) == 16);

struct TONEGROUP {
    static constexpr uint32_t Granule = 20;

    int32_t type = 0;      // from the boundary label: '1' 1, '2' 2, '3' 3, 'A' 4, else 0
    int32_t position = 1;  // 1 first, 2 medial, 3 before a minor break, 4 last
    int32_t boundary = 1;  // 1 after a pause, 2 after a word, 3 before a pause, 4 both
    int32_t phoneCount = 0;
    GROWARRAY phoneFlags;      // u16 per phone (cleared entries read 0x8000)
    GROWARRAY phoneDurations;  // u16 per phone: rule durations summed, before speed scaling
    GROWARRAY phoneElements;   // u32 per phone: its element count
    GROWARRAY phoneSymbols;    // u32 per phone: index of its symbol in the phrase window
    int32_t elementCount = 0;
    int32_t totalDuration = 0;  // ms
    int32_t reserved = 0;
    GROWARRAY elements;  // GroupElement
    int32_t stress = 0;  // stress digit of the group's first vowel
    PITCHPLAN plan{};

    TONEGROUP();
    ~TONEGROUP();
    TONEGROUP(const TONEGROUP&) = delete;
    TONEGROUP& operator=(const TONEGROUP&) = delete;

    // Empties the group, keeping the arrays' blocks (20 phones reserved).
    void clear();
    // clear, then position and boundary from the previous group and the plan continued.
    void inherit(const TONEGROUP& previous);
    // Makes room for n phones; false when the arrays cannot grow.
    bool reservePhones(uint32_t n);

    uint16_t* flags() const { return phoneFlags.as<uint16_t>(); }
    uint16_t* durations() const { return phoneDurations.as<uint16_t>(); }
    uint32_t* elementCounts() const { return phoneElements.as<uint32_t>(); }
    uint32_t* symbols() const { return phoneSymbols.as<uint32_t>(); }
    GroupElement* element() const { return elements.as<GroupElement>(); }

    // Fits the plan's targets to the group's total duration: when they are at least as
    // long, the targets (and, with stretch, the elements up to limit percent) are scaled to
    // meet; when shorter, a falling last target is lengthened to the group's end.
    void fitTargets(int32_t sum, bool stretch, int32_t limit);
};

}  // namespace qen
