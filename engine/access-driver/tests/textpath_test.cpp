#include "driverfixture.h"

namespace kestzil::test {
namespace {

using Mark = std::tuple<uint32_t, uint32_t, int32_t>;  // text position, parameter, value

std::vector<Mark> marksOf(const EngineCall& c)
{
    std::vector<Mark> out;
    for (const qenapi::TtsMark& m : c.marks)
        out.emplace_back(m.textPos, m.param, m.value);
    return out;
}

// A voice id of the fake engine.
constexpr int32_t Peter = 44 << 16 | 1;

class ZilTextPathTest : public ZilDriverTest {
protected:
    void SetUp() override
    {
        ZilDriverTest::SetUp();
        // UK English with the driver's default character sets; German with the engine's.
        engine.languages[0].hasSets = false;
        start();
        ASSERT_EQ(driver.openSynth(1), 0u);
        engine.calls.clear();
    }

    uint32_t append(std::u16string_view text, uint32_t flags = 0, int32_t index = 0,
                    const int32_t* values = nullptr)
    {
        return driver.append(1, text.data(), static_cast<uint32_t>(text.size()), index, values,
                             flags);
    }

    // The calls of TTS_Append since the last look.
    std::vector<EngineCall> appended()
    {
        auto out = engine.callsNamed("Append");
        engine.calls.clear();
        return out;
    }

    // The per-voice values of a voice, as SyndGetVoice gives them.
    std::array<int32_t, 13> voiceValues(uint32_t voice)
    {
        std::array<int32_t, 13> v{};
        EXPECT_EQ(driver.getVoice(1, voice, v.data()), 0u);
        return v;
    }
};

TEST_F(ZilTextPathTest, FirstAppendSendsEveryParameterAndStartsPlain)
{
    ASSERT_EQ(append(u"Hello", 0, 7), 0u);
    const auto calls = appended();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, u" Hello");
    // Voice 0 (Carol, voice word 110) with the rows' defaults, each as its engine value.
    const std::vector<Mark> expected = {
        {0, 0, 100}, {0, 1, 110}, {0, 3, 0},  {0, 5, 0},  {0, 6, 250},
        {0, 7, 0},   {0, 8, 100}, {0, 9, 0},  {0, 10, 0}, {0, 11, 0},
        {0, 12, 0},  {0, 15, 1},  {0, 16, 1}, {0, 14, 7}, {0, 2, 0},
    };
    EXPECT_EQ(marksOf(calls[0]), expected);
}

TEST_F(ZilTextPathTest, ClassChangesSwitchSpelling)
{
    ASSERT_EQ(append(u"Hello"), 0u);
    appended();

    ASSERT_EQ(append(u"a#b", 0, 3), 0u);
    auto calls = appended();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, u"a#b");
    EXPECT_EQ(marksOf(calls[0]), (std::vector<Mark>{{0, 14, 3}, {1, 2, 12}, {2, 2, 0}}));

    ASSERT_EQ(append(u"ab", 2, 4), 0u);
    calls = appended();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, u" ab");
    EXPECT_EQ(marksOf(calls[0]), (std::vector<Mark>{{0, 14, 4}, {0, 2, 0}, {1, 2, 15}}));

    // Punctuation spelled after spelled letters; then plain text again after a space.
    ASSERT_EQ(append(u"!x", 2, 5), 0u);
    calls = appended();
    EXPECT_EQ(calls[0].text, u"! x");
    EXPECT_EQ(marksOf(calls[0]),
              (std::vector<Mark>{{0, 14, 5}, {0, 2, 12}, {1, 2, 0}, {2, 2, 15}}));
}

TEST_F(ZilTextPathTest, InTextControlBecomesAMark)
{
    ASSERT_EQ(append(u"Hello"), 0u);
    appended();
    ASSERT_EQ(append(u"x@<1=130>y", 1, 9), 0u);
    const auto calls = appended();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, u"xy");
    EXPECT_EQ(marksOf(calls[0]), (std::vector<Mark>{{0, 14, 9}, {1, 1, 130}}));
}

