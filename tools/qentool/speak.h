// Speaking text natively through the engine instance and its speech worker, with the
// speech delivered to a callback: the one path the engine itself takes from text to
// samples.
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
    // The voices: those of an engine folder (ending with its separator), or, when voices
    // is set, a table of the caller's with the language by its index.
    std::u16string engineFolder;
    qen::VoiceSelector* voices = nullptr;
    int32_t languageIndex = 0;
    int32_t languageCount = 1;
    std::u16string sfxFolder;  // with voices: the sound effects; empty for the built-in clips
    std::u16string text;
    std::vector<qen::TtsMark> marks;  // parameter marks in the text, ascending by position
    int32_t country = 44;             // the language code (engine folder)
    int32_t voiceNumber = 0;          // the (n + 1)-th voice of the language
    int32_t rate = 22050;
    // Called with each phrase's segment table once its units are chosen and joined.
    std::function<void(const qen::SYNTH&)> afterUnits;
};

// Appends the speech to out. False, with the reason in error, when the voice cannot speak
// (no such language or voice, no language data) or the text is refused.
bool speakText(const SpeakRequest& request, std::vector<int16_t>& out, std::string& error);

}  // namespace qentool
