#include "settings/prompts.h"

#include "data/datafile.h"
#include "platform/locale.h"
#include "settings-store/files.h"
#include "settings-store/inifile.h"
#include "settings/tables.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qen {

namespace {

struct PromptState {
    char buffer[PromptBufferSize] = {};
    const char* texts[tables::PromptSlots] = {};
    bool loaded = false;  // texts point into buffer
};

PromptState& state()
{
    static PromptState s;
    return s;
}

const char* builtIn(int slot)
{
    const char* text = tables::promptDefaults[slot].text;
    return text ? text + 1 : "";  // after the marker character
}

int slotOf(std::string_view key)
{
    for (int i = 0; i < tables::PromptSlots; ++i)
        if (tables::promptDefaults[i].key && key == tables::promptDefaults[i].key)
            return i;
    return -1;
}

// The whole prompt file of the defaults, as one write.
bool writeDefaults(const std::u16string& path)
{
    std::string text = "[prompts]\r\n";
    for (const tables::PromptDefault& p : tables::promptDefaults)
        if (p.key)
            text += std::string(p.key) + "=" + (p.text + 1) + "\r\n";
    text += "[language]\r\n";
    for (const tables::LanguageName& l : tables::languageNames) {
        char key[8];
        std::snprintf(key, sizeof key, "L%05u", static_cast<unsigned>(l.code));
        text += std::string(key) + "=" + l.name + "\r\n";
    }
    return platform::writeWholeFile(path.c_str(), text.data(), text.size());
}

}  // namespace

uint32_t LanguageFromLcid(uint32_t lcid)
{
    const uint32_t primary = lcid & 0x3FF;
    const tables::LcidRow* result = nullptr;
    const tables::LcidRow* fallback = nullptr;
    for (const tables::LcidRow& row : tables::lcidRows) {
        if (row.lcid == 0)
            continue;
        if (!result && row.lcid == (lcid & 0xFFFFF))
            result = &row;
        if (row.lcid == primary)
            fallback = &row;
    }
    for (const tables::LcidRow& row : tables::lcidRows) {
        if (result)
            break;
        if (row.lcid != 0 && (row.lcid & 0x3FFu) == primary)
            result = &row;
    }
    static constexpr tables::LcidRow defaultRow{2057, 1252, 44};
    if (!result)
        result = fallback ? fallback : &defaultRow;
    return result->code ? result->code : 44;
}

uint32_t uiLanguage()
{
    return LanguageFromLcid(platform::userDefaultLcid());
}

std::u16string promptFilePath(uint32_t code)
{
    if (code == 0)
        code = uiLanguage();
    if (code == 0)
        code = 44;
    return engineFolder() + u"tes" + languageCodeText(static_cast<int32_t>(code)) + u".ini";
}

void loadPromptsFor(uint32_t code)
{
    std::u16string path = promptFilePath(code);
    if (code != 0 && !platform::fileExists(path.c_str()))
        path = promptFilePath(0);
    LoadPrompts(path);
}

void LoadPrompts(const std::u16string& path)
{
    if (!platform::fileExists(path.c_str()))
        writeDefaults(path);
    PromptState& s = state();
    const platform::IniSection prompts(path.c_str(), "prompts");
    size_t at = 0;
    for (int i = 0; i < tables::PromptSlots; ++i) {
        const char* key = tables::promptDefaults[i].key;
        std::string text;
        if (key)
            text = prompts.readString(key, builtIn(i), MaxPromptText);
        // Texts are kept whole or cut where the buffer ends; the last byte always ends one.
        const size_t room = PromptBufferSize - 1 - at;
        const size_t n = std::min(text.size(), room);
        std::memcpy(s.buffer + at, text.data(), n);
        s.buffer[at + n] = '\0';
        s.texts[i] = s.buffer + at;
        at += n + (at + n < PromptBufferSize - 1 ? 1 : 0);
    }
    s.loaded = true;
}

const char* prompt(std::string_view key)
{
    const int slot = slotOf(key);
    if (slot < 0)
        return "";
    const PromptState& s = state();
    return s.loaded ? s.texts[slot] : builtIn(slot);
}

std::string promptWith(std::string_view key, std::string_view argument)
{
    std::string text = prompt(key);
    const size_t at = text.find("%s");
    if (at != std::string::npos)
        text.replace(at, 2, argument);
    return text;
}

void resetPrompts()
{
    state().loaded = false;
}

}  // namespace qen
