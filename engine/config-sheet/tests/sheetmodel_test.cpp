#include "config-sheet/sheetmodel.h"
#include "settings-store/files.h"
#include "settings-store/inifile.h"
#include "settings-store/utf16.h"
#include "settings/prompts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

namespace qen::config {
namespace {

namespace fs = std::filesystem;

TEST(Pages, FlagsChooseThePagesAndTheHighestPresentStartBit)
{
    using P = Page;
    struct Case {
        uint32_t flags;
        std::vector<Page> pages;
        size_t start;
    } cases[] = {
        {flag::AllPages, {P::General, P::Audio, P::Languages, P::Advanced, P::Voices}, 0},
        {0x8 | 0x80000, {P::Advanced}, 0},
        {0x1F | 0x80000, {P::General, P::Audio, P::Languages, P::Advanced, P::Voices}, 3},
        // Two start bits: the highest whose page is present wins.
        {0x1F | 0x10000 | 0x80000, {P::General, P::Audio, P::Languages, P::Advanced, P::Voices}, 3},
        // The start bit of an absent page is ignored.
        {0x3 | 0x100000, {P::General, P::Audio}, 0},
        {0x5 | 0x40000 | 0x100000, {P::General, P::Languages}, 1},
        {0x10 | 0x100000, {P::Voices}, 0},
        {0, {}, 0},
    };
    for (const Case& c : cases) {
        const PagePlan plan = planPages(c.flags);
        EXPECT_EQ(plan.pages, c.pages) << std::hex << c.flags;
        EXPECT_EQ(plan.start, c.start) << std::hex << c.flags;
    }
}

TEST(Pages, TemplatesTitlesAndHelpTopics)
{
    EXPECT_EQ(pageInfo(Page::General).templateId, 3112);
    EXPECT_EQ(pageInfo(Page::Languages).templateId, 3113);
    EXPECT_EQ(pageInfo(Page::Audio).templateId, 3114);
    EXPECT_EQ(pageInfo(Page::Advanced).templateId, 3115);
    EXPECT_EQ(pageInfo(Page::Voices).templateId, 3116);
    const uint32_t topics[] = {411, 412, 413, 417, 420};
    for (int i = 0; i < PageCount; ++i)
        EXPECT_EQ(pageInfo(static_cast<Page>(i)).helpTopic, topics[i]);
}

// Every caption names a prompt of the table (an unknown key would show an empty caption)
// and no control of a dialog takes two captions.
TEST(Captions, EveryCaptionIsAPromptAndEachControlHasOne)
{
    resetPrompts();
    auto check = [](std::span<const Caption> captions) {
        std::set<int> controls;
        for (const Caption& c : captions) {
            EXPECT_STRNE(prompt(c.key), "") << c.key;
            EXPECT_TRUE(controls.insert(c.control).second) << c.control;
        }
        EXPECT_EQ(captions.front().control, WindowTitle);
    };
    for (int i = 0; i < PageCount; ++i)
        check(pageCaptions(static_cast<Page>(i)));
    check(editVoiceCaptions());
    EXPECT_STREQ(prompt("config_title"), "Kestrel Tessera TTS Configuration");
}

// Device lists as the audio libraries fill them.
struct Devices {
    AudioDevices d{};

