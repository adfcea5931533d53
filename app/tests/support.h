// Test support: temporary folders, shell commands, a scripted presenter, application
// folders and packages, and a local HTTPS server with a certificate authority of its own.
#pragma once

#include "service.h"
#include "settings.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tessera::app::testing {

// A fresh folder removed with everything in it at the end of its scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct CommandResult {
    int status;
    std::string output;  // standard output and error
};
CommandResult runShell(const std::string& command);

void writeText(const std::string& path, const std::string& text, unsigned mode = 0644);
std::string readText(const std::string& path);
std::vector<std::string> folderEntries(const std::string& folder);

// Settings for a test: tools from the build, staging and preferences inside `dir` (the
// preferences through XDG_CONFIG_HOME), the clock fixed, no update server.
UpdateSettings testSettings(const TempDir& dir);

// The window's part, scripted: posted jobs wait in a queue that the test pumps; alerts are
// recorded; choices are answered from `answers` (the first button when none is left).
class ScriptedPresenter : public UpdatePresenter {
public:
    struct Alert {
        std::string message, informative;
        std::vector<std::string> buttons;
    };
    void post(std::function<void()> job) override;
    void showAlert(const std::string& message, const std::string& informative) override;
    size_t showChoice(const std::string& message, const std::string& informative,
                      const std::vector<std::string>& buttons) override;
    void terminateApplication() override { ++terminations; }
    void willChange() override { ++changes; }

    // Runs posted jobs until `done` holds; fails the test when nothing comes for a minute.
    void runUntil(const std::function<bool()>& done);

    std::vector<Alert> alerts;
    std::deque<size_t> answers;
    int terminations = 0;
    int changes = 0;

private:
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> jobs_;
};

struct AppOptions {
    std::string version = "1.0";
    std::string identifier = TesseraUpdateService::kAppIdentifier;
    std::string extensionIdentifier = TesseraUpdateService::kExtensionIdentifier;
    bool withExtension = true;
    std::string team = TesseraUpdateService::kTeamIdentifier;
    bool staple = true;
    // The private key that seals and staples: the build's own, whose public half the
    // tools check; another one is an impostor's.
    std::string signingKey = TESSERA_SEAL_SIGNING_KEY;
};
// Makes a sealed and stapled application folder at `path`. Its executable does nothing;
// Contents/Resources/version.txt holds the version.
void makeApp(const std::string& path, const AppOptions& options = {});
// Zips `folder`'s entries into `zip`, symbolic links as links.
void zipFolder(const std::string& folder, const std::string& zip);
std::string sha256File(const std::string& path);

// python3 serving `root` over HTTPS on 127.0.0.1 with a certificate made at start by a
// certificate authority made at start (caFile()). Besides the files it answers a path
// holding "/redirect/" with 302 to the path without it and /status/N with status N, and logs each
// request's path and User-Agent to requestLog(). It ends with this object, or after ten minutes.
class HttpsServer {
public:
    explicit HttpsServer(const std::string& root);
    ~HttpsServer();
    int port() const { return port_; }
    const std::string& caFile() const { return caFile_; }
    std::string requestLog() const;
    std::string url(const std::string& path) const;

private:
    TempDir dir_;
    std::string caFile_;
    pid_t pid_ = 0;
    int input_ = -1;
    int port_ = 0;
};

// The pid of a process that has ended and been reaped: an installer waiting for it goes
// on at once.
pid_t endedProcess();
// Waits for the installer and returns its exit status.
int waitForInstaller(pid_t pid);

}  // namespace tessera::app::testing
