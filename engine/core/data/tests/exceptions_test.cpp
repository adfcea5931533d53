#include "datatest.h"

#include <gtest/gtest.h>

#include <iterator>

namespace qen {
namespace {

std::vector<uint16_t> words16(const std::vector<uint8_t>& b, size_t from, size_t to)
{
    std::vector<uint16_t> w;
    for (size_t i = from; i < to; i += 2)
        w.push_back(rd16(&b[i]));
    return w;
}

TEST(ExceptionsFile, OneRuleByteForByte)
{
    const std::vector<uint8_t> b = writeExceptionsFile(44, {{u"a", u"x", 0}});
    ASSERT_EQ(b.size(), 168u);
    EXPECT_EQ(rd32(&b[0]), 168u);
    const char16_t magic[] = u"TesseraExns";  // 11 characters and the terminating zero
    EXPECT_EQ(words16(b, 4, 4 + 24), (std::vector<uint16_t>(std::begin(magic), std::end(magic))));
    EXPECT_EQ(words16(b, 36, 48), (std::vector<uint16_t>{'0', '0', '0', '4', '4', 0}));
    EXPECT_EQ(words16(b, 52, 60), (std::vector<uint16_t>{'e', 'x', 'n', 0}));
    EXPECT_EQ(rd16(&b[116]), 2);
    EXPECT_EQ(rd16(&b[118]), 2);
    EXPECT_EQ(rd32(&b[120]), 0u);
    const uint32_t descriptor[6] = {0, 0, 148, 0, 160, 0};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(rd32(&b[124 + 4 * i]), descriptor[i]) << i;
    EXPECT_EQ(rd32(&b[148]), 1u);
    EXPECT_EQ(words16(b, 152, 156), (std::vector<uint16_t>{'a', 0}));
    EXPECT_EQ(rd32(&b[156]), 0u);
    EXPECT_EQ(words16(b, 160, 168), (std::vector<uint16_t>{0xE800, 0xE801, 'x', 0xE7FF}));
}

TEST(ExceptionsFile, GroupsByFirstCharacterThenTypeThreeToZero)
{
    const std::vector<uint8_t> b =
        writeExceptionsFile(44, {{u"b", u"1", 0}, {u"ab", u"c", 3}, {u"a", u"2", 0}});
    ASSERT_EQ(rd32(&b[148]), 2u);
    EXPECT_EQ(words16(b, 152, 156), (std::vector<uint16_t>{'a', 'b'}));
    const uint32_t area = rd32(&b[140]);
    EXPECT_EQ(area, 152u + 4 + 8);
    EXPECT_EQ(rd32(&b[156]), 0u);
    // Group 'a': the whole-word rule first, then the type-0 rule; then group 'b'.
    const std::vector<uint16_t> expected = {0xE720, 0xE801, 'b',    0xE720, 0xE801, 'c', 0xE800,
                                            0xE801, '2',    0xE7FF, 0xE800, 0xE801, '1', 0xE7FF};
    EXPECT_EQ(words16(b, area, area + 2 * expected.size()), expected);
    EXPECT_EQ(rd32(&b[160]), 2u * 10);
    EXPECT_EQ(b.size() % 4, 0u);
    EXPECT_EQ(rd32(&b[0]), b.size());
}

TEST(ExceptionsFile, LongEntriesAndTheEditorsOrderSurviveReadingBack)
{
    const std::vector<ExceptionEntry> list = {
        {std::u16string(60, u'q'), std::u16string(250, u'r'), 2}, {u"qa", u"", 2}, {u"b", u"x", 1}};
    const std::vector<uint8_t> b = writeExceptionsFile(44, list);
    std::vector<ExceptionEntry> back;
    std::string error;
    ASSERT_TRUE(readExceptionsModel(test::view(b), back, error)) << error;
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(writeExceptionsFile(44, back), b);
    EXPECT_EQ(back[1].target.size() + back[2].target.size(), 62u);
    EXPECT_TRUE(writeExceptionsFile(44, {}).empty());  // the editor deletes the file instead
}

}  // namespace
}  // namespace qen
