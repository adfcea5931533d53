#include "sheetmodel.h"

#include "settings-store/inifile.h"
#include "settings/prompts.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qen::config {

namespace {

constexpr PageInfo Pages[PageCount] = {
    {Page::General, id::PageGeneral, "about_title", 411},
    {Page::Audio, id::PageAudio, "audio_title", 412},
    {Page::Languages, id::PageLanguages, "langs_title", 413},
    {Page::Advanced, id::PageAdvanced, "advnc_title", 417},
    {Page::Voices, id::PageVoices, "voice_title", 420},
};

constexpr Caption GeneralCaptions[] = {{WindowTitle, "about_title"}};

constexpr Caption AudioCaptions[] = {
    {WindowTitle, "audio_title"},
    {id::OutputTypeLabel, "audio_outputtype"},
    {id::DsGroup, "audio_ds"},
    {id::DsFastMute, "audio_dsfastmute"},
    {id::DsZeroMute, "audio_dszeromute"},
    {id::WoGroup, "audio_wo"},
    {id::WoFastMute, "audio_wofastmute"},
    {id::WoCloseOnMute, "audio_wocloseonmute"},
    {id::MixerOn, "audio_mixeronoff"},
    {id::DeviceLabel, "audio_outputdev"},
};

constexpr Caption LanguagesCaptions[] = {
    {WindowTitle, "langs_title"},
    {id::LanguageGroup, "langs_langlist"},
    {id::Lexicon, "langs_lexicon"},
};

constexpr Caption AdvancedCaptions[] = {
    {WindowTitle, "advnc_title"},      {id::RateGroup, "advnc_samprate"},
    {id::Rate8k, "advnc_8k"},          {id::Rate11k, "advnc_11k"},
    {id::Rate16k, "advnc_16k"},        {id::Rate22k, "advnc_22k"},
    {id::SfxGroup, "advnc_sfxvolume"}, {id::SpeechOn, "advnc_speechonoff"},
    {id::Restore, "advnc_restore"},
};

constexpr Caption VoicesCaptions[] = {
    {WindowTitle, "voice_title"},        {id::VoiceLanguageGroup, "voice_lang"},
    {id::VoiceNameLabel, "voice_name"},  {id::VoiceNew, "voice_add"},
    {id::VoiceEdit, "voice_edit"},       {id::VoiceDelete, "voice_del"},
    {id::VoiceRestore, "voice_restore"}, {id::VoiceSpecLabel, "voice_spec"},
};

constexpr Caption EditVoiceCaptions[] = {
    {WindowTitle, "edit_voice_title"},
    {id::EditNameLabel, "edit_voice_name"},
    {id::EditBasedOnLabel, "edit_voice_based_on"},
    {id::EditMethodGroup, "edit_voice_method"},
    {id::EditUnits, "edit_voice_units"},
    {id::EditAnalysis, "edit_voice_fmnt1"},
    {id::EditRule, "edit_voice_fmnt2"},
    {id::EditControlsGroup, "edit_voice_ctls"},
    {id::EditAttributeLabel, "edit_voice_attribute"},
    {id::EditValueLabel, "edit_voice_paramval"},
    {id::EditTest, "edit_voice_testbtn"},
    {id::EditTestText, "edit_voice_testbox"},
    {1, "ok"},
    {2, "cancel"},
};

// The controls with a context popup of their own.
constexpr int ContextControls[36] = {
    3201, 3252, 3254, 3255, 3257, 3258, 3259, 3261, 3302, 3303, 3304, 3305,
    3307, 3311, 3312, 3352, 3355, 3701, 3703, 3705, 3706, 3707, 3709, 3712,
    3751, 3754, 3757, 3758, 3759, 3763, 3766, 3769, 3770, 1,    2,    9,
};

std::string fiveDigits(uint32_t code)
{
    char text[16];
    std::snprintf(text, sizeof text, "%05u", static_cast<unsigned>(code % 100000));
    return text;
}

}  // namespace

const PageInfo& pageInfo(Page page)
{
    return Pages[static_cast<int>(page)];
}

PagePlan planPages(uint32_t flags)
{
    PagePlan plan;
    for (int i = 0; i < PageCount; ++i) {
        if (flags & (1u << i))
            plan.pages.push_back(static_cast<Page>(i));
    }
    for (int i = PageCount - 1; i >= 0; --i) {
        if (!(flags & (flag::StartGeneral << i)))
            continue;
        auto at = std::find(plan.pages.begin(), plan.pages.end(), static_cast<Page>(i));
        if (at != plan.pages.end()) {
            plan.start = static_cast<size_t>(at - plan.pages.begin());
            break;
        }
    }
    return plan;
}

std::span<const Caption> pageCaptions(Page page)
{
    switch (page) {
    case Page::General:
        return GeneralCaptions;
    case Page::Audio:
        return AudioCaptions;
    case Page::Languages:
        return LanguagesCaptions;
    case Page::Advanced:
        return AdvancedCaptions;
    case Page::Voices:
        return VoicesCaptions;
    }
    return {};
}

std::span<const Caption> editVoiceCaptions()
{
    return EditVoiceCaptions;
}

// ---- Audio page