    static void fill(AudioDeviceList& list, std::vector<std::pair<std::string, uint32_t>> names)
    {
        list = {};
        list.count = static_cast<int32_t>(names.size());
        for (size_t i = 0; i < names.size() && i < 10; ++i) {
            std::strncpy(list.names[i], names[i].first.c_str(), 255);
            list.flags[i] = names[i].second;
        }
    }
};

TtsSettings settingsWith(uint32_t outputType, const char* waveOut, const char* ds)
{
    TtsSettings s{};
    loadDefaults(s);
    s.outputType = outputType;
    std::strncpy(s.waveOutDevice, waveOut, 255);
    std::strncpy(s.dsDevice, ds, 255);
    return s;
}

TEST(AudioPage, RefreshListsTheDevicesOfTheMethodAndTheConfiguredOnesRates)
{
    Devices dev;
    Devices::fill(dev.d.waveOut, {{"Mapper", 3}, {"Card", 1}});
    Devices::fill(dev.d.directSound, {{"Primary", 0}, {"Headset", 2}});
    dev.d.directSoundAvailable = true;

    TtsSettings s = settingsWith(1, "Card", "Headset");
    AudioPage page(s, dev.d);
    EXPECT_EQ(page.methods().size(), 2u);
    EXPECT_EQ(page.methodItem(), 1);
    AudioView v = page.refresh(false);
    EXPECT_EQ(v.devices, (std::vector<std::string>{"Primary", "Headset"}));
    EXPECT_EQ(v.selected, 1);
    EXPECT_TRUE(v.directSoundMode);
    EXPECT_FALSE(v.mixerEnabled);
    EXPECT_FALSE(dev.d.usable8k);
    EXPECT_TRUE(dev.d.usable16k);

    s.outputType = 0;
    v = page.refresh(true);
    EXPECT_EQ(v.devices, (std::vector<std::string>{"Mapper", "Card"}));
    EXPECT_EQ(v.selected, 1);
    EXPECT_FALSE(v.directSoundMode);
    EXPECT_TRUE(v.mixerEnabled);  // wave-out on Windows 9x, the mixer allowed
    EXPECT_TRUE(dev.d.usable8k);
    EXPECT_FALSE(dev.d.usable16k);

    dev.d.mixerAllowed = false;
    EXPECT_FALSE(page.refresh(true).mixerEnabled);
}

TEST(AudioPage, TheDeviceCountIsClampedToTheListsRoom)
{
    Devices dev;
    Devices::fill(dev.d.waveOut, {{"A", 0}, {"B", 0}});
    TtsSettings s = settingsWith(0, "B", "");
    AudioPage page(s, dev.d);
    struct Case {
        int32_t count;
        size_t shown;
    } cases[] = {{2, 2}, {0, 0}, {-5, 0}, {102, 0}, {103, 0}, {11, 10}, {0x7FFFFFFF, 10}};
    for (const Case& c : cases) {
        dev.d.waveOut.count = c.count;
        EXPECT_EQ(page.refresh(false).devices.size(), c.shown) << c.count;
    }
}

TEST(AudioPage, WithoutDirectSoundOnlyWaveOutIsOffered)
{
    Devices dev;
    Devices::fill(dev.d.waveOut, {{"Mapper", 3}});
    dev.d.directSound.count = AudioDeviceList::NoDirectSound;
    TtsSettings s = settingsWith(0, "Mapper", "");
    AudioPage page(s, dev.d);
    ASSERT_EQ(page.methods().size(), 1u);
    EXPECT_STREQ(page.methods()[0], "audio_wo");
    // Leaving with item 1 (impossible without DirectSound) still stores wave-out.
    RateChoice rates;
    page.store({false, true, true, 1, "Mapper"}, false, rates);
    EXPECT_EQ(s.outputType, 0u);
    EXPECT_STREQ(s.waveOutDevice, "Mapper");
}

TEST(AudioPage, ChangingMethodStoresTheShownDeviceAsTheOneBeingLeft)
{
    Devices dev;
    dev.d.directSoundAvailable = true;
    TtsSettings s = settingsWith(0, "Mapper", "Primary");
    AudioPage page(s, dev.d);
    page.methodChanged(1, "Card");
    EXPECT_EQ(s.outputType, 1u);
    EXPECT_STREQ(s.waveOutDevice, "Card");
    page.methodChanged(0, "Headset");
    EXPECT_EQ(s.outputType, 0u);
    EXPECT_STREQ(s.dsDevice, "Headset");
    // A name longer than the field is cut, the terminator kept.
    page.methodChanged(1, std::string(400, 'x'));
    EXPECT_EQ(std::strlen(s.waveOutDevice), 255u);
}

TEST(AudioPage, LeavingStoresMutingMixerDeviceAndTheSelectableRates)
{
    Devices dev;
    dev.d.directSoundAvailable = true;
    TtsSettings s = settingsWith(0, "Mapper", "Primary");
    AudioPage page(s, dev.d);
    RateChoice rates;

    // Mixer On with wave-out: 8 and 16 kHz are not selectable.
    page.store({true, true, false, 0, "Card"}, false, rates);
    EXPECT_EQ(s.mixerOn, 1u);
    EXPECT_EQ(s.muteType, 0u);
    EXPECT_EQ(s.dsMuteType, 1u);
    EXPECT_STREQ(s.waveOutDevice, "Card");
    EXPECT_FALSE(rates.selectable8k);
    EXPECT_FALSE(rates.selectable16k);

    // Mixer On with DirectSound: they stay selectable.
    s.outputType = 1;
    page.store({true, false, true, 1, "Headset"}, false, rates);
    EXPECT_EQ(s.outputType, 1u);
    EXPECT_STREQ(s.dsDevice, "Headset");
    EXPECT_EQ(s.muteType, 1u);
    EXPECT_EQ(s.dsMuteType, 0u);
    EXPECT_TRUE(rates.selectable8k);
    EXPECT_TRUE(rates.selectable16k);

    // Mixer off: selectable exactly when no mixer window exists.
    page.store({false, false, false, 0, "Mapper"}, true, rates);
    EXPECT_EQ(s.mixerOn, 0u);
    EXPECT_FALSE(rates.selectable8k);
    page.store({false, false, false, 0, "Mapper"}, false, rates);
    EXPECT_TRUE(rates.selectable16k);
}

TEST(AdvancedPage, RadiosAndRates)
{
    struct Case {
        uint32_t rate;
        int radio;
    } cases[] = {{8000, 0}, {11025, 1}, {16000, 2}, {22050, 3}, {44100, 3}, {0, 3}};
    for (const Case& c : cases)
        EXPECT_EQ(radioForRate(c.rate), c.radio) << c.rate;

    TtsSettings s{};
    AudioDevices d{};
    struct Store {
        int radio;
        uint32_t rate;
        bool mixerAllowed;
    } stores[] = {{0, 8000, false}, {1, 11025, true}, {2, 16000, false}, {3, 22050, true}};
    for (const Store& c : stores) {
        storeAdvanced(s, d, c.radio, true, 55);
        EXPECT_EQ(s.sampleRate, c.rate);
        EXPECT_EQ(d.mixerAllowed, c.mixerAllowed);
    }
    EXPECT_EQ(s.speechOn, 1u);
    EXPECT_EQ(s.sfxVolume, 55u);
    storeAdvanced(s, d, 1, false, 250);
    EXPECT_EQ(s.speechOn, 0u);
    EXPECT_EQ(s.sfxVolume, 100u);
}

class PromptFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() /
              ("qen_sheet_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
               "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        file = dir / "tes00044.ini";
        path = fromUtf8(file.string());
        resetPrompts();
    }
    void TearDown() override
    {
        resetPrompts();
        fs::remove_all(dir);
    }

