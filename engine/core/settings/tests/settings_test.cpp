#include "data/datafile.h"
#include "platform/locale.h"
#include "platform/log.h"
#include "settings-store/files.h"
#include "settings-store/inifile.h"
#include "settings-store/registry.h"
#include "settings/prompts.h"
#include "settings/ttssettings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace qen {
namespace {

// A host with device lists of the test's choosing; it records what it was asked.
class FakeHost : public SettingsHost {
public:
    bool enumerateWaveOut(AudioDeviceList& list) override
    {
        if (!hasWaveOut)
            return false;
        list = waveOut;
        return true;
    }
    bool enumerateDirectSound(AudioDeviceList& list) override
    {
        if (!hasDirectSound)
            return false;
        list = directSound;
        return true;
    }
    void stopMixer() override { ++mixerStops; }
    void showWarning(const char* key) override { boxes.push_back(key); }

    static AudioDeviceList listOf(std::initializer_list<std::pair<const char*, uint32_t>> devices)
    {
        AudioDeviceList list{};
        for (const auto& [name, flags] : devices) {
            std::strcpy(list.names[list.count], name);
            list.flags[list.count++] = flags;
        }
        return list;
    }

    bool hasWaveOut = true;
    bool hasDirectSound = true;
    AudioDeviceList waveOut = listOf({{"Speakers", 3}, {"Headset", 0}});
    AudioDeviceList directSound = listOf({{"Primary Sound Driver", 3}, {"Headset", 1}});
    int mixerStops = 0;
    std::vector<std::string> boxes;
};

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The locale run of one test has a folder of its own: it may run beside the rest.
        const char* locale = std::getenv("QEN_EXPECT_UI_LANGUAGE");
        dir = std::filesystem::temp_directory_path() /
              (std::string("qen-settings-") + info->name() + (locale ? "-locale" : ""));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        setEngineFolder(dir.u16string() + u"\\");
        platform::registry::resetForTests();
        platform::registry::deleteKey(platform::SettingsKey);
        platform::registry::deleteKey(platform::MixerKey);
        audioDevices() = AudioDevices{};
        setSettingsHost(&host);
        setConfigurationDialogsOpen(false);
        clearSettingsLoaded();
        resetPrompts();
        platform::setLogSink([this](const std::string& line) { log.push_back(line); });
    }
    void TearDown() override
    {
        platform::setLogSink({});
        setSettingsHost(nullptr);
        platform::registry::deleteKey(platform::SettingsKey);
        platform::registry::deleteKey(platform::MixerKey);
        std::filesystem::remove_all(dir);
    }

    void makePortable()
    {
        const std::u16string marker = engineFolder() + platform::PortableMarkerName;
        ASSERT_TRUE(platform::writeWholeFile(marker.c_str(), "", 0));
        ASSERT_EQ(settingsStore(), platform::SettingsStore::Portable);
    }
    std::u16string iniPath() const { return settingsFolder() + u"\\KesTTS.ini"; }
    void setIni(const char* key, const std::string& value)
    {
        ASSERT_TRUE(platform::createFolder(settingsFolder().c_str()));
        ASSERT_TRUE(platform::iniWriteString(iniPath().c_str(), "TTS", key, value));
    }
    TtsSettings load()
    {
        TtsSettings record{};
        clearSettingsLoaded();
        LoadSettingsOnce(record);
        return record;
    }
    bool logged(const std::string& text) const
    {
        for (const std::string& line : log)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

    std::filesystem::path dir;
    FakeHost host;
    std::vector<std::string> log;
};

void expectDefaults(const TtsSettings& s, const char* waveOut, const char* ds)
{
    EXPECT_EQ(s.speechOn, 1u);
    EXPECT_EQ(s.mixerOn, 0u);
    EXPECT_EQ(s.sampleRate, 22050u);
    EXPECT_EQ(s.sfxVolume, 40u);
    EXPECT_EQ(s.synthesisThreshold, 100u);
    EXPECT_EQ(s.muteType, 1u);
    EXPECT_EQ(s.outputType, 0u);
    EXPECT_EQ(s.dsMuteType, 0u);
    EXPECT_STREQ(s.waveOutDevice, waveOut);
    EXPECT_STREQ(s.dsDevice, ds);
}

