#include "support.h"

#include "text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tessera::app::testing {
namespace fs = std::filesystem;

TempDir::TempDir()
{
    std::string pattern = (fs::temp_directory_path() / "tessera-app-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

CommandResult runShell(const std::string& command)
{
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        throw std::runtime_error("popen failed");
    std::string output;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), output};
}

void writeText(const std::string& path, const std::string& text, unsigned mode)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    ::chmod(path.c_str(), mode);
}

std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> folderEntries(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

UpdateSettings testSettings(const TempDir& dir)
{
    UpdateSettings s = UpdateSettings::builtIn();
    s.host = "127.0.0.1";
    s.port = 0;
    s.publicKey = "";
    s.applicationsFolder = dir / "Applications";
    fs::create_directories(s.applicationsFolder);
    s.runningAppPath = dir / "Downloads/Tessera Embedded for Mac.app";
    s.processId = endedProcess();
    s.stagingRoot = dir / "staging";
    s.now = [] { return 1.0e9; };
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    return s;
}

void ScriptedPresenter::post(std::function<void()> job)
{
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    posted_.notify_all();
}

void ScriptedPresenter::showAlert(const std::string& message, const std::string& informative)
{
    alerts.push_back({message, informative, {}});
}

size_t ScriptedPresenter::showChoice(const std::string& message, const std::string& informative,
                                     const std::vector<std::string>& buttons)
{
    alerts.push_back({message, informative, buttons});
    if (answers.empty())
        return 0;
    const size_t answer = answers.front();
    answers.pop_front();
    return answer;
}

void ScriptedPresenter::runUntil(const std::function<bool()>& done)
{
    while (!done()) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            if (!posted_.wait_for(lock, std::chrono::seconds(60), [&] { return !jobs_.empty(); })) {
                ADD_FAILURE() << "no job came for a minute";
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

void makeApp(const std::string& path, const AppOptions& o)
{
    fs::remove_all(path);
    writeText(path + "/Contents/Info.json",
              nlohmann::json{{"CFBundleIdentifier", o.identifier},
                             {"CFBundleShortVersionString", o.version}}
                  .dump());
    writeText(path + "/Contents/MacOS/Tessera Embedded for Mac", "#!/bin/sh\nexit 0\n", 0755);
    writeText(path + "/Contents/Resources/version.txt", o.version);
    if (o.withExtension)
        writeText(path + "/" + TesseraUpdateService::kExtensionPath + "/Contents/Info.json",
                  nlohmann::json{{"CFBundleIdentifier", o.extensionIdentifier}}.dump());
 const std::string tools =
        "TESSERA_SIGNING_KEY=" + singleQuoted(o.signingKey) + " " + TESSERA_APP_TOOLS_DIR;
    auto r = runShell(tools + "/codesign --sign " + singleQuoted(o.team) + " --identifier " +
                      singleQuoted(o.identifier) + " " + singleQuoted(path));
    if (r.status != 0)
        throw std::runtime_error("codesign --sign: " + r.output);
    if (o.staple) {
        r = runShell(tools + "/xcrun stapler staple " + singleQuoted(path));
        if (r.status != 0)
            throw std::runtime_error("stapler: " + r.output);
    }
}

void zipFolder(const std::string& folder, const std::string& zip)
{
    const auto r =
        runShell("cd " + singleQuoted(folder) + " && zip -qry " + singleQuoted(zip) + " . -i '*'");
    if (r.status != 0)
        throw std::runtime_error("zip: " + r.output);
}

std::string sha256File(const std::string& path)
{
    const std::string data = readText(path);
    unsigned char digest[32];
    unsigned length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    char two[3];
    for (unsigned i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

HttpsServer::HttpsServer(const std::string& root)
{
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const std::string script = std::string(TESSERA_APP_TESTS_DIR) + "/https_server.py";
    std::vector<std::string> args = {"python3", script, root, dir_.path()};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const int err = ::posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    if (err != 0)
        throw std::runtime_error("cannot start python3");
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n')
        line += c;
    ::close(out[0]);
    port_ = std::atoi(line.c_str());
    if (port_ <= 0)
        throw std::runtime_error("the HTTPS server did not start: " + line);
    caFile_ = dir_ / "ca.pem";
}

HttpsServer::~HttpsServer()
{
    // Closing its input ends the server.
    ::close(input_);
    int status;
    ::waitpid(pid_, &status, 0);
}

std::string HttpsServer::requestLog() const
{
    return readText(dir_ / "requests.log");
}

std::string HttpsServer::url(const std::string& path) const
{
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

pid_t endedProcess()
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    int status;
    ::waitpid(pid, &status, 0);
    return pid;
}

int waitForInstaller(pid_t pid)
{
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace tessera::app::testing
