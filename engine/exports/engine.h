// The engine as the exports keep it: one per process. The table of instance slots and the
// current index, the installed languages and the voice table, the audio output binding,
// the speech worker, and the arrays the exports hand out (which stay valid until the same
// export is called again or the engine closes).
#pragma once

#include "audio/audiobinding.h"
#include "base/growarray.h"
#include "data/langdata.h"
#include "data/voicelist.h"
#include "exporthost.h"
#include "instance/instance.h"
#include "qenapi.h"

#include <array>
#include <memory>
#include <vector>

namespace qen::exports {

// Counts from callers past these are refused (5): they would overflow the byte counts
// (count x 16, count x 2) of a 32-bit library long before any real text or mark list.
inline constexpr uint32_t MaxMarks = 0x00100000;
inline constexpr uint32_t MaxUnits = 0x08000000;

struct Engine {
    static constexpr int32_t Slots = 16;

    std::array<std::unique_ptr<TtsInstance>, Slots> slots;
    int32_t current = -1;  // -1: closed

    LANGTABLE languages;
    VOICELIST scan;
    VOICELIST table;
    std::unique_ptr<VoiceTable> voices;
    std::unique_ptr<SettingsForAudio> audioSettings;
    std::unique_ptr<AudioBinding> binding;
    std::unique_ptr<ExportWorker> worker;

    // The arrays handed out.
    std::vector<qenapi::VoiceInfo> voiceInfo;
    std::vector<char16_t> charSet;
    GROWARRAY phonemes{}, grammar{}, prosody{};
    std::vector<uint32_t> durations;
    std::vector<uint16_t> pitches;
    std::vector<uint8_t> units;

    TtsInstance* instance() const { return current < 0 ? nullptr : slots[current].get(); }
};

Engine& engine();

}  // namespace qen::exports
