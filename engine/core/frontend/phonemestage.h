// PHONEME: the stage kind that holds phonemes, syllable stress markers and boundaries.
//
// Phoneme-table flags the stage tests: 0x4000 and 0x8000 (boundaries and pauses; a
// newline from the text becomes a 0x4000 symbol, a text symbol of value 0 a 0x8000
// symbol), exactly 0x1000 (a syllable stress marker), any of 0x0850 (vowel-like symbols,
// which carry a stress digit in their low four bits), and the class bits 0x0780, 0x0040,
// 0x0020, 0x0400, 0x0800 and 0x0050 of the class codes.
#pragma once

#include "frontend/stage.h"

#include <cstdint>

namespace qen {

namespace phonemeflag {
inline constexpr uint16_t Syllable = 0x1000;  // exactly: a syllable stress marker
inline constexpr uint16_t Boundary = 0x4000;  // a phrase end, such as a newline
inline constexpr uint16_t Pause = 0x8000;     // a word boundary or pause
inline constexpr uint16_t Stressable = 0x0850;
}  // namespace phonemeflag

class PHONEME : public ISYMBOL {
public:
    // Buffers at 256 on the current phoneme table; false when out of memory.
    bool construct(uint32_t voiceId);

    int matchClass(int32_t& cursor, uint16_t code, int step) override;
    // From a text stage nothing is copied: a letter that no rule took vanishes, and its
    // marks wait for the next symbol written here. A newline becomes a boundary symbol and
    // a text symbol of value 0 a pause symbol, each carrying the waiting marks. Symbols of
    // other stages are copied.
    void passThrough(ISYMBOL& source) override;

    int32_t& dataStart() { return extraCursor[0]; }  // where the alignment starts
};

}  // namespace qen
