// Speaking text natively with the engine's front end and synthesiser, the way the engine
// instance does between its exports and its output stage: the text and its marks go into
// the input stage, the pipeline takes one sentence at a time to the symbol queue, and the
// synthesiser plays every phrase of the queue into samples.
#pragma once

#include "base/params.h"
#include "data/voicerec.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qen {
class SYNTH;
}

namespace qentool {

struct SpeakRequest {
    std::u16string text;
    std::vector<qen::TtsMark> marks;  // parameter marks in the text, ascending by position
    int32_t languageIndex = 0;        // into the installed-language table the voices use
    int32_t languageCount = 1;
    int32_t voiceNumber = 0;  // the (n + 1)-th voice of the language
    int32_t rate = 22050;
    std::u16string sfxFolder;  // the sound effects; empty for the built-in clips only
    // Called with each phrase's segment table once its units are chosen and joined.
    std::function<void(const qen::SYNTH&)> afterUnits;
};

// Appends the speech to out. False, with the reason in error, when the voice cannot speak
// (no voice or no language data) or the text is refused.
bool speakText(qen::VoiceSelector& voices, const SpeakRequest& request, std::vector<int16_t>& out,
               std::string& error);

}  // namespace qentool