TEST_F(ZilTextPathTest, InTextControlForms)
{
    ASSERT_EQ(append(u"Hello"), 0u);
    appended();
    struct Case {
        std::u16string_view text;
        std::u16string_view spoken;
        std::vector<Mark> marks;  // after the index mark
    };
    const Case cases[] = {
        {u"@<13=5>", u"@<13=5>", {}},  // row out of range: all of it is text
        {u"@<-1=5>z", u"@<-1=5>z", {}},
        {u"a@<0=250>b", u"ab", {{1, 0, 250}}},   // speed, sent as it stands
        {u"@< 3 =\t+40>", u"@< 3 =\t+40>", {}},  // no blank before "="
        {u"@< 3=\t+40>", u"", {{0, 5, 40}}},     // blanks and a sign before numbers
        {u"@<5=-2>", u"", {{0, 7, -2}}},
        {u"@<10=49>k", u"k", {{0, 12, 1}}},  // a reported language code
        {u"@<10=7>k", u"k", {}},             // a language the engine lacks
        {u"@<1=2", u"@<1=2", {}},            // unterminated
        {u"@<1=2)", u"@<1=2)", {}},
        {u"@<1=>>", u"@<1=>>", {}},
        {u"@<1=99999999999>", u"", {{0, 1, INT32_MAX}}},
        {u"@<1=2>@<3=4>", u"", {{0, 1, 2}, {0, 5, 4}}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(append(c.text, 1, 1), 0u);
        const auto calls = appended();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].text, c.spoken);
        std::vector<Mark> expected = {{0, 14, 1}};
        expected.insert(expected.end(), c.marks.begin(), c.marks.end());
        EXPECT_EQ(marksOf(calls[0]), expected);
    }
}

// The control parser reads nothing beyond the text's length: the memory after it faults.
TEST_F(ZilTextPathTest, ControlsAreReadWithinTheLengthOnly)
{
    ASSERT_EQ(append(u"Hello"), 0u);
    appended();
    struct Case {
        std::u16string_view buffer;
        uint32_t length;
        std::u16string_view spoken;
    };
    const Case cases[] = {
        {u"@<1=2>", 5, u"@<1=2"},  // the ">" lies beyond the length
        {u"@<1=2>", 6, u""},
        {u"@<1", 3, u"@<1"},  // shorter than any control
        {u"@", 1, u"@"},
        {u"x@<1=  2>", 8, u"x@<1=  2"},
        {u"@<  12=3>", 4, u"@<  "},
    };
    for (const Case& c : cases) {
        std::u16string copy(c.buffer);
        host.faultFrom = copy.data() + c.length;
        host.faultTo = copy.data() + copy.size() + 1;
        ASSERT_EQ(driver.append(1, copy.data(), c.length, 1, nullptr, 1), 0u) << c.length;
        const auto calls = appended();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].text, c.spoken);
    }
}

TEST_F(ZilTextPathTest, ParameterModeZeroStopsSendingValues)
{
    ASSERT_EQ(append(u"Hello"), 0u);
    appended();
    ASSERT_EQ(append(u"@<0=0>", 1), 0u);
    appended();
    auto values = voiceValues(0);
    values[0] = 20;
    ASSERT_EQ(append(u"a", 0, 2, values.data()), 0u);
    auto calls = appended();
    EXPECT_EQ(marksOf(calls[0]), (std::vector<Mark>{{0, 14, 2}}));

    ASSERT_EQ(append(u"@<0=1>", 1), 0u);
    appended();
    ASSERT_EQ(append(u"a", 0, 3, values.data()), 0u);
    calls = appended();
    ASSERT_EQ(calls[0].marks.size(), 14u);
    EXPECT_EQ(marksOf(calls[0])[0], Mark(0, 0, 30));
}

TEST_F(ZilTextPathTest, OnlyChangedValuesAreSent)
{
    ASSERT_EQ(append(u"Hello"), 0u);
    appended();
    auto values = voiceValues(0);
    values[0] = 150;
    values[7] = 200;
    ASSERT_EQ(append(u"a", 0, 1, values.data()), 0u);
    auto calls = appended();
    EXPECT_EQ(marksOf(calls[0]), (std::vector<Mark>{{0, 0, 160}, {0, 9, 100}, {0, 14, 1}}));

    // The same values again: nothing to send.
    ASSERT_EQ(append(u"a", 0, 2, values.data()), 0u);
    calls = appended();
    EXPECT_EQ(marksOf(calls[0]), (std::vector<Mark>{{0, 14, 2}}));

    // Another voice of the same language.
    values[5] = Peter;
    ASSERT_EQ(append(u"a", 0, 3, values.data()), 0u);
    calls = appended();
    EXPECT_EQ(marksOf(calls[0]), (std::vector<Mark>{{0, 7, 1}, {0, 14, 3}}));
}

TEST_F(ZilTextPathTest, InvalidValuesSendNothing)
{
    ASSERT_EQ(append(u"Hello"), 0u);
    appended();
    struct Case {
        uint32_t row;
        int32_t value;
    };
    const Case cases[] = {
        {0, 691}, {0, -1}, {7, 201}, {11, 2}, {5, 44 << 16 | 2}, {10, 7}, {10, 0},
    };
    for (const Case& c : cases) {
        auto values = voiceValues(0);
        values[c.row] = c.value;
        EXPECT_EQ(append(u"a", 0, 1, values.data()), result::InvalidValues) << c.row;
    }
    EXPECT_TRUE(appended().empty());
}

