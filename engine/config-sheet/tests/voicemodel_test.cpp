#include "config-sheet/voicemodel.h"
#include "settings/prompts.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qen::config {
namespace {

VOICEREC voice(uint32_t code, uint16_t number, const std::u16string& name, uint32_t flags,
               int32_t method)
{
    VOICEREC r;
    r.id = (code << 16) | number;
    setName(r, name);
    std::copy_n(r.name, 32, r.baseName);
    r.flags = flags;
    r.words[word::DefaultPitch] = 120;
    r.words[word::Intonation] = 50;
    r.words[word::Gender] = 1;
    r.words[word::Age] = 4;
    r.words[word::HeadSize] = -3;
    r.words[word::Voicing] = 80;
    r.words[word::Pulse] = 2;
    r.words[word::Method] = method;
    return r;
}

// A voice table and scan list of two languages: UK English with two installed voices
// (one with speech units), German with one.
class VoicesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetPrompts();
        for (VOICELIST* list : {&scan, &table}) {
            list->add(voice(44, 1, u"Alice", CanUseUnits | CanUseRule, 0), false);
            list->add(voice(44, 2, u"Bert", CanUseRule, 2), false);
            list->add(voice(49, 1, u"Greta", CanUseRule, 2), false);
        }
        languages.add(u"UK English", 44, 1, 2, 0);
        languages.add(u"German", 49, 1, 2, 0);
    }

    VOICELIST scan, table;
    LANGTABLE languages;
    VoicesPage page{table, scan};
};

TEST_F(VoicesTest, NewCreatesAUserVoiceNumberedFrom32768)
{
    VOICEREC copy = page.newCopy(1);
    EXPECT_EQ(nameOf(copy.name), u"");
    setName(copy, u"My voice");
    const int32_t first = page.addUserVoice(copy);
    ASSERT_EQ(first, 3);
    EXPECT_EQ(table[first].id, (44u << 16) | 32768u);
    EXPECT_EQ(nameOf(table[first].name), u"My voice");
    EXPECT_EQ(nameOf(table[first].baseName), u"Bert");
    EXPECT_EQ(table[first].slot, -1);

    const int32_t second = page.addUserVoice(page.newCopy(2));
    EXPECT_EQ(table[second].id, (49u << 16) | 32769u);
    EXPECT_EQ(page.voicesOf(44).size(), 3u);
    EXPECT_EQ(page.voicesOf(49).size(), 2u);
}

TEST_F(VoicesTest, EditWritesTheCopyBackUnderTheRecordsId)
{
    VOICEREC copy = page.editCopy(0);
    setName(copy, u"Alice two");
    copy.words[word::DefaultPitch] = 300;
    // Based on another installed voice: the copy carries that voice's id, the record
    // keeps its own.
    basedOn(copy, scan[1]);
    setName(copy, u"Alice two");
    page.replace(0, copy);
    EXPECT_EQ(table[0].id, (44u << 16) | 1u);
    EXPECT_EQ(nameOf(table[0].name), u"Alice two");
    EXPECT_EQ(nameOf(table[0].baseName), u"Bert");
    EXPECT_EQ(table[0].words[word::Method], 2);
    EXPECT_EQ(table.count(), 3);
}

TEST_F(VoicesTest, DeleteNeedsTwoVoicesAndSelectsTheOldPositionOrTheLast)
{
    EXPECT_TRUE(VoicesPage::deleteEnabled(page.voicesOf(44).size()));
    EXPECT_FALSE(VoicesPage::deleteEnabled(page.voicesOf(49).size()));
    EXPECT_TRUE(VoicesPage::editEnabled(1));
    EXPECT_FALSE(VoicesPage::editEnabled(0));

    page.remove(1);
    EXPECT_FALSE(VoicesPage::deleteEnabled(page.voicesOf(44).size()));
    EXPECT_EQ(VoicesPage::positionAfterDelete(1, 1), 0);
    EXPECT_EQ(VoicesPage::positionAfterDelete(0, 2), 0);
    EXPECT_EQ(VoicesPage::positionAfterDelete(1, 3), 1);
    EXPECT_EQ(VoicesPage::positionAfterDelete(0, 0), -1);
}

