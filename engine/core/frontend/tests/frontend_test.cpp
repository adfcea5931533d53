// The front-end stages on tables and rule sets built in memory: input and sentences of the
// text stage, the class predicates of every stage kind, skim reading and spelling, word
// tagging and tag merging, the phoneme stage's handling of text, the prosody conversion
// and alignment, and the pipeline's guards. Runs in every build.
#include "datatest.h"
#include "frontend/pipeline.h"

#include <gtest/gtest.h>

#include <memory>

namespace qen {
namespace {

using test::rule;
using test::RuleSetBytes;
using test::Table;

// A voice table of records without data that counts what the stages ask of it.
class FakeVoices : public VoiceSelector {
public:
    std::vector<uint32_t> languages;  // codes, by index
    std::vector<VOICEREC> records;
    int selections = 0;

    void add(uint32_t code, uint16_t number, LANGDATA* lang = nullptr)
    {
        if (std::find(languages.begin(), languages.end(), code) == languages.end())
            languages.push_back(code);
        VOICEREC r;
        r.id = (code << 16) | number;
        r.lang = lang;
        records.push_back(r);
    }
    const VOICEREC* selectNth(int32_t language, int32_t n, uint32_t) override
    {
        ++selections;
        return findNth(language, n);
    }
    const VOICEREC* selectById(uint32_t id, uint32_t) override
    {
        ++selections;
        for (const VOICEREC& r : records)
            if (r.id == id)
                return &r;
        return nullptr;
    }
    const VOICEREC* findNth(int32_t language, int32_t n) const override
    {
        if (language < 0 || size_t(language) >= languages.size())
            return nullptr;
        const VOICEREC* found = nullptr;
        for (const VOICEREC& r : records)
            if (r.languageCode() == languages[language] && (!found || n-- > 0))
                found = &r;
        return found;
    }
    const VOICEREC* findMostRecent() const override
    {
        return records.empty() ? nullptr : &records[0];
    }
};

struct Sym {
    char16_t value;
    uint16_t flags;
    uint16_t tag = 0;
};

// Writes the symbols as the stage's data, closes it and puts the read cursor on the first.
void fill(ISYMBOL& s, const std::vector<Sym>& symbols)
{
    s.resetCursors();
    s.reserve(static_cast<uint32_t>(symbols.size()));
    for (const Sym& x : symbols) {
        SYMBOL y{};
        y.code = y.value = x.value;
        y.flags = x.flags;
        y.tag = x.tag;
        y.label = 32;
        s.put(y);
    }
    s.close(0, 0);
    s.readCursor = ISYMBOL::FirstData;
}

std::u16string values(const ISYMBOL& s)
{
    std::u16string out;
    for (uint32_t i = 0; i < s.count; ++i)
        out += static_cast<char16_t>(s.at(ISYMBOL::FirstData + i).value);
    return out;
}

// No voice before and after each test, and a text table of letters, digits, spaces and
// a full stop.
class FrontEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        clearFrontEndVoice();
        currentTables[TableText] = text.slot;
        params->construct();
    }
    void TearDown() override { clearFrontEndVoice(); }

    const Table text{0,
                     {{u'\n', u'\n', 0x8200},
                      {u' ', u' ', 0x0200},
                      {u'.', u'.', 0x8001},
                      {u'1', u'1', 0x0100},
                      {u'a', u'a', 0x0080}}};
    std::unique_ptr<PARAMS> params = std::make_unique<PARAMS>();
    FakeVoices voices;
};

// ---- Text stage: input

TEST_F(FrontEnd, AppendTextAttachesMarksAndKeepsThoseBeyondTheText)
{
    TEXTS input;
    ASSERT_TRUE(input.construct(*params, voices));
    const TtsMark marks[] = {
        {0, 0, param::IndexValue, 5}, {1, 0, param::Balance, 10},
        {1, 0, param::IndexValue, 6}, {2, 0, param::IndexValue, 7},  // at the end: an end mark
        {1, 0, param::Speed, 200},  // already passed: counted at the end as well
    };
    ASSERT_TRUE(input.appendText(u"ab", 2, marks, 5));
    EXPECT_EQ(input.count, 2u);
    EXPECT_EQ(input.at(2).value, u'a');
    EXPECT_EQ(input.at(2).markCount, 1);
    EXPECT_EQ(input.at(2).changeBits, 0x20);
    EXPECT_EQ(input.at(3).markCount, 2);
    EXPECT_EQ(input.at(3).changeBits, 0x60);
    EXPECT_EQ(input.at(3).label, 32);
    EXPECT_EQ(input.endMarkCount, 2);
    EXPECT_EQ(input.endBits, 0x20);
    // A provisional space and END follow; the next append replaces the space and its first
    // character takes the end marks.
    EXPECT_EQ(input.at(4).flags, 0x0200);
    EXPECT_TRUE(isEnd(input.at(5)));
    ASSERT_TRUE(input.appendText(u"c", 1, nullptr, 0));
    EXPECT_EQ(input.count, 3u);
    EXPECT_EQ(input.at(4).value, u'c');
    EXPECT_EQ(input.at(4).markCount, 2);
    EXPECT_EQ(input.endMarkCount, 0);
}