TEST_F(ZilTextPathTest, AVoiceOfAnotherLanguageGivesWayToTheLanguagesFirst)
{
    ASSERT_EQ(append(u"Hello"), 0u);
    appended();
    // Peter (UK English) with German: Stefan, with Stefan's pitch (voice word 100).
    auto values = voiceValues(1);
    values[1] = 60;  // the pitch last sent
    values[10] = 49;
    ASSERT_EQ(append(u"a\u00E4", 0, 1, values.data()), 0u);
    auto calls = appended();
    // The pitch changed only to fit the voice, so it is not sent; the language is.
    EXPECT_EQ(marksOf(calls[0]), (std::vector<Mark>{{0, 12, 1}, {0, 14, 1}}));
    EXPECT_EQ(driver.synthesiser(1)->lastSent()[row::Pitch], 50);
    EXPECT_EQ(driver.synthesiser(1)->lastSent()[row::Voice], 0);
    // German's letters are the engine's, which hold a-umlaut.
    EXPECT_EQ(calls[0].text, u"a\u00E4");

    // Stefan himself, then Peter in his own language.
    values = voiceValues(2);
    ASSERT_EQ(append(u"a", 0, 2, values.data()), 0u);
    EXPECT_EQ(marksOf(appended()[0]), (std::vector<Mark>{{0, 14, 2}}));
    values = voiceValues(1);
    ASSERT_EQ(append(u"a", 0, 3, values.data()), 0u);
    EXPECT_EQ(marksOf(appended()[0]),
              (std::vector<Mark>{{0, 1, 95}, {0, 7, 1}, {0, 12, 0}, {0, 14, 3}}));
}

TEST_F(ZilTextPathTest, EmptyTextOnlyTakesTheValues)
{
    auto values = voiceValues(2);
    ASSERT_EQ(driver.append(1, u"", 0, 1, values.data(), 0), 0u);
    EXPECT_TRUE(appended().empty());
    // The current language is German now: its letters are spoken.
    ASSERT_EQ(append(u"\u00F6"), 0u);
    EXPECT_EQ(appended()[0].text, u" \u00F6");
}

TEST_F(ZilTextPathTest, LongTextSplitsAtTheBufferSize)
{
    ASSERT_EQ(append(u"Hello"), 0u);
    appended();
    const std::u16string text(600, u'a');
    ASSERT_EQ(append(text, 0, 5), 0u);
    const auto calls = appended();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].text.size(), 499u);
    EXPECT_EQ(calls[1].text.size(), 101u);
    EXPECT_EQ(marksOf(calls[0]), (std::vector<Mark>{{0, 14, 5}}));
    EXPECT_TRUE(calls[1].marks.empty());
}

TEST_F(ZilTextPathTest, ManyMarksSplitAtTheMarkBufferSize)
{
    ASSERT_EQ(append(u"Hello"), 0u);
    appended();
    const std::u16string pauses(60, u'\u2C01');
    ASSERT_EQ(append(pauses, 0, 5), 0u);
    const auto calls = appended();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].marks.size(), 49u);
    EXPECT_EQ(calls[1].marks.size(), 12u);
    EXPECT_EQ(marksOf(calls[1]).back(), Mark(0, 4, 100));
}

TEST_F(ZilTextPathTest, CharactersOutsideTheSetsBecomeMarksOrAreDropped)
{
    ASSERT_EQ(append(u"Hello"), 0u);
    appended();
    ASSERT_EQ(append(u"a\u2C01b\u2C04\u4E00c\u2C07\u2C08", 0, 1), 0u);
    const auto calls = appended();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, u"abc");
    EXPECT_EQ(marksOf(calls[0]),
              (std::vector<Mark>{{0, 14, 1}, {1, 4, 100}, {2, 13, 0}, {3, 13, 3}}));
}

TEST_F(ZilTextPathTest, ATerminatedTextIsMeasured)
{
    ASSERT_EQ(driver.append(1, u"Hi there", 0, 1, nullptr, 0), 0u);
    EXPECT_EQ(appended()[0].text, u" Hi there");
}

// Measuring a terminated text reads nothing beyond its terminator.
TEST_F(ZilTextPathTest, MeasuringStopsAtTheTerminator)
{
    char16_t text[] = u"ok\0unreadable";
    host.faultFrom = text + 3;
    host.faultTo = text + std::size(text);
    ASSERT_EQ(driver.append(1, text, 0, 1, nullptr, 0), 0u);
    EXPECT_EQ(appended()[0].text, u" ok");
}

