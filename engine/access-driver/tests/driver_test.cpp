#include "driverfixture.h"

#include <cstring>
#include <fstream>

namespace kestzil::test {
namespace {

constexpr uint32_t VoiceList = 0xFFFFFFFF;

TEST_F(ZilDriverTest, InitialiseBindsTheEngineBesideTheDriverFolder)
{
    start();
    std::u16string expected = host.folder;
    expected.resize(expected.size() - 4);  // "Zil\"
    EXPECT_EQ(host.boundPath, expected + u"qen.dll");
    // The engine was open only while the synthesiser was made.
    EXPECT_FALSE(engine.open);
    // A second SyndInitialise reports the synthesiser that exists.
    EXPECT_EQ(driver.initialise(), 1u);
    EXPECT_EQ(driver.control(2), 1u);
}

TEST_F(ZilDriverTest, WithoutTheEngineThereIsNoSynthesiser)
{
    host.engineMissing = true;
    EXPECT_EQ(driver.initialise(), 0u);
    EXPECT_EQ(driver.synthesiserCount(), 0u);
    ZilParamDesc desc{};
    EXPECT_EQ(driver.queryParam(1, 0, &desc), result::BadHandle);
    EXPECT_EQ(driver.control(3), 0u);
    ASSERT_EQ(host.warnings.size(), 1u);
    EXPECT_EQ(host.warnings[0], u"Kestrel TTS: Kestrel Tessera TTS is not installed properly");
}

TEST_F(ZilDriverTest, EngineFailuresWhileCreatingCountNoSynthesiser)
{
    engine.langsResult = 4;
    EXPECT_EQ(driver.initialise(), 0u);
    EXPECT_EQ(driver.synthesiserCount(), 0u);
    EXPECT_EQ(engine.callsNamed("Close").size(), 1u);
    EXPECT_FALSE(engine.open);
    EXPECT_EQ(driver.openSynth(1), result::BadHandle);

    FakeEngine::get().reset();
    ZilDriver other(host);
    engine.openResult = 12;
    EXPECT_EQ(other.initialise(), 0u);
    EXPECT_EQ(other.synthesiserCount(), 0u);
}

TEST_F(ZilDriverTest, HandlesOtherThanOneAreBad)
{
    start();
    int32_t code = 0;
    EXPECT_EQ(driver.getLangId(0, 0, &code), result::BadHandle);
    EXPECT_EQ(driver.getLangId(2, 0, &code), result::BadHandle);
    EXPECT_EQ(driver.getLangId(1, 0, &code), result::Ok);
}

TEST_F(ZilDriverTest, DescribesTheSynthesiserWithTheEnginesVersion)
{
    start();
    ZilSynthDescription d;
    std::memset(&d, 0x55, sizeof d);
    ASSERT_EQ(driver.querySynth(1, &d, 44), 0u);
    EXPECT_EQ(std::u16string(d.name), u"Kestrel Tessera TTS 2.10");
    EXPECT_STREQ(d.identifier, "KESTESS2b");
    EXPECT_EQ(driver.querySynth(1, nullptr, 49), 0u);
    EXPECT_EQ(driver.querySynth(1, &d, 7), result::UnknownLanguage);
}

TEST_F(ZilDriverTest, ParametersAsTheManagerSeesThem)
{
    start();
    struct Case {
        uint32_t row;
        ZilParamDesc desc;
    };
    const Case cases[] = {
        {0, {691, 10, 0x00010041}}, {1, {451, 50, 0x00020041}},   {2, {9, 0, 0xFFFF0041}},
        {5, {3, 0, 0x000D0043}},    {7, {201, -100, 0x00080041}}, {10, {2, 0, 0x00070043}},
        {11, {2, 0, 0xFFFF0042}},   {12, {2, 0, 0xFFFF0042}},
    };
    for (const Case& c : cases) {
        ZilParamDesc d{};
        ASSERT_EQ(driver.queryParam(1, c.row, &d), 0u) << c.row;
        EXPECT_EQ(d.count, c.desc.count) << c.row;
        EXPECT_EQ(d.minimum, c.desc.minimum) << c.row;
        EXPECT_EQ(d.flags, c.desc.flags) << c.row;
    }
    ZilParamDesc d{};
    EXPECT_EQ(driver.queryParam(1, 13, &d), result::BadRow);
    EXPECT_EQ(paramName(0), u"Speed");
    EXPECT_EQ(paramName(4), u"Phrase Pause");
    EXPECT_EQ(paramName(13), u"#5");
    EXPECT_EQ(paramName(0, 99), u"#6");
}

TEST_F(ZilDriverTest, ChoiceTextsAndValues)
{
    start();
    EXPECT_EQ(choice(0, 90), u"100");
    EXPECT_EQ(choice(7, 0), u"-100");
    EXPECT_EQ(choice(0, 690), u"700");
    EXPECT_EQ(choice(0, 691), u"#8");
    EXPECT_EQ(choice(11, 1), u"On");
    EXPECT_EQ(choice(12, 0), u"Off");
    EXPECT_EQ(choice(11, 2), u"#8");
    // Listed rows are asked by value.
    EXPECT_EQ(choice(10, 49), u"German");
    EXPECT_EQ(choice(10, 1), u"#8");
    EXPECT_EQ(choice(5, 44 << 16 | 1), u"Peter");
    EXPECT_EQ(choice(5, 1), u"#8");
    // The voice list: a voice by number, with its language.
    EXPECT_EQ(choice(VoiceList, 0), u"Carol UK English");
    EXPECT_EQ(choice(VoiceList, 2), u"Stefan German");
    EXPECT_EQ(choice(VoiceList, 3), u"#8");
    EXPECT_EQ(choice(13, 0), u"#5");
    EXPECT_EQ(choice(11, 1, 7), u"#6");

    uint32_t value = 0;
    ASSERT_EQ(driver.queryParamValue(1, 5, 2, &value), 0u);
    EXPECT_EQ(value, 49u << 16);
    ASSERT_EQ(driver.queryParamValue(1, 10, 1, &value), 0u);
    EXPECT_EQ(value, 49u);
    ASSERT_EQ(driver.queryParamValue(1, 0, 90, &value), 0u);
    EXPECT_EQ(value, 90u);
    EXPECT_EQ(driver.queryParamValue(1, 5, 3, &value), result::OutOfRange);
    EXPECT_EQ(driver.queryParamValue(1, 13, 0, &value), result::BadRow);
}

TEST_F(ZilDriverTest, PerVoiceValues)
{
    start();
    int32_t v[13];
    ASSERT_EQ(driver.getVoice(1, 1, v), 0u);
    const int32_t peter[13] = {90, 95 - 50, 0, 0, 250, 44 << 16 | 1, 100, 100, 100, 100, 44, 1, 1};
    for (int r = 0; r < 13; ++r)
        EXPECT_EQ(v[r], peter[r]) << r;
    ASSERT_EQ(driver.getVoice(1, 2, v), 0u);
    EXPECT_EQ(v[1], 50);
    EXPECT_EQ(v[10], 49);
    EXPECT_EQ(driver.getVoice(1, 3, v), result::BadVoice);
}

TEST_F(ZilDriverTest, DriverLanguagesComeFromTheEngineAndTheTextFiles)
{
    host.writeTextFile(49, "[params]\nSPEED=Tempo\n");
    host.writeTextFile(99, "[params]\nSPEED=Nopeus\n");
    host.writeTextFile(44, "");
    std::ofstream(host.root / "Zil" / "kztabcde.ini") << "";
    std::filesystem::create_directory(host.root / "Zil" / "kzt00077.ini");
    start();
    EXPECT_EQ(languages(), (std::vector<int32_t>{44, 49, 99}));
    int32_t code = 0;
    EXPECT_EQ(driver.getLangId(1, 3, &code), result::OutOfRange);
    EXPECT_EQ(paramName(0, 99), u"Nopeus");
}

TEST_F(ZilDriverTest, UkEnglishIsFirstEvenWhenTheEngineLacksIt)
{
    engine.languages.erase(engine.languages.begin());
    start();
    EXPECT_EQ(languages(), (std::vector<int32_t>{44, 49}));
}

TEST_F(ZilDriverTest, LanguagesOfOneReportedCodeAreListedOnce)
{
    engine.languages = {{7, {{u"Ivan", 100}}, {}, false}, {1007, {{u"Olga", 120}}, {}, false}};
    start();
    EXPECT_EQ(languages(), (std::vector<int32_t>{44, 7}));
    uint32_t value = 0;
    ASSERT_EQ(driver.queryParamValue(1, 10, 1, &value), 0u);
    EXPECT_EQ(value, 7u);
}

TEST_F(ZilDriverTest, UnrecognisedLanguagesGetSlots)
{
    engine.languages.push_back({12345, {{u"Xa", 100}}, {}, false});
    engine.languages.push_back({23456, {{u"Ya", 100}}, {}, false});
    host.writeTextFile(44, "[slots]\nL1=Second slot\n");
    start();
    EXPECT_EQ(languages(), (std::vector<int32_t>{44, 49, 0x40000000, 0x40000001}));
    EXPECT_EQ(choice(10, 0x40000000), u"Unrecognised Language");
    EXPECT_EQ(choice(10, 0x40000001), u"Second slot");
    // No text file is read for such a code.
    EXPECT_EQ(choice(10, 0x40000001, 0x40000001), u"Unrecognised Language");
}

TEST_F(ZilDriverTest, TextFilesTranslateNamesChoicesAndLanguages)
{
    host.writeTextFile(49, "[params]\r\nSPEED=Geschwindigkeit\r\nVOICE=Stimme\r\nPITCH=-\r\n"
                           "[EXCEPTIONS]\r\nP0=Aus\r\nP1=Ein\r\n"
                           "[LANGUAGE]\r\nL00044=Britisches Englisch\r\nL00049=Deutsch\r\n"
                           "[ANOMALIES]\r\nP1=Gr\\00f6\\00dfe\r\n");
    start();
    EXPECT_EQ(paramName(0, 49), u"Geschwindigkeit");
    EXPECT_EQ(paramName(1, 49), u"Pitch");  // "-" is the missing-value marker
    EXPECT_EQ(paramName(2, 49), u"Skim read");
    EXPECT_EQ(choice(11, 0, 49), u"Aus");
    EXPECT_EQ(choice(11, 1, 49), u"Ein");
    EXPECT_EQ(choice(12, 1, 49), u"Gr\u00F6\u00DFe");
    EXPECT_EQ(choice(12, 0, 49), u"Off");
    EXPECT_EQ(choice(10, 44, 49), u"Britisches Englisch");
    EXPECT_EQ(choice(VoiceList, 2, 49), u"Stefan Deutsch");
    // Other languages keep the built-in texts.
    EXPECT_EQ(choice(11, 1, 44), u"On");
    EXPECT_EQ(paramName(0, 44), u"Speed");
}

TEST_F(ZilDriverTest, VoicesOfArabicAndChineseAreNumberedInOtherLanguages)
{
    engine.languages.push_back({86, {{u"\u6653\u6653", 100}, {u"\u4E91", 100}}, {}, false});
    host.writeTextFile(49, "[params]\nVOICE=Stimme\n");
    start();
    EXPECT_EQ(choice(5, 86 << 16 | 1, 44), u"Voice 1");
    EXPECT_EQ(choice(5, 86 << 16 | 1, 49), u"Stimme 1");
    EXPECT_EQ(choice(5, 86 << 16 | 1, 86), u"\u4E91");
    EXPECT_EQ(choice(VoiceList, 3, 44), u"Voice 0 Mandarin Chinese");
}

TEST_F(ZilDriverTest, AVoiceWhoseLanguageReportsAnotherCodeGetsASpace)
{
    engine.languages.push_back({1007, {{u"Olga", 120}}, {}, false});
    start();
    EXPECT_EQ(choice(VoiceList, 3), u"Olga  ");
}

TEST_F(ZilDriverTest, CharacterSetsFromTheEngineOrTheDefaults)
{
    engine.languages[1].hasSets = false;
    host.writeTextFile(99, "");
    start();
    const auto set = [&](uint32_t kind, int32_t language) {
        int32_t n = -1;
        if (const uint32_t r = driver.getCharSet(1, kind, nullptr, &n, language); r != 0)
            return u"#" + std::u16string(1, static_cast<char16_t>(u'0' + r));
        std::u16string s(static_cast<size_t>(n) + 1, u'?');
        EXPECT_EQ(driver.getCharSet(1, kind, s.data(), &n, language), 0u);
        EXPECT_EQ(s.back(), 0);
        s.pop_back();
        return s;
    };
    EXPECT_EQ(set(0, 44), u"abcABC");
    EXPECT_EQ(set(1, 44), u" .,");
    EXPECT_EQ(set(2, 44), u"#@");
    EXPECT_EQ(set(0, 49), defaultCharSet(Letters));
    EXPECT_EQ(set(2, 99), defaultCharSet(Symbols));
    EXPECT_EQ(set(4, 44), u"#8");
    EXPECT_EQ(set(0, 7), u"#6");

    // The special characters: four pauses, then the sound effects 0 to 3.
    int32_t n = 0;
    ASSERT_EQ(driver.getCharSet(1, 3, nullptr, &n, 44), 0u);
    ASSERT_EQ(n, 8);
    SpecialChar table[8];
    ASSERT_EQ(driver.getCharSet(1, 3, table, &n, 44), 0u);
    const int32_t values[8] = {50,        100,           250,           500,
                               INT32_MIN, INT32_MIN + 1, INT32_MIN + 2, INT32_MIN + 3};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(table[i].character, 0x2C00 + i);
        EXPECT_EQ(table[i].zero, 0);
        EXPECT_EQ(table[i].value, values[i]);
    }
}

TEST_F(ZilDriverTest, CreationSwitchesTheEngineToEachLanguageForItsSets)
{
    engine.busyPolls = 3;
    start();
    FakeEngine::get().reset();
    engine.busyPolls = 1000;  // never quiet
    ZilDriver other(host);
    ASSERT_EQ(other.initialise(), 0u);
    const auto speaks = engine.callsNamed("Speak");
    ASSERT_EQ(speaks.size(), 3u);
    EXPECT_EQ(speaks[0].marks[0].param, 2u);
    EXPECT_EQ(speaks[1].marks[0].param, 12u);
    EXPECT_EQ(speaks[1].marks[0].value, 0);
    EXPECT_EQ(speaks[2].marks[0].value, 1);
    EXPECT_EQ(speaks[2].text, u" ");
    // Each language waits a bounded time for an engine that stays busy.
    EXPECT_EQ(host.pauses, 3 + 100);
    EXPECT_FALSE(engine.open);
}

TEST_F(ZilDriverTest, ControlCodes)
{
    start();
    EXPECT_EQ(driver.control(5u << 16 | 12), 0u);
    EXPECT_EQ(driver.control(3), 2u);
    const auto dialogs = engine.callsNamed("Dialog");
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].argument, 0x1001Fu);
    EXPECT_EQ(dialogs[0].uiLanguage, 5u);
    engine.dialogResult = 0;
    EXPECT_EQ(driver.control(3), 0u);
    EXPECT_EQ(driver.control(4), result::OutOfRange);
    EXPECT_EQ(driver.control(2), 1u);

    // Rebuilding makes the synthesiser again from scratch.
    ASSERT_EQ(driver.openSynth(1), 0u);
    EXPECT_EQ(driver.control(1), 1u);
    EXPECT_EQ(driver.synthesiserCount(), 1u);
    EXPECT_GE(host.unbinds, 1);
    EXPECT_FALSE(driver.synthesiser(1)->isOpen());
    EXPECT_FALSE(engine.open);
}

