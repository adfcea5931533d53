// The Voices page and the Edit Voice dialog, apart from their windows: the voice
// attributes with their ranges and value names, the method radios a voice allows, the
// value list's keys, the details text, and the edits of the voice table (new, edit,
// delete, restore, and the temporary voice of a test).
#pragma once

#include "data/langdata.h"
#include "data/voicelist.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qen::config {

// ---- Attributes

struct Attribute {
    const char* key;  // its prompt
    int word;         // the voice word it edits
    int32_t minimum;
    int32_t maximum;
};
inline constexpr int AttributeCount = 7;
// Pitch, Intonation, Gender, Age, Head size, Voicing, Voicing pulse.
const Attribute& attribute(int index);

// The attributes a method offers: the first four for speech units, all seven otherwise.
int attributeCount(int32_t method);

// An attribute's value as the value list shows it: the name of a gender or age, else the
// decimal number.
std::string valueText(int index, int32_t value);

// The value clamped to the attribute's range.
int32_t clampValue(int index, int32_t value);

// The value list's keys: the entry a key moves the selection to, or -1 for a key that
// behaves normally. Page Up moves 10 entries down the list, Page Down 10 up, End selects
// the first entry and Home the last; Left and Right keep the selection.
enum class ListKey { PageUp, PageDown, End, Home, Left, Right, Other };
int valueListKey(ListKey key, int current, int count);

// ---- Method radios

inline constexpr uint32_t CanUseUnits = 0x10;
inline constexpr uint32_t CanUseRule = 0x40;

struct MethodRadios {
    int checked = -1;  // 0 units, 1 analysis, 2 rule; -1 when the checked one is disabled
    bool enabled[3] = {};
};
// The radios of a voice: the method's radio checked (any method past 1 is the rule), the
// units radio enabled by flag 0x10, analysis never, the rule by flag 0x40; a disabled
// radio is unchecked.
MethodRadios methodRadios(uint32_t flags, int32_t method);

// The edit copy takes the installed voice it is now based on: the record, with its name
// as the base name, and speech units as the method when it has them, else the rule.
void basedOn(VOICEREC& edit, const VOICEREC& installed);

// ---- Details

// "Name:\t...", "Method:\t...", then the attributes with their values ("label:\tvalue"),
// Head size, Voicing and Voicing pulse only for a method other than speech units; each
// line ended by CR LF.
std::string voiceDetails(const VOICEREC& voice);

// ---- The voice table

// Sets the record's name (at most 31 units, the slot keeps its terminator).
void setName(VOICEREC& record, const std::u16string& name);
std::u16string nameOf(const char16_t (&field)[32]);

struct VoiceEntry {
    std::u16string name;
    int32_t index;  // in the voice table
};

class VoicesPage {
public:
    VoicesPage(VOICELIST& table, VOICELIST& scan) : table_(table), scan_(scan) {}

    // The voices of a language, in table order (the list box sorts them itself).
    std::vector<VoiceEntry> voicesOf(uint32_t languageCode) const;
    // The installed voices a voice of the language can be based on (indices in the scan).
    std::vector<VoiceEntry> installedOf(uint32_t languageCode) const;

    static bool deleteEnabled(size_t voices) { return voices >= 2; }
    static bool editEnabled(size_t voices) { return voices >= 1; }
    // The position selected after a delete: the old one, or the last when it is past the end.
    static int positionAfterDelete(int oldPosition, size_t voicesLeft);

    // New: a copy of the record with an empty name. Edit: the full copy.
    VOICEREC newCopy(int32_t index) const;
    VOICEREC editCopy(int32_t index) const;
    // OK on New: the copy is added under the next user voice number; its index.
    int32_t addUserVoice(const VOICEREC& copy);
    // OK on Edit: the copy replaces the record (keeping the record's loaded data).
    void replace(int32_t index, const VOICEREC& copy);
    void remove(int32_t index) { table_.remove(index); }
    // The language's voices back to the installed set.
    void restore(uint32_t languageCode) { table_.syncLanguageFrom(scan_, languageCode); }

    VOICELIST& table() { return table_; }
    const VOICELIST& scan() const { return scan_; }

private:
    VOICELIST& table_;
    VOICELIST& scan_;
};

// The temporary voice of a test: added (renumbered) for the scope, then removed again with
// its number given back, so the table keeps its voices whatever happens in between.
class TemporaryVoice {
public:
    TemporaryVoice(VOICELIST& table, const VOICEREC& copy);
    ~TemporaryVoice();
    TemporaryVoice(const TemporaryVoice&) = delete;
    TemporaryVoice& operator=(const TemporaryVoice&) = delete;

    uint32_t id() const { return id_; }
    // Its voice number and language index, false when it cannot be resolved.
    bool position(const LANGTABLE& languages, int32_t& voice, int32_t& languageIndex) const;

private:
    VOICELIST& table_;
    uint32_t id_;
};

// ---- Test: speaking with the edited voice

// A mark as the engine's exports take it.
struct SpeechMark {
    uint32_t textPosition;
    uint32_t phonemePosition;
    uint32_t parameter;
    int32_t value;
};
static_assert(sizeof(SpeechMark) == 16);

// The engine exports a test speaks through (the library's own TTS_* functions).
class SpeechEngine {
public:
    static constexpr uint32_t Ok = 0;
    static constexpr uint32_t NotOpen = 4;
    static constexpr uint32_t Busy = 15;
    static constexpr int ParameterCount = 19;
    static constexpr uint32_t VoiceParameter = 7;
    static constexpr uint32_t LanguageParameter = 12;

    virtual ~SpeechEngine() = default;
    virtual uint32_t readStatus(uint32_t status[2]) = 0;
    virtual uint32_t open() = 0;
    virtual uint32_t close() = 0;
    virtual uint32_t getParams(int32_t values[ParameterCount]) = 0;
    virtual uint32_t speak(const std::vector<SpeechMark>& marks, const std::u16string& text) = 0;
    // The pause between two status polls (100 ms).
    virtual void pause() = 0;
    // Makes a change to the voice table the engine speaks from; an engine whose worker
    // selects voices from that table holds its ticks off meanwhile.
    virtual void changeVoices(const std::function<void()>& change) { change(); }
};

// Speaks the text (at most 1024 units) with the edited voice, added to the table as a
// temporary voice for the length of the test, then a blank with the parameters restored;
// waits while the engine speaks. Opens the engine for the test when it is not open.
// False when nothing was spoken.
bool speakTest(SpeechEngine& engine, VOICELIST& table, const LANGTABLE& languages,
               const VOICEREC& voice, std::u16string text);

}  // namespace qen::config
