// The diagnostics log on a temporary caches folder.
#include "runtime/diagnostics.h"
#include "support.h"

#include <filesystem>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tessera::provider::testing {
namespace {

using ProviderLog = ProviderTest;

std::vector<std::string> messages(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = text.substr(start, end - start);
        out.push_back(logMessage(line).value_or("malformed: " + line));
    }
    if (start != text.size())
        out.push_back("unterminated: " + text.substr(start));
    return out;
}

TEST_F(ProviderLog, FirstRecordCreatesTheFileAndLaterOnesAppend)
{
    ProviderDiagnostics::record("one");
    ProviderDiagnostics::record("two \xC3\xA9");
    EXPECT_EQ(messages(log()), (std::vector<std::string>{"one", "two \xC3\xA9"}));
}

TEST_F(ProviderLog, FileIsEmptiedOnlyWhenItHasGrownPastTheLimit)
{
    const std::string path = caches + "/tessera-provider.log";
    for (std::size_t size : {std::size_t(65536), std::size_t(65537)}) {
        SCOPED_TRACE(size);
        writeFile(path, std::string(size, 'x'));
        ProviderDiagnostics::record("next");
        const std::string text = log();
        const std::string kept = size == 65536 ? std::string(size, 'x') : "";
        ASSERT_GE(text.size(), kept.size());
        EXPECT_EQ(text.substr(0, kept.size()), kept);
        EXPECT_EQ(messages(text.substr(kept.size())), std::vector<std::string>{"next"});
    }
}

// The platform always reports a caches folder that exists; a fresh account here may have
// none yet, and the first run's lines (start-up requested, the audio unit's) must not be
// lost. A folder that cannot be made loses the line quietly.
TEST_F(ProviderLog, AMissingCachesFolderIsMadeAndAnUnmakeableOneLosesTheLineQuietly)
{
    fs::remove_all(caches);
    ProviderDiagnostics::record("first");
    EXPECT_EQ(messages(log()), std::vector<std::string>{"first"});
    EXPECT_EQ(fs::status(caches).permissions() & fs::perms::all, fs::perms::owner_all);

    fs::remove_all(caches);
    writeFile(caches, "a file where the folder should be");
    ProviderDiagnostics::record("lost");
    EXPECT_TRUE(fs::is_regular_file(caches));
    fs::remove(caches);
}

TEST_F(ProviderLog, TwoProcessesAppendingAtOnceKeepEveryLine)
{
    constexpr int kLines = 400;  // both processes' lines stay under the size limit
    pid_t children[2];
    for (int child = 0; child < 2; ++child) {
        children[child] = fork();
        ASSERT_GE(children[child], 0);
        if (children[child] == 0) {
            for (int i = 0; i < kLines; ++i)
                ProviderDiagnostics::record("process " + std::to_string(child) + " line " +
                                            std::to_string(i));
            _exit(0);
        }
    }
    for (pid_t child : children)
        waitpid(child, nullptr, 0);

    std::set<std::string> expected;
    for (int child = 0; child < 2; ++child)
        for (int i = 0; i < kLines; ++i)
            expected.insert("process " + std::to_string(child) + " line " + std::to_string(i));
    const std::vector<std::string> logged = messages(log());
    EXPECT_EQ(logged.size(), expected.size());
    EXPECT_EQ(std::set<std::string>(logged.begin(), logged.end()), expected);
}

}  // namespace
}  // namespace tessera::provider::testing
