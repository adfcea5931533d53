#include "settings-store/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace std::string_literals;

namespace qen::platform {
namespace {

TEST(Files, PatternMatchingAsWindowsFileSearch)
{
    struct Case {
        const char16_t* name;
        const char16_t* pattern;
        bool matches;
    };
    const Case cases[] = {
        {u"00044.vcx", u"*.vcx", true},
        {u"VOICE.VCX", u"*.vcx", true},
        {u"a.vcxx", u"*.vcx", false},
        {u"beep01.wav", u"beep??.wav", true},
        {u"beep1.wav", u"beep??.wav", false},
        {u"", u"*", true},
        {u"abcbc", u"a*bc", true},
        {u"abcbd", u"a*bc", false},
        {u"x", u"", false},
        {u"tes00044.ini", u"tes*.ini", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(matchesPattern(c.name, c.pattern), c.matches)
            << std::filesystem::path(c.name).string() << " ~ "
            << std::filesystem::path(c.pattern).string();
}

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = std::filesystem::temp_directory_path() / (std::string("qen-files-") + info->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // An engine path: UTF-16 with a backslash before the name.
    std::u16string path(const std::u16string& name) const { return dir.u16string() + u"\\" + name; }

    std::filesystem::path dir;
};

TEST_F(FilesTest, MapsWholeFilesReadOnly)
{
    const std::string bytes = "Tessera\0data"s;
    ASSERT_TRUE(writeWholeFile(path(u"a.tts").c_str(), bytes.data(), bytes.size()));

    FileMapping m;
    ASSERT_TRUE(m.open(path(u"a.tts").c_str()));
    ASSERT_EQ(m.size(), bytes.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.data()), m.size()), bytes);

    // Parts of the file read through its handle, which moves with the mapping; nothing
    // past the end, and no handle without a file.
    const intptr_t handle = m.handle();
    FileMapping moved = std::move(m);
    EXPECT_FALSE(m.isOpen());
    EXPECT_EQ(m.handle(), -1);
    EXPECT_TRUE(moved.isOpen());
    EXPECT_EQ(moved.size(), bytes.size());
    EXPECT_EQ(moved.handle(), handle);
    char part[5] = {};
    EXPECT_TRUE(readFileAt(moved.handle(), 8, part, 4));
    EXPECT_EQ(std::string(part, 4), "data");
    EXPECT_TRUE(readFileAt(moved.handle(), 0, part, 1));
    EXPECT_EQ(part[0], 'T');
    EXPECT_FALSE(readFileAt(moved.handle(), 9, part, 4));
    EXPECT_FALSE(readFileAt(m.handle(), 0, part, 1));

    ASSERT_TRUE(writeWholeFile(path(u"empty.exc").c_str(), "", 0));
    FileMapping empty;
    ASSERT_TRUE(empty.open(path(u"empty.exc").c_str()));
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_EQ(empty.data(), nullptr);

    FileMapping missing;
    EXPECT_FALSE(missing.open(path(u"missing.tts").c_str()));
    EXPECT_FALSE(missing.open(dir.u16string().c_str()));  // a folder is not a file
    EXPECT_FALSE(missing.isOpen());
}

TEST_F(FilesTest, ReadsPrefixesAndWholeFilesWithinLimits)
{
    ASSERT_TRUE(writeWholeFile(path(u"h.bin").c_str(), "0123456789", 10));
    char buf[10] = {};
    EXPECT_TRUE(readFilePrefix(path(u"h.bin").c_str(), buf, 4));
    EXPECT_EQ(std::string(buf, 4), "0123");
    EXPECT_FALSE(readFilePrefix(path(u"h.bin").c_str(), buf, 11));  // shorter than asked

    std::vector<uint8_t> all;
    EXPECT_TRUE(readWholeFile(path(u"h.bin").c_str(), all, 10));
    EXPECT_EQ(all.size(), 10u);
    EXPECT_FALSE(readWholeFile(path(u"h.bin").c_str(), all, 9));
    EXPECT_FALSE(readWholeFile(path(u"nope").c_str(), all, 100));
}

TEST_F(FilesTest, FindsMatchingFilesInNameOrder)
{
    for (const char16_t* name : {u"beep02.wav", u"beep01.wav", u"notes.txt", u"BEEP03.WAV"})
        ASSERT_TRUE(writeWholeFile(path(name).c_str(), "x", 1));
    ASSERT_TRUE(createFolder(path(u"beep04.wav").c_str()));  // folders are not listed
    EXPECT_TRUE(folderExists(path(u"beep04.wav").c_str()));
    EXPECT_FALSE(fileExists(path(u"beep04.wav").c_str()));
    EXPECT_TRUE(fileExists(path(u"notes.txt").c_str()));

    const auto found = findFiles(dir.u16string().c_str(), u"beep*.wav");
    const std::vector<std::u16string> expected = {u"BEEP03.WAV", u"beep01.wav", u"beep02.wav"};
    EXPECT_EQ(found, expected);
    EXPECT_TRUE(patternExists(dir.u16string().c_str(), u"*.txt"));
    EXPECT_FALSE(patternExists(dir.u16string().c_str(), u"*.vcx"));
    EXPECT_TRUE(findFiles(path(u"missing").c_str(), u"*").empty());
}

TEST_F(FilesTest, FindsMatchingFoldersInNameOrder)
{
    for (const char16_t* name : {u"10044", u"00044", u"abc", u"00001"})
        ASSERT_TRUE(createFolder(path(name).c_str()));
    ASSERT_TRUE(writeWholeFile(path(u"00049").c_str(), "x", 1));  // a file, not listed
    const std::vector<std::u16string> expected = {u"00001", u"00044", u"10044"};
    EXPECT_EQ(findFolders(dir.u16string().c_str(), u"?????"), expected);
    EXPECT_EQ(findFolders(dir.u16string().c_str(), u"*").size(), 4u);  // never "." or ".."
}

}  // namespace
}  // namespace qen::platform