TEST_F(VoicesTest, RestoreBringsBackTheInstalledVoices)
{
    page.remove(1);  // Bert deleted
    page.addUserVoice(page.newCopy(0));
    page.restore(44);
    std::vector<std::u16string> names;
    for (const VoiceEntry& e : page.voicesOf(44))
        names.push_back(e.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::u16string>{u"", u"Alice", u"Bert"}));
    EXPECT_EQ(page.voicesOf(49).size(), 1u);
}

TEST_F(VoicesTest, ATestVoiceLeavesTheTableAsItWas)
{
    const int32_t before = table.count();
    {
        TemporaryVoice temporary(table, page.editCopy(2));
        EXPECT_EQ(table.count(), before + 1);
        int32_t n = -1, language = -1;
        ASSERT_TRUE(temporary.position(languages, n, language));
        EXPECT_EQ(n, 1);  // Greta, then the temporary voice
        EXPECT_EQ(language, 1);
    }
    EXPECT_EQ(table.count(), before);
    for (int32_t i = 0; i < table.count(); ++i)
        EXPECT_LT(table[i].id & 0xFFFF, 32768u);
    // The user voice made after a test still takes the first user number.
    EXPECT_EQ(table[page.addUserVoice(page.newCopy(0))].id, (44u << 16) | 32768u);
    page.remove(table.count() - 1);

    // A language that is not installed: no position, and the voice still goes.
    VOICEREC stray = voice(33, 1, u"Amelie", CanUseRule, 2);
    {
        TemporaryVoice temporary(table, stray);
        int32_t n, language;
        EXPECT_FALSE(temporary.position(languages, n, language));
    }
    EXPECT_EQ(table.count(), before);
}

// The engine's exports as a test speaks through them: records the calls; speaks for a
// given number of polls after each speak.
class FakeEngine : public SpeechEngine {
public:
    bool isOpen = false;
    bool openFails = false;
    bool paramsFail = false;
    int pollsSpeaking = 2;
    int speakingLeft = 0;
    int busyPolls = 0;
    std::vector<std::string> calls;
    std::vector<std::vector<SpeechMark>> marks;
    std::vector<std::u16string> texts;
    int32_t tableCountWhileSpeaking = -1;
    const VOICELIST* table = nullptr;

    uint32_t readStatus(uint32_t status[2]) override
    {
        calls.push_back("status");
        if (!isOpen)
            return NotOpen;
        if (busyPolls > 0) {
            --busyPolls;
            return Busy;
        }
        status[0] = speakingLeft > 0 ? 1 : 0;
        status[1] = 0;
        if (speakingLeft > 0)
            --speakingLeft;
        return Ok;
    }
    uint32_t open() override
    {
        calls.push_back("open");
        isOpen = !openFails;
        return openFails ? 1 : Ok;
    }
    uint32_t close() override
    {
        calls.push_back("close");
        isOpen = false;
        return Ok;
    }
    uint32_t getParams(int32_t values[ParameterCount]) override
    {
        calls.push_back("params");
        if (paramsFail)
            return Busy;
        for (int i = 0; i < ParameterCount; ++i)
            values[i] = 100 + i;
        return Ok;
    }
    uint32_t speak(const std::vector<SpeechMark>& m, const std::u16string& text) override
    {
        calls.push_back("speak");
        marks.push_back(m);
        texts.push_back(text);
        speakingLeft = pollsSpeaking;
        if (table)
            tableCountWhileSpeaking = table->count();
        return Ok;
    }
    void pause() override { calls.push_back("pause"); }
    void changeVoices(const std::function<void()>& change) override
    {
        calls.push_back("change");
        change();
    }
};

