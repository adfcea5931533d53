#include "data/langdata.h"
#include "datatest.h"

#include <gtest/gtest.h>

#include <random>

namespace qen {
namespace {

using test::findEntry;
using test::LogCapture;
using test::view;

constexpr size_t Directory = layout::language::DirectoryOffset;

std::vector<uint8_t> smallFile()
{
    return writeLanguageFile(test::smallLanguage());
}

TEST(LanguageFile, WrittenFileLoadsWithItsTablesAndRuleSets)
{
    const std::vector<uint8_t> bytes = smallFile();
    LANGDATA d;
    ASSERT_TRUE(loadLanguage(d, view(bytes), {}));
    EXPECT_EQ(d.header.totalLength, bytes.size());
    EXPECT_EQ(d.header.dataMajor, 2);  // every writer puts 2 there
    EXPECT_EQ(d.header.dataMinor, 7u);
    EXPECT_EQ(std::u16string(d.header.name), u"Small");
    EXPECT_EQ(std::u16string(d.header.languageCode), u"00099");
    EXPECT_EQ(d.tables[TableText].count, 3u);
    EXPECT_EQ(d.tables[TablePhoneme].mode, 1);
    EXPECT_EQ(d.tables[TableGrammar].mode, 3);
    EXPECT_EQ(d.tables[TablePhoneme].flags(d.tables[TablePhoneme].find(u'A')), 0x0801);
    EXPECT_EQ(d.ruleSets[0].kind, layout::ruleset::SkimKind);
    EXPECT_EQ(d.ruleSets[2].classCount, 1u);
    EXPECT_EQ(d.ruleSets[2].singleCount, 2u);
    EXPECT_EQ(d.ruleSets[2].pairCount, 2u);
    EXPECT_EQ(d.ruleSets[1].singleIndex, nullptr);  // an empty rule set matches nothing
    EXPECT_EQ(d.ruleSets[ExceptionsRuleSet].singleCount, 0u);
    // Read back, the model is the one written.
    LanguageModel m;
    ASSERT_TRUE(readLanguageModel(view(bytes), m));
    EXPECT_EQ(m.ruleSets[2].rules.size(), 3u);
    EXPECT_EQ(m.ruleSets[2].classes[0].strings, (std::vector<std::u16string>{u"a", u"ab"}));
    EXPECT_EQ(writeLanguageFile(m), bytes);
}

TEST(LanguageFile, ExceptionsBecomeRuleSetEight)
{
    const std::vector<uint8_t> bytes = smallFile();
    const std::vector<uint8_t> exc = writeExceptionsFile(99, {{u"ab", u"x", 3}});
    LANGDATA d;
    ASSERT_TRUE(loadLanguage(d, view(bytes), view(exc)));
    const RULESET& e = d.ruleSets[ExceptionsRuleSet];
    ASSERT_EQ(e.singleCount, 1u);
    RULE r;
    ASSERT_TRUE(decodeRule(singleKeyRules(e, u'a'), r));
    EXPECT_EQ(r.leftCount, 1u);
    EXPECT_EQ(r.leftAt(0), 0xE720);
    EXPECT_EQ(r.n, 1u);
    EXPECT_EQ(r.focusAt(0), u'b');
    EXPECT_EQ(r.rightCount, 1u);
    EXPECT_EQ(r.m, 1u);
    EXPECT_EQ(r.replacementAt(0), u'x');
}

TEST(LanguageFile, AnExceptionsFileThatFailsIsIgnored)
{
    const std::vector<uint8_t> bytes = smallFile();
    std::vector<uint8_t> exc = writeExceptionsFile(99, {{u"ab", u"x", 0}});
    exc[4 + 2 * 10] = 0;  // "TesseraExn": the final letter missing
    LogCapture log;
    LANGDATA d;
    ASSERT_TRUE(loadLanguage(d, view(bytes), view(exc, u"00099.exc")));
    EXPECT_EQ(d.ruleSets[ExceptionsRuleSet].singleCount, 0u);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("00099.exc"), std::string::npos);
}

TEST(LanguageFile, AChunkPastTheTotalLengthIsSkipped)
{
    std::vector<uint8_t> bytes = smallFile();
    uint8_t* e = findEntry(bytes, Directory, tag4("STTP"));
    wr32(e + 8, static_cast<uint32_t>(bytes.size() - rd32(e + 4) + 1));
    LANGDATA d;
    ASSERT_TRUE(loadLanguage(d, view(bytes), {}));
    EXPECT_EQ(d.ruleSets[2].singleCount, 0u);
    EXPECT_EQ(d.tables[TableText].count, 3u);
}

// Each corruption is rejected, with one log line naming the chunk and the offset.
TEST(LanguageFile, DamagedFilesAreRejectedWithTheirChunkAndOffset)
{
    struct Case {
        const char* name;
        void (*damage)(std::vector<uint8_t>&);
        const char* expected;
    };
    const Case cases[] = {
        {"truncated", [](std::vector<uint8_t>& b) { b.pop_back(); },
         "header at offset 0x0: truncated"},
        {"zero length", [](std::vector<uint8_t>& b) { wr32(b.data(), 0); }, "bad header"},
        {"format 3", [](std::vector<uint8_t>& b) { wr16(b.data() + 116, 3); }, "bad header"},
        {"no directory entries", [](std::vector<uint8_t>& b) { wr32(&b[Directory], 0); },
         "header at offset 0x7c: chunk directory count"},
        {"201 directory entries", [](std::vector<uint8_t>& b) { wr32(&b[Directory], 201); },
         "chunk directory count"},
        {"OPPR missing",
         [](std::vector<uint8_t>& b) { wr32(findEntry(b, Directory, tag4("OPPR")), tag4("OPPX")); },
         "chunk OPPR at offset 0x7c: required chunk missing"},
        {"overlapping chunks",
         [](std::vector<uint8_t>& b) {
             wr32(findEntry(b, Directory, tag4("DFPH")) + 4,
                  rd32(findEntry(b, Directory, tag4("DFTX")) + 4) + 2);
         },
         "overlaps"},
        {"chunk over the directory",
         [](std::vector<uint8_t>& b) { wr32(findEntry(b, Directory, tag4("DFTX")) + 4, 130); },
         "overlaps"},
        {"oversized table",
         [](std::vector<uint8_t>& b) {
             wr32(&b[rd32(findEntry(b, Directory, tag4("DFTX")) + 4) + 4], 1000);
         },
         "chunk DFTX at offset"},
        {"unsorted table",
         [](std::vector<uint8_t>& b) {
             wr16(&b[rd32(findEntry(b, Directory, tag4("DFTX")) + 4) + 8], u'z');
         },
         "not in ascending order"},
        {"rule-set offset past the end",
         [](std::vector<uint8_t>& b) {
             wr32(&b[rd32(findEntry(b, Directory, tag4("STTP")) + 4) + 8],
                  static_cast<uint32_t>(b.size()));
         },
         "chunk STTP at offset"},
        {"short rule-set chunk",
         [](std::vector<uint8_t>& b) { wr32(findEntry(b, Directory, tag4("STAN")) + 8, 20); },
         "shorter than its descriptor"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = smallFile();
        c.damage(bytes);
        LogCapture log;
        LANGDATA d;
        EXPECT_FALSE(loadLanguage(d, view(bytes, u"00099.tts"), {})) << c.name;
        ASSERT_EQ(log.lines.size(), 1u) << c.name;
        EXPECT_NE(log.lines[0].find("00099.tts: rejected: "), std::string::npos) << log.lines[0];
        EXPECT_NE(log.lines[0].find(c.expected), std::string::npos)
            << c.name << ": " << log.lines[0];
        EXPECT_EQ(d.tables[0].rows, nullptr) << c.name;
    }
}

// Whatever the bytes, loading never reads outside them (the sanitizer build checks).
TEST(LanguageFile, CutAndScrambledFilesNeverReadOutside)
{
    const std::vector<uint8_t> good = smallFile();
    LogCapture log;
    for (size_t n = 0; n <= good.size(); n += 3) {
        std::vector<uint8_t> cut(good.begin(), good.begin() + long(n));
        if (n >= 4)
            wr32(cut.data(), static_cast<uint32_t>(n));
        LANGDATA d;
        loadLanguage(d, view(cut), view(cut));
    }
    std::mt19937 random(12345);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> bytes = good;
        for (int k = 0; k < 4; ++k)
            bytes[layout::header::Size + random() % (bytes.size() - layout::header::Size)] =
                static_cast<uint8_t>(random());
        LANGDATA d;
        if (loadLanguage(d, view(bytes), {})) {
            // Accepted data must be usable: walk every rule list it holds.
            for (const RULESET& set : d.ruleSets)
                for (uint32_t i = 0; i < set.singleCount; ++i) {
                    RULE r;
                    for (const uint8_t* p = singleKeyRules(set, rd16(set.singleKeys + 2 * i));
                         p && decodeRule(p, r); p = r.next) {
                    }
                }
        }
    }
}

// ---- Rule sets on their own

TEST(RuleSet, UnterminatedListsAndBadIndexesAreRejected)
{
    RuleSetModel m = test::smallLanguage().ruleSets[2];
    std::vector<uint8_t> bytes;
    appendRuleSet(m, bytes, 0);
    RULESET set;
    DataError ok;
    ASSERT_TRUE(readRuleSet(bytes.data(), bytes.data(), bytes.size(), set, tag4("STTP"), 0, ok));

    struct Case {
        const char* name;
        uint64_t size;  // the base cut here
        void (*damage)(std::vector<uint8_t>&);
        const char* expected;
    };
    const Case cases[] = {
        {"last list unterminated", bytes.size() - 2, nullptr, "rule"},
        {"keys out of order", bytes.size(),
         [](std::vector<uint8_t>& b) {
             const uint32_t at = rd32(&b[8]);  // single index
             const uint16_t k0 = rd16(&b[at + 4]);
             wr16(&b[at + 4], rd16(&b[at + 6]));
             wr16(&b[at + 6], k0);
         },
         "ascending"},
        {"class list past the end", bytes.size(),
         [](std::vector<uint8_t>& b) {
             const uint32_t at = rd32(&b[4]);  // class table, one class
             wr32(&b[at + 8], 0x10000);
         },
         "class list"},
        {"rule index without an area", bytes.size(),
         [](std::vector<uint8_t>& b) { wr32(&b[16], 0); }, "without a rule area"},
        {"huge pair index", bytes.size(),
         [](std::vector<uint8_t>& b) { wr32(&b[rd32(&b[12])], 0xFFFFFFFF); }, "index"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> b = bytes;
        if (c.damage)
            c.damage(b);
        DataError error;
        EXPECT_FALSE(readRuleSet(b.data(), b.data(), c.size, set, tag4("STTP"), 0x40, error))
            << c.name;
        EXPECT_EQ(error.chunk, tag4("STTP"));
        EXPECT_GE(error.offset, 0x40u);
        EXPECT_NE(std::string(error.what).find(c.expected), std::string::npos)
            << c.name << ": " << error.what;
        EXPECT_EQ(set.singleCount, 0u);
    }
}

TEST(RuleSet, SharedRuleListsAreWalkedOnce)
{
    // A pair matrix of 256 x 256 entries that all name one long list: validation must
    // not walk the list 65536 times (it would take minutes).
    RuleSetModel m;
    for (int i = 0; i < 2000; ++i)
        m.rules.push_back(test::rule(u"", u"ab", u"", u"xyz", u"q"));
    std::vector<uint8_t> bytes;
    appendRuleSet(m, bytes, 0);
    const uint32_t index = rd32(&bytes[12]);
    const uint32_t area = rd32(&bytes[20]);
    const uint32_t list = rd32(&bytes[index + 12]);  // the one list, at [a][b]
    std::vector<uint8_t> big(bytes.begin(), bytes.begin() + index);
    const uint32_t n = 256;
    const size_t newIndex = big.size();
    big.resize(newIndex + 4 + 2 * n + 4 * n * n);
    wr32(&big[newIndex], n);
    for (uint32_t k = 0; k < n; ++k)
        wr16(&big[newIndex + 4 + 2 * k], static_cast<uint16_t>(k));
    for (uint32_t k = 0; k < n * n; ++k)
        wr32(&big[newIndex + 4 + 2 * n + 4 * k], list);
    const size_t newArea = big.size();
    big.insert(big.end(), bytes.begin() + area, bytes.end());
    wr32(&big[12], static_cast<uint32_t>(newIndex));
    wr32(&big[20], static_cast<uint32_t>(newArea));
    RULESET set;
    DataError error;
    EXPECT_TRUE(readRuleSet(big.data(), big.data(), big.size(), set, 0, 0, error)) << error.what;
    EXPECT_EQ(set.pairCount, n);
}

// ---- Installed languages

TEST(LanguageTable, AddFindAndRelease)
{
    LANGTABLE t;
    t.refCount = 1;
    EXPECT_EQ(t.add(u"A name of more than sixty-three characters, which the table cuts off here!",
                    44, 2, 2, 1),
              1u);
    EXPECT_EQ(std::u16string(t.records[0].name).size(), 63u);
    EXPECT_EQ(t.find(44), 0);
    EXPECT_EQ(t.find(0), -1);
    EXPECT_EQ(t.find(1), -1);
    for (uint32_t i = 0; i < 120; ++i)
        t.add(u"x", 100 + i, 2, 2, 0);
    EXPECT_EQ(t.count, LANGTABLE::Capacity);
    t.release();
    EXPECT_EQ(t.count, 0u);
}

}  // namespace
}  // namespace qen