TEST_F(SettingsTest, PortableStoreIsWrittenWithDefaultsOnFirstRead)
{
    makePortable();
    // The devices are listed before the defaults are taken: the names are the first
    // devices of the machine's lists, not the built-in ones.
    const TtsSettings s = load();
    expectDefaults(s, "Speakers", "Primary Sound Driver");
    EXPECT_EQ(platform::iniReadString(iniPath().c_str(), "TTS", "WOOutputDev", "", 64), "Speakers");
    ASSERT_TRUE(platform::fileExists(iniPath().c_str()));
    EXPECT_EQ(platform::iniReadNumber(iniPath().c_str(), "TTS", "SampleRate", 0), 22050);
    EXPECT_EQ(platform::iniReadString(iniPath().c_str(), "TTS", "MuteType", "", 9), "1");
}

TEST_F(SettingsTest, InvalidStoredValuesFallBackToAllDefaults)
{
    struct Case {
        const char* key;
        const char* value;
    };
    const Case cases[] = {
        {"SampleRate", "44100"}, {"SFXVolume", "101"}, {"OutputType", "2"},
        {"SpeechOnOff", "7"},    {"WOOutputDev", ""},
        // Numbers no 32-bit field holds: cut to 32 bits they would read as 0 and 1.
        {"SpeechOnOff", "4294967296"}, {"SpeechOnOff", "-4294967295"},
        {"MuteType", "99999999999999999999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        std::filesystem::remove_all(dir / "Settings");
        makePortable();
        setIni("SFXVolume", "75");  // a valid change that must be lost with the rest
        setIni(c.key, c.value);
        const TtsSettings s = load();
        expectDefaults(s, "Speakers", "Primary Sound Driver");
    }
}

TEST_F(SettingsTest, ValidPortableSettingsAreKept)
{
    makePortable();
    setIni("SampleRate", "11025");
    setIni("SFXVolume", "0");
    setIni("WOOutputDev", "Headset");
    const TtsSettings s = load();
    EXPECT_EQ(s.sampleRate, 11025u);
    EXPECT_EQ(s.sfxVolume, 0u);
    EXPECT_STREQ(s.waveOutDevice, "Headset");
}

TEST_F(SettingsTest, EmptyWaveOutNameFallsBackToTheFirstEnumeratedDevice)
{
    TtsSettings s{};
    loadDefaults(s);
    std::strcpy(s.waveOutDevice, "");
    s.outputType = 0;
    EXPECT_FALSE(validate(s));

    ASSERT_TRUE(save(s));  // registry store
    const TtsSettings loaded = load();
    expectDefaults(loaded, "Speakers", "Primary Sound Driver");

    // Without any audio library the built-in wave-out name stands, and no DirectSound name.
    audioDevices() = AudioDevices{};
    TtsSettings bare{};
    loadDefaults(bare);
    expectDefaults(bare, "Microsoft Sound Mapper", "");
}

TEST_F(SettingsTest, DirectSoundMissingSwitchesToWaveOutWithoutABox)
{
    host.directSound.count = AudioDeviceList::NoDirectSound;
    TtsSettings s{};
    loadDefaults(s);
    s.outputType = 1;
    std::strcpy(s.dsDevice, "Primary Sound Driver");
    ASSERT_TRUE(save(s));

    const TtsSettings loaded = load();
    EXPECT_EQ(loaded.outputType, 0u);
    EXPECT_STREQ(loaded.waveOutDevice, "Microsoft Sound Mapper");  // as saved
    EXPECT_FALSE(audioDevices().directSoundAvailable);
    EXPECT_TRUE(logged("DirectX is not installed. Switching to Wave Out"));
    EXPECT_TRUE(logged("This program requires Service Pack 3.0 or higher"));
    EXPECT_TRUE(host.boxes.empty());  // no dialog open: nothing may wait for a user

    // While the dialogs are open the same conditions are shown.
    setConfigurationDialogsOpen(true);
    load();
    setConfigurationDialogsOpen(false);
    EXPECT_EQ(host.boxes, (std::vector<std::string>{"err_dxnt", "err_dxnotinst"}));
}

TEST_F(SettingsTest, RegistryStoreRoundTripsRawTwoByteNumbers)
{
    TtsSettings s{};
    loadDefaults(s);
    s.sampleRate = 16000;
    s.sfxVolume = 55;
    s.outputType = 1;
    s.mixerOn = 0;
    std::strcpy(s.dsDevice, "Primary Sound Driver");
    ASSERT_TRUE(save(s));

    std::vector<uint8_t> data;
    uint32_t type = 0;
    ASSERT_TRUE(platform::registry::readValue(platform::SettingsKey, u"Sample Rate", data, type));
    EXPECT_EQ(type, platform::registry::Binary);
    EXPECT_EQ(data, (std::vector<uint8_t>{0x80, 0x3E}));
    ASSERT_TRUE(platform::registry::readValue(platform::MixerKey, u"Mixer On/Off", data, type));
    EXPECT_EQ(data.size(), 2u);
    ASSERT_TRUE(
        platform::registry::readValue(platform::SettingsKey, u"DirectSound Dev Name", data, type));
    EXPECT_EQ(type, platform::registry::String);
    EXPECT_EQ(data.size(), 42u);  // the name and its terminator, UTF-16

    const TtsSettings loaded = load();
    EXPECT_EQ(loaded.sampleRate, 16000u);
    EXPECT_EQ(loaded.sfxVolume, 55u);
    EXPECT_EQ(loaded.outputType, 1u);
    EXPECT_STREQ(loaded.dsDevice, "Primary Sound Driver");
    EXPECT_TRUE(audioDevices().usable16k);

    // The DirectSound Headset plays 8000 Hz only: 16000 Hz moves to 22050 Hz.
    std::strcpy(s.dsDevice, "Headset");
    ASSERT_TRUE(save(s));
    EXPECT_EQ(load().sampleRate, 22050u);
    EXPECT_FALSE(audioDevices().usable16k);
}

TEST_F(SettingsTest, RatesTheDeviceCannotPlayMoveToTheClosestRate)
{
    struct Case {
        uint32_t rate;
        const char* device;
        uint32_t expected;
    };
    const Case cases[] = {
        {8000, "Headset", 11025},                                // flags 0: neither rate
        {16000, "Headset", 22050},                               //
        {8000, "Speakers", 8000},                                // flags 3: both
        {16000, "Speakers", 16000}, {8000, "Unplugged", 11025},  // not in the list
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        TtsSettings s{};
        loadDefaults(s);
        s.sampleRate = c.rate;
        std::strcpy(s.waveOutDevice, c.device);
        enumerateDevices(s);
        EXPECT_EQ(s.sampleRate, c.expected);
    }
    EXPECT_TRUE(logged("Your soundcard doesn't support the current playback rate."));
}

TEST_F(SettingsTest, MixerIsSwitchedOffAtRatesItCannotUse)
{
    TtsSettings s{};
    loadDefaults(s);
    s.mixerOn = 1;
    s.sampleRate = 8000;
    ASSERT_TRUE(save(s));
    const TtsSettings loaded = load();
    EXPECT_EQ(loaded.mixerOn, 0u);
    EXPECT_EQ(host.mixerStops, 1);
    EXPECT_FALSE(audioDevices().mixerAllowed);
    EXPECT_TRUE(logged("The mixer cannot be used with the current playback rate."));
    EXPECT_TRUE(host.boxes.empty());
}

TEST_F(SettingsTest, LoadedOnceUntilTheMarkIsCleared)
{
    TtsSettings s{};
    LoadSettingsOnce(s);
    s.sfxVolume = 77;
    LoadSettingsOnce(s);
    EXPECT_EQ(s.sfxVolume, 77u);
    clearSettingsLoaded();
    LoadSettingsOnce(s);
    EXPECT_EQ(s.sfxVolume, 40u);
}

TEST(DeviceLists, CountsAreClampedAndErrorCodesMeanNoDevices)
{
    AudioDeviceList list = FakeHost::listOf({{"A", 0}, {"B", 0}});
    std::strcpy(list.names[9], "J");
    struct Case {
        int32_t count;
        int32_t expected;
    };
    for (const Case c : {Case{2, 2}, Case{0, 0}, Case{-1, 0}, Case{102, 0}, Case{103, 0},
                         Case{11, 10}, Case{104, 10}, Case{0x7FFFFFFF, 10}}) {
        list.count = c.count;
        EXPECT_EQ(deviceCount(list), c.expected) << c.count;
    }
    list.count = 2;
    EXPECT_EQ(findName("B", list), 1);
    EXPECT_EQ(findName("b", list), -1);
    EXPECT_EQ(findName("J", list), -1);
    list.count = 103;
    EXPECT_EQ(findName("A", list), -1);
    list.count = 5000;
    EXPECT_EQ(findName("J", list), 9);
}

TEST(Lcid, RowsMapAsTheTableSays)
{
    struct Case {
        uint32_t lcid;
        uint32_t code;
    };
    const Case cases[] = {
        {0x0809, 44},
        {0x0409, 1},
        {0x0C09, 1},
        {0x0422, 7},
        {0x0436, 27},
        {15369, 1},
        {1067, 44},
        {1031, 49},
        {3079, 49},
        {1106, 10044},
        {1027, 10034},
        {2052, 1086},
        {4100, 11086},
        {1081, 91},
        {1097, 10091},
        {3082, 52},
        {1034, 34},
        {0, 44},
        {0x7F, 44},
        {0xFFFF, 44},
        {0x10407, 49},  // a sort id above the language: matched by the
                        // primary language
        {1052, 355},
        {1093, 880},
        {1077, 10027},
        {20490, 52},
        {1080, 298},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LanguageFromLcid(c.lcid), c.code) << c.lcid;
}

TEST_F(SettingsTest, PromptFileIsWrittenWithEveryDefaultAndReadBack)
{
    platform::setUserLcidForTests(1031);
    const std::u16string path = promptFilePath(0);
    EXPECT_EQ(path, engineFolder() + u"tes00049.ini");
    EXPECT_EQ(promptFilePath(44), engineFolder() + u"tes00044.ini");
    loadPromptsFor(1);  // no US file: the user-interface language's is written
    platform::setUserLcidForTests(0);
    ASSERT_TRUE(platform::fileExists(path.c_str()));
    EXPECT_FALSE(platform::fileExists(promptFilePath(1).c_str()));
    EXPECT_EQ(platform::iniReadString(path.c_str(), "prompts", "err_dxnotinst", "", 127),
              "DirectX is not installed. Switching to Wave Out");
    EXPECT_EQ(platform::iniReadString(path.c_str(), "language", "L10027", "", 127), "Zulu");
    EXPECT_EQ(platform::iniReadString(path.c_str(), "language", "L00001", "", 127), "U S English");
    EXPECT_EQ(std::string(prompt("err_title")), "Error");

    // A translated text replaces the default; a deleted key gives the default without its
    // marker character.
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(platform::readWholeFile(path.c_str(), bytes, 1 << 20));
    std::string text(bytes.begin(), bytes.end());
    const size_t at = text.find("err_title=Error\r\n");
    ASSERT_NE(at, std::string::npos);
    text.erase(at, std::strlen("err_title=Error\r\n"));
    ASSERT_TRUE(platform::writeWholeFile(path.c_str(), text.data(), text.size()));
    ASSERT_TRUE(platform::iniWriteString(path.c_str(), "prompts", "ok", "Jawohl"));
    LoadPrompts(path);
    EXPECT_STREQ(prompt("err_title"), "Error");
    EXPECT_STREQ(prompt("ok"), "Jawohl");
    EXPECT_STREQ(prompt("no_such_key"), "");

    // Texts are cut at 127 characters.
    ASSERT_TRUE(platform::iniWriteString(path.c_str(), "prompts", "cancel", std::string(300, 'c')));
    LoadPrompts(path);
    EXPECT_EQ(std::string(prompt("cancel")), std::string(127, 'c'));
}

TEST_F(SettingsTest, PromptFileTextsAreNeverUsedAsFormats)
{
    const std::u16string path = promptFilePath(44);
    LoadPrompts(path);
    EXPECT_EQ(promptWith("voice_rem", "Clive"), "Are you sure you want to delete voice Clive?");
    ASSERT_TRUE(platform::iniWriteString(path.c_str(), "prompts", "voice_rem",
                                         "%n%x Stimme %s wirklich %s löschen (100%)?"));
    LoadPrompts(path);
    EXPECT_EQ(promptWith("voice_rem", "%s%n"), "%n%x Stimme %s%n wirklich %s löschen (100%)?");
    EXPECT_EQ(promptWith("err_title", "Clive"), "Error");  // no %s: the text as it is
}

// Run by the test list with LANG=de_DE.UTF-8 (the variable below set to 49): the first
// start of the engine's settings writes the prompt file of the user's language.
TEST_F(SettingsTest, FirstStartWritesThePromptFileOfTheUsersLanguage)
{
    const char* expected = std::getenv("QEN_EXPECT_UI_LANGUAGE");
    if (!expected)
        GTEST_SKIP() << "run with a locale by the test list";
    const uint32_t code = static_cast<uint32_t>(std::atoi(expected));
    EXPECT_EQ(uiLanguage(), code);
    initialiseSettings();
    const std::u16string path =
        engineFolder() + u"tes" + languageCodeText(static_cast<int32_t>(code)) + u".ini";
    ASSERT_TRUE(platform::fileExists(path.c_str()));
    EXPECT_EQ(platform::iniReadString(path.c_str(), "prompts", "err_badmixer", "", 127),
              "The mixer cannot be used with the current playback rate. Disabling the mixer.");
    EXPECT_EQ(platform::iniReadString(path.c_str(), "language", "L00049", "", 127), "German");
    EXPECT_EQ(engineSettings().sampleRate, 22050u);
}

}  // namespace
}  // namespace qen
