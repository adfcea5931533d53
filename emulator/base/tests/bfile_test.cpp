#include "base/bfile.h"
#include "base/tests/tempdir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

std::string contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(BReadFile, ReadLineDropsCarriageReturns)
{
    const struct {
        const char* what;
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"CR LF then a last line", "a\r\nb", {"a", "b"}},
        {"LF endings", "one\ntwo\n", {"one", "two"}},
        {"empty lines", "\n\r\n", {"", ""}},
        {"lone CR inside a line", "x\ry\n", {"xy"}},
        {"a last line of only CR", "a\n\r", {"a", ""}},
        {"empty file", "", {}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const std::string path = dir.path("lines.txt");
        writeBytes(path, c.bytes);
        BReadFile file(path.c_str());
        ASSERT_TRUE(file.isOpen());
        std::vector<std::string> lines;
        BString line = BString::copy("stale");
        while (file.readLine(line))
            lines.emplace_back(line.c_str());
        EXPECT_EQ(lines, c.lines) << c.what;
        EXPECT_TRUE(line.isEmpty()) << c.what;
    }
}

TEST(BReadFile, ValuesPositionsAndReadAll)
{
    TempDir dir;
    const std::string path = dir.path("values.bin");
    writeBytes(path, std::string("\x01\x02\x03\x04\x05\x06\x07\x00z", 9));
    BReadFile file;
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(file.readAll().length(), 0);
    ASSERT_TRUE(file.open(path.c_str()));
    EXPECT_FALSE(file.open(path.c_str()));  // one file at a time
    EXPECT_EQ(file.length(), 9u);
    U16 half = 0;
    EXPECT_TRUE(file.read(half));
    EXPECT_EQ(half, 0x0201);
    U32 word = 0;
    EXPECT_TRUE(file.read(word));
    EXPECT_EQ(word, 0x06050403u);
    EXPECT_EQ(file.getPos(), 6u);
    EXPECT_EQ(file.setPos(1), 6u);  // the old position, for restoring it
    U8 byte = 0;
    EXPECT_TRUE(file.read(byte));
    EXPECT_EQ(byte, 2);
    EXPECT_EQ(file.advance(2), 2u);
    const BString rest = file.readAll();
    EXPECT_EQ(std::string(rest.c_str(), size_t(rest.length())),
              std::string("\x05\x06\x07\x00z", 5));
    EXPECT_FALSE(file.read(word));
    EXPECT_EQ(file.close(), 0);
    EXPECT_EQ(file.close(), 0);
    EXPECT_FALSE(BReadFile(dir.path("missing").c_str()).isOpen());
}

TEST(BWriteFile, CreateNewEmptiesAndCreateOrExistingKeeps)
{
    TempDir dir;
    const std::string path = dir.path("out.txt");
    writeBytes(path, "0123456789");
    {
        BWriteFile file(path.c_str(), false);
        ASSERT_TRUE(file.isOpen());
        EXPECT_EQ(file.write("ab"), 2u);
    }
    EXPECT_EQ(contents(path), "ab23456789");
    {
        BWriteFile file;
        ASSERT_TRUE(file.createNew(path.c_str()));
        EXPECT_FALSE(file.createNew(dir.path("other").c_str()));
        EXPECT_FALSE(file.createOrExisting(path.c_str()));
        EXPECT_EQ(file.write(BString::copy("xy")), 2u);
        EXPECT_TRUE(file.write(U32(0x64636261)));
        EXPECT_TRUE(file.write(S16(0x6665)));
        EXPECT_EQ(file.setPos(0), 8u);
        EXPECT_EQ(file.write(reinterpret_cast<const U8*>("XY"), 2), 2u);
        EXPECT_EQ(file.length(), 8u);
    }
    EXPECT_EQ(contents(path), "XYabcdef");
    {
        BWriteFile file(dir.path("fresh").c_str(), false);
        ASSERT_TRUE(file.isOpen());
        file.write("new");
        file.flush();
        EXPECT_EQ(contents(dir.path("fresh")), "new");
    }
    EXPECT_FALSE(BWriteFile(dir.path("no/such/folder").c_str(), true).isOpen());
}

}  // namespace
