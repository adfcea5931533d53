// The toy language, exceptions and voice, compiled from their sources by qentool during
// the build, loaded and run by the engine.
#include "data/langdata.h"
#include "data/voicedata.h"
#include "datatest.h"
#include "settings-store/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace qen {
namespace {

namespace fs = std::filesystem;
using test::TestStage;

struct Mapped {
    platform::FileMapping mapping;
    std::u16string path;

    explicit Mapped(const char* name) : path((fs::path(TOY_DIR) / name).u16string())
    {
        EXPECT_TRUE(mapping.open(path.c_str())) << name;
    }
    DataView view() const { return {mapping.data(), mapping.size(), path.c_str()}; }
};

class ToyTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(loadLanguage(*lang, language.view(), exceptions.view())); }

    // Runs one rule set of the toy language from a text stage into a stage of the given
    // table, as the front end's passes do.
    std::u16string run(int ruleSet, const std::u16string& text, TableKind to = TablePhoneme)
    {
        const CHARTABLE* textTable = &lang->tables[TableText];
        const CHARTABLE* destinationTable = &lang->tables[to];
        TestStage source(&textTable);
        TestStage destination(&destinationTable);
        source.ruleSet = &lang->ruleSets[ruleSet];
        source.fill(text);
        runPass(source, destination, source.count, 0);
        destination.close(0, 0);
        marks.clear();
        for (uint32_t i = 0; i < destination.count; ++i)
            marks.push_back(destination.at(2 + i).markCount);
        return destination.values();
    }

    Mapped language{"00099.tts"};
    Mapped exceptions{"00099.exc"};
    std::unique_ptr<LANGDATA> lang = std::make_unique<LANGDATA>();
    std::vector<uint16_t> marks;
};

constexpr int LetterToSound = 2;  // STTP

TEST_F(ToyTest, LanguageHeaderAndTables)
{
    EXPECT_EQ(std::u16string(lang->header.name), u"Toy");
    EXPECT_EQ(lang->header.dataMinor, 3u);
    EXPECT_EQ(lang->tables[TableText].mode, 0);
    EXPECT_EQ(lang->tables[TablePhoneme].mode, 1);
    EXPECT_EQ(lang->tables[TableProsody].mode, 2);
    EXPECT_EQ(lang->tables[TableGrammar].mode, 3);
    EXPECT_EQ(lang->tables[TableText].count, 14u);
    EXPECT_EQ(lang->ruleSets[ExceptionsRuleSet].singleCount, 2u);
}

TEST_F(ToyTest, PairKeysComeBeforeTheSingleKeysOfTheirFirstLetter)
{
    EXPECT_EQ(run(LetterToSound, u"chat"), u"Cad");
    EXPECT_EQ(run(LetterToSound, u"shoe"), u"SoE");
    EXPECT_EQ(run(LetterToSound, u"bath"), u"baT");
    // "th" before a letter: the pair rule needs a word end, so 't' and 'h' go singly.
    EXPECT_EQ(run(LetterToSound, u"that"), u"thad");
}

TEST_F(ToyTest, TheFirstMatchingRuleWinsAndClassListsDecideContexts)
{
    EXPECT_EQ(run(LetterToSound, u"ba"), u"bA");
    EXPECT_EQ(run(LetterToSound, u"ab"), u"ab");
    EXPECT_EQ(run(LetterToSound, u"sea"), u"zEA");
    EXPECT_EQ(run(LetterToSound, u"st"), u"st");
}

TEST_F(ToyTest, TheEndOfTheDataStopsAMatch)
{
    EXPECT_EQ(run(LetterToSound, u"o"), u"o");
    EXPECT_EQ(run(LetterToSound, u"o  b"), u"Q  b");
}

