// Voice files (.vcx) in source form (*.voice).
//
//   language 00044              the language the voices belong to
//   data-version 1
//   voice Toy                   starts a voice (up to eight); the name follows
//   id 3                        voice number (the id is the language code << 16 | number)
//   gender 1 / age 4 / rate 16000 / coding pcm16|g722 / flags rule|listed-first
//   pitch 110 / intonation 50 / voicing 100 / headsize 100
//   weights phonetic|prosodic|analysis  values...     (11, 7, 19 values)
//   norms phonetic|prosodic|analysis  values...
//
// then tables, each a keyword line followed by rows of values (TSV):
//
//   pitch-table (TPIT, 4 per row, at least 4 rows)      stress-table (TSTR, 22 per row, 5+)
//   tone-table (TTON, 22 per row, 16+)                  durations (TDUR, at least 26)
//   pulses: rate, reference F0, fourth, points...       first-elements ("-": continues)
//   elements: rule frame, base ms, minimum ms           frames: 66 values (RULEFRAME)
//   units: phoneme, 10 features, class, pitch, duration, 5 prosodic values, first
//          period, sample offset ("none" for either), period count
//   unit-headers: span, first unit      periods: 20 values      candidates: one list a line
//   waveform: samples (pcm16) or hexadecimal bytes (g722)
//   ruleset STVA | STVP | LUNT (rules.h)
#pragma once

#include "data/datamodel.h"
#include "rules.h"
#include "source.h"

#include <ostream>

namespace qentool {

qen::VoiceFileModel parseVoiceFile(const Source& source);
void printVoiceFile(std::ostream& out, const qen::VoiceFileModel& model);

}  // namespace qentool
