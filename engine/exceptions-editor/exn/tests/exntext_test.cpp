#include "exn/exntext.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qen::exn {
namespace {

std::vector<ImportLine> import(const std::string& text,
                               const AllowedCharacters& allowed = std::nullopt)
{
    return readImportText(reinterpret_cast<const uint8_t*>(text.data()), text.size(), allowed);
}

TEST(ExceptionsText, ExportEscapesEverythingOutsidePrintableAsciiAndTheBackslash)
{
    EXPECT_EQ(exportText({{u"caf\u00e9", u"kafay", WordEnd}}), "caf\\00e9\tkafay\tE\r\n");
    EXPECT_EQ(exportText({{u"\\beef", u"a\tb", Anywhere}, {u"X", u"", WordStart}}),
              "\\005cbeef\ta\\0009b\tA\r\nX\t\tB\r\n");
    EXPECT_EQ(exportText({}), "");
}

TEST(ExceptionsText, ExportedRulesImportUnchanged)
{
    const std::vector<ExceptionRule> rules = {
        {u"caf\u00e9", u"kafay", WordEnd},
        {u"\u00c9COLE", u"\u00e9cole", WordStart},  // case forms of accented letters
        {u"Word", u"word", Anywhere},
        {u"word", u"WORD", WholeWord},
        {u"\\beef", u"back\\slash\\", WholeWord},  // backslashes stay backslashes
        {u"\u0411\u0443\u043a", u"\u20ac \u00ff\u0100", Anywhere},
        {u"a", u"", Anywhere},
        {std::u16string(60, u'\u00e8'), std::u16string(250, u'\\'), WordEnd},  // 1550 bytes
    };
    const std::string text = exportText(rules);
    for (char c : text)
        EXPECT_TRUE(c == '\t' || c == '\r' || c == '\n' || (c >= 32 && c <= 126));
    const std::vector<ImportLine> lines = import(text);
    ASSERT_EQ(lines.size(), rules.size());
    std::vector<ExceptionRule> back;
    for (const ImportLine& line : lines) {
        EXPECT_EQ(line.fault, LineFault::None) << line.number;
        back.push_back(line.rule);
    }
    EXPECT_EQ(back, rules);
}

TEST(ExceptionsText, LinesAreJudgedOneByOne)
{
    struct Case {
        std::string line;
        LineFault fault;
        ExceptionRule rule;
    };
    const Case cases[] = {
        {"caf\\00E9\tk\tE", LineFault::None, {u"caf\u00e9", u"k", WordEnd}},
        {"caf\\00e9\tk\tB", LineFault::None, {u"caf\u00e9", u"k", WordStart}},
        {"caf\xe9\tk\tA", LineFault::None, {u"caf\u00e9", u"k", Anywhere}},
        {"t\tr\tW", LineFault::None, {u"t", u"r", WholeWord}},
        {"t\tr\tw", LineFault::None, {u"t", u"r", WholeWord}},
        {"t\tr\tX", LineFault::None, {u"t", u"r", WholeWord}},
        {"t\tr\ta", LineFault::None, {u"t", u"r", WholeWord}},
        {"t\tr\tAB", LineFault::None, {u"t", u"r", WholeWord}},
        {"t\tr\t", LineFault::None, {u"t", u"r", WholeWord}},
        {"t\t\tE", LineFault::None, {u"t", u"", WordEnd}},
        {"\r\rt\r\tr\tA\r", LineFault::None, {u"t", u"r", Anywhere}},
        {"t\tr\tA\tx", LineFault::Fields, {}},
        {"t\tr", LineFault::Fields, {}},
        {"", LineFault::Fields, {}},
        {"\tr\tA", LineFault::EmptyTarget, {}},
        {"caf\\00G0\tk\tE", LineFault::Escape, {}},
        {"caf\\00e\tk\tE", LineFault::Escape, {}},
        {"t\tk\\12\tE", LineFault::Escape, {}},
        {std::string(61, 'a') + "\tr\tA", LineFault::TooLong, {}},
        {"a\t" + std::string(251, 'r') + "\tA", LineFault::TooLong, {}},
        {std::string(60, 'a') + "\t" + std::string(250, 'r') + "\tA",
         LineFault::None,
         {std::u16string(60, u'a'), std::u16string(250, u'r'), Anywhere}},
    };
    for (const Case& c : cases) {
        const std::vector<ImportLine> lines = import(c.line + "\n");
        ASSERT_EQ(lines.size(), 1u) << c.line;
        EXPECT_EQ(lines[0].fault, c.fault) << c.line;
        if (c.fault == LineFault::None) {
            EXPECT_EQ(lines[0].rule, c.rule) << c.line;
        }
    }
}

TEST(ExceptionsText, LongLinesAreReadWholeUpToTheLongestExportedLine)
{
    // A line of 600 bytes is one rule: 60 raw accented letters, 100 escaped backslashes.
    std::string line600 = std::string(60, '\xe8') + "\t";
    for (int i = 0; i < 100; ++i)
        line600 += "\\005c";
    line600 += std::string(37, 'r') + "\tW";
    ASSERT_EQ(line600.size(), 600u);
    std::vector<ImportLine> lines = import(line600 + "\r\n");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].fault, LineFault::None);
    EXPECT_EQ(lines[0].rule,
              (ExceptionRule{std::u16string(60, u'\u00e8'),
                             std::u16string(100, u'\\') + std::u16string(37, u'r'), WholeWord}));

    ASSERT_EQ(MaxImportLine, 1553u);
    // Longer lines are read in pieces of 1553 bytes, each judged by itself.
    std::string longest;
    for (int i = 0; i < 60; ++i)
        longest += "\\00e8";
    longest += "\t";
    for (int i = 0; i < 250; ++i)
        longest += "\\005c";
    longest += "\tB";
    ASSERT_EQ(longest.size(), 1553u);
    const std::string tail = "b\tc\tA";
    lines = import(longest + tail);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].fault, LineFault::None);
    EXPECT_EQ(lines[0].rule, (ExceptionRule{std::u16string(60, u'\u00e8'),
                                            std::u16string(250, u'\\'), WordStart}));
    EXPECT_EQ(lines[1].fault, LineFault::None);
    EXPECT_EQ(lines[1].rule.target, u"b");
    EXPECT_EQ(lines[1].number, 2u);

    // Carriage returns do not count towards the line's length.
    const std::string crs = "a\t" + std::string(1200, '\r') + std::string(240, 'r') + "\tA\n";
    lines = import(crs);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].fault, LineFault::None);
    EXPECT_EQ(lines[0].rule.replacement, std::u16string(240, u'r'));

    const std::string text = std::string("a\tb\tA\n", 6) + std::string(1, '\0') + "c\td\tA\n";
    lines = import(text);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rule.target, u"a");
}

