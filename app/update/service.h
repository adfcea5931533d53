// The host application's updater as the window sees it: checks by hand or on schedule,
// the confirmation, the download into a private staging folder, its size and hash checks,
// the inspection of the unpacked application and the start of the installer.
#pragma once

#include "manifest.h"
#include "settings.h"

#include <array>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace tessera::app {

enum class TesseraUpdateFrequency { never, hourly, daily };

inline constexpr std::array<TesseraUpdateFrequency, 3> kAllUpdateFrequencies = {
    TesseraUpdateFrequency::never, TesseraUpdateFrequency::hourly, TesseraUpdateFrequency::daily};

// The stored texts "never", "hourly" and "daily".
std::string_view rawValue(TesseraUpdateFrequency frequency);
// The frequency whose stored text is exactly `text`, else nothing.
std::optional<TesseraUpdateFrequency> updateFrequency(std::string_view text);

// What the window does for the updater, all on its user-interface thread.
class UpdatePresenter {
public:
    virtual ~UpdatePresenter() = default;
    // Runs `job` later on the user-interface thread; callable from any thread.
    virtual void post(std::function<void()> job) = 0;
    // A modal alert with one default button; returns when it is dismissed.
    virtual void showAlert(const std::string& message, const std::string& informative) = 0;
    // A modal alert with these buttons, the first the default; returns the index of the
    // button that ended it.
    virtual size_t showChoice(const std::string& message, const std::string& informative,
                              const std::vector<std::string>& buttons) = 0;
    // Asks the application to end through its normal termination path.
    virtual void terminateApplication() = 0;
    // Called before `isBusy` or `statusMessage` changes.
    virtual void willChange() {}
};

class TesseraUpdateService {
public:
    // Preference keys and fixed identities of the installed product.
    static constexpr char kLastCheckKey[] = "lastUpdateCheck";
    static constexpr char kInstalledVersionKey[] = "installedUpdateVersion";
    static constexpr char kAppName[] = "Tessera Embedded for Mac.app";
    static constexpr char kAppIdentifier[] = "com.kvt.tesseramac.embedded";
    static constexpr char kExtensionPath[] =
        "Contents/PlugIns/Tessera Embedded Speech Provider.appex";
    static constexpr char kExtensionIdentifier[] = "com.kvt.tesseramac.embedded.speechprovider";
    static constexpr char kTeamIdentifier[] = "7KQ2W9XP4L";
    static const std::string& signatureRequirement();

    explicit TesseraUpdateService(UpdatePresenter& presenter,
                                  UpdateSettings settings = UpdateSettings::builtIn());
    // Stops a transfer in progress and waits for it; jobs it posted do nothing.
    ~TesseraUpdateService();
    TesseraUpdateService(const TesseraUpdateService&) = delete;
    TesseraUpdateService& operator=(const TesseraUpdateService&) = delete;

    bool isBusy() const { return isBusy_; }
    const std::string& statusMessage() const { return statusMessage_; }

    // Starts a check unless one runs; returns at once.
    void check(const std::string& currentVersion, bool manual);
    // Starts a check with `manual` false when the frequency's interval has passed since
    // the last successful fetch.
    void checkAutomatically(const std::string& currentVersion, TesseraUpdateFrequency frequency);
    // The confirmation alert; true when the user chose to install.
    bool confirmUpdate(const TesseraUpdateManifest& manifest);

    // Asynchronous operations: `done` runs on the user-interface thread with the error, or
    // none, once the operation has ended.
    using Done = std::function<void(std::exception_ptr)>;
    void fetchManifest(std::function<void(std::exception_ptr, TesseraUpdateManifest)> done);
    void downloadAndInstall(const TesseraUpdateManifest& manifest, Done done);

    void verifyDownload(const std::string& package, const TesseraUpdateManifest& manifest);
    std::optional<std::string> consumeInstalledUpdateMessage();
    void run(const std::string& tool, const std::vector<std::string>& arguments);
    std::string findStagedApp(const std::string& unpackFolder);
    void verifyApp(const std::string& app, const std::string& expectedVersion);
    void launchInstaller(const std::string& app, const std::string& stagingFolder,
                         const std::string& version);

    // The installation target for the running application.
    std::string installationTarget() const;
    // The installer's text for these values.
    std::string installScript(const std::string& target, const std::string& staged,
                              const std::string& backup, const std::string& staging, pid_t pid,
                              const std::string& version) const;
    // The installer process last started (0 before), for whoever waits for it.
    pid_t installerProcess() const { return installer_; }
    // The folder under which staging folders are made (created 0700 when missing).
    std::string stagingRoot() const;

private:
    void runTask(std::string currentVersion, bool manual);
    void fail(std::exception_ptr error, bool manual);
    void setBusy(bool busy);
    void setStatus(std::string text);
    // Runs `work` on a transfer thread, then `then` on the user-interface thread.
    void inBackground(std::function<void()> work, std::function<void(std::exception_ptr)> then);
    std::string makeStagingFolder() const;

    UpdatePresenter& presenter_;
    UpdateSettings settings_;
    bool isBusy_ = false;
    std::string statusMessage_;
    pid_t installer_ = 0;
    std::atomic<bool> cancel_{false};
    std::thread transfer_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace tessera::app
