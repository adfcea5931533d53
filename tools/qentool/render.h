// qentool render: formant frames from a table, rendered to a WAV file.
#pragma once

#include "core/formant_sequence.h"

#include <string>
#include <vector>

namespace qentool {

// Parses a frame table: one frame per line, whitespace-separated integers
//   duration(ms) F0 lowFreq F1 F2 F3 amp0..amp7 voicing [pulse]
// with frequencies in Hz, amplitudes in steps 0..63 and '#' starting a comment. False with
// a message naming the line on any malformed or out-of-range field.
bool parseFrameTable(const std::string& text, std::vector<qen::HeldFrame>& frames,
                     std::string& error);

}  // namespace qentool