TEST_F(ZilDriverTest, OpenAndClose)
{
    start();
    EXPECT_EQ(driver.closeSynth(1), result::NotOpen);
    EXPECT_EQ(driver.openSynth(1), 0u);
    EXPECT_TRUE(engine.open);
    EXPECT_EQ(driver.openSynth(1), result::AlreadyOpen);
    EXPECT_EQ(driver.closeSynth(1), 0u);
    EXPECT_FALSE(engine.open);
    engine.openResult = 15;
    EXPECT_EQ(driver.openSynth(1), result::CannotOpen);

    engine.openResult = 0;
    ASSERT_EQ(driver.openSynth(1), 0u);
    EXPECT_EQ(driver.closeDown(), 1u);
    EXPECT_FALSE(engine.open);
    EXPECT_EQ(driver.synthesiserCount(), 0u);
    EXPECT_FALSE(driver.engineBound());
}

TEST_F(ZilDriverTest, FaultsOnTheCallersBuffersGiveOne)
{
    start();
    ZilParamDesc desc{};
    int32_t length = 0;
    char16_t text[64];
    int32_t values[13];
    host.faultFrom = &desc;
    host.faultTo = &desc + 1;
    EXPECT_EQ(driver.queryParam(1, 0, &desc), result::Fault);
    host.faultFrom = text + 3;
    host.faultTo = text + 4;
    EXPECT_EQ(driver.queryParamDesc(1, 0, 44, text, &length), result::Fault);
    EXPECT_EQ(length, 6);  // the length was written before the text faulted
    EXPECT_EQ(driver.queryParamChoice(1, 0, 0, 44, text, nullptr), result::Fault);
    host.faultFrom = values + 12;
    host.faultTo = values + 13;
    EXPECT_EQ(driver.getVoice(1, 0, values), result::Fault);
    EXPECT_EQ(driver.getVoice(1, 0, nullptr), result::Fault);
    EXPECT_EQ(driver.getLangId(1, 0, nullptr), result::Fault);
}

}  // namespace
}  // namespace kestzil::test