TEST_F(FrontEnd, VoiceMarksChangeTheVoiceIdWithoutSelecting)
{
    voices.add(44, 1);
    voices.add(44, 2);
    voices.add(49, 1);
    params->setMaximum(param::LanguageId, 1);
    TEXTS input;
    ASSERT_TRUE(input.construct(*params, voices));
    const int selected = voices.selections;
    const TtsMark marks[] = {{1, 0, param::Voice, 1},
                             {2, 0, param::LanguageId, 1},
                             {3, 0, param::LanguageId, 5},  // not installed: ignored
                             {4, 0, param::Voice, 0}};
    ASSERT_TRUE(input.appendText(u"abcde", 5, marks, 4));
    const uint32_t ids[] = {(44u << 16) | 1, (44u << 16) | 2, (49u << 16) | 1, (49u << 16) | 1,
                            (49u << 16) | 1};
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(input.at(2 + i).voice, ids[i]) << i;
    EXPECT_EQ(input.at(3).changeBits, 0x1F);
    EXPECT_EQ(voices.selections, selected);
}

TEST_F(FrontEnd, CopyInEndsTheTextWithANewlineUnlessPunctuated)
{
    const Table text(0, {{u' ', u' ', 0x0200}, {u'.', u'.', 0x8001}, {u'a', u'a', 0x0080}});
    currentTables[TableText] = text.slot;
    struct Case {
        std::u16string text;
        std::u16string copied;
    } cases[] = {{u"a.", u"a."}, {u"a", u"a\n"}, {u"", u"\n"}, {u"a?", u"a?"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        TEXTS input, first;
        ASSERT_TRUE(input.construct(*params, voices));
        ASSERT_TRUE(first.construct(*params, voices));
        const TtsMark end{uint32_t(c.text.size()), 0, param::IndexValue, 1};
        ASSERT_TRUE(input.appendText(c.text.data(), uint32_t(c.text.size()), &end, 1));
        first.shrink();
        ASSERT_TRUE(first.copyIn(input));
        EXPECT_EQ(values(first), c.copied);
        // The closing space carries the end mark.
        EXPECT_EQ(first.at(first.writeCursor).markCount, 1);
        EXPECT_EQ(first.at(first.writeCursor).changeBits, 0x20);
        EXPECT_TRUE(isEnd(first.at(first.writeCursor + 1)));
    }
}

TEST_F(FrontEnd, SentencesEndAtClausesAndBeforeVoiceChanges)
{
    const Table text(0, {{u' ', u' ', 0x0200}, {u'.', u'.', 0x8001}, {u'a', u'A', 0x0080}});
    currentTables[TableText] = text.slot;
    voices.add(44, 1);
    voices.add(44, 2);
    TEXTS t;
    ASSERT_TRUE(t.construct(*params, voices));
    const TtsMark voice{6, 0, param::Voice, 1};
    // "a.b" does not end at its full stop (no space follows); "a. " does; the voice mark
    // before the last 'a' ends the sentence in front of it.
    ASSERT_TRUE(t.appendText(u"a.a. aa", 7, &voice, 1));
    bool complete = false;
    EXPECT_EQ(t.splitSentence(complete), 4u);
    EXPECT_TRUE(complete);
    EXPECT_EQ(t.at(2).value, u'A');  // rebuilt through the table
    EXPECT_EQ(t.at(2).flags, 0x0080);
    EXPECT_EQ(t.readCursor, 2);
    t.readCursor = 6;
    EXPECT_EQ(t.splitSentence(complete), 2u);  // " a"
    t.readCursor = 8;
    const int selected = voices.selections;
    EXPECT_EQ(t.splitSentence(complete), 1u);  // the provisional space is not counted
    EXPECT_EQ(voices.selections, selected + 1);
    EXPECT_EQ(t.voiceId, (44u << 16) | 2);
    EXPECT_EQ(currentVoiceId, (44u << 16) | 2);
}

TEST_F(FrontEnd, WordsAreMarkedRunsWithTheirTrailingRuns)
{
    TEXTS t;
    ASSERT_TRUE(t.construct(*params, voices));
    fill(t, {{u' ', 0x200},
             {u'a', 0x80},
             {u'b', 0x80},
             {u',', 0x1},
             {u' ', 0x200},
             {u'1', 0x100},
             {u' ', 0x200},
             {u'c', 0x80}});
    t.segmentWords(2, 0x0180, t.count);
    ASSERT_TRUE(t.words);
    const WordEntry expected[] = {{1, 4}, {5, 2}, {7, 1}, {0, 0}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(t.words[i].first, expected[i].first) << i;
        EXPECT_EQ(t.words[i].count, expected[i].count) << i;
    }
    t.segmentWords(2, 0x0180, 3);  // stops after three symbols
    EXPECT_EQ(t.words[0].count, 2u);
    EXPECT_EQ(t.words[1].count, 0u);
    t.segmentWords(2, 0x0180, 1);  // only the leading space: no word
    EXPECT_EQ(t.words[0].count, 0u);
}

// ---- Class predicates

struct ClassCase {
    uint16_t code;
    int32_t at;  // data index
    int step;
    int result;
    int32_t after;  // data index of the cursor afterwards (checked on a match)
};

template <class Stage>
void checkClasses(Stage& s, const std::vector<Sym>& symbols, const std::vector<ClassCase>& cases)
{
    fill(s, symbols);
    for (const ClassCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << c.code << std::dec << " at " << c.at << " step " << c.step);
        int32_t cursor = ISYMBOL::FirstData + c.at;
        s.currentTag = '-';
        EXPECT_EQ(s.matchClass(cursor, c.code, c.step), c.result);
        if (c.result) {
            EXPECT_EQ(cursor - int32_t(ISYMBOL::FirstData), c.after);
        }
    }
}

