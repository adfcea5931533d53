#include "data/catalogue.h"
#include "data/voicelist.h"
#include "datatest.h"
#include "settings-store/files.h"
#include "settings-store/registry.h"
#include "settings-store/utf16.h"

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

TEST_F(VoiceListTest, PositionsAndLanguageSyncForTheDialogs)
{
    installLanguage(44);
    installLanguage(1);
    installVoices(44, "uk.vcx", {{1, u"Anna"}, {2, u"Bert"}});
    installVoices(1, "us.vcx", {{1, u"Carl"}});
    build();
    int32_t position = 0, language = 0;
    ASSERT_TRUE(table.positionOf((44u << 16) | 2, languages, position, language));
    EXPECT_EQ(position, 1);
    EXPECT_EQ(language, 1);  // codes 1, 44
    ASSERT_TRUE(table.positionOf((1u << 16) | 1, languages, position, language));
    EXPECT_EQ(position, 0);
    EXPECT_EQ(language, 0);
    EXPECT_FALSE(table.positionOf(0x12345, languages, position, language));
    EXPECT_EQ(position, -1);
    EXPECT_EQ(language, -1);
    EXPECT_TRUE(scannedRecordedVoices());  // the small voice speaks from units

    // A working copy for the dialogs: Bert deleted, a voice based on Anna added.
    VOICELIST working;
    working.copyFrom(table);
    working.remove(working.findByName(44, u"Bert"));
    VOICEREC user = table[table.findByName(44, u"Anna")];
    user.voice = nullptr;
    user.lang = nullptr;
    std::copy_n(u"Annie", 6, user.name);
    working.add(user, true);

    VOICELIST edited;
    edited.copyFrom(table);
    edited.syncLanguageFrom(working, 44);
    EXPECT_EQ(edited.findByName(44, u"Bert"), -1);
    EXPECT_GE(edited.findByName(44, u"Anna"), 0);
    EXPECT_GE(edited.findByName(1, u"Carl"), 0);  // other languages untouched
    // Annie is based on Anna, whom the list already holds: only missing bases are added.
    EXPECT_EQ(edited.findByName(44, u"Annie"), -1);
    VOICELIST none;
    edited.syncLanguageFrom(none, 1);
    EXPECT_EQ(edited.findByName(1, u"Carl"), -1);
    edited.syncLanguageFrom(table, 1);
    EXPECT_GE(edited.findByName(1, u"Carl"), 0);
}

TEST_F(VoiceListTest, AVoiceWhoseFileCannotBeOpenedGivesItsSlotBack)
{
    installLanguage(44);
    installVoices(44, "a.vcx", {{1, u"Anna"}});
    installVoices(44, "b.vcx", {{2, u"Bert"}});
    build();
    VoiceTable voices(table, languages);
    fs::remove(folderOf(44) / "a.vcx");

    test::LogCapture log;
    const VOICEREC* anna = voices.selectById((44u << 16) | 1, SelectedByText);
    ASSERT_NE(anna, nullptr);
    EXPECT_EQ(anna->slot, -1);
    EXPECT_EQ(anna->voice, nullptr);
    ASSERT_EQ(log.lines.size(), 1u);

    const VOICEREC* bert = voices.selectById((44u << 16) | 2, SelectedBySynth);
    ASSERT_NE(bert, nullptr);
    ASSERT_GE(bert->slot, 0);
    const int slot = bert->slot;
    unloadVoice(table[table.findById((44u << 16) | 1)]);
    EXPECT_EQ(voiceFileCache().slot(slot).refCount, 1);
    EXPECT_NE(voiceFileCache().slot(slot).data, nullptr);
    EXPECT_NE(bert->voice, nullptr);
}

