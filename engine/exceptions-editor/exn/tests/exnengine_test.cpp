#include "exn/exnengine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qen::exn {
namespace {

// An engine that records the editor's calls: three installed languages (numbers 2 to 4)
// with the codes 1, 44 and 49, speaking for two status polls after each TTS_Speak.
class RecordingEngine final : public EngineCalls {
public:
    uint32_t openResult = 0;
    std::vector<std::string> calls;
    std::vector<std::vector<EngineMark>> spoken;
    std::vector<std::u16string> texts;
    int busyPolls = 0;
    const char16_t* phonemes = u"  kat ";
    EngineParam params[17] = {};
    EngineVoice voiceTable[2] = {};

    RecordingEngine()
    {
        params[ParamLanguage] = EngineParam{0, 2, 4, u"Language"};
        voiceTable[0].id = 7;
        voiceTable[1].id = 9;
    }
    uint32_t open() override { return calls.push_back("open"), openResult; }
    uint32_t close() override { return calls.push_back("close"), 0; }
    uint32_t descParams(uint32_t& count, const EngineParam*& out) override
    {
        count = 17;
        out = params;
        return 0;
    }
    uint32_t getParamValue(uint32_t param, uint32_t value, uint32_t& result) override
    {
        const uint32_t codes[] = {1, 44, 49};
        result = param == ParamLanguage && value >= 2 && value <= 4 ? codes[value - 2] : 0;
        return 0;
    }
    uint32_t speak(uint32_t n, const EngineMark* marks, uint32_t length,
                   const char16_t* text) override
    {
        calls.push_back("speak");
        spoken.emplace_back(marks, marks + n);
        texts.emplace_back(text, length);
        busyPolls = 2;
        return 0;
    }
    uint32_t readStatus(uint32_t status[2]) override
    {
        status[0] = busyPolls > 0 ? (busyPolls--, 1) : 0;
        return 0;
    }
    uint32_t mute(uint32_t how) override
    {
        return calls.push_back("mute" + std::to_string(how)), 0;
    }
    uint32_t ttp(uint32_t, const char16_t*, const char16_t*& out) override
    {
        calls.push_back("ttp");
        out = phonemes;
        return 0;
    }
    uint32_t getCharSet(uint32_t& count, const char16_t*& list, uint32_t charClass) override
    {
        calls.push_back("charset" + std::to_string(charClass));
        list = u"abc";
        count = 4;
        return 0;
    }
    uint32_t getVoices(uint32_t language, uint32_t& count, const EngineVoice*& out) override
    {
        calls.push_back("voices" + std::to_string(language));
        count = 2;
        out = voiceTable;
        return 0;
    }
    void pause(unsigned milliseconds) override
    {
        calls.push_back("pause" + std::to_string(milliseconds));
    }
};

TEST(EngineSession, SayingSelectsTheLanguageAndTheTestParametersThenWaits)
{
    RecordingEngine engine;
    EngineSession session(engine);
    session.language = 49;
    session.speed = 150;
    session.volume = 70;
    session.testVoice = 1;
    EXPECT_EQ(session.say(u"kat"), ResultNotOpen);  // not opened: no call at all
    EXPECT_TRUE(engine.calls.empty());

    session.open();
    ASSERT_EQ(session.state(), EngineSession::State::OpenedHere);
    EXPECT_EQ(session.say(u"kat"), 0u);
    ASSERT_EQ(engine.spoken.size(), 2u);
    const std::vector<EngineMark> testMarks = {{0, 0, 2, 0},  {0, 0, 3, 0},   {0, 0, 15, 0},
                                               {0, 0, 16, 0}, {0, 0, 0, 150}, {0, 0, 7, 1},
                                               {0, 0, 8, 70}};
    auto same = [](const std::vector<EngineMark>& a, const std::vector<EngineMark>& b) {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i].textPos != b[i].textPos || a[i].param != b[i].param ||
                a[i].value != b[i].value)
                return false;
        return true;
    };
    EXPECT_TRUE(same(engine.spoken[0], testMarks));
    EXPECT_EQ(engine.texts[0], u" ");
    std::vector<EngineMark> sayMarks = {{0, 0, 12, 4}};  // language number 4 has code 49
    sayMarks.insert(sayMarks.end(), testMarks.begin(), testMarks.end());
    EXPECT_TRUE(same(engine.spoken[1], sayMarks));
    EXPECT_EQ(engine.texts[1], u"kat");
    const std::vector<std::string> expected = {"open",  "speak",   "pause100", "pause100", "mute3",
                                               "speak", "pause20", "pause20",  "pause20"};
    EXPECT_EQ(engine.calls, expected);

    session.close();
    EXPECT_EQ(engine.calls.back(), "close");
}

TEST(EngineSession, TranscribingTrimsAndCharactersAndVoicesAreCopied)
{
    RecordingEngine engine;
    EngineSession session(engine);
    session.open();
    std::u16string phonemes;
    EXPECT_EQ(session.transcribe(u"cat", phonemes), 0u);
    EXPECT_EQ(phonemes, u"kat");
    EXPECT_EQ(engine.spoken.back()[0].value, 3);  // language 44 is number 3
    engine.phonemes = u"   ";
    EXPECT_EQ(session.transcribe(u"cat", phonemes), 0u);
    EXPECT_EQ(phonemes, u"");

    EXPECT_EQ(session.loadAllowedCharacters(), 0u);
    ASSERT_TRUE(session.allowed().has_value());
    EXPECT_EQ(*session.allowed(), u"abc");
    EXPECT_EQ(engine.calls.back(), "charset15");
    EXPECT_EQ(session.loadVoices(), 0u);
    ASSERT_EQ(session.voices().size(), 2u);
    EXPECT_EQ(session.voices()[1].id, 9u);

    EXPECT_EQ(session.installedLanguages(), (std::vector<uint32_t>{1, 44, 49}));
    session.language = 33;  // not installed
    EngineMark mark;
    EXPECT_EQ(session.languageMark(mark), ResultNoLanguage);
}

TEST(EngineSession, AnEngineFoundOpenIsUsedButNotClosedAndAFailedOpenDisablesIt)
{
    RecordingEngine engine;
    engine.openResult = 1;
    EngineSession found(engine);
    found.open();
    EXPECT_EQ(found.state(), EngineSession::State::FoundOpen);
    found.close();
    EXPECT_EQ(engine.calls, std::vector<std::string>{"open"});

    RecordingEngine failing;
    failing.openResult = 3;
    EngineSession none(failing);
    none.open();
    EXPECT_EQ(none.state(), EngineSession::State::NotOpened);
    std::u16string phonemes;
    EXPECT_EQ(none.transcribe(u"x", phonemes), ResultNotOpen);
    EXPECT_EQ(none.loadAllowedCharacters(), ResultNotOpen);
    EXPECT_FALSE(none.allowed().has_value());  // every character accepted
    none.close();
    EXPECT_EQ(failing.calls, std::vector<std::string>{"open"});
}

}  // namespace
}  // namespace qen::exn