TEST_F(VoicesTest, TestSpeaksWithTheTemporaryVoiceThenRestoresTheParameters)
{
    FakeEngine engine;
    engine.isOpen = true;
    engine.table = &table;
    VOICEREC edited = page.newCopy(2);  // German
    setName(edited, u"Trial");
    ASSERT_TRUE(speakTest(engine, table, languages, edited, std::u16string(2000, u'a')));

    ASSERT_EQ(engine.texts.size(), 2u);
    EXPECT_EQ(engine.texts[0].size(), 1024u);
    EXPECT_EQ(engine.texts[1], u" ");
    // Language index 1 (German), the voice after Greta.
    const std::vector<std::pair<uint32_t, int32_t>> first{{12, 1}, {7, 1}};
    const std::vector<std::pair<uint32_t, int32_t>> second{{12, 112}, {7, 107}};
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(engine.marks[0][i].textPosition, 0u);
        EXPECT_EQ(std::pair(engine.marks[0][i].parameter, engine.marks[0][i].value), first[i]);
        EXPECT_EQ(std::pair(engine.marks[1][i].parameter, engine.marks[1][i].value), second[i]);
    }
    EXPECT_EQ(engine.tableCountWhileSpeaking, 4);  // the temporary voice while it speaks
    EXPECT_EQ(table.count(), 3);
    // Each speak is followed by polls until the engine is quiet: 2 speaking + 1 quiet.
    const auto pauses = std::count(engine.calls.begin(), engine.calls.end(), "pause");
    EXPECT_EQ(pauses, 6);
    EXPECT_EQ(std::count(engine.calls.begin(), engine.calls.end(), "open"), 0);
    // The temporary voice comes and goes as two changes of the table, around the speech.
    std::vector<std::string> order;
    for (const std::string& c : engine.calls) {
        if (c == "change" || c == "speak")
            order.push_back(c);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"change", "speak", "speak", "change"}));
}

TEST_F(VoicesTest, TestOpensAClosedEngineAndClosesItAgain)
{
    FakeEngine engine;
    engine.busyPolls = 1;  // a busy poll is polled again
    ASSERT_TRUE(speakTest(engine, table, languages, page.editCopy(0), u"Hello"));
    EXPECT_EQ(engine.calls.front(), "status");
    EXPECT_EQ(engine.calls[1], "open");
    EXPECT_EQ(engine.calls.back(), "close");
    EXPECT_EQ(table.count(), 3);

    FakeEngine failing;
    failing.openFails = true;
    EXPECT_FALSE(speakTest(failing, table, languages, page.editCopy(0), u"Hello"));
    EXPECT_TRUE(failing.texts.empty());

    FakeEngine noParams;
    noParams.isOpen = true;
    noParams.paramsFail = true;
    EXPECT_FALSE(speakTest(noParams, table, languages, page.editCopy(0), u"Hello"));
    EXPECT_TRUE(noParams.texts.empty());
    EXPECT_EQ(table.count(), 3);

    // A voice of a language that is not installed cannot be resolved: nothing is spoken
    // and the temporary voice goes again.
    FakeEngine engine2;
    engine2.isOpen = true;
    EXPECT_FALSE(
        speakTest(engine2, table, languages, voice(33, 1, u"Amelie", CanUseRule, 2), u"x"));
    EXPECT_TRUE(engine2.texts.empty());
    EXPECT_EQ(table.count(), 3);
}

TEST(Attributes, RangesNamesAndCounts)
{
    resetPrompts();
    struct Case {
        const char* key;
        int32_t minimum, maximum;
    } cases[] = {{"vpar_pitch", 50, 500}, {"vpar_intonatn", 0, 100},  {"vpar_gender", 0, 2},
                 {"vpar_age", 0, 5},      {"vpar_headsize", -50, 50}, {"vpar_voicing", 0, 100},
                 {"vpar_pulsenum", 0, 7}};
    for (int i = 0; i < AttributeCount; ++i) {
        EXPECT_STREQ(attribute(i).key, cases[i].key);
        EXPECT_EQ(attribute(i).minimum, cases[i].minimum);
        EXPECT_EQ(attribute(i).maximum, cases[i].maximum);
        EXPECT_STRNE(prompt(attribute(i).key), "");
    }
    EXPECT_EQ(attributeCount(0), 4);
    EXPECT_EQ(attributeCount(1), 7);
    EXPECT_EQ(attributeCount(2), 7);
    EXPECT_EQ(valueText(2, 1), "Female");
    EXPECT_EQ(valueText(3, 5), "Senior");
    EXPECT_EQ(valueText(4, -50), "-50");
    EXPECT_EQ(clampValue(0, 10), 50);
    EXPECT_EQ(clampValue(4, 77), 50);
}