TEST_F(VoiceListTest, EvictionNeverUnloadsAVoiceInUse)
{
    installLanguage(44);
    for (uint16_t i = 0; i < 21; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "v%02u.vcx", unsigned(i));
        installVoices(44, name, {{i, u"Voice" + fromUtf8(std::to_string(i))}});
    }
    build();
    VoiceTable voices(table, languages);
    for (int32_t i = 0; i < 20; ++i)
        ASSERT_NE(voices.selectNth(0, i, SelectedByText), nullptr);
    // Other users hold every slot's file: nothing of this table can be evicted.
    for (int32_t i = 0; i < 20; ++i)
        unloadVoice(table[i]);
    for (int s = 0; s < DataFileCache::SlotCount; ++s)
        ASSERT_TRUE(voiceFileCache().openSlot(
            s, (root.u16string() + u"\\Language\\00044\\v00.vcx").c_str(), 44, true));
    const VOICEREC* last = voices.selectNth(0, 20, SelectedBySynth);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->slot, -1);
    for (int s = 0; s < DataFileCache::SlotCount; ++s)
        EXPECT_EQ(voiceFileCache().slot(s).refCount, 1) << s;
}

// The voice table over catalogues kept in the portable store, across runs.
class CatalogueRunTest : public VoiceListTest {
protected:
    void SetUp() override
    {
        VoiceListTest::SetUp();
        write(root / "KesTTS.portable", {});
    }
    void run()
    {
        ASSERT_GT(scanLanguages(languages), 0u);
        StoredCatalogues stored;
        buildVoiceTable(table, scan, languages, stored);
    }
    // The end of a run, as the engine closes: the table saved, everything released.
    void close()
    {
        ASSERT_TRUE(saveCatalogue(UserDefinedCatalogue, table));
        releaseAll(languages, table, scan);
        for (int s = 0; s < DataFileCache::SlotCount; ++s)
            ASSERT_EQ(voiceFileCache().slot(s).refCount, 0) << s;
    }
    std::vector<uint8_t> catalogueOf(std::vector<VOICEREC> records)
    {
        VOICELIST list;
        for (const VOICEREC& r : records)
            list.add(r, false);
        return catalogueImage(list);
    }
    VOICEREC record(uint32_t id, const std::u16string& file, const std::u16string& name,
                    const std::u16string& base, int32_t slot, uint32_t selection)
    {
        VOICEREC r;
        r.id = id;
        std::copy(file.begin(), file.end(), r.file);
        std::copy(name.begin(), name.end(), r.name);
        std::copy(base.begin(), base.end(), r.baseName);
        r.slot = slot;
        r.age = slot < 0 ? -1 : 0;
        r.selection = selection;
        return r;
    }
};

TEST_F(CatalogueRunTest, VoicesLoadedInTheLastRunAreAttachedAgain)
{
    installLanguage(44);
    installVoices(44, "uk.vcx", {{1, u"Anna"}, {2, u"Bert"}});
    run();
    VoiceTable voices(table, languages);
    ASSERT_NE(voices.selectNth(0, 0, SelectedByText), nullptr);   // Anna
    ASSERT_NE(voices.selectNth(0, 1, SelectedBySynth), nullptr);  // Bert, most recent
    const int32_t slot = table[1].slot;
    close();

    run();
    ASSERT_EQ(table.count(), 2);
    for (int32_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(table[i].slot, slot);
        EXPECT_NE(table[i].voice, nullptr);
        EXPECT_NE(table[i].lang, nullptr);
        EXPECT_EQ(table[i].selection, 0u);
    }
    EXPECT_EQ(voiceFileCache().slot(slot).refCount, 2);  // one per loaded voice
    EXPECT_EQ(table.findMostRecent(), 1);                // Bert was selected last
    for (int32_t i = 0; i < scan.count(); ++i)
        EXPECT_EQ(scan[i].slot, -1);
    unloadVoice(table[0]);
    unloadVoice(table[1]);
    EXPECT_EQ(voiceFileCache().slot(slot).refCount, 0);
    EXPECT_EQ(voiceFileCache().slot(slot).data, nullptr);
}