TEST_F(ZilTextPathTest, FaultsOnTheCallersTextOrValuesGiveOne)
{
    const std::u16string text = u"abc";
    host.faultFrom = text.data() + 1;
    host.faultTo = text.data() + 2;
    EXPECT_EQ(append(text), result::Fault);
    EXPECT_EQ(driver.append(1, text.data(), 0, 1, nullptr, 0), result::Fault);
    EXPECT_EQ(driver.append(1, nullptr, 0, 1, nullptr, 0), result::Fault);
    auto values = voiceValues(0);
    host.faultFrom = values.data() + 12;
    host.faultTo = values.data() + 13;
    EXPECT_EQ(append(u"a", 0, 1, values.data()), result::Fault);
    int32_t index = 0;
    EXPECT_EQ(driver.index(1, &index, nullptr), result::Fault);
}

TEST_F(ZilTextPathTest, SpeakEndsTheSentence)
{
    ASSERT_EQ(append(u"Hello."), 0u);
    appended();
    ASSERT_EQ(driver.speak(1, 8), 0u);
    EXPECT_TRUE(engine.callsNamed("Append").empty());
    EXPECT_EQ(engine.callsNamed("SpeakAppend").size(), 1u);
    engine.calls.clear();

    ASSERT_EQ(append(u"Hello"), 0u);
    appended();
    ASSERT_EQ(driver.speak(1, 9), 0u);
    auto calls = engine.callsNamed("Append");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, u"\r");
    EXPECT_TRUE(calls[0].marks.empty());
    // The carriage return now ends what was appended.
    engine.calls.clear();
    ASSERT_EQ(driver.speak(1, 9), 0u);
    EXPECT_TRUE(engine.callsNamed("Append").empty());

    // After spelled letters the carriage return is plain text again.
    ASSERT_EQ(append(u"ab", 2), 0u);
    appended();
    ASSERT_EQ(driver.speak(1, 10), 0u);
    calls = engine.callsNamed("Append");
    EXPECT_EQ(calls[0].text, u" \r");
    EXPECT_EQ(marksOf(calls[0]), (std::vector<Mark>{{0, 2, 0}}));
}

TEST_F(ZilTextPathTest, EngineRefusalsGiveThirteen)
{
    engine.appendResult = 6;
    EXPECT_EQ(append(u"Hello"), result::Refused);
    EXPECT_EQ(driver.speak(1, 1), result::Refused);
    EXPECT_TRUE(engine.callsNamed("SpeakAppend").empty());
    engine.appendResult = 0;
    engine.speakAppendResult = 4;
    EXPECT_EQ(driver.speak(1, 1), result::Refused);
    engine.muteResult = 4;
    EXPECT_EQ(driver.mute(1), result::Refused);
}

TEST_F(ZilTextPathTest, MuteStopsAndResendsEverything)
{
    ASSERT_EQ(append(u"Hello"), 0u);
    ASSERT_EQ(driver.speak(1, 4), 0u);
    engine.status[0] = 1;
    engine.status[1] = 2;
    int32_t index = -1, speaking = -1;
    ASSERT_EQ(driver.index(1, &index, &speaking), 0u);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(speaking, 1);

    engine.calls.clear();
    ASSERT_EQ(driver.mute(1), 0u);
    const auto mutes = engine.callsNamed("Mute");
    ASSERT_EQ(mutes.size(), 1u);
    EXPECT_EQ(mutes[0].argument, 3u);
    engine.status[0] = 0;
    ASSERT_EQ(driver.index(1, &index, &speaking), 0u);
    EXPECT_EQ(index, 4);  // quiet: the index given to SyndSpeak
    EXPECT_EQ(speaking, 0);

    engine.calls.clear();
    ASSERT_EQ(append(u"a", 0, 6), 0u);
    const auto calls = appended();
    EXPECT_EQ(calls[0].marks.size(), 15u);
    EXPECT_EQ(calls[0].text, u" a");
}

TEST_F(ZilTextPathTest, ClosedSynthesiserRefusesTheTextPath)
{
    ASSERT_EQ(driver.closeSynth(1), 0u);
    EXPECT_EQ(append(u"a"), result::NotOpen);
    EXPECT_EQ(driver.speak(1, 0), result::NotOpen);
    EXPECT_EQ(driver.mute(1), result::NotOpen);
    int32_t index = 0, speaking = 0;
    EXPECT_EQ(driver.index(1, &index, &speaking), 0u);
    EXPECT_EQ(driver.append(2, u"a", 1, 0, nullptr, 0), result::BadHandle);

    // Reopened, every parameter is sent again.
    ASSERT_EQ(driver.openSynth(1), 0u);
    ASSERT_EQ(append(u"Hello"), 0u);
    ASSERT_EQ(append(u"a"), 0u);
    engine.calls.clear();
    ASSERT_EQ(driver.closeSynth(1), 0u);
    ASSERT_EQ(driver.openSynth(1), 0u);
    ASSERT_EQ(append(u"a"), 0u);
    EXPECT_EQ(appended()[0].marks.size(), 14u);
}

}  // namespace
}  // namespace kestzil::test
