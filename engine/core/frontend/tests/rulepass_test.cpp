#include "datatest.h"

#include <gtest/gtest.h>

namespace qen {
namespace {

using test::rule;
using test::RuleSetBytes;
using test::Table;
using test::TestStage;

// Letters and digits map to themselves; the space carries the boundary flag.
Table letters(uint16_t mode)
{
    std::vector<CharRow> rows{{u' ', u' ', 0x0200}, {u'.', u'.', 0x8000}};
    for (char16_t c = u'0'; c <= u'9'; ++c)
        rows.push_back({c, c, 0x0100});
    for (char16_t c = u'A'; c <= u'Z'; ++c)
        rows.push_back({c, c, 0x0040});
    for (char16_t c = u'a'; c <= u'z'; ++c)
        rows.push_back({c, c, 0x0080});
    return Table(mode, rows);
}

class RulePassTest : public ::testing::Test {
protected:
    Table text = letters(0);
    Table phonemes = letters(1);
    TestStage source{&text.slot};
    TestStage destination{&phonemes.slot};

    std::u16string run(const RuleSetModel& model, const std::u16string& input, uint32_t flags = 0)
    {
        RuleSetBytes rules(model);
        EXPECT_TRUE(rules.ok);
        source.ruleSet = &rules.set;
        source.fill(input);
        destination.resetCursors();
        runPass(source, destination, source.count, flags);
        destination.close(0, 0);
        source.ruleSet = nullptr;
        return destination.values();
    }
};

TEST_F(RulePassTest, PairKeysFirstThenTheSingleKeysOfTheFirstSymbol)
{
    RuleSetModel m;
    m.classes.push_back({0xE740, {u"a", u"e"}});
    m.rules = {
        rule(u"", u"th", u"", u"\uE720", u"T"),  // pair rule that needs a word end
        rule(u"", u"ch", u"", u"", u"C"),       rule(u"", u"t", u"", u"", u"t"),
        rule(u"", u"h", u"", u"", u"h"),        rule(u"", u"c", u"", u"", u"k"),
        rule(u"", u"a", u"", u"", u"a"),
    };
    EXPECT_EQ(run(m, u"bath"), u"baT");
    // "th" not at a word end: the pair rule fails and 't' and 'h' go their single way.
    EXPECT_EQ(run(m, u"that"), u"that");
    EXPECT_EQ(run(m, u"chat"), u"Cat");
}

TEST_F(RulePassTest, TheFirstMatchingRuleOfAListWins)
{
    RuleSetModel m;
    m.rules = {
        rule(u"", u"a", u"", u"\uE720", u"A"),
        rule(u"", u"a", u"", u"", u"x"),
        rule(u"", u"a", u"", u"\uE720", u"never"),
    };
    EXPECT_EQ(run(m, u"ab a"), u"xb A");
}

TEST_F(RulePassTest, ContextsAndFocusStopAtTheEnd)
{
    RuleSetModel m;
    m.rules = {
        rule(u"", u"o", u"", u"\uE720\uE720", u"Q"),  // needs two boundaries after it
        rule(u"", u"o", u"", u"", u"o"),
        rule(u"", u"d", u"o", u"", u"D"),  // focus reaching one symbol past the key
    };
    // At the end of the data a provisional space, then END: the second boundary fails.
    EXPECT_EQ(run(m, u"o"), u"o");
    EXPECT_EQ(run(m, u"o  b"), u"Q  b");
    EXPECT_EQ(run(m, u"d"), u"d");
    EXPECT_EQ(run(m, u"do"), u"D");
}

TEST_F(RulePassTest, LeftContextIsMatchedBackwardsNearestFirst)
{
    RuleSetModel m;
    m.rules = {rule(u"ab", u"c", u"", u"", u"X"), rule(u"b", u"c", u"", u"", u"Y")};
    EXPECT_EQ(run(m, u"abc"), u"abX");
    EXPECT_EQ(run(m, u"bbc"), u"bbY");
    EXPECT_EQ(run(m, u"c"), u"c");  // the space of slot 1, then END
}

TEST_F(RulePassTest, ClassListFallbackInBothDirections)
{
    RuleSetModel m;
    // Strings are tried in order; a space in a string matches any symbol with flags below
    // 0x80 (here the space and the letters of the phoneme-like upper case).
    m.classes.push_back({0xE741, {u"sh", u"c"}});
    m.classes.push_back({0xE742, {u" x"}});
    m.classes.push_back({0xE743, {}});  // an empty list matches at once, without moving
    m.rules = {
        rule(u"\uE741", u"a", u"", u"", u"1"),
        rule(u"", u"b", u"", u"\uE741\uE741", u"2"),
        rule(u"\uE742", u"d", u"", u"", u"3"),
        rule(u"", u"e", u"\uE743", u"f", u"4"),
    };
    EXPECT_EQ(run(m, u"sha"), u"sh1");
    EXPECT_EQ(run(m, u"ca"), u"c1");
    EXPECT_EQ(run(m, u"ha"), u"ha");
    EXPECT_EQ(run(m, u"bshc"), u"2shc");
    EXPECT_EQ(run(m, u"bsh"), u"bsh");
    EXPECT_EQ(run(m, u"Axd"), u"Ax3");
    EXPECT_EQ(run(m, u"axd"), u"axd");  // 'a' has flags 0x80
    EXPECT_EQ(run(m, u" xd"), u" xd");  // the space row's flags are 0x200
    // The focus class matches without moving, yet the rule stands for key + focus
    // symbols and its right context starts after them.
    EXPECT_EQ(run(m, u"ef"), u"ef");
    EXPECT_EQ(run(m, u"eff"), u"4f");
}

TEST_F(RulePassTest, DeletedSymbolsHandTheirMarksToTheNextRuleOutput)
{
    RuleSetModel m;
    m.rules = {rule(u"", u"x", u"", u"", u""), rule(u"", u"b", u"", u"", u"B")};
    RuleSetBytes rules(m);
    source.ruleSet = &rules.set;
    source.fill(u"x.b");
    source.slot(2).changeBits = 0x0020;
    source.slot(2).markCount = 2;
    source.slot(3).markCount = 1;
    destination.resetCursors();
    runPass(source, destination, source.count, 0);
    ASSERT_EQ(destination.values(), u".B");
    // The passed-through '.' keeps only its own mark; 'B' carries the deleted 'x''s.
    EXPECT_EQ(destination.at(2).markCount, 1);
    EXPECT_EQ(destination.at(2).changeBits, 0);
    EXPECT_EQ(destination.at(3).markCount, 2);
    EXPECT_EQ(destination.at(3).changeBits, 0x0020);
    source.ruleSet = nullptr;
}

TEST_F(RulePassTest, OutputsTakeTheTagsOfTheSourcesSpreadOverThem)
{
    RuleSetModel m;
    m.rules = {rule(u"", u"a", u"bc", u"", u"VWXYZ")};
    RuleSetBytes rules(m);
    source.ruleSet = &rules.set;
    source.fill(u"abc");
    for (uint32_t i = 0; i < 3; ++i)
        source.slot(2 + i).tag = static_cast<uint16_t>(u'p' + i);
    destination.resetCursors();
    runPass(source, destination, source.count, 0);
    ASSERT_EQ(destination.values(), u"VWXYZ");
    const char16_t tags[] = {u'p', u'p', u'q', u'q', u'r'};
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(destination.at(2 + i).tag, tags[i]) << i;
    source.ruleSet = nullptr;
}

TEST_F(RulePassTest, KeySymbolsWithTheCallFlagsInTheirChangeBitsDoNotMatch)
{
    RuleSetModel m;
    m.rules = {rule(u"", u"a", u"", u"", u"A")};
    RuleSetBytes rules(m);
    source.ruleSet = &rules.set;
    source.fill(u"aa");
    source.slot(3).changeBits = 0x0100;
    destination.resetCursors();
    runPass(source, destination, source.count, 0x0100);
    EXPECT_EQ(destination.values(), u"Aa");
    source.ruleSet = nullptr;
}

TEST_F(RulePassTest, ExceptionsPassFollowsTheParameters)
{
    RuleSetModel m;
    m.rules = {rule(u"", u"a", u"", u"", u"A")};
    int32_t params[param::Count];
    PARAMS::copyDefaults(params);
    source.paramCopy = params;
    const uint32_t flags = passflag::Exceptions | passflag::SkipWhileSpelling;
    EXPECT_EQ(run(m, u"ab", flags), u"Ab");
    params[param::Exceptions] = 0;
    EXPECT_EQ(run(m, u"ab", flags), u"ab");
    params[param::Exceptions] = 1;
    params[param::Spelling] = 2;
    EXPECT_EQ(run(m, u"ab", flags), u"ab");
    source.paramCopy = nullptr;
}

TEST_F(RulePassTest, OddSpellingKeepsOnlySingleKeys)
{
    RuleSetModel m;
    m.rules = {rule(u"", u"ab", u"", u"", u"P"), rule(u"", u"a", u"", u"", u"S")};
    int32_t params[param::Count];
    PARAMS::copyDefaults(params);
    source.paramCopy = params;
    EXPECT_EQ(run(m, u"ab", passflag::SingleWhileSpellingOdd), u"P");
    params[param::Spelling] = 1;
    EXPECT_EQ(run(m, u"ab", passflag::SingleWhileSpellingOdd), u"Sb");
    source.paramCopy = nullptr;
}

TEST_F(RulePassTest, RunPassStopsAfterCountSymbolsAndReportsTheLastStep)
{
    RuleSetModel m;
    m.rules = {rule(u"", u"a", u"", u"", u"A")};
    RuleSetBytes rules(m);
    source.ruleSet = &rules.set;
    source.fill(u"aab");
    destination.resetCursors();
    EXPECT_EQ(runPass(source, destination, 1, 0), 1);
    EXPECT_EQ(source.readCursor, 3);
    EXPECT_EQ(source.count, 2u);
    EXPECT_EQ(runPass(source, destination, 2, 0), 0);  // 'a' by a rule, then 'b' through
    EXPECT_EQ(source.count, 0u);
    destination.close(0, 0);
    EXPECT_EQ(destination.values(), u"AAb");
    source.ruleSet = nullptr;
}

// ---- The stage base

TEST_F(RulePassTest, AbsentCharactersBecomeSpacesWithTheSpaceRowFlags)
{
    destination.resetCursors();
    destination.reserve(2);
    destination.emit("#\n", 7, u'n', 0x10, 3, 2);
    ASSERT_EQ(destination.count, 2u);
    EXPECT_EQ(destination.at(2).code, u'#');
    EXPECT_EQ(destination.at(2).value, u' ');
    EXPECT_EQ(destination.at(2).flags, 0x0200);
    EXPECT_EQ(destination.at(2).voice, 7u);
    EXPECT_EQ(destination.at(2).markCount, 3);
    // A newline gets the phoneme table's newline flags, and emit's label 0.
    EXPECT_EQ(destination.at(3).value, 10);
    EXPECT_EQ(destination.at(3).flags, 0x4000);
    EXPECT_EQ(destination.at(3).label, 0);
}

TEST_F(RulePassTest, CloseLeavesAProvisionalSpaceAndEnd)
{
    destination.resetCursors();
    destination.reserve(0);
    destination.close(0x0021, 4);
    EXPECT_EQ(destination.count, 0u);
    EXPECT_EQ(destination.writeCursor, 2);
    EXPECT_EQ(destination.at(2).value, u' ');
    EXPECT_EQ(destination.at(2).changeBits, 0x0021);
    EXPECT_EQ(destination.at(2).markCount, 4);
    EXPECT_TRUE(isEnd(destination.at(3)));
    EXPECT_TRUE(isEnd(destination.at(0)));
    EXPECT_EQ(destination.at(1).value, u' ');
}

TEST_F(RulePassTest, ReserveKeepsCursorIndicesAndAFailureEmptiesTheStage)
{
    source.fill(std::u16string(300, u'a'));
    source.readCursor = 250;
    source.writeCursor = 260;
    ASSERT_TRUE(source.reserve(2000));
    EXPECT_EQ(source.readCursor, 250);
    EXPECT_EQ(source.writeCursor, 260);
    EXPECT_EQ(source.at(250).value, u'a');
    EXPECT_FALSE(source.reserve(0xFFFFFFF0u));
    EXPECT_EQ(source.readCursor, 2);
    EXPECT_EQ(source.writeCursor, 2);
    EXPECT_EQ(source.count, 0u);
    EXPECT_TRUE(isEnd(source.at(0)));
    EXPECT_TRUE(isEnd(source.at(2)));
}

TEST_F(RulePassTest, WalksNeverLeaveTheBuffer)
{
    EXPECT_TRUE(isEnd(source.at(-1)));
    EXPECT_TRUE(isEnd(source.at(int64_t{1} << 40)));
}

}  // namespace
}  // namespace qen
