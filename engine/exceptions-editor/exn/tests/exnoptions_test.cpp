#include "exn/exnoptions.h"
#include "exn/exnprompts.h"
#include "settings-store/files.h"
#include "settings-store/inifile.h"
#include "settings-store/registry.h"
#include "settings-store/settingsstore.h"
#include "settings-store/utf16.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace qen::exn {
namespace {

class EditorFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = std::filesystem::temp_directory_path() / (std::string("qen-exnopt-") + info->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        folder = dir.u16string() + u"\\";
        platform::registry::deleteKey(platform::SettingsKey);
    }
    void TearDown() override
    {
        std::filesystem::remove_all(dir);
        platform::registry::deleteKey(platform::SettingsKey);
    }
    void makePortable()
    {
        ASSERT_TRUE(
            platform::writeWholeFile((folder + platform::PortableMarkerName).c_str(), "", 0));
    }
    void setDword(const char* name, uint32_t v)
    {
        ASSERT_TRUE(platform::registry::createKey(platform::SettingsKey));
        ASSERT_TRUE(platform::registry::writeValue(
            platform::SettingsKey, qen::fromUtf8(name).c_str(), platform::registry::Dword, &v, 4));
    }
    uint32_t dword(const char* name)
    {
        std::vector<uint8_t> data;
        uint32_t type = 0, v = 0xFFFFFFFF;
        if (platform::registry::readValue(platform::SettingsKey, qen::fromUtf8(name).c_str(), data,
                                          type) &&
            data.size() == 4)
            std::memcpy(&v, data.data(), 4);
        return v;
    }

    std::filesystem::path dir;
    std::u16string folder;
};

TEST_F(EditorFolder, RegistryValuesOutOfRangeAreReplacedAndWrittenBack)
{
    Options o = readOptions(folder);  // no key: the defaults, nothing written
    EXPECT_EQ(o.speed, 100);
    EXPECT_EQ(o.volume, 90);
    EXPECT_EQ(o.confirmDelete, 1);
    EXPECT_EQ(o.speakOnCursor, 0);
    EXPECT_FALSE(platform::registry::keyExists(platform::SettingsKey));

    setDword(OptionSpeed, 5);
    setDword(OptionVolume, 150);
    o = readOptions(folder);
    EXPECT_EQ(o.speed, 100);
    EXPECT_EQ(o.volume, 90);
    EXPECT_EQ(dword(OptionSpeed), 100u);
    EXPECT_EQ(dword(OptionVolume), 90u);
    EXPECT_EQ(dword(OptionConfirmDelete), 1u);
    EXPECT_EQ(dword(OptionSpeakOnCursor), 0u);
    EXPECT_EQ(dword(OptionVoice), 0xFFFFFFFFu);  // the voice is kept in the file form only

    o.speed = 700, o.volume = 0, o.confirmDelete = 0, o.speakOnCursor = 1;
    ASSERT_TRUE(writeOptions(folder, o));
    const Options back = readOptions(folder);
    EXPECT_EQ(back.speed, 700);
    EXPECT_EQ(back.volume, 0);
    EXPECT_EQ(back.confirmDelete, 0);
    EXPECT_EQ(back.speakOnCursor, 1);

    Options bad{9, 101, 0, 2, -1};
    EXPECT_TRUE(validateOptions(bad));
    EXPECT_EQ(bad.speed, 100);
    EXPECT_EQ(bad.volume, 90);
    EXPECT_EQ(bad.confirmDelete, 1);
    EXPECT_EQ(bad.speakOnCursor, 0);
    EXPECT_FALSE(validateOptions(bad));
}

TEST_F(EditorFolder, TheSettingsFileIsCreatedWithTheDefaultsAndReadAsItStands)
{
    makePortable();
    const std::u16string file = platform::settingsFileIn(folder);
    Options o = readOptions(folder);
    EXPECT_EQ(o.speed, 100);
    ASSERT_TRUE(platform::fileExists(file.c_str()));
    const std::pair<const char*, const char*> expected[] = {{OptionSpeed, "100"},
                                                            {OptionVolume, "90"},
                                                            {OptionVoice, "0"},
                                                            {OptionConfirmDelete, "1"},
                                                            {OptionSpeakOnCursor, "0"}};
    for (const auto& [key, value] : expected)
        EXPECT_EQ(platform::iniReadString(file.c_str(), "ExnEdit", key, "-", 20), value) << key;

    ASSERT_TRUE(platform::iniWriteString(file.c_str(), "ExnEdit", OptionSpeed, "5"));
    o = readOptions(folder);
    EXPECT_EQ(o.speed, 5);  // no range check in the file form
    o.voice = 3;
    ASSERT_TRUE(writeOptions(folder, o));
    EXPECT_EQ(readOptions(folder).voice, 3);
    EXPECT_FALSE(platform::registry::keyExists(platform::SettingsKey));
}

TEST_F(EditorFolder, PromptFileIsWrittenOnceAndReadWithBuiltInFallbacks)
{
    Prompts prompts;
    EXPECT_EQ(prompts.text("ok"), "xOK");
    const std::u16string path = folder + u"tes00044.ini";
    prompts.load(path);
    EXPECT_EQ(prompts.text("ok"), "OK");
    EXPECT_EQ(prompts.text("main_title"), "Exception Editor");
    EXPECT_EQ(prompts.text("nonsense"), "");
    EXPECT_EQ(prompts.languageName(10044), "Welsh");
    EXPECT_EQ(prompts.languageName(12345), "Unknown");
    EXPECT_EQ(platform::iniReadString(path.c_str(), "exnedit", "err_badversion", "-", 127),
              "Wrong file version");

    // A key removed from the file shows its built-in text and is not added back; a long
    // value is cut to 127 characters.
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(platform::readWholeFile(path.c_str(), bytes, 1 << 20));
    std::string text(bytes.begin(), bytes.end());
    const size_t at = text.find("ok=OK");
    ASSERT_NE(at, std::string::npos);
    text.erase(at, text.find('\n', at) + 1 - at);
    ASSERT_TRUE(platform::writeWholeFile(path.c_str(), text.data(), text.size()));
    ASSERT_TRUE(platform::iniWriteString(path.c_str(), "exnedit", "cancel", std::string(200, 'c')));
    std::string accented;  // 130 letters of two bytes each
    for (int i = 0; i < 130; ++i)
        accented += "\xc3\xa9";
    ASSERT_TRUE(platform::iniWriteString(path.c_str(), "exnedit", "yes", accented));
    Prompts again;
    again.load(path);
    EXPECT_EQ(again.text("ok"), "xOK");
    EXPECT_EQ(again.text("cancel"), std::string(127, 'c'));
    EXPECT_EQ(again.text("yes"), accented.substr(0, 2 * 127));
    EXPECT_EQ(platform::iniReadString(path.c_str(), "exnedit", "ok", "missing", 127), "missing");

    EXPECT_EQ(cutAtEllipsis("&Find..."), "&Find");
    EXPECT_EQ(cutAtEllipsis("Find"), "Find");
    EXPECT_EQ(helpContextOf("err_badtarg"), 550u);
    EXPECT_EQ(helpContextOf("err_notexcfile"), 557u);
    EXPECT_EQ(helpContextOf("err_memory"), 559u);
    EXPECT_EQ(helpContextOf("ok"), 0u);
}

}  // namespace
}  // namespace qen::exn