TEST_F(FrontEnd, TextClasses)
{
    TEXTS t;
    ASSERT_TRUE(t.construct(*params, voices));
    checkClasses(t,
                 {{u' ', 0x0200},   // 0
                  {u'a', 0x00C0},   // 1 vowel letter
                  {u'e', 0x00C0},   // 2
                  {u'b', 0x0084},   // 3 consonant
                  {u'd', 0x008C},   // 4 voiced consonant
                  {u'i', 0x00E0},   // 5 front vowel
                  {u'1', 0x0100},   // 6 digits
                  {u'0', 0x0100},   // 7
                  {u'2', 0x0100},   // 8
                  {u'.', 0x8001}},  // 9
                 {
                     {0xE720, 0, +1, 1, 1},  {0xE720, 9, +1, 1, 10}, {0xE720, 1, +1, 0, 0},
                     {0xE720, 0, -1, 1, -1}, {0xE721, 3, +1, 1, 4},  {0xE721, 1, +1, 0, 0},
                     {0xE723, 1, +1, 1, 3},  {0xE723, 2, -1, 1, 0},  {0xE723, 3, +1, 0, 0},
                     {0xE724, 6, +1, 1, 7},  {0xE724, 7, +1, 0, 0},  {0xE72A, 6, +1, 1, 9},
                     {0xE72A, 1, +1, 1, 1},  {0xE72B, 5, +1, 1, 6},  {0xE72B, 1, +1, 0, 0},
                     {0xE72E, 4, +1, 1, 5},  {0xE72E, 3, +1, 0, 0},  {0xE73A, 3, +1, 1, 5},
                     {0xE73A, 1, +1, 1, 1},  {0xE73C, 6, +1, 1, 9},  {0xE73C, 7, +1, 0, 0},
                     {0xE73C, 8, -1, 1, 5},  {0xE73F, 6, +1, 1, 7},  {0xE73F, 9, +1, 0, 0},
                     {0xE75E, 6, +1, 1, 8},  {0xE75E, 1, +1, 1, 1},  {0xE76E, 1, +1, 0, 0},
                 });
    // Any other code compares the word's tag without regard to case, without moving.
    int32_t cursor = 3;
    t.currentTag = u'N';
    EXPECT_EQ(t.matchClass(cursor, 0xE76E, +1), 1);
    EXPECT_EQ(t.matchClass(cursor, 0xE74E, +1), 1);
    EXPECT_EQ(cursor, 3);
    t.currentTag = 0xE7FF;  // not yet tagged
    EXPECT_EQ(t.matchClass(cursor, 0xE7FF, +1), 0);
    // A boundary takes the tag of the symbol after it.
    t.slot(3).tag = u'v';
    cursor = 2;
    ASSERT_EQ(t.matchClass(cursor, 0xE720, +1), 1);
    EXPECT_EQ(t.currentTag, u'v');
}