    fs::path dir, file;
    std::u16string path;
};

TEST_F(PromptFileTest, LanguageLinesOfBothPages)
{
    platform::iniWriteString(path.c_str(), "language", "L00044", "UK English");
    platform::iniWriteString(path.c_str(), "language", "L00049", std::string(90, 'g'));
    EXPECT_EQ(languageName(path, 44), "UK English");
    EXPECT_EQ(languageName(path, 49).size(), 70u);
    EXPECT_EQ(languageName(path, 1), "Unknown");

    LanguageRecord r{};
    r.code = 44;
    r.dataMajor = 2;
    r.dataMinor = 5;
    EXPECT_EQ(languageLine("UK English", r, "\t"), "UK English\tVersion 2.05\t00044");
    r.code = 10044;
    r.dataMinor = 12;
    EXPECT_EQ(languageLine("Welsh", r, "    "), "Welsh    Version 2.12    10044");
}

// A prompt file is the user's to edit: its texts are shown as they stand, never used as
// a format.
TEST_F(PromptFileTest, PromptTextsAreNeverFormats)
{
    platform::iniWriteString(path.c_str(), "prompts", "voice_rem", "Delete %s? %n%d%x 100%");
    platform::iniWriteString(path.c_str(), "prompts", "confirm_restore", "%s%s%n");
    LoadPrompts(path);
    EXPECT_EQ(promptWith("voice_rem", "Bob %s"), "Delete Bob %s? %n%d%x 100%");
    EXPECT_STREQ(prompt("confirm_restore"), "%s%s%n");
}

TEST(Languages, TheLanguageInForceElseTheFirst)
{
    LANGTABLE t;
    EXPECT_EQ(selectedLanguage(t, 44), -1);
    t.add(u"US", 1, 1, 2, 0);
    t.add(u"UK", 44, 1, 2, 0);
    EXPECT_EQ(selectedLanguage(t, 44), 1);
    EXPECT_EQ(selectedLanguage(t, 49), 0);
    EXPECT_EQ(selectedLanguage(t, 0), 0);
}

TEST(General, EditionFollowsTheRecordedVoices)
{
    resetPrompts();
    const std::string with = aboutText(true, "2.10");
    EXPECT_EQ(with.rfind("Morvelin\r\nVersion: 2.10\r\n\r\n", 0), 0u) << with;
    EXPECT_EQ(aboutText(false, "2.10").rfind("Velocant\r\n", 0), 0u);
}

TEST(Help, ContextsAndPopupPositions)
{
    EXPECT_EQ(helpContext(3257, 77), 0xFFFF0CB9u);
    EXPECT_EQ(helpContext(9, 77), 0xFFFF0009u);
    EXPECT_EQ(helpContext(3251, 77), 77u);  // a label: the request's own context
    EXPECT_EQ(popupPosition(0, 0), (5u | (5u << 16)));
    EXPECT_EQ(popupPosition(-30, 400), (5u | (400u << 16)));
    EXPECT_EQ(popupPosition(120, 7), (120u | (7u << 16)));
    EXPECT_EQ(helpFile(u"C:\\Engine\\", 44, "chm"), u"C:\\Engine\\tes00044.chm");
    EXPECT_EQ(helpFile(u"C:\\Engine\\", 10044, "hlp"), u"C:\\Engine\\tes10044.hlp");
}

}  // namespace
}  // namespace qen::config