TEST_F(ToyTest, DeletedLettersPassTheirMarksOn)
{
    const CHARTABLE* textTable = &lang->tables[TableText];
    const CHARTABLE* phonemeTable = &lang->tables[TablePhoneme];
    TestStage source(&textTable);
    TestStage destination(&phonemeTable);
    source.ruleSet = &lang->ruleSets[LetterToSound];
    // 'x' is deleted, 'i' has no rule and passes through, 'b' is written by a rule.
    source.fill(u"xib");
    source.slot(2).markCount = 2;
    source.slot(2).changeBits = 0x20;
    runPass(source, destination, source.count, 0);
    ASSERT_EQ(destination.values(), u"ib");
    EXPECT_EQ(destination.at(2).markCount, 0);
    EXPECT_EQ(destination.at(3).markCount, 2);
    EXPECT_EQ(destination.at(3).changeBits, 0x20);
}

TEST_F(ToyTest, ExceptionsReplaceWholeWordsAndWordStarts)
{
    EXPECT_EQ(run(ExceptionsRuleSet, u"cab", TableText), u"bat");
    EXPECT_EQ(run(ExceptionsRuleSet, u"cabs", TableText), u"cabs");
    EXPECT_EQ(run(ExceptionsRuleSet, u"a cab", TableText), u"a bat");
    EXPECT_EQ(run(ExceptionsRuleSet, u"shot", TableText), u"chot");
    EXPECT_EQ(run(ExceptionsRuleSet, u"ash", TableText), u"ash");
}

TEST(ToyVoice, ParsesWithItsUnitsAndRules)
{
    Mapped file("toy.vcx");
    ASSERT_EQ(voiceFileCount(file.view()), 1u);
    auto v = std::make_unique<VOICEDATA>();
    ASSERT_TRUE(parseVoice(*v, file.view(), 0));
    char16_t name[33];
    voiceName(*v, name);
    EXPECT_EQ(std::u16string(name), u"Toy");
    EXPECT_EQ(voiceHeader32(*v, layout::voiceheader::voiceId), (99u << 16) | 1);
    EXPECT_EQ(voiceHeader32(*v, layout::voiceheader::flags), 0x1050u);
    EXPECT_EQ(v->unitSpecCount, 2u);
    EXPECT_EQ(v->periodCount, 4u);
    EXPECT_EQ(v->sampleCount, 16u);
    EXPECT_EQ(v->frames.count, 20);
    EXPECT_EQ(v->pulseCount, 2u);
    const RULESET& lunt = v->ruleSets[VoiceRuleSetLUNT];
    RULE r;
    ASSERT_TRUE(decodeRule(singleKeyRules(lunt, u'o'), r));
    ASSERT_EQ(r.m, 1u);
    uint32_t n;
    const uint8_t* list = candidateList(*v, r.replacementAt(0), n);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(rd32(list), 1u);
    EXPECT_FALSE(parseVoice(*v, file.view(), 1));
}

// The compiled files installed in an engine folder: scanned, then loaded through the
// caches with the user's exceptions.
TEST(ToyInstall, ScannedAndLoadedThroughTheCaches)
{
    const fs::path root = fs::temp_directory_path() / "qen-toy-install";
    fs::remove_all(root);
    fs::create_directories(root / "Language" / "00099");
    fs::create_directories(root / "Settings");
    fs::copy_file(fs::path(TOY_DIR) / "00099.tts", root / "Language" / "00099" / "00099.tts");
    fs::copy_file(fs::path(TOY_DIR) / "toy.vcx", root / "Language" / "00099" / "toy.vcx");
    fs::copy_file(fs::path(TOY_DIR) / "00099.exc", root / "Settings" / "00099.exc");
    setEngineFolder(root.u16string());

    auto table = std::make_unique<LANGTABLE>();
    ASSERT_EQ(scanLanguages(*table), 1u);
    EXPECT_EQ(table->records[0].code, 99u);
    EXPECT_EQ(std::u16string(table->records[0].name), u"Toy");

    const DataView tts = loadLanguageFile(99, languageDataCache(), u"tts");
    const DataView exc = loadLanguageFile(99, exceptionsCache(), u"exc");
    auto lang = std::make_unique<LANGDATA>();
    ASSERT_TRUE(loadLanguage(*lang, tts, exc));
    EXPECT_EQ(lang->ruleSets[ExceptionsRuleSet].singleCount, 2u);
    closeDataCaches();
    fs::remove_all(root);
}

}  // namespace
}  // namespace qen
