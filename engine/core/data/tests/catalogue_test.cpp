#include "catalogue_golden.h"
#include "data/catalogue.h"
#include "datatest.h"
#include "settings-store/files.h"
#include "settings-store/registry.h"
#include "settings-store/settingsstore.h"
#include "settings-store/utf16.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace qen {
namespace {

using test::LogCapture;

std::vector<uint8_t> golden()
{
    return {std::begin(test::catalogueGolden), std::end(test::catalogueGolden)};
}

// The offset of a chunk's entry in the directory.
size_t entryOf(const std::vector<uint8_t>& bytes, const char (&tag)[5])
{
    for (size_t e = 0; e < rd32(bytes.data()); ++e)
        if (rd32(&bytes[4 + 12 * e]) == tag4(tag))
            return 4 + 12 * e;
    ADD_FAILURE() << "no chunk " << tag;
    return 0;
}

class CatalogueTest : public test::EngineFolderTest {
protected:
    void SetUp() override
    {
        test::EngineFolderTest::SetUp();
        platform::registry::resetForTests();
        platform::registry::deleteKey(platform::SettingsKey);
    }
    void TearDown() override
    {
        platform::registry::deleteKey(platform::SettingsKey);
        test::EngineFolderTest::TearDown();
    }
    void makePortable() { write(root / "KesTTS.portable", {}); }
    bool exists(const char* name) const
    {
        return std::filesystem::exists(root / "Settings" / name);
    }
    std::vector<uint8_t> read(const char* name) const
    {
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(platform::readWholeFile((settingsFolder() + u"\\" + fromUtf8(name)).c_str(),
                                            bytes, 1 << 20));
        return bytes;
    }
};

TEST_F(CatalogueTest, GoldenFileRoundTrips)
{
    VOICELIST list;
    std::string error;
    const std::vector<uint8_t> bytes = golden();
    ASSERT_EQ(bytes.size(), 816u);  // 256 + 8 + 2 x (16 x 4 + 84 + 64 + 64)
    ASSERT_TRUE(parseCatalogueImage(bytes.data(), bytes.size(), list, error)) << error;
    ASSERT_EQ(list.count(), 2);
    EXPECT_EQ(list.nextVoiceNumber, 32769u);
    EXPECT_EQ(list.refCount, 1);
    const VOICEREC& anna = list[0];
    EXPECT_EQ(anna.id, (44u << 16) | 1);
    EXPECT_EQ(std::u16string(anna.file), u"00044\\uk.vcx");
    EXPECT_EQ(std::u16string(anna.name), u"Anna");
    EXPECT_EQ(anna.flags, 0x1000u);
    EXPECT_EQ(anna.words[word::DefaultPitch], 110);
    EXPECT_EQ(anna.words[word::Voicing], 80);
    EXPECT_EQ(std::u16string(list[1].name), u"Anna Slow");
    EXPECT_EQ(std::u16string(list[1].baseName), u"Anna");
    EXPECT_EQ(list[1].vcah, 7u);
    EXPECT_EQ(list[1].vcat, 9u);
    EXPECT_EQ(list[1].words[word::Method], 2);

    // The stored load state is not taken over: both start unloaded and unselected, Anna
    // remembering the slot the scan may give her again.
    EXPECT_EQ(anna.slot, -1);
    EXPECT_EQ(anna.age, -1);
    EXPECT_EQ(anna.selection, 0u);
    EXPECT_EQ(anna.lastSlot, 3);
    EXPECT_EQ(anna.lastAge, 0);
    EXPECT_EQ(list[1].lastSlot, -1);

    // Written back as a run leaves it when Anna is loaded again in that slot and held.
    list[0].slot = 3;
    list[0].age = 0;
    list[0].selection = 3;
    EXPECT_EQ(catalogueImage(list), bytes);
}

TEST_F(CatalogueTest, LegacyFileIsReadAndReplacedAtTheNextSave)
{
    makePortable();
    write(root / "Settings" / "UserVoices.ini", golden());
    VOICELIST list;
    ASSERT_TRUE(loadCatalogue(UserDefinedCatalogue, list));
    EXPECT_EQ(list.count(), 2);
    EXPECT_FALSE(ReadVoiceCatalogue(InstalledCatalogue, list));
    EXPECT_EQ(list.count(), 2);  // a missing catalogue leaves the list as it was

    ASSERT_TRUE(saveCatalogue(UserDefinedCatalogue, list));
    EXPECT_TRUE(exists("UserVoices.vcn"));
    EXPECT_FALSE(exists("UserVoices.ini"));
    EXPECT_FALSE(exists("UserVoices.vcn.new"));
    VOICELIST again;
    ASSERT_TRUE(ReadVoiceCatalogue(UserDefinedCatalogue, again));
    EXPECT_TRUE(again.equals(list));
    EXPECT_FALSE(WriteVoiceCatalogue(2, list));
}

TEST_F(CatalogueTest, AFailedWriteKeepsTheCatalogueItReplaces)
{
    makePortable();
    write(root / "Settings" / "UserVoices.ini", golden());
    // A folder where the temporary file would go makes the write fail.
    std::filesystem::create_directories(root / "Settings" / "UserVoices.vcn.new");
    VOICELIST empty;
    EXPECT_FALSE(WriteVoiceCatalogue(UserDefinedCatalogue, empty));
    EXPECT_TRUE(exists("UserVoices.ini"));
    VOICELIST list;
    ASSERT_TRUE(ReadVoiceCatalogue(UserDefinedCatalogue, list));
    EXPECT_EQ(list.count(), 2);
}

TEST_F(CatalogueTest, DamagedFilesAreIgnoredWithOneLogLine)
{
    struct Case {
        const char* name;
        void (*damage)(std::vector<uint8_t>&);
    };
    const Case cases[] = {
        {"VCMT missing",
         [](std::vector<uint8_t>& b) { std::memcpy(&b[entryOf(b, "VCMT")], "XXXX", 4); }},
        {"no chunks", [](std::vector<uint8_t>& b) { wr32(b.data(), 0); }},
        {"201 chunks", [](std::vector<uint8_t>& b) { wr32(b.data(), 201); }},
        {"directory past the end", [](std::vector<uint8_t>& b) { b.resize(100); }},
        {"three bytes", [](std::vector<uint8_t>& b) { b.resize(3); }},
        {"huge voice count", [](std::vector<uint8_t>& b) { wr32(&b[256], 0x40000000); }},
        {"more voices than the arrays hold", [](std::vector<uint8_t>& b) { wr32(&b[256], 3); }},
        {"array shorter than the count",
         [](std::vector<uint8_t>& b) { wr32(&b[entryOf(b, "VNAM") + 8], 64); }},
        {"UNMV too short", [](std::vector<uint8_t>& b) { wr32(&b[entryOf(b, "UNMV") + 8], 2); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = golden();
        c.damage(bytes);
        write(root / "Settings" / "UserVoices.vcn", bytes);
        VOICELIST list;
        LogCapture log;
        EXPECT_FALSE(ReadVoiceCatalogue(UserDefinedCatalogue, list));
        EXPECT_EQ(list.count(), 0);
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_NE(log.lines[0].find("UserVoices.vcn: ignored"), std::string::npos) << log.lines[0];
    }
}

TEST_F(CatalogueTest, ChunksPastTheEndAreSkipped)
{
    std::vector<uint8_t> bytes = golden();
    wr32(&bytes[entryOf(bytes, "VCDP") + 4], 5000);        // offset past the end
    wr32(&bytes[entryOf(bytes, "VCAG") + 8], 0xFFFFFFF0);  // size past the end
    VOICELIST list;
    std::string error;
    ASSERT_TRUE(parseCatalogueImage(bytes.data(), bytes.size(), list, error)) << error;
    ASSERT_EQ(list.count(), 2);
    EXPECT_EQ(list[0].words[word::DefaultPitch], 0);
    EXPECT_EQ(list[0].words[word::Age], 0);
    EXPECT_EQ(list[0].words[word::Gender], 1);
    EXPECT_EQ(std::u16string(list[0].name), u"Anna");
}

TEST_F(CatalogueTest, RegistryFormRoundTripsAndAWrongSizeDeletesTheKey)
{
    VOICELIST list;
    std::string error;
    const std::vector<uint8_t> bytes = golden();
    ASSERT_TRUE(parseCatalogueImage(bytes.data(), bytes.size(), list, error));
    ASSERT_TRUE(saveCatalogue(InstalledCatalogue, list));  // the registry: no marker

    const char16_t* key = u"Software\\Kestrel\\Tessera210\\Voices\\Installed";
    std::vector<uint8_t> desc;
    uint32_t type = 0;
    ASSERT_TRUE(platform::registry::readValue(key, u"VoiceDesc", desc, type));
    EXPECT_EQ(type, platform::registry::Binary);
    ASSERT_EQ(desc.size(), 2u * 284);
    EXPECT_EQ(rd32(&desc[0]), (44u << 16) | 1);
    EXPECT_EQ(rd16(&desc[104]), u'A');       // VNAM
    EXPECT_EQ(rd32(&desc[284 + 244]), 95u);  // the second record's pitch

    VOICELIST back;
    ASSERT_TRUE(loadCatalogue(InstalledCatalogue, back));
    EXPECT_TRUE(back.equals(list));
    EXPECT_EQ(back.nextVoiceNumber, 32769u);
    EXPECT_EQ(back[0].slot, -1);
    EXPECT_EQ(back[0].selection, 0u);

    // VoiceDesc one byte short: the list is reset and the key deleted.
    desc.pop_back();
    ASSERT_TRUE(platform::registry::writeValue(key, u"VoiceDesc", 3, desc.data(), desc.size()));
    LogCapture log;
    EXPECT_FALSE(readRegistryCatalogue(InstalledCatalogue, back));
    EXPECT_EQ(back.count(), 0);
    EXPECT_EQ(back.nextVoiceNumber, VOICELIST::FirstUserVoiceNumber);
    EXPECT_FALSE(platform::registry::keyExists(key));
    EXPECT_FALSE(readRegistryCatalogue(UserDefinedCatalogue, back));
}

}  // namespace
}  // namespace qen
