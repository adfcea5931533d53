// PROSODY: the stage kind that holds the syllable string from which the prosodic labels
// are computed, and the two passes around it: conversion from the phoneme stage, and the
// alignment that lays the labels back onto the phonemes.
//
// Prosody-table flags the stage tests: 0 (fillers: spaces, phrase bars, newlines) and
// exactly 2.
#pragma once

#include "frontend/phonemestage.h"
#include "frontend/stage.h"

#include <cstdint>

namespace qen {

class PROSODY : public ISYMBOL {
public:
    // Buffers at 256 on the current prosody table; false when out of memory.
    bool construct(uint32_t voiceId);

    int matchClass(int32_t& cursor, uint16_t code, int step) override;
};

// Converts the phonemes of p (from its read cursor to END, which stays) into r: a space
// becomes " ", or "|" when its tag is '|'; the stress markers '*', '+' and '-' become
// "S", "1" and "u"; a boundary symbol (0x4000) is copied; everything else is dropped.
void toProsody(ISYMBOL& p, ISYMBOL& r);

// Lays the labels of nPr prosody symbols onto nPh phoneme symbols (each array may also
// end at END): every syllable marker takes the label of the next syllable of the prosody
// string and becomes '+' for an accented one ('A'), '-' for an unstressed one ('u') and
// '*' otherwise; the first pause after a syllable takes the filler of the prosody string
// at that place (such as a phrase bar). Every phoneme's label is the label in force.
// Reads no prosody symbol past nPr.
void alignProsody(SYMBOL* phonemes, const SYMBOL* prosody, uint32_t nPh, uint32_t nPr);

}  // namespace qen
