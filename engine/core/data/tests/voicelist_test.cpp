#include "data/voicelist.h"
#include "datatest.h"
#include "platform/utf16.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace qen {
namespace {

namespace fs = std::filesystem;

// An engine folder with installed languages and voice files, and the voice table over it.
class VoiceListTest : public test::EngineFolderTest {
protected:
    void TearDown() override
    {
        table.clear();
        scan.clear();
        test::EngineFolderTest::TearDown();
    }

    void installLanguage(int32_t code) { install(code, false); }

    // A voice file of the language holding voices with these numbers and names.
    void installVoices(int32_t code, const std::string& file,
                       const std::vector<std::pair<uint16_t, std::u16string>>& voices)
    {
        VoiceFileModel f;
        f.code = code;
        for (const auto& [number, name] : voices) {
            VoiceModel v = test::smallVoice();
            v.voiceId = (uint32_t(code) << 16) | number;
            v.name = name;
            f.voices.push_back(v);
        }
        write(folderOf(code) / file, writeVoiceFile(f));
    }

    void build()
    {
        ASSERT_GT(scanLanguages(languages), 0u);
        VoiceCatalogues none;
        buildVoiceTable(table, scan, languages, none);
    }

    LANGTABLE languages;
    VOICELIST scan;
    VOICELIST table;
};

TEST_F(VoiceListTest, ScanBuildsSortedRecordsFromVoiceHeaders)
{
    installLanguage(44);
    installLanguage(1);
    installVoices(44, "uk.vcx", {{2, u"Bert"}, {1, u"Anna"}});
    installVoices(1, "us.vcx", {{0, u"Carl"}});
    build();

    ASSERT_EQ(table.count(), 3);
    EXPECT_EQ(table[0].id, (1u << 16) | 0);
    EXPECT_EQ(table[1].id, (44u << 16) | 1);
    EXPECT_EQ(table[2].id, (44u << 16) | 2);
    EXPECT_EQ(std::u16string(table[1].name), u"Anna");
    EXPECT_EQ(std::u16string(table[1].baseName), u"Anna");
    EXPECT_EQ(std::u16string(table[1].file), u"00044\\uk.vcx");
    EXPECT_EQ(table[1].indexInFile, 1u);
    EXPECT_EQ(table[1].words[word::DefaultPitch], 110);
    EXPECT_EQ(table[1].words[word::Gender], 1);
    EXPECT_EQ(table[1].words[word::Method], 0);  // units win over rule
    EXPECT_EQ(table[1].slot, -1);
    EXPECT_EQ(table[1].voice, nullptr);

    // Language index 1 is code 44: the (n+1)-th voice, or its last.
    EXPECT_EQ(table.findNth(languages, 1, 0), 1);
    EXPECT_EQ(table.findNth(languages, 1, 5), 2);
    EXPECT_EQ(table.findNth(languages, 2, 0), -1);
    EXPECT_EQ(table.findNth(languages, -1, 0), -1);
}

TEST_F(VoiceListTest, SelectingLoadsOnDemandAndSharesTheVoiceFile)
{
    installLanguage(44);
    installVoices(44, "uk.vcx", {{1, u"Anna"}, {2, u"Bert"}});
    build();
    VoiceTable voices(table, languages);

    EXPECT_EQ(table.findMostRecent(), 0);  // nothing loaded: the first
    const VOICEREC* anna = voices.selectNth(0, 0, SelectedByText);
    ASSERT_NE(anna, nullptr);
    ASSERT_NE(anna->voice, nullptr);
    ASSERT_NE(anna->lang, nullptr);
    EXPECT_GE(anna->slot, 0);
    EXPECT_EQ(anna->selection, SelectedByText);
    const int slot = anna->slot;

    const VOICEREC* bert = voices.selectById((44u << 16) | 2, SelectedBySynth);
    ASSERT_NE(bert, nullptr);
    EXPECT_EQ(bert->slot, slot);  // the file is found by its path
    EXPECT_EQ(voiceFileCache().slot(slot).refCount, 2);
    EXPECT_EQ(table[0].age, 1);
    EXPECT_EQ(table[1].age, 0);
    EXPECT_EQ(voices.findMostRecent(), &table[1]);

    // Moving selection bit 1 takes it from its previous holder.
    voices.selectNth(0, 1, SelectedByText);
    EXPECT_EQ(table[0].selection, 0u);
    EXPECT_EQ(table[1].selection, SelectedByText | SelectedBySynth);

    unloadVoice(table[0]);
    EXPECT_EQ(voiceFileCache().slot(slot).refCount, 1);
    EXPECT_EQ(table[0].voice, nullptr);
    EXPECT_EQ(table[0].slot, -1);
    EXPECT_EQ(voices.selectById(0x12345, 1), nullptr);
}

TEST_F(VoiceListTest, TwentyFirstVoiceFileEvictsTheUnselectedVoiceSelectedLongestAgo)
{
    installLanguage(44);
    for (uint16_t i = 0; i < 21; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "v%02u.vcx", unsigned(i));
        installVoices(44, name, {{i, u"Voice" + fromUtf8(std::to_string(i))}});
    }
    build();
    ASSERT_EQ(table.count(), 21);
    VoiceTable voices(table, languages);

    for (int32_t i = 0; i < 20; ++i)
        ASSERT_NE(voices.selectNth(0, i, SelectedByText), nullptr);
    for (int32_t i = 0; i < 20; ++i)
        ASSERT_GE(table[i].slot, 0) << i;
    const int32_t freedSlot = table[0].slot;

    // Only voice 19 still holds a selection bit; voice 0 is the oldest of the others.
    const VOICEREC* last = voices.selectNth(0, 20, SelectedByText);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(table[0].slot, -1);
    EXPECT_EQ(table[0].voice, nullptr);
    EXPECT_EQ(last->slot, freedSlot);
    EXPECT_NE(last->voice, nullptr);
    for (int32_t i = 1; i < 21; ++i)
        EXPECT_GE(table[i].slot, 0) << i;
}

TEST_F(VoiceListTest, ListOperations)
{
    installLanguage(44);
    installVoices(44, "uk.vcx", {{1, u"Anna"}});
    build();
    ASSERT_EQ(table.count(), 1);

    VOICEREC user = table[0];
    std::copy_n(u"Annie", 6, user.name);
    EXPECT_EQ(table.add(user, true), 2);
    EXPECT_EQ(table.add(user, true), 3);
    EXPECT_EQ(table[1].id, (44u << 16) | 32768);
    EXPECT_EQ(table[2].id, (44u << 16) | 32769);
    EXPECT_EQ(table.findByName(44, u"Annie"), 1);
    EXPECT_EQ(table.findByBaseName(44, u"Anna"), 0);
    EXPECT_EQ(table.findByName(1, u"Annie"), -1);

    VOICELIST copy;
    EXPECT_TRUE(copy.copyFrom(table));
    EXPECT_TRUE(copy.equals(table));
    copy[2].words[word::HeadSize] = 77;
    EXPECT_FALSE(copy.equals(table));
    copy.remove(0);
    copy.remove(0);
    copy.remove(0);
    EXPECT_EQ(copy.count(), 0);
    EXPECT_EQ(copy.nextVoiceNumber, VOICELIST::FirstUserVoiceNumber);
}

}  // namespace
}  // namespace qen
