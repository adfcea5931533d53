// The configuration sheet's logic, apart from its windows: which pages a call shows and
// where it starts, the captions every dialog takes from the prompts, what the Audio and
// Advanced pages show and store into the working settings, the language lines, and the
// help topics and context popups. The Windows sheet (win32/) only moves these values in
// and out of its controls, so everything here is checked natively.
#pragma once

#include "data/langdata.h"
#include "settings/ttssettings.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qen::config {

// ---- Pages

enum class Page : uint8_t { General, Audio, Languages, Advanced, Voices };
inline constexpr int PageCount = 5;

namespace flag {
inline constexpr uint32_t General = 0x1;
inline constexpr uint32_t Audio = 0x2;
inline constexpr uint32_t Languages = 0x4;
inline constexpr uint32_t Advanced = 0x8;
inline constexpr uint32_t Voices = 0x10;
inline constexpr uint32_t StartGeneral = 0x10000;  // start bits: the page bit << 16
inline constexpr uint32_t ExceptionsEditorOnly = 0x8000;
inline constexpr uint32_t AllPages = 0x1001F;  // every page, starting on General
}  // namespace flag

struct PageInfo {
    Page page;
    int templateId;        // the page's dialog template
    const char* titleKey;  // its tab title
    uint32_t helpTopic;    // its topic in the HTML Help file
};
const PageInfo& pageInfo(Page page);

struct PagePlan {
    std::vector<Page> pages;  // in the order General, Audio, Languages, Advanced, Voices
    size_t start = 0;         // position of the start page among them
};

// The pages a flag word shows: one per set page bit; the start page is the one named by
// the highest set start bit whose page is present (the first when none).
PagePlan planPages(uint32_t flags);

// ---- Captions

// One caption of a dialog: a control id (or WindowTitle for the dialog's own title) and
// the prompt whose text it shows.
struct Caption {
    int control;
    const char* key;
};
inline constexpr int WindowTitle = -1;

std::span<const Caption> pageCaptions(Page page);
std::span<const Caption> editVoiceCaptions();

// ---- Control ids (shared by the dialog templates and the code)

namespace id {
inline constexpr int PageGeneral = 3112, PageLanguages = 3113, PageAudio = 3114;
inline constexpr int PageAdvanced = 3115, PageVoices = 3116, EditVoice = 3124;

inline constexpr int AboutText = 3201;

inline constexpr int OutputTypeLabel = 3251, OutputType = 3252, DsGroup = 3253;
inline constexpr int DsFastMute = 3254, DsZeroMute = 3255, WoGroup = 3256;
inline constexpr int WoFastMute = 3257, WoCloseOnMute = 3258, MixerOn = 3259;
inline constexpr int DeviceLabel = 3260, Device = 3261;

inline constexpr int RateGroup = 3301, Rate8k = 3302, Rate11k = 3303, Rate16k = 3304;
inline constexpr int Rate22k = 3305, SfxGroup = 3306, SfxVolume = 3307;
inline constexpr int HiddenGroup = 3308, HiddenTrack = 3309;
inline constexpr int SpeechOn = 3311, Restore = 3312;

inline constexpr int LanguageGroup = 3351, LanguageList = 3352, Lexicon = 3355;

inline constexpr int VoiceLanguageGroup = 3700, VoiceLanguage = 3701, VoiceNameLabel = 3702;
inline constexpr int VoiceName = 3703, VoiceNew = 3705, VoiceEdit = 3706, VoiceDelete = 3707;
inline constexpr int VoiceRestore = 3709, VoiceSpecLabel = 3711, VoiceSpec = 3712;

inline constexpr int EditNameLabel = 3750, EditName = 3751, EditBasedOnLabel = 3753;
inline constexpr int EditBasedOn = 3754, EditMethodGroup = 3756, EditUnits = 3757;
inline constexpr int EditAnalysis = 3758, EditRule = 3759, EditControlsGroup = 3761;
inline constexpr int EditAttributeLabel = 3762, EditAttribute = 3763, EditValueLabel = 3765;
inline constexpr int EditValue = 3766, EditValueSpin = 3767, EditTest = 3769;
inline constexpr int EditTestText = 3770;
}  // namespace id