TEST_F(CatalogueRunTest, StaleLoadStateOnDiskIsIgnored)
{
    installLanguage(44);
    installLanguage(1);
    installVoices(44, "uk.vcx", {{1, u"Anna"}});
    installVoices(1, "us.vcx", {{1, u"Carl"}});
    // Anna and Carl both claim slot 5 with both selection bits; a user voice based on
    // Anna claims slot 7; a record with a slot out of range.
    write(root / "Settings" / "UserVoices.vcn",
          catalogueOf({record((1u << 16) | 1, u"00001\\us.vcx", u"Carl", u"Carl", 5, 3),
                       record((44u << 16) | 1, u"00044\\uk.vcx", u"Anna", u"Anna", 5, 3),
                       record((44u << 16) | 32768, u"00044\\uk.vcx", u"Ghost", u"Anna", 7, 1),
                       record((44u << 16) | 32769, u"00044\\uk.vcx", u"Far", u"Anna", 999, 2)}));
    run();
    ASSERT_EQ(table.count(), 4);
    const int32_t carl = table.findByName(1, u"Carl");
    ASSERT_GE(carl, 0);
    // Language 1 is scanned first: its file takes slot 5.
    EXPECT_EQ(table[carl].slot, 5);
    EXPECT_NE(table[carl].voice, nullptr);
    EXPECT_EQ(voiceFileCache().slot(5).refCount, 1);
    for (const char16_t* name : {u"Anna", u"Ghost", u"Far"}) {
        const VOICEREC& r = table[table.findByName(44, name)];
        EXPECT_EQ(r.slot, -1);
        EXPECT_EQ(r.voice, nullptr);
        EXPECT_EQ(r.selection, 0u);
    }
    EXPECT_EQ(voiceFileCache().slot(7).refCount, 0);
    for (int32_t i = 0; i < table.count(); ++i)
        EXPECT_EQ(table[i].selection, 0u);
    EXPECT_EQ(table.textHolder, -1);
    EXPECT_EQ(table.synthHolder, -1);

    // Unloading the voices that only claimed the slot leaves Carl's file mapped.
    for (int32_t i = 0; i < table.count(); ++i)
        if (i != carl)
            unloadVoice(table[i]);
    EXPECT_EQ(voiceFileCache().slot(5).refCount, 1);
    EXPECT_NE(voiceFileCache().slot(5).data, nullptr);
    VoiceTable voices(table, languages);
    const VOICEREC* ghost = voices.selectById((44u << 16) | 32768, SelectedByText);
    ASSERT_NE(ghost, nullptr);
    EXPECT_GE(ghost->slot, 0);
    EXPECT_NE(ghost->slot, 5);
    EXPECT_NE(ghost->voice, nullptr);
}

TEST_F(CatalogueRunTest, AChangedInstallationUpdatesBothCatalogues)
{
    installLanguage(44);
    installVoices(44, "uk.vcx", {{1, u"Anna"}, {2, u"Bert"}});
    run();
    for (const auto& [base, name] : {std::pair{u"Anna", u"Anna Slow"}, {u"Bert", u"Bert Fast"}}) {
        VOICEREC user = table[table.findByName(44, base)];
        user.voice = nullptr;
        user.lang = nullptr;
        std::fill(std::begin(user.name), std::end(user.name), u'\0');
        std::copy_n(name, std::char_traits<char16_t>::length(name), user.name);
        user.words[word::DefaultPitch] = 90;
        table.add(user, true);
    }
    close();

    // Bert is uninstalled; Anna moves to another file; Cleo arrives.
    fs::remove(folderOf(44) / "uk.vcx");
    installVoices(44, "anna.vcx", {{1, u"Anna"}});
    installVoices(44, "new.vcx", {{3, u"Cleo"}});
    run();
    std::vector<std::u16string> names;
    for (int32_t i = 0; i < table.count(); ++i)
        names.push_back(table[i].name);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Anna", u"Cleo", u"Anna Slow"}));
    const VOICEREC& slow = table[2];
    EXPECT_EQ(std::u16string(slow.file), u"00044\\anna.vcx");
    EXPECT_EQ(slow.words[word::DefaultPitch], 90);
    EXPECT_EQ(slow.id, (44u << 16) | 32768);

    VOICELIST installed, user;
    ASSERT_TRUE(ReadVoiceCatalogue(InstalledCatalogue, installed));
    ASSERT_TRUE(ReadVoiceCatalogue(UserDefinedCatalogue, user));
    EXPECT_EQ(installed.count(), 2);
    EXPECT_GE(installed.findByName(44, u"Cleo"), 0);
    EXPECT_EQ(installed.findByName(44, u"Bert"), -1);
    EXPECT_TRUE(user.equals(table));
}

