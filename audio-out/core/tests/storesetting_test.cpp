#include "settings-store/files.h"
#include "settings-store/registry.h"
#include "settings-store/settingsstore.h"
#include "settings-store/utf16.h"
#include "storesetting.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace audioout {
namespace {

namespace fs = std::filesystem;

struct StoreSettingTest : ::testing::Test {
    fs::path folder = fs::temp_directory_path() /
                      (std::string("audio-store-") +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::u16string engineFolder;

    void SetUp() override
    {
        fs::remove_all(folder);
        fs::create_directories(folder / "Settings");
        engineFolder = qen::fromUtf8(folder.string() + "/");
        qen::platform::registry::resetForTests();
    }
    void TearDown() override
    {
        fs::remove_all(folder);
        qen::platform::registry::deleteKey(qen::platform::SettingsKey);
    }
    void write(const fs::path& p, const std::string& text)
    {
        std::FILE* f = std::fopen(p.string().c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }
};

TEST_F(StoreSettingTest, PortableInstallationsReadTheirIniFile)
{
    write(folder / "Settings" / "KesTTS.ini", "[TTS]\nWOOutputDev=Line Out\nDSOutputDev=\n");
    write(folder / "KesTTS.portable", "");
    StoreDeviceSetting s(engineFolder);
    char out[256];
    ASSERT_TRUE(s.read("Wave Out Dev Name", out));
    EXPECT_STREQ(out, "Line Out");
    ASSERT_TRUE(s.read("DirectSound Dev Name", out));
    EXPECT_STREQ(out, "");
    EXPECT_FALSE(s.read("Sample Rate", out));
}

TEST_F(StoreSettingTest, OtherwiseTheRegistry)
{
    write(folder / "Settings" / "KesTTS.ini", "[TTS]\nWOOutputDev=Line Out\n");  // no marker
    StoreDeviceSetting s(engineFolder);
    char out[256];
    EXPECT_FALSE(s.read("Wave Out Dev Name", out));
    using namespace qen::platform;
    ASSERT_TRUE(registry::createKey(SettingsKey));
    std::u16string value = u"Speakers (USB)";
    ASSERT_TRUE(registry::writeValue(SettingsKey, u"Wave Out Dev Name", registry::String,
                                     value.c_str(), (value.size() + 1) * 2));
    ASSERT_TRUE(s.read("Wave Out Dev Name", out));
    EXPECT_STREQ(out, "Speakers (USB)");
}

}  // namespace
}  // namespace audioout