TEST(ExceptionsText, ImportReplacesTheEntryWithTheSameTargetAndType)
{
    std::vector<ExceptionRule> list = {
        {u"tom", u"old", WholeWord}, {u"tom", u"other", Anywhere}, {u"Tom", u"case", WholeWord}};
    const std::vector<ImportLine> lines =
        import("tom\tnew\tW\r\nbad\\zz\tx\tA\r\ntom\tnewer\tW\r\n", u"tomnewrbadx\\zTc");
    EXPECT_EQ(applyImport(list, lines), 2u);
    EXPECT_EQ(list, (std::vector<ExceptionRule>{{u"tom", u"other", Anywhere},
                                                {u"Tom", u"case", WholeWord},
                                                {u"tom", u"newer", WholeWord}}));
    // Characters the language does not allow.
    EXPECT_EQ(import("t\xe9\tx\tA\n", u"tx")[0].fault, LineFault::Characters);
}

// Entries that no line replaces keep their words wherever they stand: ahead of the first
// replaced entry, or in a list where nothing is replaced.
TEST(ExceptionsText, ImportKeepsTheEntriesItDoesNotReplace)
{
    const std::vector<ExceptionRule> before = {{u"aardvark", u"ard vark", WholeWord},
                                               {u"zebra", u"zee bra", Anywhere},
                                               {u"tom", u"old", WholeWord}};
    struct Case {
        const char* text;
        std::vector<ExceptionRule> after;
    };
    const Case cases[] = {
        {"yak\tyack\tW\r\n", {before[0], before[1], before[2], {u"yak", u"yack", WholeWord}}},
        {"tom\tnew\tW\r\n", {before[0], before[1], {u"tom", u"new", WholeWord}}},
        {"zebra\tstripes\tA\r\n", {before[0], before[2], {u"zebra", u"stripes", Anywhere}}},
    };
    for (const Case& c : cases) {
        std::vector<ExceptionRule> list = before;
        EXPECT_EQ(applyImport(list, import(c.text)), 1u) << c.text;
        EXPECT_EQ(list, c.after) << c.text;
    }
}

// A large import replaces entries through an index: 300 000 lines, each replacing an
// entry of a list of 300 000 (the worst case for a walk of the list), finish in well under
// the test's time limit, with every entry replaced once and the order kept.
TEST(ExceptionsText, ALargeImportFindsEachEntryThroughAnIndex)
{
    constexpr size_t Count = 300000;
    auto target = [](size_t i) {
        std::u16string t;
        for (; i; i /= 26)
            t += char16_t(u'a' + i % 26);
        return t + u'q';
    };
    std::vector<ExceptionRule> list;
    std::vector<ImportLine> lines(Count);
    for (size_t i = 0; i < Count; ++i) {
        list.push_back({target(i), u"old", WholeWord});
        lines[i].number = i + 1;
        lines[i].rule = {target(Count - 1 - i), u"new", WholeWord};
    }
    list.push_back({u"keep", u"me", Anywhere});
    EXPECT_EQ(applyImport(list, lines), Count);
    ASSERT_EQ(list.size(), Count + 1);
    EXPECT_EQ(list[0], (ExceptionRule{u"keep", u"me", Anywhere}));
    for (size_t i = 0; i < Count; ++i)
        ASSERT_EQ(list[1 + i], lines[i].rule) << i;
}

}  // namespace
}  // namespace qen::exn