TEST_F(FrontEnd, PhonemeClasses)
{
    PHONEME p;
    ASSERT_TRUE(p.construct(0));
    const std::vector<Sym> symbols{
        {u' ', 0x8000, 'a'},                        // 0
        {u'\n', 0x4000, 'b'}, {u'k', 0x0420, 'c'},  // 2 voiceless stop
        {u'a', 0x0801},                             // 3 vowel, stress 1
        {u'i', 0x0802},                             // 4 vowel, stress 2
        {u'm', 0x0140},                             // 5 voiced nasal
        {u'j', 0x0010},                             // 6 semivowel
        {u'*', 0x1000},                             // 7
    };
    checkClasses(p, symbols,
                 {
                     {0xE720, 0, +1, 1, 2},
                     {0xE720, 2, +1, 0, 0},
                     {0xE721, 2, +1, 1, 3},
                     {0xE721, 5, +1, 0, 0},
                     {0xE723, 3, +1, 1, 5},
                     {0xE724, 3, +1, 1, 7},
                     {0xE724, 2, +1, 0, 0},
                     {0xE72E, 2, +1, 1, 3},
                     {0xE72E, 3, +1, 0, 0},
                     {0xE73A, 2, +1, 1, 3},
                     {0xE73A, 3, +1, 1, 3},
                     {0xE73C, 2, +1, 1, 3},
                     {0xE73C, 5, +1, 0, 0},
                     {0xE75E, 6, +1, 1, 7},
                     {0xE75E, 2, +1, 0, 0},
                     // Stress digits: no movement forwards; backwards from a symbol with
                     // flags the cursor first goes back over a run of vowel-like symbols.
                     {0xE731, 3, +1, 1, 3},
                     {0xE732, 3, +1, 0, 0},
                     {0xE732, 4, +1, 1, 4},
                     {0xE731, 5, -1, 1, 3},
                     {0xE732, 5, -1, 0, 0},
                     {0xE731, 2, -1, 0, 0},
                 });
    int32_t cursor = 2;
    ASSERT_EQ(p.matchClass(cursor, 0xE720, -1), 1);
    EXPECT_EQ(cursor, 1);  // back over the newline and the space
    EXPECT_EQ(p.currentTag, 0);
    cursor = 2;
    p.matchClass(cursor, 0xE720, +1);
    EXPECT_EQ(p.currentTag, 'c');  // no boundary: the tag of the symbol under the cursor
    // Any other code: the whole tag against the code, case bit aside.
    p.currentTag = 0xE751;
    EXPECT_EQ(p.matchClass(cursor, 0xE771, +1), 1);
    p.currentTag = u'q';
    EXPECT_EQ(p.matchClass(cursor, 0xE771, +1), 0);
}

TEST_F(FrontEnd, ProsodyAndGrammarClasses)
{
    PROSODY r;
    ASSERT_TRUE(r.construct(0));
    checkClasses(r, {{u' ', 0}, {u'|', 0}, {u'S', 1}, {u'u', 2}},
                 {{0xE720, 0, +1, 1, 2},
                  {0xE720, 2, +1, 0, 0},
                  {0xE720, 1, -1, 1, -2},  // back to slot 0, END, not onto it
                  {0xE723, 3, +1, 1, 4},
                  {0xE723, 2, +1, 0, 0}});
    int32_t cursor = 2;
    r.currentTag = 0x51;
    EXPECT_EQ(r.matchClass(cursor, 0xE751, +1), 1);

    GRAMMAR g;
    ASSERT_TRUE(g.construct(0));
    checkClasses(g, {{u'n', 1}, {u' ', 0}, {u'.', 0}, {u'v', 2}, {u'x', 2}},
                 {{0xE720, 1, +1, 1, 2},
                  {0xE720, 2, +1, 1, 3},
                  {0xE720, 0, +1, 0, 0},
                  {0xE723, 0, +1, 1, 1},
                  {0xE723, 1, +1, 0, 0},
                  {0xE73A, 3, +1, 1, 5},
                  {0xE73A, 0, +1, 1, 0}});
}

// ---- Spelling and skim reading