TEST_F(CatalogueRunTest, ABadCatalogueIsIgnoredAndTheInstalledVoicesStillLoad)
{
    installLanguage(44);
    installVoices(44, "uk.vcx", {{1, u"Anna"}});
    std::vector<uint8_t> bad =
        catalogueOf({record((44u << 16) | 1, u"00044\\uk.vcx", u"Anna", u"Anna", 2, 0)});
    wr32(&bad[256], 100000);  // a voice count the arrays do not hold
    write(root / "Settings" / "UserVoices.vcn", bad);
    test::LogCapture log;
    run();
    ASSERT_EQ(table.count(), 1);
    EXPECT_EQ(std::u16string(table[0].name), u"Anna");
    EXPECT_EQ(table[0].slot, -1);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("UserVoices.vcn: ignored"), std::string::npos);
}

// With the installed catalogue current, a lost user catalogue still gives a table of the
// installed voices, and that table is what is saved.
TEST_F(CatalogueRunTest, ALostUserCatalogueBesideACurrentInstalledOneKeepsTheVoices)
{
    installLanguage(44);
    installVoices(44, "uk.vcx", {{1, u"Anna"}, {2, u"Bert"}});
    const fs::path user = root / "Settings" / "UserVoices.vcn";
    for (const char* damage : {"missing", "damaged"}) {
        SCOPED_TRACE(damage);
        run();
        ASSERT_EQ(table.count(), 2);
        close();
        ASSERT_TRUE(fs::exists(root / "Settings" / "InstalledVoices.vcn"));
        if (std::string(damage) == "missing") {
            fs::remove(user);
        } else {
            std::vector<uint8_t> bad(300, 0);
            wr32(&bad[0], 21);
            write(user, bad);
        }
        run();
        ASSERT_EQ(table.count(), 2);
        EXPECT_GE(table.findByName(44, u"Anna"), 0);
        EXPECT_GE(table.findByName(44, u"Bert"), 0);
        close();
        VOICELIST saved;
        ASSERT_TRUE(ReadVoiceCatalogue(UserDefinedCatalogue, saved));
        EXPECT_EQ(saved.count(), 2);
    }
}

TEST_F(CatalogueRunTest, TheRegistryStoreKeepsTheCataloguesWithoutAPortableMarker)
{
    fs::remove(root / "KesTTS.portable");
    platform::registry::resetForTests();
    platform::registry::deleteKey(u"Software\\Kestrel\\Tessera210\\Voices");
    installLanguage(44);
    installVoices(44, "uk.vcx", {{1, u"Anna"}});
    run();
    VoiceTable voices(table, languages);
    ASSERT_NE(voices.selectNth(0, 0, SelectedByText), nullptr);
    const int32_t slot = table[0].slot;
    close();
    EXPECT_FALSE(fs::exists(root / "Settings" / "UserVoices.vcn"));
    run();
    EXPECT_EQ(table[0].slot, slot);
    EXPECT_NE(table[0].voice, nullptr);
    platform::registry::deleteKey(u"Software\\Kestrel\\Tessera210\\Voices");
}

}  // namespace
}  // namespace qen
