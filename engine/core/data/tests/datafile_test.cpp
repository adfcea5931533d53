#include "data/datafile.h"
#include "data/langdata.h"
#include "datatest.h"
#include "settings-store/utf16.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace qen {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;

TEST(DataFileHeader, Validation)
{
    DataFileHeader good{};
    good.totalLength = 200;
    std::char_traits<char16_t>::copy(good.magic, u"Tessera", 7);
    good.formatVersion = 2;
    good.dataMajor = 77;  // no check looks at it
    EXPECT_TRUE(validateHeader(&good, u"Tessera"));
    EXPECT_FALSE(validateHeader(&good, u"TesseraUnit"));
    EXPECT_FALSE(validateHeader(nullptr, u"Tessera"));

    DataFileHeader h = good;
    h.formatVersion = 3;
    EXPECT_FALSE(validateHeader(&h, u"Tessera"));
    h = good;
    h.totalLength = 0;
    EXPECT_FALSE(validateHeader(&h, u"Tessera"));
    h = good;
    std::char_traits<char16_t>::copy(h.magic, u"TesseraExn", 10);
    EXPECT_FALSE(validateHeader(&h, u"TesseraExns"));
    // Sixteen units without a terminator never equal a magic.
    for (char16_t& c : h.magic)
        c = u'T';
    EXPECT_FALSE(validateHeader(&h, u"TTTTTTTTTTTTTTTT"));
}

TEST(DataFileHeader, WrittenAndParsedFieldByField)
{
    DataFileHeader h{};
    h.totalLength = 0x01020304;
    std::char_traits<char16_t>::copy(h.magic, u"TesseraUnit", 11);
    std::char_traits<char16_t>::copy(h.languageCode, u"00044", 5);
    std::char_traits<char16_t>::copy(h.name, u"UK English", 10);
    h.formatVersion = 2;
    h.dataMajor = 2;
    h.dataMinor = 0x0A0B0C0D;
    uint8_t bytes[124];
    writeHeader(h, bytes);
    EXPECT_EQ(rd32(bytes), 0x01020304u);
    EXPECT_EQ(rd16(bytes + 4), u'T');
    EXPECT_EQ(rd16(bytes + 36), u'0');
    EXPECT_EQ(rd16(bytes + 52), u'U');
    EXPECT_EQ(rd16(bytes + 116), 2);
    EXPECT_EQ(rd32(bytes + 120), 0x0A0B0C0Du);
    DataFileHeader back;
    ASSERT_TRUE(parseHeader(bytes, sizeof bytes, back));
    EXPECT_EQ(std::memcmp(&back, &h, sizeof h), 0);
    EXPECT_FALSE(parseHeader(bytes, 123, back));
}

TEST(DataFolders, LanguageFilePaths)
{
    setEngineFolder(u"C:\\Tessera");
    EXPECT_EQ(engineFolder(), u"C:\\Tessera\\");
    EXPECT_EQ(settingsFolder(), u"C:\\Tessera\\Settings");
    EXPECT_EQ(LanguageFilePath(44, u"tts"), u"C:\\Tessera\\Language\\00044\\00044.tts");
    EXPECT_EQ(LanguageFilePath(44, u"exc"), u"C:\\Tessera\\Settings\\00044.exc");
    EXPECT_EQ(LanguageFilePath(10044, u"exc"), u"C:\\Tessera\\Settings\\10044.exc");
}

using test::EngineFolderTest;

TEST_F(EngineFolderTest, ALanguageFileIsSharedByReference)
{
    install(44, true);
    DataFileCache& cache = languageDataCache();
    const DataView first = loadLanguageFile(44, cache, u"tts");
    ASSERT_TRUE(first);
    const DataView second = loadLanguageFile(44, cache, u"tts");
    EXPECT_EQ(first.data, second.data);
    const int slot = cache.findByKey(44);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(cache.slot(slot).refCount, 2);
    EXPECT_EQ(cache.slot(slot).mapped, 1);
    cache.releaseSlot(slot);
    EXPECT_EQ(cache.slot(slot).refCount, 1);
    EXPECT_EQ(rd32(first.data), first.size);  // still mapped
    cache.releaseSlot(slot);
    EXPECT_EQ(cache.findByKey(44), -1);
    EXPECT_FALSE(loadLanguageFile(45, cache, u"tts"));  // no such file: the slot stays free
    EXPECT_EQ(cache.findByKey(45), -1);
}