TEST_F(FrontEnd, SpellingAndCharacterSetClassBitsDiffer)
{
    // The character-set query: class bit 1 letters, 2 spaces, 4 symbols, 8 digits.
    EXPECT_EQ(charSetMask(1), 0x0080);
    EXPECT_EQ(charSetMask(2), 0x0200);
    EXPECT_EQ(charSetMask(4), 0x0001);
    EXPECT_EQ(charSetMask(8), 0x0100);
    EXPECT_EQ(charSetMask(15), 0x0381);
    // The Spelling parameter: bit 0 letters, 1 digits, 2 spaces (and symbols without
    // class), 3 symbols.
    TEXTS t;
    ASSERT_TRUE(t.construct(*params, voices));
    fill(t, {{u'x', 0},
             {u'a', 0x0080},
             {u'1', 0x0100},
             {u' ', 0x0200},
             {u'.', 0x0001},
             {u'~', 0x0002}});
    struct Case {
        int32_t at;  // the symbol before the tested one
        int32_t spelling;
        int result;
    } cases[] = {{0, 1, 1}, {0, 2, 0}, {1, 2, 1},  {1, 1, 0},  {2, 4, 1}, {2, 8, 0},
                 {3, 8, 1}, {3, 4, 0}, {4, 15, 0}, {-1, 4, 1}, {5, 4, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.at << " spelling " << c.spelling);
        int32_t values[param::Count];
        params->getValues(values);
        values[param::Spelling] = c.spelling;
        t.paramCopy = values;
        int32_t cursor = ISYMBOL::FirstData + c.at;
        EXPECT_EQ(t.matchClass(cursor, 0xE72F, +1), c.result);
        EXPECT_EQ(cursor, int32_t(ISYMBOL::FirstData) + c.at);  // no movement
    }
    EXPECT_EQ(spellingBit(0x0081), 3);  // a symbol bit wins over the letter bit
    EXPECT_EQ(spellingBit(0x0004), -1);
}

TEST_F(FrontEnd, SkimReadingByImportanceLevelAndOverride)
{
    const Table grammar(3, {{u'a', u'a', 0x0001},    // importance 0
                            {u'f', u'f', 0x0003},    // importance 0, skim word
                            {u'k', u'k', 0x1401},    // importance 20
                            {u'n', u'n', 0x0201}});  // importance 2
    currentTables[TableGrammar] = grammar.slot;
    TEXTS t;
    ASSERT_TRUE(t.construct(*params, voices));
    RULESET skim{};
    skim.kind = 0x10000;
    t.ruleSet = &skim;
    struct Case {
        char16_t tag;
        int32_t level;
        int32_t override;
        bool suppressed;
    } cases[] = {
        {u'a', 0, 0, false}, {u'f', 0, 0, false}, {u'n', 0, 0, false}, {u'a', 3, 0, false},
        {u'f', 1, 0, true},  {u'n', 1, 0, false}, {u'n', 2, 0, true},  {u'k', 2, 0, false},
        {u'k', 4, 0, true},  {u'z', 8, 0, false},  // a tag not in the table: importance 0
        {u'a', 0, -1, true}, {u'f', 8, 1, false}, {u'k', 8, 1, false},
    };
    int32_t values[param::Count];
    params->getValues(values);
    t.paramCopy = values;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << char(c.tag) << " level " << c.level << " override " << c.override);
        values[param::SkimLevel] = c.level;
        values[param::OverrideSkim] = c.override;
        t.currentTag = c.tag;
        EXPECT_EQ(t.suppressRules(0), c.suppressed);
    }
    // Only a rule set marked for skim reading is skimmed.
    values[param::OverrideSkim] = -1;
    skim.kind = 0x20000;
    EXPECT_FALSE(t.suppressRules(0));
}

// ---- Word tagging and tag merging

TEST_F(FrontEnd, EveryWordKeepsOneGrammarSymbol)
{
    const Table grammar(3, {{u'-', u'-', 1}, {u'x', u'x', 1}, {u'y', u'y', 1}, {u'z', u'z', 1}});
    currentTables[TableGrammar] = grammar.slot;
    RuleSetModel m;
    m.rules = {
        rule(u"", u"a", u"b ", u"", u"x"),   // one symbol
        rule(u"", u"c", u"d ", u"", u"yz"),  // two: the next word without a rule takes 'z'
        rule(u"", u"e", u"f ", u"", u""),    // none: left as untagged as a word without rules
    };
    RuleSetBytes rules(m);
    TEXTS t;
    GRAMMAR g;
    ASSERT_TRUE(t.construct(*params, voices));
    ASSERT_TRUE(g.construct(0));
    std::vector<Sym> text;
    for (char16_t c : std::u16string(u"ab cd gh ef ij."))
        text.push_back({c, uint16_t(c == u' ' ? 0x0200 : c == u'.' ? 0x8001 : 0x0080)});
    fill(t, text);
    t.slot(2 + 12).markCount = 1;  // on the 'i' of "ij": its '-' carries the mark
    t.ruleSet = &rules.set;
    tagWords(t, g);
    EXPECT_EQ(values(g).substr(0, 6), u"xyz--\n");
    EXPECT_EQ(g.at(2 + 4).markCount, 1);
    EXPECT_EQ(g.at(g.writeCursor).value, u' ');
    EXPECT_EQ(g.at(g.writeCursor).flags, 0);
    EXPECT_TRUE(isEnd(g.at(g.writeCursor + 1)));
    EXPECT_EQ(t.readCursor, 2);  // kept
    EXPECT_EQ(t.count, 15u);
}

