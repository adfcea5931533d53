// A voice's recorded units from a diphone database: the festvox grouped LPC format, one
// file holding an index of diphones and, per diphone, an EST track of pitch-synchronous
// LPC frames (a time, a break flag, an energy term and the coefficients per frame) and
// its residual as a Sun audio (.snd) file.
//
// Each diphone's waveform is resynthesised from its frames and residual, every frame one
// analysis period ending at its pitch mark. The diphone x-y becomes two unit
// specifications, the second half of x and the first half of y, joined by a unit header
// of span 2 (span 1 and a silence specification where one side is the pause), and the
// unit rules name its candidate list where the half-phone segments x, x, y meet:
// "x[xy]" (a pair key, the first half of x as left context), "\s[y]" after a pause and
// "x[x\s]" before one. A specification without periods or samples separates the
// diphones. The voice must split phones into halves (flag half-phones).
#pragma once

#include "data/datamodel.h"

#include <string>
#include <vector>

namespace qentool {

struct DiphonePhone {
    std::string name;      // the database's phone name
    std::u16string codes;  // the phoneme codes it realises, the first written to its units
    bool voiced;
    uint32_t unitClass;
};

struct DiphoneStats {
    uint32_t diphones = 0;  // taken into the voice
    uint32_t skipped = 0;   // phones without a code
};

// Fills the voice's unit specifications, headers, periods, candidate lists, waveform and
// unit rules (LUNT) from the database at path. Throws std::runtime_error on a file that is
// not of the format.
DiphoneStats importDiphones(qen::VoiceModel& voice, const std::string& path,
                            const std::vector<DiphonePhone>& phones);

}  // namespace qentool