TEST_F(EngineFolderTest, ExceptionsFilesAreCopiedAndReleasedFromTheDisk)
{
    const fs::path file = root / "Settings" / "00044.exc";
    write(file, writeExceptionsFile(44, {{u"ab", u"x", 0}}));
    const DataView exc = loadLanguageFile(44, exceptionsCache(), u"exc");
    ASSERT_TRUE(exc);
    const int slot = exceptionsCache().findByKey(44);
    EXPECT_EQ(exceptionsCache().slot(slot).mapped, 0);
    fs::remove(file);  // the editor may rewrite it while the engine holds the copy
    EXPECT_FALSE(fs::exists(file));
    RULESET set;
    EXPECT_TRUE(readExceptionsRuleSet(exc, set));
    EXPECT_EQ(set.singleCount, 1u);
}

TEST_F(EngineFolderTest, AnEmptyExceptionsFileGivesNoData)
{
    write(root / "Settings" / "00044.exc", {});
    EXPECT_FALSE(loadLanguageFile(44, exceptionsCache(), u"exc"));
    const int slot = exceptionsCache().findByKey(44);
    ASSERT_GE(slot, 0);  // held until the voice that asked releases it
    exceptionsCache().releaseSlot(slot);
    EXPECT_EQ(exceptionsCache().findByKey(44), -1);
}

TEST_F(EngineFolderTest, AFullTableGivesNothing)
{
    install(44, true);
    DataFileCache& cache = languageDataCache();
    const std::u16string path = LanguageFilePath(44, u"tts");
    for (int i = 0; i < DataFileCache::SlotCount; ++i)
        ASSERT_TRUE(cache.openSlot(i, path.c_str(), 1000 + i, true));
    EXPECT_EQ(cache.findFree(), -1);
    EXPECT_FALSE(loadLanguageFile(44, cache, u"tts"));
    EXPECT_EQ(cache.findByPath(engineFolder(), u"Language\\00044\\00044.tts"), 0);
}

TEST_F(EngineFolderTest, ScanListsValidLanguagesWithVoicesByCode)
{
    install(44, true, u"UK English");
    install(1, true, u"U S English");
    install(10044, true, u"Welsh");
    install(49, false);  // no voice file: not installed
    install(33, true);
    {
        // A damaged language file is not installed either.
        const fs::path bad = root / "Language" / "00033" / "00033.tts";
        std::fstream f(bad, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(124);
        const char zero[4] = {};
        f.write(zero, 4);  // directory count 0
    }
    fs::create_directories(root / "Language" / "abcde");
    write(root / "Language" / "00055", {1, 2, 3});

    LogCapture log;
    LANGTABLE* table = new LANGTABLE;
    EXPECT_EQ(scanLanguages(*table), 3u);
    EXPECT_EQ(table->records[0].code, 1u);
    EXPECT_EQ(table->records[1].code, 44u);
    EXPECT_EQ(table->records[2].code, 10044u);
    EXPECT_EQ(std::u16string(table->records[1].name), u"UK English");
    EXPECT_EQ(table->records[1].formatVersion, 2);
    EXPECT_EQ(table->records[1].dataMinor, 7);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("00033.tts"), std::string::npos);
    // A second scan while referenced only counts.
    install(86, true);
    EXPECT_EQ(scanLanguages(*table), 3u);
    EXPECT_EQ(table->refCount, 2u);
    table->release();
    table->release();
    EXPECT_EQ(scanLanguages(*table), 4u);
    delete table;
}

}  // namespace
}  // namespace qen
