#include "commands.h"
#include "core/datamodel.h"
#include "core/lebytes.h"
#include "language.h"
#include "source.h"
#include "voice.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace qentool {
namespace {

namespace fs = std::filesystem;

// Source text without comments and blank lines, each field separated by one tab: what
// build then dump must give back.
std::string normalised(const std::string& text)
{
    std::ostringstream out;
    const Source parsed("x", text);
    for (const Line& l : parsed.lines()) {
        for (size_t i = 0; i < l.fields.size(); ++i)
            out << (i ? "\t" : "") << l.fields[i];
        out << "\n";
    }
    return out.str();
}

std::string readText(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class QentoolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() / (std::string("qentool-") + info->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "src");
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string source(const std::string& name, const std::string& text)
    {
        const fs::path p = dir / "src" / name;
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }

    // The error of compiling a source, or "" when it compiles.
    std::string compileError(const std::string& name, const std::string& text)
    {
        try {
            compileSource(source(name, text), (dir / "out").string());
        } catch (const SourceError& e) {
            return e.what();
        }
        return "";
    }

    fs::path dir;
};

TEST_F(QentoolTest, BuildThenDumpGivesTheToySourcesBack)
{
    fs::create_directories(dir / "out");
    for (const char* name : {"toy.lang", "toy.voice", "toy.exns"}) {
        const fs::path src = fs::path(TOY_SOURCES) / name;
        const std::string built = compileSource(src.string(), (dir / "out").string());
        std::ostringstream dumped;
        std::string error;
        ASSERT_TRUE(dumpFile(built, dumped, error)) << error;
        EXPECT_EQ(normalised(dumped.str()), normalised(readText(src))) << name;

        // And the dump compiles to the same bytes.
        const std::string again = source(fs::path(name).filename().string(), dumped.str());
        fs::create_directories(dir / "again");
        const std::string rebuilt = compileSource(again, (dir / "again").string());
        EXPECT_EQ(readText(rebuilt), readText(built)) << name;
    }
}

TEST_F(QentoolTest, SourceErrorsNameTheFileAndLine)
{
    const std::string head = "language 00099\nname Toy\n";
    const std::string tables = "table text\nU+0020\tU+0020\tspace\na\ta\tletter\n"
                               "table phoneme\nU+0020\tU+0020\tpause\na\ta\tvowel\n"
                               "table prosody\nS\tS\tsyllable\ntable grammar\n-\t-\ttag\n";
    struct Case {
        const char* name;
        std::string text;
        const char* expected;
    };
    const Case cases[] = {
        {"x.lang", head + "table text\na\ta\tletter|vowl\n", "x.lang:4: unknown flag \"vowl\""},
        {"x.lang", head + "table phoneme\nU+0100\ta\tvowel\n", "x.lang:4: phoneme and prosody"},
        {"x.lang", head + "table text\nb\tb\t-\na\ta\t-\n", "x.lang:5: table rows must ascend"},
        {"x.lang", head + "table grammar\nmode 1\n", "x.lang:4: the grammar table has mode 3"},
        {"x.lang", head + "table sounds\n", "x.lang:3: tables are"},
        {"x.lang", head + tables + "ruleset STXX\n", "rule sets are STAN"},
        {"x.lang", head + tables + "ruleset STAN\n[a]=b\n", "rules follow a \"single\""},
        {"x.lang", head + tables + "ruleset STAN\nsingle\n[a]b\n", "left[focus]right=replacement"},
        {"x.lang", head + tables + "ruleset STAN\nclass V E740\npair\n[Va]=b\n",
         "key characters must be plain"},
        {"x.lang", head + tables + "ruleset STAN\nclass V E740\nclass V E741\n", "declared twice"},
        {"x.lang", head + tables + "ruleset STAN\nclass V E7FF\n", "out of range"},
        {"x.lang", head + tables + "ruleset STAN\nsingle\n[a]=\\q\n", "unknown escape"},
        {"x.lang", "name Toy\n" + tables, "x.lang: no \"language\" line"},
        {"x.lang", head + "table text\na\ta\t-\n", "the phoneme table is missing"},
        {"x.lang", "language 99\n", "x.lang:1: the language code has five digits"},
        {"x.exns", "language 00099\nsomewhere\tab\tc\n", "x.exns:2: types are"},
        {"x.exns", "language 00099\nanywhere\t" + std::string(61, 'a') + "\tc\n", "1 to 60"},
        {"x.voice", "language 00099\nvoice V\ncoding mp3\n", "x.voice:3: codings are"},
        {"x.voice", "language 00099\nvoice V\nweights prosodic 1 2\n",
         "x.voice:3: prosodic weights"},
        {"x.voice", "language 00099\nvoice V\nelements\n1\t2\n", "x.voice:4: expected 3 values"},
        {"x.voice", "language 00099\nvoice V\n", "pitch-table needs at least 4 rows"},
        {"x.voice", "language 00099\ndurations\n", "x.voice:2: tables belong to a voice"},
        {"x.txt", "", "not a source"},
    };
    for (const Case& c : cases) {
        const std::string error = compileError(c.name, c.text);
        EXPECT_NE(error.find(c.expected), std::string::npos)
            << c.name << " / " << c.expected << "\n  got: " << error;
    }
}

TEST_F(QentoolTest, OutputTheEngineRejectsIsAnError)
{
    std::string voice = readText(fs::path(TOY_SOURCES) / "toy.voice");
    // An element naming a rule frame past the end of the frame table.
    const std::string elements = "elements\n0\t";
    const size_t at = voice.find(elements);
    ASSERT_NE(at, std::string::npos);
    voice.replace(at, elements.size(), "elements\n999\t");
    const std::string error = compileError("bad.voice", voice);
    EXPECT_NE(error.find("bad.voice: the engine rejects the compiled file"), std::string::npos)
        << error;
    EXPECT_NE(error.find("chunk SPKR"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(dir / "out" / "bad.vcx"));
}

TEST_F(QentoolTest, DumpOfADamagedFileFailsNamingTheChunk)
{
    fs::create_directories(dir / "out");
    const std::string built =
        compileSource((fs::path(TOY_SOURCES) / "toy.lang").string(), (dir / "out").string());
    std::string bytes = readText(built);
    // The first chunk (STAN): its descriptor's single-key index, past the end of the file.
    auto u32 = [&](size_t at) {
        return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
               uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
    };
    const size_t stan = u32(124 + 4 + 4);
    for (size_t i = 0; i < 4; ++i)
        bytes[stan + 8 + i] = '\x7f';
    std::ofstream(built, std::ios::binary | std::ios::trunc) << bytes;
    std::ostringstream out;
    std::string error;
    EXPECT_FALSE(dumpFile(built, out, error));
    EXPECT_NE(error.find("rejected: chunk STAN"), std::string::npos) << error;
    EXPECT_TRUE(out.str().empty());

    // The command reports it with exit status 1.
    const std::string command = std::string(QENTOOL) + " dump " + built + " >" +
                                (dir / "stdout").string() + " 2>" + (dir / "stderr").string();
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(readText(dir / "stderr").find("chunk STAN at offset"), std::string::npos);
}

// An exceptions source without entries: a file the exceptions editor accepts as it
// checks a file it opens, and the engine reads as a rule set without rules.
TEST_F(QentoolTest, ExceptionsWithoutEntriesGiveAValidFileWithoutRules)
{
    fs::create_directories(dir / "out");
    const std::string written =
        compileSource(source("e.exns", "language 00044\n"), (dir / "out").string());
    ASSERT_EQ(fs::path(written).filename(), "00044.exc");
    const std::string text = readText(written);
    const std::vector<uint8_t> b(text.begin(), text.end());
    auto u32 = [&](size_t at) { return qen::rd32(&b[at]); };
    ASSERT_GE(b.size(), 152u);
    EXPECT_EQ(u32(0), b.size());
    EXPECT_EQ(b.size() % 4, 0u);
    std::u16string magic;
    for (size_t i = 4; qen::rd16(&b[i]); i += 2)
        magic += static_cast<char16_t>(qen::rd16(&b[i]));
    EXPECT_EQ(magic, u"TesseraExns");
    EXPECT_EQ(qen::rd16(&b[116]), 2);
    EXPECT_EQ(u32(124), 0u);
    EXPECT_EQ(u32(128), 0u);
    EXPECT_EQ(u32(132), 148u);  // the character index
    EXPECT_EQ(u32(136), 0u);
    EXPECT_GE(u32(140), 148u);  // the rule groups, inside the file
    EXPECT_LE(u32(140), b.size());
    EXPECT_EQ(u32(144), 0u);
    EXPECT_EQ(u32(148), 0u);  // no first characters, so no groups

    std::vector<qen::ExceptionEntry> entries;
    std::string error;
    EXPECT_TRUE(qen::readExceptionsModel({b.data(), b.size(), nullptr}, entries, error)) << error;
    EXPECT_TRUE(entries.empty());
}

TEST_F(QentoolTest, BuildCommandReportsEverySourceError)
{
    source("a.lang", "language 00099\nbogus line\n");
    source("b.exns", "language 00099\nanywhere\tab\n");
    const std::string command = std::string(QENTOOL) + " build " + (dir / "src").string() + " " +
                                (dir / "out").string() + " 2>" + (dir / "stderr").string();
    const int status = std::system(command.c_str());
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string err = readText(dir / "stderr");
    EXPECT_NE(err.find("a.lang:2: unknown line"), std::string::npos) << err;
    EXPECT_NE(err.find("b.exns:2: an exception is"), std::string::npos) << err;
}

TEST_F(QentoolTest, BuildRefusesAVoiceThatDoesNotFitItsLanguage)
{
    const fs::path toy(TOY_SOURCES);
    source("toy.lang", readText(toy / "toy.lang"));
    std::string voice = readText(toy / "toy.voice");
    // One first-element entry too few: every phoneme after the gap would speak its
    // neighbour's elements.
    const std::string first = "first-elements\n0\t";
    const size_t at = voice.find(first);
    ASSERT_NE(at, std::string::npos);
    voice.replace(at, first.size(), "first-elements\n");
    source("toy.voice", voice);
    const std::string command = std::string(QENTOOL) + " build " + (dir / "src").string() + " " +
                                (dir / "out").string() + " 2>" + (dir / "stderr").string();
    const int status = std::system(command.c_str());
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string err = readText(dir / "stderr");
    EXPECT_NE(err.find("does not fit language 00099"), std::string::npos) << err;
    EXPECT_NE(err.find("first-element table has"), std::string::npos) << err;
}

TEST(Notation, CharactersAndEscapesRoundTrip)
{
    const std::u16string text = u"a b\\[]=\u00e9\uE720\t";
    EXPECT_EQ(parseChars(printChars(text, "[]=")), text);
    EXPECT_EQ(printChars(u" ", ""), "\\s");
    EXPECT_EQ(parseChar("U+E720"), 0xE720);
    EXPECT_EQ(printChar(u' '), "U+0020");
    EXPECT_EQ(parseFlags(1, printFlags(1, 0x2843)), 0x2843);
    EXPECT_EQ(printFlags(1, 0x0843), "voiced|vowel|stress=3");
    EXPECT_EQ(printFlags(3, 0x0301), "tag|importance=3");
    EXPECT_THROW(parseChars("\\u12"), std::invalid_argument);
    EXPECT_THROW(parseChars("\xF0\x9F\x98\x80"), std::invalid_argument);
}

}  // namespace
}  // namespace qentool
