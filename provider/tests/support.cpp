#include "support.h"

#include "runtime/launch.h"
#include "runtime/runtimefiles.h"

#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace tessera::provider::testing {

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

char threadState(pid_t tid)
{
    // "tid (name) S ...": the state follows the name's closing parenthesis.
    const std::string stat = readFile("/proc/self/task/" + std::to_string(tid) + "/stat");
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
}

std::optional<std::string> logMessage(const std::string& line)
{
    static constexpr char shape[] = "0000-00-00 00:00:00 +0000: ";
    constexpr std::size_t length = sizeof shape - 1;
    if (line.size() < length)
        return std::nullopt;
    for (std::size_t i = 0; i < length; ++i) {
        const bool digit = line[i] >= '0' && line[i] <= '9';
        if (shape[i] == '0' && i < 19 ? !digit : line[i] != shape[i])
            return std::nullopt;
    }
    return line.substr(length);
}

std::string hex(const std::string& text)
{
    std::string out;
    char pair[3];
    for (unsigned char c : text) {
        std::snprintf(pair, sizeof pair, "%02x", c);
        out += pair;
    }
    return out;
}

namespace {

// The launch back-end of the tests: the stand-in, run with the emulator's arguments.
int runStandIn(int argc, const char* const* argv)
{
    std::vector<char*> args;
    std::string program = GUEST_STANDIN;
    args.push_back(program.data());
    for (int i = 1; i < argc; ++i)
        args.push_back(const_cast<char*>(argv[i]));
    args.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, args.data(), environ) != 0)
        return 1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

void ProviderTest::SetUp()
{
    char pattern[] = "/tmp/provider-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    temp = pattern;
    caches = temp + "/caches";
    resources = temp + "/bundle/resources";
    // The environment is set before any runtime starts: launch threads read it.
    setenv("XDG_CACHE_HOME", caches.c_str(), 1);
    setenv("TESSERA_GUEST_SCRIPT", (temp + "/script").c_str(), 1);
    freshFolders();
    setStillroomMain(runStandIn);
}

void ProviderTest::freshFolders()
{
    std::error_code ignored;
    fs::remove_all(caches, ignored);
    fs::remove_all(resources, ignored);
    fs::remove(temp + "/script", ignored);
    fs::create_directories(caches);
    writeFile(resources + "/stillroom.zip", "root image");
    writeFile(resources + "/engine/tessera/qen.dll", "engine library");
    writeFile(resources + "/engine/tessera/synhost.exe", "guest host program");
    writeFile(resources + "/engine/Language/00009/voice.dat", "voice data");
}

void ProviderTest::TearDown()
{
    std::error_code ignored;
    fs::remove_all(temp, ignored);
}

void ProviderTest::script(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    writeFile(temp + "/script", text);
}

std::unique_ptr<EmbeddedTesseraRuntime> ProviderTest::makeRuntime(RuntimeDeadlines deadlines)
{
    return std::make_unique<EmbeddedTesseraRuntime>(RuntimeSetup{resources, deadlines});
}

std::string ProviderTest::log() const
{
    return readFile(caches + "/tessera-provider.log");
}

std::string ProviderTest::engineCopy() const
{
    return runtimeFolder() + "/" + kEngineFolderPrefix + buildIdentity(resources + "/engine");
}

std::string ProviderTest::runtimeFolder() const
{
    return caches + "/TesseraEmbeddedRuntime-5";
}

}  // namespace tessera::provider::testing
