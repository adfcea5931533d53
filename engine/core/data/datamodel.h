// Writers of the engine's data files, and the readers that turn a loaded file back into
// the same models (for inspection tools).
//
// Both directions go through the layouts of datalayout.h and the loaders of the engine:
// a model is written into bytes that the engine's loaders then accept, and a file is
// first validated by those loaders before it is read back into a model.
#pragma once

#include "data/datafile.h"
#include "data/langdata.h"
#include "data/voicedata.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qen {

// One rule as written: contexts in reading order, the key (one or two characters) apart
// from the rest of the focus.
struct RuleModel {
    std::u16string left;
    std::u16string key;
    std::u16string focus;
    std::u16string right;
    std::u16string replacement;
};

// A class code and its class list (none: the stage's own predicate alone decides).
struct ClassModel {
    uint16_t code = 0;
    std::vector<std::u16string> strings;
};

struct RuleSetModel {
    bool present = true;  // voice rule sets are optional chunks
    uint32_t kind = 0;
    std::vector<ClassModel> classes;  // only classes with a list are stored
    std::vector<RuleModel> rules;     // grouped by key on writing, order kept per key
};

struct CharRow {
    uint16_t character;
    uint16_t mapped;
    uint16_t flags;
};

struct CharTableModel {
    uint16_t mode = 0;
    std::vector<CharRow> rows;
};

// A chunk that the engine does not read, kept as bytes.
struct ExtraChunk {
    uint32_t tag;
    std::vector<uint8_t> bytes;
};

struct LanguageModel {
    int32_t code = 0;
    std::u16string name;
    uint32_t dataMinor = 0;
    RuleSetModel ruleSets[layout::language::RuleSetCount];
    CharTableModel tables[4];  // text, phoneme, prosody, grammar
    std::vector<ExtraChunk> extras;
};

struct UnitSpecModel {
    uint16_t phoneme = 32;
    std::array<uint16_t, layout::unitspec::Features> features{};
    uint32_t unitClass = 2;
    uint16_t pitch = 0;
    uint16_t duration = 0;
    std::array<uint16_t, layout::unitspec::Prosodic> prosodic{};
    uint32_t firstPeriod = layout::None32;
    uint32_t sampleOffset = layout::None32;
    int16_t periodCount = 0;
};

struct UnitHeaderModel {
    int16_t span = 1;
    uint32_t firstSpec = 0;
};

struct PulseModel {
    int16_t pointRate = 0;
    int16_t referenceF0 = 0;
    int16_t fourth = 0;
    std::vector<int16_t> points;  // none: the engine's default pulse
};

struct VoiceModel {
    VoiceModel()
    {
        for (RuleSetModel& r : ruleSets)
            r.present = false;
    }

    std::u16string name;
    uint16_t gender = 0;
    uint16_t age = 0;
    uint16_t sampleRate = 0;
    uint16_t coding = layout::voice::CodingPcm16;
    uint32_t flags = 0;
    uint32_t pitch = 0;
    uint32_t intonation = 0;
    uint32_t voicing = 0;
    uint32_t headSize = 0;
    uint32_t voiceId = 0;
    std::vector<uint16_t> weights[3];  // phonetic 11, prosodic 7, analysis 19
    std::vector<uint16_t> norms[3];
    std::vector<std::array<int16_t, layout::prosody::PitchRow>> pitchTable;
    std::vector<std::array<int16_t, layout::prosody::ToneRow>> stressTable;
    std::vector<std::array<int16_t, layout::prosody::ToneRow>> toneTable;
    std::vector<int16_t> durations;
    std::vector<PulseModel> pulses;
    std::vector<uint16_t> firstElements;
    std::vector<std::array<int16_t, 3>> elements;
    std::vector<std::array<int16_t, layout::speaker::FrameValues>> frames;
    std::vector<UnitSpecModel> unitSpecs;
    std::vector<UnitHeaderModel> unitHeaders;  // UHDR written when not empty
    std::vector<std::array<int16_t, layout::period::Entries>> periods;
    std::vector<std::vector<uint32_t>> candidates;  // LCND written when not empty
    std::vector<uint8_t> waveform;                  // PCMW bytes as stored
    RuleSetModel ruleSets[3];                       // STVA, STVP, LUNT (present: written)
    std::vector<ExtraChunk> extras;
};

struct VoiceFileModel {
    int32_t code = 0;
    std::u16string name;
    uint32_t dataMinor = 0;
    std::vector<VoiceModel> voices;
};

// Exceptions as the exceptions editor keeps them.
struct ExceptionEntry {
    std::u16string target;       // 1 to 60 characters
    std::u16string replacement;  // 0 to 250 characters
    uint32_t type = 0;           // 0 anywhere, 1 word start, 2 word end, 3 whole word
};

// Writers. The models are expected to be valid (the compiler checks its sources); the
// bytes then load.
std::vector<uint8_t> writeLanguageFile(const LanguageModel& model);
std::vector<uint8_t> writeVoiceFile(const VoiceFileModel& model);
// Groups by first character (ascending), then by type 3, 2, 1, 0, each type in the
// reverse of the list's order, as the exceptions editor saves them. An empty list gives
// no bytes (the editor deletes the file).
std::vector<uint8_t> writeExceptionsFile(int32_t code, const std::vector<ExceptionEntry>& list);

// Appends a rule set (descriptor first) to out; its offsets count from base, a position
// in out. Exposed for tests that build rule sets of their own.
void appendRuleSet(const RuleSetModel& model, std::vector<uint8_t>& out, size_t base);

// Readers: each validates with the engine's loader first (logging as it does) and
// returns false when the loader rejects the file.
bool readLanguageModel(const DataView& file, LanguageModel& out);
bool readVoiceFileModel(const DataView& file, VoiceFileModel& out);
bool readExceptionsModel(const DataView& file, std::vector<ExceptionEntry>& out,
                         std::string& error);
RuleSetModel ruleSetModel(const RULESET& set);

}  // namespace qen
