#include "exnprompts.h"

#include "settings-store/files.h"
#include "settings-store/inifile.h"

#include <cstdio>

namespace qen::exn {

const PromptDefault PromptDefaults[] = {
    {"ok", "OK"},
    {"cancel", "Cancel"},
    {"yes", "&Yes"},
    {"no", "&No"},
    {"menu_file", "&File"},
    {"menu_file_open", "&Open..."},
    {"menu_file_save", "&Save"},
    {"menu_file_import", "&Import..."},
    {"menu_file_export", "&Export..."},
    {"menu_file_exit", "E&xit"},
    {"menu_edit", "&Edit"},
    {"menu_edit_insert", "&Insert..."},
    {"menu_edit_edit", "&Edit..."},
    {"menu_edit_delete", "&Delete"},
    {"menu_edit_find", "&Find..."},
    {"menu_edit_findnext", "Find &Next"},
    {"menu_edit_options", "&Options..."},
    {"menu_help", "&Help"},
    {"menu_help_intro", "&Getting Started"},
    {"menu_help_about", "&About"},
    {"main_title", "Exception Editor"},
    {"main_insert", "&Insert"},
    {"main_edit", "Edit"},
    {"main_delete", "&Delete"},
    {"main_save", "&Save"},
    {"main_help", "Help"},
    {"main_exit", "Exit"},
    {"main_confnewdata", "Do you want to save the changes to the exceptions?"},
    {"main_confdel", "Are you sure you want to remove this exception?"},
    {"edit_title", "Rule Editor"},
    {"edit_targtext", "Enter the word to be changed:"},
    {"edit_repltext", "How should this word be pronounced?:"},
    {"edit_phontext", "Use the Phonemes button for a list of phonemes"},
    {"edit_phonctrl", "P&honemes"},
    {"edit_typetext", "Where should this rule apply:"},
    {"edit_type_any", "Anywhere"},
    {"edit_type_beg", "Beginning of word"},
    {"edit_type_end", "End of word"},
    {"edit_type_whole", "Whole word only"},
    {"edit_tvoitext", "Select test playback voice:"},
    {"edit_play", "&Play"},
    {"about_title", "About"},
    {"about_version", "Version:"},
    {"phon_title", "Phonemes"},
    {"phon_list", "Available Phonemes"},
    {"phon_repltext", "Replacement Text"},
    {"phon_add", "&Add"},
    {"phon_default", "&Default"},
    {"phon_tvoitext", "Select test playback voice:"},
    {"phon_play", "&Play"},
    {"lang_title", "Select language"},
    {"lang_list", "Please choose a language to edit"},
    {"lang_unknown", "Unknown"},
    {"find_title", "Find Rule"},
    {"find_targtext", "Enter &target text to find"},
    {"find_repltext", "Enter &replacement text to find"},
    {"find_wholeword", "Match &whole word only"},
    {"import_title", "Import"},
    {"export_title", "Export"},
    {"option_title", "Options"},
    {"option_speed", "&Speed:"},
    {"option_volume", "&Volume:"},
    {"option_confdel", "Confirm &Delete"},
    {"option_confcsr", "Spea&k as you cursor"},
    {"err_title", "Error"},
    {"err_nofiles", "No language files found"},
    {"err_badinst", "Invalid Installation"},
    {"err_memory", "Not enough memory"},
    {"err_badchar", "You have entered an invalid character"},
    {"err_duprule", "You have already got a rule for this word"},
    {"err_badtarg", "You must specify a word to be changed"},
    {"err_notfound", "Not found"},
    {"err_nofind", "You must specify something to search for"},
    {"err_badvalue", "An option you specified is out of range"},
    {"err_badfile", "The file is corrupted"},
    {"err_notexcfile", "This is not a valid exceptions file"},
    {"err_badversion", "Wrong file version"},
};
const size_t PromptCount = std::size(PromptDefaults);

const PromptDefault LanguageNameDefaults[] = {
    {"L00001", "U S English"},
    {"L00007", "Russian"},
    {"L00020", "Arabic"},
    {"L00027", "Afrikaans"},
    {"L10027", "Zulu"},
    {"L00030", "Greek"},
    {"L00031", "Dutch"},
    {"L00033", "French"},
    {"L00034", "Castilian Spanish"},
    {"L10034", "Catalan"},
    {"L00036", "Hungarian"},
    {"L00038", "Serbo-Croat"},
    {"L10038", "Croatian"},
    {"L00039", "Italian"},
    {"L00040", "Romanian"},
    {"L00042", "Czech"},
    {"L10042", "Slovak"},
    {"L00044", "UK English"},
    {"L10044", "Welsh"},
    {"L00045", "Danish"},
    {"L00046", "Swedish"},
    {"L00047", "Norwegian"},
    {"L00048", "Polish"},
    {"L00049", "German"},
    {"L00052", "Latin American Spanish"},
    {"L00055", "Brazilian Portuguese"},
    {"L00060", "Malay"},
    {"L00062", "Indonesian"},
    {"L00064", "Maori"},
    {"L00081", "Japanese"},
    {"L00086", "Chinese Mandarin"},
    {"L10086", "Cantonese"},
    {"L00090", "Turkish"},
    {"L00091", "Hindi"},
    {"L10091", "Tamil"},
    {"L00092", "Urdu"},
    {"L10092", "Punjabi"},
    {"L00094", "Telugu"},
    {"L00098", "Iranian"},
    {"L00234", "Hausa"},
    {"L00245", "Swahili"},
    {"L00351", "Portuguese"},
    {"L00353", "Irish"},
    {"L00354", "Icelandic"},
    {"L00356", "Maltese"},
    {"L00358", "Finnish"},
    {"L00359", "Bulgarian"},
    {"L00370", "Lithuanian"},
    {"L00371", "Latvian"},
    {"L00372", "Estonian"},
    {"L00386", "Slovene"},
    {"L00880", "Bengali"},
    {"L00972", "Hebrew"},
};
const size_t LanguageNameCount = std::size(LanguageNameDefaults);

static_assert(std::size(PromptDefaults) <= 96);

namespace {

const std::string Empty;

int indexOf(std::string_view key)
{
    for (size_t i = 0; i < PromptCount; ++i)
        if (key == PromptDefaults[i].key)
            return int(i);
    return -1;
}

// The text cut to at most n characters (UTF-8 code points, never inside one).
std::string firstChars(const std::string& text, size_t n)
{
    size_t at = 0;
    for (size_t chars = 0; at < text.size(); ++chars) {
        if (chars == n)
            return text.substr(0, at);
        ++at;
        while (at < text.size() && (uint8_t(text[at]) & 0xC0) == 0x80)
            ++at;
    }
    return text;
}

}  // namespace

Prompts::Prompts()
{
    for (size_t i = 0; i < PromptCount; ++i)
        texts_[i] = std::string("x") + PromptDefaults[i].text;
}

void Prompts::load(const std::u16string& path)
{
    path_ = path;
    if (!platform::fileExists(path.c_str())) {
        bool written = true;
        for (size_t i = 0; written && i < PromptCount; ++i)
            written = platform::iniWriteString(path.c_str(), "exnedit", PromptDefaults[i].key,
                                               PromptDefaults[i].text);
        for (size_t i = 0; written && i < LanguageNameCount; ++i)
            written =
                platform::iniWriteString(path.c_str(), "language", LanguageNameDefaults[i].key,
                                         LanguageNameDefaults[i].text);
    }
    for (size_t i = 0; i < PromptCount; ++i)
        texts_[i] =
            firstChars(platform::iniReadString(path.c_str(), "exnedit", PromptDefaults[i].key,
                                               texts_[i], 4 * MaxPromptChars),
                       MaxPromptChars);
}

const std::string& Prompts::text(std::string_view key) const
{
    const int i = indexOf(key);
    return i < 0 ? Empty : texts_[i];
}

std::string Prompts::languageName(uint32_t code) const
{
    char key[16];
    std::snprintf(key, sizeof key, "L%05u", unsigned(code));
    if (path_.empty())
        return text("lang_unknown");
    return firstChars(platform::iniReadString(path_.c_str(), "language", key, text("lang_unknown"),
                                              4 * MaxLanguageNameChars),
                      MaxLanguageNameChars);
}

std::string cutAtEllipsis(const std::string& text)
{
    const size_t at = text.find("...");
    return at == std::string::npos ? text : text.substr(0, at);
}

uint32_t helpContextOf(std::string_view key)
{
    static const PromptDefault contexts[] = {
        {"err_badtarg", nullptr}, {"err_badchar", nullptr},    {"err_duprule", nullptr},
        {"err_nofind", nullptr},  {"err_notfound", nullptr},   {"err_badvalue", nullptr},
        {"err_badfile", nullptr}, {"err_notexcfile", nullptr}, {nullptr, nullptr},
        {"err_memory", nullptr},
    };
    for (size_t i = 0; i < std::size(contexts); ++i)
        if (contexts[i].key && key == contexts[i].key)
            return 550 + uint32_t(i);
    return 0;
}

}  // namespace qen::exn