TEST_F(FrontEnd, TagsGoToTheirWordsAndPhraseMarksToTheSpaceBefore)
{
    TEXTS t;
    GRAMMAR g;
    ASSERT_TRUE(t.construct(*params, voices));
    ASSERT_TRUE(g.construct(0));
    std::vector<Sym> text;
    for (char16_t c : std::u16string(u"ab cd e"))
        text.push_back({c, uint16_t(c == u' ' ? 0x0200 : 0x0080)});
    fill(t, text);
    fill(g, {{u'n', 1}, {u'|', 0}, {u'v', 1}, {u'\n', 0}});
    mergeTags(g, t);
    // The fillers after the last tag (the newline, then the closing space) land on the
    // space in front of the word that got none.
    const char16_t tags[] = {u'n', u'n', u'|', u'v', u'v', u' ', 0xE7FF};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(t.at(2 + i).tag, tags[i]) << i;
    EXPECT_EQ(t.tagCursor(), 8);  // 'e' had no tag left
    EXPECT_EQ(g.mergeCursor(), 7);
    EXPECT_EQ(g.readCursor, 2);

    // With nothing in the grammar stage the first symbol is marked untagged.
    GRAMMAR none;
    ASSERT_TRUE(none.construct(0));
    fill(t, text);
    none.count = 0;
    mergeTags(none, t);
    EXPECT_EQ(t.at(2).tag, 0xE7FF);
    EXPECT_EQ(t.tagCursor(), 2);
}

// ---- Phoneme stage and prosody

TEST_F(FrontEnd, TextReachingThePhonemeStageWithoutARuleVanishesButItsMarksDoNot)
{
    TEXTS t;
    PHONEME p;
    ASSERT_TRUE(t.construct(*params, voices));
    ASSERT_TRUE(p.construct(0));
    fill(t, {{u'q', 0x80}, {u'\n', 0x8200}, {u'r', 0x80}, {0, 0}, {0, 0}, {u's', 0x80}});
    t.slot(2).markCount = 2;
    t.slot(2).changeBits = 0x20;
    t.slot(3).tag = u'n';
    t.slot(4).markCount = 1;
    t.slot(5).voice = 77;
    p.resetCursors();
    for (int i = 0; i < 6; ++i)
        p.passThrough(t);
    EXPECT_EQ(t.readCursor, 8);
    ASSERT_EQ(p.count, 2u);
    // The newline carries the marks of 'q' before it; the first value-0 symbol those of
    // 'r'; the second has no marks waiting and is dropped.
    EXPECT_EQ(p.at(2).value, 10);
    EXPECT_EQ(p.at(2).flags, 0x4000);
    EXPECT_EQ(p.at(2).markCount, 2);
    EXPECT_EQ(p.at(2).changeBits, 0x20);
    EXPECT_EQ(p.at(2).tag, u'n');
    EXPECT_EQ(p.at(3).value, 0);
    EXPECT_EQ(p.at(3).flags, 0x8000);
    EXPECT_EQ(p.at(3).markCount, 1);
    EXPECT_EQ(p.at(3).voice, 77u);
    EXPECT_EQ(p.pendingCount, 0);

    // From a stage that is not text, a symbol is copied.
    PHONEME q;
    ASSERT_TRUE(q.construct(0));
    q.resetCursors();
    p.readCursor = 2;
    q.passThrough(p);
    EXPECT_EQ(values(q), u"\n");
}

TEST_F(FrontEnd, PhonemesBecomeTheSyllableString)
{
    const Table prosody(
        2, {{u' ', u' ', 0}, {u'1', u'1', 1}, {u'S', u'S', 1}, {u'u', u'u', 3}, {u'|', u'|', 0}});
    currentTables[TableProsody] = prosody.slot;
    PHONEME p;
    PROSODY r;
    ASSERT_TRUE(p.construct(0));
    ASSERT_TRUE(r.construct(0));
    fill(p, {{u'k', 0x420},
             {u'*', 0x1000},
             {u'a', 0x800},
             {u' ', 0x8000, u'|'},
             {u'+', 0x1000},
             {u'-', 0x1000},
             {u' ', 0x8000},
             {u'\n', 0x4000}});
    p.slot(3).markCount = 3;
    r.resetCursors();
    toProsody(p, r);
    // The provisional space that closes the phoneme stage comes through as well.
    EXPECT_EQ(values(r), u"S|1u \n ");
    EXPECT_EQ(r.at(2).markCount, 3);
    EXPECT_EQ(p.readCursor, 2);
}