// ---- Sheet state shared by the pages

// The Advanced page's rate radios that the Audio page's mixer choice leaves selectable.
struct RateChoice {
    bool selectable8k = true;
    bool selectable16k = true;
};

// ---- Audio page

// What the Audio page shows after a refresh.
struct AudioView {
    std::vector<std::string> devices;  // the device drop-down, in list order
    int selected = -1;                 // the configured device's entry, -1 when absent
    bool directSoundMode = false;      // DirectSound group enabled (else Wave Out's)
    bool mixerEnabled = false;
};

// The state of the Audio page's controls when it is left.
struct AudioControls {
    bool mixerChecked = false;
    bool waveOutFastMute = false;
    bool directSoundFastMute = false;
    int methodItem = 0;       // 0 Wave Out, 1 Direct Sound
    std::string shownDevice;  // the text of the device drop-down
};

class AudioPage {
public:
    AudioPage(TtsSettings& settings, AudioDevices& devices) : s_(settings), d_(devices) {}

    // The method list's entries (prompt keys) and the item selected when the page opens.
    std::vector<const char*> methods() const;
    int methodItem() const { return s_.outputType == 1 ? 1 : 0; }
    bool directSoundMode() const { return s_.outputType == 1 && d_.directSoundAvailable; }

    // Refills the device list and sets the usable rates from the configured device.
    // windows9x: the mixer exists only there.
    AudioView refresh(bool windows9x);
    // The method list changed to item: the shown device becomes the device of the method
    // being left.
    void methodChanged(int item, const std::string& shownDevice);
    // The page is left: its controls into the settings and the rate choice.
    void store(const AudioControls& controls, bool mixerWindowExists, RateChoice& rates);

private:
    TtsSettings& s_;
    AudioDevices& d_;
};

// ---- Advanced page

inline constexpr uint32_t Rates[4] = {8000, 11025, 16000, 22050};

// The radio (0..3 for 8, 11, 16, 22 kHz) of a rate: any rate not listed checks 22 kHz.
int radioForRate(uint32_t rate);
// The page is left: the checked radio, Speech On and the volume into the settings; the
// mixer is allowed at 11025 and 22050 Hz only.
void storeAdvanced(TtsSettings& settings, AudioDevices& devices, int radio, bool speechOn,
                   uint32_t volume);

// ---- Languages

// The name of a language in the prompt file's section "language" (key "L" + five-digit
// code), lang_unknown when absent; at most 70 characters.
std::string languageName(const std::u16string& promptFile, uint32_t code);

// "name<sep>Version major.mm<sep>NNNNN": the Languages page separates with tabs, the
// Voices page with four blanks.
std::string languageLine(const std::string& name, const LanguageRecord& language,
                         const char* separator);

// The index to select: the language in force, else the first (-1 for an empty table).
int selectedLanguage(const LANGTABLE& languages, uint32_t codeInForce);

// ---- General page

// The edition, the version and the build notice, lines ended by CR LF.
std::string aboutText(bool recordedVoices, const std::string& version);

// ---- Help

// "tes%05d.chm" / "tes%05d.hlp" in the engine folder.
std::u16string helpFile(const std::u16string& engineFolder, uint32_t uiLanguage,
                        const char* extension);

// The WinHelp context of a control: 0xFFFF0000 + id for the controls of the context table,
// else the one the help request carries.
uint32_t helpContext(int control, uint32_t requestContext);

// Where a context popup is shown for a control whose screen rectangle starts at (x, y):
// each coordinate at least 5, packed x in the low word, y in the high word.
uint32_t popupPosition(int32_t x, int32_t y);

}  // namespace qen::config