std::vector<const char*> AudioPage::methods() const
{
    std::vector<const char*> keys{"audio_wo"};
    if (d_.directSoundAvailable)
        keys.push_back("audio_ds");
    return keys;
}

AudioView AudioPage::refresh(bool windows9x)
{
    AudioView view;
    const AudioDeviceList& list = s_.outputType == 1 ? d_.directSound : d_.waveOut;
    const int32_t n = deviceCount(list);
    for (int32_t i = 0; i < n; ++i)
        view.devices.emplace_back(list.names[i], strnlen(list.names[i], sizeof list.names[i]));

    view.directSoundMode = directSoundMode();
    const char* configured = view.directSoundMode ? s_.dsDevice : s_.waveOutDevice;
    d_.usable8k = d_.usable16k = false;
    const int32_t found = findName(configured, list);
    if (found >= 0) {
        view.selected = found;
        d_.usable8k = list.flags[found] & 1;
        d_.usable16k = list.flags[found] & 2;
    }
    view.mixerEnabled = !view.directSoundMode && windows9x && d_.mixerAllowed;
    return view;
}

namespace {

void copyName(char (&field)[256], const std::string& name)
{
    const size_t n = std::min(name.size(), sizeof field - 1);
    std::memcpy(field, name.data(), n);
    std::memset(field + n, 0, sizeof field - n);
}

}  // namespace

void AudioPage::methodChanged(int item, const std::string& shownDevice)
{
    if (item == 1) {
        copyName(s_.waveOutDevice, shownDevice);
        s_.outputType = 1;
    } else {
        copyName(s_.dsDevice, shownDevice);
        s_.outputType = 0;
    }
}

void AudioPage::store(const AudioControls& c, bool mixerWindowExists, RateChoice& rates)
{
    if (c.mixerChecked) {
        s_.mixerOn = 1;
        rates.selectable8k = rates.selectable16k = s_.outputType != 0;
    } else {
        s_.mixerOn = 0;
        rates.selectable8k = rates.selectable16k = !mixerWindowExists;
    }
    s_.muteType = c.waveOutFastMute ? 0 : 1;
    s_.dsMuteType = c.directSoundFastMute ? 0 : 1;
    if (c.methodItem == 1 && d_.directSoundAvailable) {
        copyName(s_.dsDevice, c.shownDevice);
        s_.outputType = 1;
    } else {
        copyName(s_.waveOutDevice, c.shownDevice);
        s_.outputType = 0;
    }
}

// ---- Advanced page

int radioForRate(uint32_t rate)
{
    for (int i = 0; i < 3; ++i) {
        if (Rates[i] == rate)
            return i;
    }
    return 3;
}

void storeAdvanced(TtsSettings& settings, AudioDevices& devices, int radio, bool speechOn,
                   uint32_t volume)
{
    settings.sampleRate = Rates[std::clamp(radio, 0, 3)];
    devices.mixerAllowed = settings.sampleRate == 11025 || settings.sampleRate == 22050;
    settings.speechOn = speechOn ? 1 : 0;
    settings.sfxVolume = std::min<uint32_t>(volume, 100);
}

// ---- Languages

std::string languageName(const std::u16string& promptFile, uint32_t code)
{
    return platform::iniReadString(promptFile.c_str(), "language", ("L" + fiveDigits(code)).c_str(),
                                   prompt("lang_unknown"), 70);
}

std::string languageLine(const std::string& name, const LanguageRecord& language,
                         const char* separator)
{
    char version[32];
    std::snprintf(version, sizeof version, "%u.%02u", unsigned{language.dataMajor},
                  unsigned{language.dataMinor});
    return name + separator + prompt("lang_version") + " " + version + separator +
           fiveDigits(language.code);
}

int selectedLanguage(const LANGTABLE& languages, uint32_t codeInForce)
{
    if (languages.count == 0)
        return -1;
    const int found = languages.find(codeInForce);
    return found >= 0 ? found : 0;
}

// ---- General page

std::string aboutText(bool recordedVoices, const std::string& version)
{
    std::string text = recordedVoices ? "Morvelin" : "Velocant";
    text += "\r\n";
    text += prompt("about_version");
    text += " " + version + "\r\n\r\n";
    text += "Built from the Tessera sources for 32- and 64-bit Windows.\r\n";
    return text;
}

// ---- Help

std::u16string helpFile(const std::u16string& engineFolder, uint32_t uiLanguage,
                        const char* extension)
{
    const std::string name = "tes" + fiveDigits(uiLanguage) + "." + extension;
    return engineFolder + std::u16string(name.begin(), name.end());
}

uint32_t helpContext(int control, uint32_t requestContext)
{
    for (int c : ContextControls) {
        if (c == control)
            return 0xFFFF0000u + static_cast<uint32_t>(control);
    }
    return requestContext;
}

uint32_t popupPosition(int32_t x, int32_t y)
{
    const uint32_t px = static_cast<uint32_t>(std::max(x, 5)) & 0xFFFF;
    const uint32_t py = static_cast<uint32_t>(std::max(y, 5)) & 0xFFFF;
    return px | (py << 16);
}

}  // namespace qen::config
