// qentool ttp from the command line: it prints the strings the engine's own pipeline test
// expects for the toy language, and refuses bad arguments with a message.
#include "frontend_golden.h"
#include "source.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace qentool {
namespace {

namespace fs = std::filesystem;

std::string quoted(const std::string& s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

class TtpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() / (std::string("qentool-ttp-") + info->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "extras");
        for (const qen::test::ExtraFile& f : qen::test::toyExtras())
            std::ofstream(dir / "extras" / f.name, std::ios::binary)
                .write(reinterpret_cast<const char*>(f.bytes.data()),
                       static_cast<std::streamsize>(f.bytes.size()));
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs qentool with the arguments; the exit status, with stdout and stderr kept.
    int run(const std::string& arguments)
    {
        const std::string command = std::string(QENTOOL) + " ttp " + arguments + " >" +
                                    quoted((dir / "out").string()) + " 2>" +
                                    quoted((dir / "err").string());
        const int status = std::system(command.c_str());
        out = read(dir / "out");
        err = read(dir / "err");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    static std::string read(const fs::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string languages() const
    {
        return "--lang " + quoted(TOY_DIR) + " --lang " + quoted((dir / "extras").string());
    }

    fs::path dir;
    std::string out;
    std::string err;
};

TEST_F(TtpTest, PrintsTheGoldenStrings)
{
    for (const qen::test::GoldenCase& c : qen::test::goldenCases()) {
        SCOPED_TRACE(c.what);
        std::string arguments = languages();
        if (c.voice)
            arguments += " --voice " + std::to_string(c.voice);
        for (const qen::TtsMark& m : c.marks)
            arguments += " --mark " + std::to_string(m.textPos) + "," + std::to_string(m.param) +
                         "," + std::to_string(m.value);
        ASSERT_EQ(run(arguments + " " + quoted(printChars(c.text))), 0) << err;
        EXPECT_EQ(out, "phonemes\t" + printChars(c.phonemes) + "\ngrammar\t" +
                           printChars(c.grammar) + "\nprosody\t" + printChars(c.prosody) + "\n");
    }
}

// A mark written in the text is the same mark given with --mark, at the position of the
// character after it; escapes of the notation around it keep their meaning.
TEST_F(TtpTest, MarksInTheTextAreMarksAtTheirPositions)
{
    for (const qen::test::GoldenCase& c : qen::test::goldenCases()) {
        if (c.marks.empty() || c.voice)
            continue;
        SCOPED_TRACE(c.what);
        std::string text;
        size_t next = 0;
        for (size_t i = 0; i <= c.text.size(); ++i) {
            for (; next < c.marks.size() && c.marks[next].textPos == i; ++next)
                text += "\\p" + std::to_string(c.marks[next].param) + "=" +
                        std::to_string(c.marks[next].value) + "\\";
            if (i < c.text.size())
                text += printChars(c.text.substr(i, 1));
        }
        if (next < c.marks.size())
            continue;  // a mark past the end of the text cannot be written in it
        const std::string written = text;
        ASSERT_EQ(run(languages() + " " + quoted(written)), 0) << err;
        EXPECT_EQ(out, "phonemes\t" + printChars(c.phonemes) + "\ngrammar\t" +
                           printChars(c.grammar) + "\nprosody\t" + printChars(c.prosody) + "\n");
    }
}

TEST_F(TtpTest, RefusesBadArgumentsAndFolders)
{
    struct Case {
        std::string arguments;
        int status;
        const char* message;
    };
    const fs::path empty = dir / "empty";
    fs::create_directories(empty);
    const Case cases[] = {
        {"cat", 2, "--lang DIR and TEXT are required"},
        {languages(), 2, "--lang DIR and TEXT are required"},
        {languages() + " --mark 1,19,0 cat", 2, "a mark is POS,PARAM,VALUE"},
        {languages() + " --mark 1,2 cat", 2, "a mark is POS,PARAM,VALUE"},
        {languages() + " --voice 64 cat", 2, "out of range"},
        {languages() + " --loud cat", 2, "unknown option --loud"},
        {languages() + " cat dog", 2, "one TEXT only"},
        {languages() + " 'c\\qat\\'", 2, "escape"},
        {languages() + " 'c\\p2=1at'", 2, "a parameter mark reads"},
        {languages() + " 'c\\p19=1\\at'", 2, "out of range"},
        {languages() + " 'c\\p2=x\\at'", 2, "not a number"},
        {"--lang " + quoted(empty.string()) + " cat", 1, "no language data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        EXPECT_EQ(run(c.arguments), c.status);
        EXPECT_TRUE(out.empty()) << out;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
}

}  // namespace
}  // namespace qentool