// Head size lists -50 .. 50 (101 entries): Home selects 50, End -50.
TEST(Attributes, ValueListKeys)
{
    const int count = 101;
    struct Case {
        ListKey key;
        int current, expected;
    } cases[] = {
        {ListKey::Home, 40, 100},   {ListKey::End, 40, 0},       {ListKey::PageUp, 40, 50},
        {ListKey::PageUp, 95, 100}, {ListKey::PageDown, 40, 30}, {ListKey::PageDown, 4, 0},
        {ListKey::Left, 40, 40},    {ListKey::Right, 40, 40},    {ListKey::Other, 40, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(valueListKey(c.key, c.current, count), c.expected) << c.current;
    EXPECT_EQ(attribute(4).minimum + valueListKey(ListKey::Home, 0, count), 50);
    EXPECT_EQ(attribute(4).minimum + valueListKey(ListKey::End, 0, count), -50);
    EXPECT_EQ(valueListKey(ListKey::Home, 0, 0), -1);
}

TEST(Methods, RadiosFollowTheVoiceFlags)
{
    struct Case {
        uint32_t flags;
        int32_t method;
        int checked;
        bool units, rule;
    } cases[] = {
        {CanUseUnits | CanUseRule, 0, 0, true, true},
        {CanUseUnits | CanUseRule, 2, 2, true, true},
        {CanUseUnits | CanUseRule, 7, 2, true, true},   // any method past 1 is the rule
        {CanUseRule, 0, -1, false, true},               // units unavailable: unchecked
        {CanUseUnits | CanUseRule, 1, -1, true, true},  // analysis is never enabled
        {0, 2, -1, false, false},
    };
    for (const Case& c : cases) {
        const MethodRadios r = methodRadios(c.flags, c.method);
        EXPECT_EQ(r.checked, c.checked) << c.flags << " " << c.method;
        EXPECT_EQ(r.enabled[0], c.units);
        EXPECT_FALSE(r.enabled[1]);
        EXPECT_EQ(r.enabled[2], c.rule);
    }
}

TEST(Methods, BasingOnAVoiceWithoutUnitsSwitchesToTheRule)
{
    VOICEREC edit = voice(44, 32768, u"Mine", CanUseUnits | CanUseRule, 0);
    const VOICEREC ruleOnly = voice(44, 2, u"Bert", CanUseRule, 0);
    basedOn(edit, ruleOnly);
    EXPECT_EQ(edit.words[word::Method], 2);
    EXPECT_EQ(nameOf(edit.baseName), u"Bert");
    const MethodRadios r = methodRadios(edit.flags, edit.words[word::Method]);
    EXPECT_EQ(r.checked, 2);
    EXPECT_FALSE(r.enabled[0]);
    EXPECT_TRUE(r.enabled[2]);

    basedOn(edit, voice(44, 1, u"Alice", CanUseUnits, 2));
    EXPECT_EQ(edit.words[word::Method], 0);
}

TEST(Details, LinesFollowTheMethod)
{
    resetPrompts();
    const VOICEREC units = voice(44, 1, u"Alice", CanUseUnits, 0);
    EXPECT_EQ(voiceDetails(units), "Name:\tAlice\r\n"
                                   "Method:\tUse speech units\r\n"
                                   "Pitch:\t120\r\n"
                                   "Intonation:\t50\r\n"
                                   "Gender:\tFemale\r\n"
                                   "Age:\tAdult\r\n");
    const VOICEREC rule = voice(44, 2, u"Bert", CanUseRule, 2);
    const std::string text = voiceDetails(rule);
    EXPECT_NE(text.find("Method:\tSynthesis by rule\r\n"), std::string::npos);
    EXPECT_NE(text.find("Head size:\t-3\r\nVoicing:\t80\r\nVoicing pulse:\t2\r\n"),
              std::string::npos);
}

TEST(Names, AreCutToTheirSlot)
{
    VOICEREC r;
    setName(r, std::u16string(40, u'n'));
    EXPECT_EQ(nameOf(r.name).size(), 31u);
    EXPECT_EQ(r.name[31], 0);
}

}  // namespace
}  // namespace qen::config