TEST_F(FrontEnd, ProsodicLabelsAreLaidOntoThePhonemes)
{
    auto sym = [](char16_t v, uint16_t f) {
        SYMBOL s{};
        s.code = s.value = v;
        s.flags = f;
        return s;
    };
    // Syllable markers take the next syllable's label, skipping fillers; a pause after
    // a syllable takes the filler there; a second pause in a row changes nothing.
    SYMBOL ph[] = {sym(u'*', 0x1000), sym(u'a', 0x800),  sym(u' ', 0x8000), sym(u' ', 0x8000),
                   sym(u'*', 0x1000), sym(u'*', 0x1000), sym(u'.', 0x8000), sym(u'*', 0x1000)};
    const SYMBOL pr[] = {sym(u'A', 2), sym(u'|', 0), sym(u' ', 0),
                         sym(u'u', 1), sym(u'X', 1), sym(u'S', 1)};
    alignProsody(ph, pr, 8, 5);  // the last prosody symbol lies past the count
    const char16_t values[] = {u'+', u'a', u' ', u' ', u'-', u'*', u'.', u'*'};
    const uint16_t labels[] = {u'A', u'A', u'|', u'|', u'u', u'X', 32, 32};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(ph[i].value, values[i]) << i;
        EXPECT_EQ(ph[i].label, labels[i]) << i;
    }
}

// ---- The language file keeps phoneme and prosody codes to 8 bits

TEST(FrontEndData, PhonemeAndProsodyCodesOf0x100AndAboveAreRefused)
{
    for (int table : {1, 2}) {
        LanguageModel m = test::smallLanguage();
        m.tables[table].rows.push_back({u'Z', 0x141, 1});
        const std::vector<uint8_t> bytes = writeLanguageFile(m);
        test::LogCapture log;
        auto lang = std::make_unique<LANGDATA>();
        EXPECT_FALSE(loadLanguage(*lang, test::view(bytes), {}));
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_NE(log.lines[0].find(table == 1 ? "DFPH" : "DFPR"), std::string::npos);
        EXPECT_NE(log.lines[0].find("below 0x100"), std::string::npos);
    }
    LanguageModel m = test::smallLanguage();
    m.tables[0].rows.push_back({0x3B1, 0x3B1, 0x80});  // text may be wide
    const std::vector<uint8_t> bytes = writeLanguageFile(m);
    auto lang = std::make_unique<LANGDATA>();
    EXPECT_TRUE(loadLanguage(*lang, test::view(bytes), {}));
}

// ---- The pipeline

class PipelineTest : public FrontEnd {
protected:
    void SetUp() override
    {
        FrontEnd::SetUp();
        LanguageModel m = test::smallLanguage();
        m.tables[0].rows.insert(m.tables[0].rows.begin() + 1, {u'.', u'.', 0x8001});
        m.tables[1].rows.insert(m.tables[1].rows.begin() + 1, {u'.', u'.', 0x8000});
        m.ruleSets[0] = {};
        m.ruleSets[2].rules.push_back(rule(u"", u".", u"", u"", u"."));
        m.ruleSets[2].rules.push_back(rule(u"", u" ", u"", u"", u" "));
        bytes = writeLanguageFile(m);
        ASSERT_TRUE(loadLanguage(*lang, test::view(bytes), {}));
        voices.add(99, 1, lang.get());
        ASSERT_TRUE(pipeline->construct(*params, voices));
        pipeline->reselect();
        for (GROWARRAY& r : results)
            r.init(64, sizeof(uint16_t));
    }
    void TearDown() override
    {
        for (GROWARRAY& r : results)
            r.free();
        pipeline->destroy();
        FrontEnd::TearDown();
    }

    std::u16string result(int k) const
    {
        std::u16string out;
        for (const uint16_t* p = results[k].as<uint16_t>(); *p; ++p)
            out += static_cast<char16_t>(*p);
        return out;
    }

    std::vector<uint8_t> bytes;
    std::unique_ptr<LANGDATA> lang = std::make_unique<LANGDATA>();
    std::unique_ptr<PIPELINE> pipeline = std::make_unique<PIPELINE>();
    GROWARRAY results[3];
};

