#include "data/datafile.h"
#include "data/datamodel.h"
#include "data/ruleset.h"
#include "exn/exnfile.h"
#include "exn/exnprompts.h"
#include "settings-store/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qen::exn {
namespace {

uint16_t rd16(const std::vector<uint8_t>& b, size_t at)
{
    return uint16_t(b[at] | b[at + 1] << 8);
}
uint32_t rd32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(rd16(b, at)) | uint32_t(rd16(b, at + 2)) << 16;
}
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v)
{
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
std::vector<uint16_t> words(const std::vector<uint8_t>& b, size_t from, size_t to)
{
    std::vector<uint16_t> w;
    for (size_t i = from; i < to; i += 2)
        w.push_back(rd16(b, i));
    return w;
}

std::vector<ExceptionRule> parse(const std::vector<uint8_t>& b, ReadStatus expected,
                                 const AllowedCharacters& allowed = std::nullopt)
{
    std::vector<ExceptionRule> out;
    EXPECT_EQ(parseExceptionsFile(b.data(), b.size(), allowed, out).status, expected);
    return out;
}

TEST(ExceptionsFile, OneRuleIsTheseBytes)
{
    const std::vector<uint8_t> b = buildExceptionsFile(44, {{u"a", u"x", Anywhere}});
    std::vector<uint8_t> expected(168, 0);
    expected[0] = 168;
    const char16_t* magic = u"TesseraExns";
    for (size_t i = 0; magic[i]; ++i)
        expected[4 + 2 * i] = uint8_t(magic[i]);
    const char* code = "00044";
    for (size_t i = 0; code[i]; ++i)
        expected[36 + 2 * i] = uint8_t(code[i]);
    expected[52] = 'e', expected[54] = 'x', expected[56] = 'n';
    expected[116] = 2, expected[118] = 2;
    expected[132] = 148, expected[140] = 160;
    expected[148] = 1, expected[152] = 'a';
    const uint16_t group[] = {0xE800, 0xE801, 'x', 0xE7FF};
    for (size_t i = 0; i < 4; ++i)
        put16(expected, 160 + 2 * i, group[i]);
    EXPECT_EQ(b, expected);
}

TEST(ExceptionsFile, RulesAreGroupedByFirstCharacterThenTypeThreeToZeroInReverseListOrder)
{
    // The list as it shows them; the groups come out 'a' then 'b'.
    const std::vector<ExceptionRule> list = {{u"b", u"1", Anywhere},   {u"ab", u"c", WholeWord},
                                             {u"a", u"2", Anywhere},   {u"ax", u"3", Anywhere},
                                             {u"ay", u"4", WordStart}, {u"az", u"5", WordEnd}};
    const std::vector<uint8_t> b = buildExceptionsFile(44, list);
    ASSERT_EQ(rd32(b, 148), 2u);
    EXPECT_EQ(words(b, 152, 156), (std::vector<uint16_t>{'a', 'b'}));
    const uint32_t r = rd32(b, 140);
    EXPECT_EQ(r, 164u);
    const std::vector<uint16_t> groupA = {
        0xE720, 0xE801, 'b',    0xE720, 0xE801, 'c',  // whole word
        0xE801, 'z',    0xE720, 0xE801, '5',          // end of word
        0xE720, 0xE801, 'y',    0xE801, '4',          // beginning of word
        0xE801, 'x',    0xE801, '3',                  // anywhere, the later list entry first
        0xE800, 0xE801, '2',    0xE7FF};
    const std::vector<uint16_t> groupB = {0xE800, 0xE801, '1', 0xE7FF};
    EXPECT_EQ(words(b, r, r + 2 * groupA.size()), groupA);
    EXPECT_EQ(rd32(b, 156), 0u);
    EXPECT_EQ(rd32(b, 160), 2 * groupA.size());
    EXPECT_EQ(words(b, r + 2 * groupA.size(), r + 2 * (groupA.size() + groupB.size())), groupB);
    EXPECT_EQ(b.size() % 4, 0u);
    EXPECT_EQ(rd32(b, 0), b.size());

    // The engine's own writer makes the same bytes, and its loader takes them.
    std::vector<ExceptionEntry> entries;
    for (const ExceptionRule& rule : list)
        entries.push_back({rule.target, rule.replacement, rule.type});
    EXPECT_EQ(writeExceptionsFile(44, entries), b);
    RULESET set{};
    EXPECT_TRUE(readExceptionsRuleSet(DataView{b.data(), b.size()}, set));

    // Reading back gives the rules in file order.
    const std::vector<ExceptionRule> back = parse(b, ReadStatus::Ok);
    ASSERT_EQ(back.size(), list.size());
    EXPECT_EQ(back[0], list[1]);
    EXPECT_EQ(back[3], list[3]);
    EXPECT_EQ(back[5], list[0]);
}

TEST(ExceptionsFile, TheLongestRulesRoundTripAndLongerOnesMakeTheFileBad)
{
    const ExceptionRule longest{std::u16string(60, u'q'), std::u16string(250, u'r'), WordEnd};
    const ExceptionRule first{u"a", u"", Anywhere};
    std::vector<uint8_t> b = buildExceptionsFile(44, {first, longest});
    EXPECT_EQ(parse(b, ReadStatus::Ok), (std::vector<ExceptionRule>{first, longest}));

    // One more character in the target or the replacement: the rule is refused, the
    // rule before it kept.
    for (size_t extra : {0u, 1u}) {
        ExceptionRule over = longest;
        (extra ? over.replacement : over.target).push_back(u'z');
        b = buildExceptionsFile(44, {first, over});
        EXPECT_EQ(parse(b, ReadStatus::BadFile), std::vector<ExceptionRule>{first}) << extra;
    }
}

TEST(ExceptionsFile, ABadLengthCodeRefusesTheRestAndKeepsEarlierRules)
{
    std::vector<uint8_t> b =
        buildExceptionsFile(44, {{u"ab", u"1", Anywhere}, {u"c", u"2", Anywhere}});
    const uint32_t r = rd32(b, 140);
    // Group 'a' is 0xE801 'b' 0xE801 '1' 0xE7FF; group 'c' starts after it.
    put16(b, r + 10, 0xEA00);
    std::vector<ExceptionRule> out;
    const ReadResult result = parseExceptionsFile(b.data(), b.size(), std::nullopt, out);
    EXPECT_EQ(result.status, ReadStatus::BadFile);
    EXPECT_STREQ(result.promptKey(), "err_badfile");
    EXPECT_EQ(Prompts().text(result.promptKey()), "xThe file is corrupted");  // built in
    EXPECT_EQ(out, (std::vector<ExceptionRule>{{u"ab", u"1", Anywhere}}));
}

TEST(ExceptionsFile, HeaderAndDescriptorChecks)
{
    const std::vector<uint8_t> good = buildExceptionsFile(44, {{u"a", u"x", Anywhere}});
    struct Case {
        const char* what;
        size_t at;
        uint16_t value;
        ReadStatus expected;
    };
    const Case cases[] = {
        {"length word one short", 0, 167, ReadStatus::NotExcFile},
        {"magic", 4, 'X', ReadStatus::NotExcFile},
        {"magic without terminator", 26, 'x', ReadStatus::NotExcFile},
        {"version at 116", 116, 3, ReadStatus::NotExcFile},
        {"descriptor word 0", 124, 1, ReadStatus::BadFile},
        {"descriptor word 1", 128, 1, ReadStatus::BadFile},
        {"index offset below 148", 132, 140, ReadStatus::BadFile},
        {"index offset past the end", 132, 400, ReadStatus::BadFile},
        {"descriptor word 3", 136, 1, ReadStatus::BadFile},
        {"rule offset past the end", 140, 400, ReadStatus::BadFile},
        {"descriptor word 5", 144, 1, ReadStatus::BadFile},
        {"index count past the end", 148, 9, ReadStatus::BadFile},
        {"a character the language lacks", 164, 'y', ReadStatus::BadFile},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> b = good;
        put16(b, c.at, c.value);
        std::vector<ExceptionRule> out;
        EXPECT_EQ(parseExceptionsFile(b.data(), b.size(), u"ax", out).status, c.expected) << c.what;
        EXPECT_TRUE(out.empty()) << c.what;
    }
    std::vector<ExceptionRule> out;
    EXPECT_EQ(parseExceptionsFile(good.data(), 100, std::nullopt, out).status,
              ReadStatus::NotExcFile);
    // A rule running past the end of the file.
    std::vector<uint8_t> cut(good.begin(), good.begin() + 164);
    cut[0] = 164;
    EXPECT_EQ(parseExceptionsFile(cut.data(), cut.size(), std::nullopt, out).status,
              ReadStatus::BadFile);
    EXPECT_TRUE(out.empty());
}

class ExceptionsFileOnDisk : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = std::filesystem::temp_directory_path() / (std::string("qen-exn-") + info->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        path = exceptionsFilePath(dir.u16string(), 44);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::vector<uint8_t> onDisk()
    {
        std::vector<uint8_t> b;
        EXPECT_TRUE(platform::readWholeFile(path.c_str(), b, 1 << 20));
        return b;
    }

    std::filesystem::path dir;
    std::u16string path;
};

TEST_F(ExceptionsFileOnDisk, SaveReplacesLoadReadsAndAnEmptyListDeletes)
{
    EXPECT_EQ(path.substr(path.size() - 10), u"\\00044.exc");
    std::vector<ExceptionRule> out;
    EXPECT_EQ(loadExceptionsFile(path, std::nullopt, out).status, ReadStatus::Missing);

    const std::vector<ExceptionRule> list = {{u"caf\u00e9", u"kafay", WordEnd}};
    ASSERT_TRUE(saveExceptionsFile(path, 44, list).ok);
    EXPECT_EQ(onDisk(), buildExceptionsFile(44, list));
    EXPECT_FALSE(platform::fileExists((path + u".tmp").c_str()));
    EXPECT_EQ(loadExceptionsFile(path, std::nullopt, out).status, ReadStatus::Ok);
    EXPECT_EQ(out, list);

    ASSERT_TRUE(saveExceptionsFile(path, 44, {}).ok);
    EXPECT_FALSE(platform::fileExists(path.c_str()));
    EXPECT_TRUE(saveExceptionsFile(path, 44, {}).ok);  // nothing to delete is no error

    ASSERT_TRUE(platform::writeWholeFile(path.c_str(), "", 0));
    const ReadResult empty = loadExceptionsFile(path, std::nullopt, out);
    EXPECT_EQ(empty.status, ReadStatus::SystemError);
    EXPECT_EQ(empty.systemError, 13u);
}

TEST_F(ExceptionsFileOnDisk, AFailedWriteLeavesThePreviousFileWhole)
{
    const std::vector<ExceptionRule> before = {{u"a", u"x", Anywhere}};
    ASSERT_TRUE(saveExceptionsFile(path, 44, before).ok);
    // The temporary file cannot be written: a folder of its name stands in the way.
    ASSERT_TRUE(platform::createFolder((path + u".tmp").c_str()));
    const SaveResult result = saveExceptionsFile(path, 44, {{u"b", u"y", Anywhere}});
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.systemError, 0u);
    EXPECT_EQ(onDisk(), buildExceptionsFile(44, before));
}

}  // namespace
}  // namespace qen::exn
