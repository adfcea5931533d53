#include "voicemodel.h"

#include "settings-store/utf16.h"
#include "settings/prompts.h"

#include <algorithm>
#include <cstring>

namespace qen::config {

namespace {

constexpr Attribute Attributes[AttributeCount] = {
    {"vpar_pitch", word::DefaultPitch, 50, 500}, {"vpar_intonatn", word::Intonation, 0, 100},
    {"vpar_gender", word::Gender, 0, 2},         {"vpar_age", word::Age, 0, 5},
    {"vpar_headsize", word::HeadSize, -50, 50},  {"vpar_voicing", word::Voicing, 0, 100},
    {"vpar_pulsenum", word::Pulse, 0, 7},
};

constexpr const char* GenderKeys[] = {"vpar_neutral", "vpar_female", "vpar_male"};
constexpr const char* AgeKeys[] = {"vpar_baby",  "vpar_toddler", "vpar_child",
                                   "vpar_youth", "vpar_adult",   "vpar_senior"};
constexpr const char* MethodKeys[] = {"edit_voice_units", "edit_voice_fmnt1", "edit_voice_fmnt2"};

// A loaded record's data belongs to the table: a copy handed to the editor holds none.
VOICEREC detached(const VOICEREC& record)
{
    VOICEREC copy = record;
    copy.voice = nullptr;
    copy.lang = nullptr;
    copy.slot = copy.age = -1;
    copy.lastSlot = copy.lastAge = -1;
    copy.selection = 0;
    return copy;
}

}  // namespace

const Attribute& attribute(int index)
{
    return Attributes[std::clamp(index, 0, AttributeCount - 1)];
}

int attributeCount(int32_t method)
{
    return method == 0 ? 4 : AttributeCount;
}

int32_t clampValue(int index, int32_t value)
{
    const Attribute& a = attribute(index);
    return std::clamp(value, a.minimum, a.maximum);
}

std::string valueText(int index, int32_t value)
{
    const Attribute& a = attribute(index);
    if (a.word == word::Gender && value >= 0 && value <= 2)
        return prompt(GenderKeys[value]);
    if (a.word == word::Age && value >= 0 && value <= 5)
        return prompt(AgeKeys[value]);
    return std::to_string(value);
}

int valueListKey(ListKey key, int current, int count)
{
    if (count <= 0)
        return -1;
    switch (key) {
    case ListKey::PageUp:
        return std::min(current + 10, count - 1);
    case ListKey::PageDown:
        return std::max(current - 10, 0);
    case ListKey::End:
        return 0;
    case ListKey::Home:
        return count - 1;
    case ListKey::Left:
    case ListKey::Right:
        return current;
    case ListKey::Other:
        break;
    }
    return -1;
}

MethodRadios methodRadios(uint32_t flags, int32_t method)
{
    MethodRadios r;
    r.enabled[0] = flags & CanUseUnits;
    r.enabled[1] = false;
    r.enabled[2] = flags & CanUseRule;
    const int wanted = method == 0 ? 0 : method == 1 ? 1 : 2;
    r.checked = r.enabled[wanted] ? wanted : -1;
    return r;
}

void basedOn(VOICEREC& edit, const VOICEREC& installed)
{
    edit = detached(installed);
    std::memcpy(edit.baseName, installed.name, sizeof edit.baseName);
    edit.words[word::Method] = (installed.flags & CanUseUnits) ? 0 : 2;
}

std::string voiceDetails(const VOICEREC& voice)
{
    const int32_t method = voice.words[word::Method];
    std::string text =
        std::string(prompt("edit_info_name")) + ":\t" + toUtf8(nameOf(voice.name)) + "\r\n";
    text += std::string(prompt("edit_info_method")) + ":\t" +
            prompt(MethodKeys[method == 0   ? 0
                              : method == 1 ? 1
                                            : 2]) +
            "\r\n";
    for (int i = 0; i < attributeCount(method); ++i) {
        const Attribute& a = Attributes[i];
        text += std::string(prompt(a.key)) + ":\t" + valueText(i, voice.words[a.word]) + "\r\n";
    }
    return text;
}

void setName(VOICEREC& record, const std::u16string& name)
{
    std::memset(record.name, 0, sizeof record.name);
    const size_t n = std::min<size_t>(name.size(), 31);
    std::copy_n(name.begin(), n, record.name);
}

std::u16string nameOf(const char16_t (&field)[32])
{
    size_t n = 0;
    while (n < 32 && field[n])
        ++n;
    return std::u16string(field, n);
}

// ---- VoicesPage

std::vector<VoiceEntry> VoicesPage::voicesOf(uint32_t languageCode) const
{
    std::vector<VoiceEntry> out;
    for (int32_t i = 0; i < table_.count(); ++i) {
        if (table_[i].languageCode() == languageCode)
            out.push_back({nameOf(table_[i].name), i});
    }
    return out;
}

std::vector<VoiceEntry> VoicesPage::installedOf(uint32_t languageCode) const
{
    std::vector<VoiceEntry> out;
    for (int32_t i = 0; i < scan_.count(); ++i) {
        if (scan_[i].languageCode() == languageCode)
            out.push_back({nameOf(scan_[i].name), i});
    }
    return out;
}

int VoicesPage::positionAfterDelete(int oldPosition, size_t voicesLeft)
{
    if (voicesLeft == 0)
        return -1;
    return std::min(std::max(oldPosition, 0), static_cast<int>(voicesLeft) - 1);
}

VOICEREC VoicesPage::newCopy(int32_t index) const
{
    VOICEREC copy = editCopy(index);
    std::memset(copy.name, 0, sizeof copy.name);
    return copy;
}

VOICEREC VoicesPage::editCopy(int32_t index) const
{
    if (index < 0 || index >= table_.count())
        return VOICEREC{};
    return detached(table_[index]);
}

int32_t VoicesPage::addUserVoice(const VOICEREC& copy)
{
    return table_.add(detached(copy), true) - 1;
}

void VoicesPage::replace(int32_t index, const VOICEREC& copy)
{
    if (index < 0 || index >= table_.count())
        return;
    VOICEREC& record = table_[index];
    // The record keeps its loaded data while it still names the same voice of the same
    // file; a voice now based on another one loads that one's data when next selected.
    const bool sameVoice = record.indexInFile == copy.indexInFile &&
                           std::equal(std::begin(record.file), std::end(record.file), copy.file);
    if (!sameVoice && (record.voice || record.lang))
        unloadVoice(record);
    VOICEREC merged = copy;
    merged.id = record.id;
    merged.voice = record.voice;
    merged.lang = record.lang;
    merged.slot = record.slot;
    merged.age = record.age;
    merged.selection = record.selection;
    merged.lastSlot = record.lastSlot;
    merged.lastAge = record.lastAge;
    record = merged;
}

// ---- TemporaryVoice

TemporaryVoice::TemporaryVoice(VOICELIST& table, const VOICEREC& copy) : table_(table)
{
    table_.add(detached(copy), true);
    id_ = table_[table_.count() - 1].id;
}

TemporaryVoice::~TemporaryVoice()
{
    table_.remove(table_.findById(id_));
    // The number goes back too, so that a test leaves no gap in the user voices' numbers.
    if (table_.nextVoiceNumber == (id_ & 0xFFFF) + 1)
        table_.nextVoiceNumber = id_ & 0xFFFF;
}

bool TemporaryVoice::position(const LANGTABLE& languages, int32_t& voice,
                              int32_t& languageIndex) const
{
    return table_.positionOf(id_, languages, voice, languageIndex);
}

// ---- Test

namespace {

// Polls the engine until it no longer speaks; a failed poll other than a busy lock ends
// the wait.
void waitWhileSpeaking(SpeechEngine& engine)
{
    for (;;) {
        engine.pause();
        uint32_t status[2] = {};
        const uint32_t result = engine.readStatus(status);
        if (result == SpeechEngine::Busy)
            continue;
        if (result != SpeechEngine::Ok || status[0] == 0)
            return;
    }
}

}  // namespace

bool speakTest(SpeechEngine& engine, VOICELIST& table, const LANGTABLE& languages,
               const VOICEREC& voice, std::u16string text)
{
    uint32_t status[2] = {};
    const bool opened = engine.readStatus(status) == SpeechEngine::NotOpen;
    if (opened && engine.open() != SpeechEngine::Ok)
        return false;
    bool spoken = false;
    int32_t saved[SpeechEngine::ParameterCount] = {};
    if (engine.getParams(saved) == SpeechEngine::Ok) {
        std::optional<TemporaryVoice> temporary;
        int32_t number = -1, languageIndex = -1;
        bool resolved = false;
        engine.changeVoices([&] {
            temporary.emplace(table, voice);
            resolved = temporary->position(languages, number, languageIndex);
        });
        if (resolved) {
            if (text.size() > 1024)
                text.resize(1024);
            engine.speak({{0, 0, SpeechEngine::LanguageParameter, languageIndex},
                          {0, 0, SpeechEngine::VoiceParameter, number}},
                         text);
            waitWhileSpeaking(engine);
            engine.speak(
                {{0, 0, SpeechEngine::LanguageParameter, saved[SpeechEngine::LanguageParameter]},
                 {0, 0, SpeechEngine::VoiceParameter, saved[SpeechEngine::VoiceParameter]}},
                u" ");
            waitWhileSpeaking(engine);
            spoken = true;
        }
        engine.changeVoices([&] { temporary.reset(); });
    }
    if (opened)
        engine.close();
    return spoken;
}

}  // namespace qen::config