TEST_F(PipelineTest, AnalysisRunsSentenceBySentence)
{
    ASSERT_EQ(analyseText(*pipeline, *params, nullptr, 0, u"a. ab", 5, results[0], results[1],
                          results[2]),
              AnalysisResult::Done);
    // 'a' before a boundary becomes 'A', and the pair "ab" "AB" (the small language).
    EXPECT_EQ(result(0), u"A. AB");
    EXPECT_EQ(pipeline->pending, 0u);
    uint32_t counts[3];
    pipeline->resultCounts(counts);
    EXPECT_EQ(counts[0], 0u);  // reset afterwards
}

TEST_F(PipelineTest, ResultsStayReadableUntilTheNextReset)
{
    ASSERT_TRUE(pipeline->appendForAnalysis(u"a", 1, nullptr, 0));
    EXPECT_EQ(pipeline->run(nullptr), 0u);
    uint32_t counts[3];
    pipeline->resultCounts(counts);
    ASSERT_EQ(counts[0], 1u);
    std::vector<uint16_t> ph(counts[0] + 1), gr(counts[1] + 1), pr(counts[2] + 1);
    pipeline->resultValues(ph.data(), gr.data(), pr.data());
    EXPECT_EQ(ph[0], u'A');
    EXPECT_EQ(ph[1], 0);
    EXPECT_EQ(gr[counts[1]], 0);
    pipeline->reset();
    pipeline->resultCounts(counts);
    EXPECT_EQ(counts[0] + counts[1] + counts[2], 0u);
}

TEST_F(PipelineTest, ARuleReachingPastTheSentenceDoesNotLeaveTextPendingForever)
{
    // An exception that swallows the start of the next sentence: the first run consumes
    // more than its sentence, and the next finds nothing left to split.
    RuleSetModel m;
    m.rules = {rule(u"", u".", u" b", u"", u".")};
    RuleSetBytes exceptions(m);
    lang->ruleSets[ExceptionsRuleSet] = exceptions.set;
    ASSERT_TRUE(pipeline->appendForAnalysis(u"a. b", 4, nullptr, 0));
    EXPECT_EQ(pipeline->run(nullptr), 2u);
    pipeline->resetAll();
    EXPECT_EQ(pipeline->run(nullptr), 0u);
    ASSERT_EQ(analyseText(*pipeline, *params, nullptr, 0, u"a. b. a", 7, results[0], results[1],
                          results[2]),
              AnalysisResult::Done);
    // "a.", then the '.' the exception left over, then " a".
    EXPECT_EQ(result(0), u"A.. A");
}

TEST_F(PipelineTest, ExceptionsOffCopiesTheTextThrough)
{
    RuleSetModel m;
    m.rules = {rule(u"", u"a", u"", u"", u"b")};
    RuleSetBytes exceptions(m);
    lang->ruleSets[ExceptionsRuleSet] = exceptions.set;
    const TtsMark off{0, 0, param::Exceptions, 0};
    // 'b' has no letter rule of its own, 'a' at the end becomes 'A'.
    ASSERT_EQ(
        analyseText(*pipeline, *params, nullptr, 0, u"a", 1, results[0], results[1], results[2]),
        AnalysisResult::Done);
    EXPECT_EQ(result(0), u"");
    ASSERT_EQ(analyseText(*pipeline, *params, &off, 1, u"a", 1, results[0], results[1], results[2]),
              AnalysisResult::Done);
    EXPECT_EQ(result(0), u"A");
    EXPECT_EQ(params->value(param::Exceptions), 0);  // the analysis applies its marks
}

TEST_F(PipelineTest, TheSpeechQueueGetsEachSentenceOnce)
{
    BLOCKQUEUE queue;
    ASSERT_TRUE(queue.construct(16, 1024, sizeof(SYMBOL)));
    TEXTS input;
    ASSERT_TRUE(input.construct(*params, voices));
    ASSERT_TRUE(input.appendText(u"a. a", 4, nullptr, 0));
    pipeline->reset();
    ASSERT_TRUE(pipeline->copyIn(input));
    EXPECT_EQ(pipeline->pending, 5u);  // with the newline copyIn appends
    pipeline->busy = true;             // a run in progress is not entered again
    EXPECT_EQ(pipeline->run(&queue), 5u);
    EXPECT_EQ(queue.count, 0u);
    pipeline->busy = false;
    EXPECT_EQ(pipeline->run(&queue), 3u);
    EXPECT_EQ(queue.count, 2u);  // "A."
    EXPECT_EQ(pipeline->run(&queue), 0u);
    EXPECT_EQ(queue.count, 5u);  // " A" and the newline; the end carries no marks
    EXPECT_EQ(pipeline->run(&queue), 0u);
    EXPECT_EQ(queue.count, 5u);
    queue.destroy();
}

}  // namespace
}  // namespace qen
