// The update service: the frequency, automatic checks, the check task against a local
// HTTPS server, the download and its checks, and running tools.
#include "defaults.h"
#include "error.h"
#include "security.h"
#include "service.h"
#include "signing.h"
#include "support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

namespace tessera::app {
namespace {

using testing::HttpsServer;
using testing::ScriptedPresenter;
using testing::SigningKey;
using testing::TempDir;

TEST(UpdateFrequency, RawTextsAreItsIdentity)
{
    EXPECT_EQ(rawValue(TesseraUpdateFrequency::never), "never");
    EXPECT_EQ(rawValue(TesseraUpdateFrequency::hourly), "hourly");
    EXPECT_EQ(rawValue(TesseraUpdateFrequency::daily), "daily");
    for (auto f : kAllUpdateFrequencies)
        EXPECT_EQ(updateFrequency(rawValue(f)), f);
    for (const char* text : {"Daily", "weekly", "", "daily "})
        EXPECT_FALSE(updateFrequency(text)) << text;
}

TEST(UpdateService, AutomaticCheckStartsOnceTheIntervalHasPassed)
{
    struct Case {
        const char* name;
        TesseraUpdateFrequency frequency;
        int lastCheck;  // seconds before now; kNone: never written; kText: a text
        bool starts;
    };
    constexpr int kNone = -1000000, kText = -2000000;
    const std::vector<Case> cases = {
        {"never, no last check", TesseraUpdateFrequency::never, kNone, false},
        {"never, long ago", TesseraUpdateFrequency::never, 1000000, false},
        {"hourly, 3599 s", TesseraUpdateFrequency::hourly, 3599, false},
        {"hourly, 3600 s", TesseraUpdateFrequency::hourly, 3600, true},
        {"daily, 86399 s", TesseraUpdateFrequency::daily, 86399, false},
        {"daily, 86400 s", TesseraUpdateFrequency::daily, 86400, true},
        {"daily, no last check", TesseraUpdateFrequency::daily, kNone, true},
        {"daily, a text stored", TesseraUpdateFrequency::daily, kText, true},
        {"hourly, in the future", TesseraUpdateFrequency::hourly, -100, false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto settings = testing::testSettings(dir);
        UserDefaults defaults;
        if (c.lastCheck == kText)
            defaults.setString(TesseraUpdateService::kLastCheckKey, "yesterday");
        else if (c.lastCheck != kNone)
            defaults.setDate(TesseraUpdateService::kLastCheckKey, settings.now() - c.lastCheck);
        ScriptedPresenter presenter;
        TesseraUpdateService service(presenter, settings);
        service.checkAutomatically("1.0", c.frequency);
        EXPECT_EQ(service.isBusy(), c.starts) << c.name;
        EXPECT_EQ(service.statusMessage(), c.starts ? "Checking for updates..." : "") << c.name;
    }
}

// Serves signed manifests and packages over HTTPS from a certificate authority of the
// test's own.
class UpdateServer : public ::testing::Test {
protected:
    // One server for the suite: starting one costs a key pair and a certificate authority.
    static void SetUpTestSuite()
    {
        rootDir = new TempDir;
        std::filesystem::create_directories(*rootDir / "programs");
        server = new HttpsServer(rootDir->path());
    }
    static void TearDownTestSuite()
    {
        delete server;
        delete rootDir;
    }

    void SetUp() override
    {
        settings = testing::testSettings(dir);
        settings.port = server->port();
        settings.caFile = server->caFile();
        settings.publicKey = key.publicKeyBase64();
    }

    TesseraUpdateManifest manifest(const std::string& version, const std::string& package = "",
                                   const std::string& path = "/programs/")
    {
        TesseraUpdateManifest m;
        m.version = version;
        m.fileName = "Tessera-" + version + ".zip";
        m.downloadUrl = server->url(path + m.fileName);
        m.notes = "Notes of " + version;
        m.size = package.empty() ? 1 : static_cast<int64_t>(std::filesystem::file_size(package));
        m.sha256 = package.empty() ? std::string(64, '0') : testing::sha256File(package);
        m.published = "2026-12-16";
        key.signManifest(m);
        return m;
    }

    void publish(const TesseraUpdateManifest& m)
    {
        testing::writeText(root / "programs/.TesseraMacEmbedded.json",
                           testing::manifestDocument(m));
    }

    // Runs a check to its end.
    void runCheck(TesseraUpdateService& service, const std::string& current, bool manual)
    {
        service.check(current, manual);
        presenter.runUntil([&] { return !service.isBusy(); });
    }

    static inline TempDir* rootDir = nullptr;
    static inline HttpsServer* server = nullptr;
    TempDir dir;
    const TempDir& root = *rootDir;
    SigningKey key = SigningKey::generate();
    UpdateSettings settings;
    ScriptedPresenter presenter;
};

TEST_F(UpdateServer, ManualCheckOfTheSameVersionSaysUpToDate)
{
    publish(manifest("1.2.0"));
    TesseraUpdateService service(presenter, settings);
    runCheck(service, "1.2.0", true);
    EXPECT_EQ(service.statusMessage(), "Tessera Embedded for Mac is up to date.");
    ASSERT_EQ(presenter.alerts.size(), 1u);
    EXPECT_EQ(presenter.alerts[0].message, "Tessera Is Up to Date");
    EXPECT_EQ(presenter.alerts[0].informative, "Installed version: 1.2.0");
    EXPECT_EQ(UserDefaults().date(TesseraUpdateService::kLastCheckKey), settings.now());
    EXPECT_NE(server->requestLog().find(
                  "/programs/.TesseraMacEmbedded.json\tTessera Embedded for Mac updater\n"),
              std::string::npos);

    // An automatic check says it only through the status.
    ScriptedPresenter quiet;
    TesseraUpdateService automatic(quiet, settings);
    automatic.check("1.2.0", false);
    quiet.runUntil([&] { return !automatic.isBusy(); });
    EXPECT_EQ(automatic.statusMessage(), "Tessera Embedded for Mac is up to date.");
    EXPECT_TRUE(quiet.alerts.empty());
}

TEST_F(UpdateServer, NewerVersionDeclinedKeepsItsStatus)
{
    auto m = manifest("1.3");
    m.notes = "";
    key.signManifest(m);
    publish(m);
    presenter.answers = {1};
    TesseraUpdateService service(presenter, settings);
    service.check("1.2", true);
    service.check("1.2", true);  // pressed twice: one check
    presenter.runUntil([&] { return !service.isBusy(); });
    EXPECT_EQ(service.statusMessage(), "Version 1.3 is available.");
    ASSERT_EQ(presenter.alerts.size(), 1u);
    EXPECT_EQ(presenter.alerts[0].message, "Tessera 1.3 Is Available");
    EXPECT_EQ(presenter.alerts[0].informative,
              "\n\nInstall this signed and notarized update now? VoiceOver can keep speaking "
              "during installation. Restart VoiceOver afterward when convenient.");
    EXPECT_EQ(presenter.alerts[0].buttons, (std::vector<std::string>{"Install", "Not Now"}));
    EXPECT_EQ(UserDefaults().date(TesseraUpdateService::kLastCheckKey), settings.now());
    EXPECT_TRUE(testing::folderEntries(settings.stagingRoot).empty());
    EXPECT_EQ(server->requestLog().find(".zip"), std::string::npos);
}

TEST_F(UpdateServer, FailedFetchesReportAndKeepTheLastCheckTime)
{
    UserDefaults().setDate(TesseraUpdateService::kLastCheckKey, 5.0);
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string description;  // "" for a network error
    };
    const std::vector<Case> cases = {
        {"404", [] {}, "The update server returned an unexpected response."},
        {"manifest over 1 MiB",
         [&] {
             auto m = manifest("1.3");
             m.notes = std::string(1 << 20, 'n');
             key.signManifest(m);
             publish(m);
         },
         "The update server returned an unexpected response."},
        {"signed by another key",
         [&] {
             auto m = manifest("1.3");
             SigningKey::generate().signManifest(m);
             publish(m);
         },
         "The update manifest signature is not valid."},
        {"not a manifest",
         [&] { testing::writeText(root / "programs/.TesseraMacEmbedded.json", "{}"); },
         "The update manifest could not be read: the member \"version\" is missing."},
        {"certificate of an unknown authority",
         [&] {
             publish(manifest("1.3"));
             settings.caFile = "";  // the system's authorities do not know the test's
         },
         ""},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(root / "programs/.TesseraMacEmbedded.json");
        c.prepare();
        ScriptedPresenter alerts;
        TesseraUpdateService service(alerts, settings);
        service.check("1.2", true);
        alerts.runUntil([&] { return !service.isBusy(); });
        EXPECT_EQ(service.statusMessage(), "Update check failed.") << c.name;
        ASSERT_EQ(alerts.alerts.size(), 1u) << c.name;
        EXPECT_EQ(alerts.alerts[0].message, "Could Not Check for Updates") << c.name;
        if (!c.description.empty())
            EXPECT_EQ(alerts.alerts[0].informative, c.description) << c.name;
        else
            EXPECT_FALSE(alerts.alerts[0].informative.empty());
        EXPECT_EQ(UserDefaults().date(TesseraUpdateService::kLastCheckKey), 5.0) << c.name;
    }
}

// Downloads that fail before anything is unpacked leave no staging folder.
TEST_F(UpdateServer, DownloadChecksStatusSizeAndHash)
{
    const std::string package = root / "programs/Tessera-1.3.zip";
    testing::writeText(package, "0123456789");
    const std::string sizeMessage =
        "The downloaded package size does not match the signed manifest.";
    const std::string hashMessage =
        "The downloaded package hash does not match the signed manifest.";
    struct Case {
        const char* name;
        std::function<void(TesseraUpdateManifest&)> change;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"one byte too long", [](auto& m) { m.size -= 1; }, sizeMessage},
        {"one byte short", [](auto& m) { m.size += 1; }, sizeMessage},
        {"other hash", [](auto& m) { m.sha256[0] = m.sha256[0] == '0' ? '1' : '0'; }, hashMessage},
        {"status 500 after a redirect",
         [&](auto& m) { m.downloadUrl = server->url("/redirect/status/500"); },
         "The update server returned an unexpected response."},
        {"404", [&](auto& m) { m.downloadUrl = server->url("/programs/missing.zip"); },
         "The update server returned an unexpected response."},
        {"address that does not parse", [](auto& m) { m.downloadUrl = "https://a b/"; },
         "The update download address is invalid."},
        // A server that stops sending fails the download once nothing came for the stall
        // time (two seconds here), instead of keeping the updater busy.
        {"stalled server", [&](auto& m) { m.downloadUrl = server->url("/stall/x.zip"); },
         "stall"},
        // The hash matches in any letter case: the archive is then unpacked (and is none).
        {"upper-case hash",
         [](auto& m) {
             for (char& c : m.sha256)
                 c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         },
         "unzip"},
    };
    settings.downloadStallSeconds = 2;
    for (const auto& c : cases) {
        auto m = manifest("1.3", package);
        c.change(m);
        TesseraUpdateService service(presenter, settings);
        bool finished = false;
        std::string message;
        service.downloadAndInstall(m, [&](std::exception_ptr error) {
            finished = true;
            message = error ? describe(error) : "";
        });
        presenter.runUntil([&] { return finished; });
        if (c.message == "unzip")
            EXPECT_NE(message.find("zip"), std::string::npos) << c.name << ": " << message;
        else if (c.message == "stall")
            EXPECT_NE(message.find("too slow"), std::string::npos) << c.name << ": " << message;
        else
            EXPECT_EQ(message, c.message) << c.name;
        EXPECT_TRUE(testing::folderEntries(settings.stagingRoot).empty()) << c.name;
    }
}

// The preferences are written as the shared settings are: a file that cannot be read is
// refused, not rewritten empty, and writers in two processes at once lose nothing.
TEST(UserDefaults, UnreadableFileIsRefusedAndConcurrentWritersLoseNothing)
{
    TempDir dir;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const std::string before = config ? config : "";
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    UserDefaults defaults("com.example.test");
    testing::writeText(defaults.path(), "{\"updateFrequency\": \"daily\", ");
    EXPECT_THROW(defaults.setString("lastUpdateCheck", "x"), UpdateError);
    EXPECT_EQ(testing::readText(defaults.path()), "{\"updateFrequency\": \"daily\", ");
    EXPECT_EQ(defaults.string("updateFrequency"), std::nullopt);

    std::filesystem::remove(defaults.path());
    constexpr int kWriters = 4, kKeys = 25;
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            for (int k = 0; k < kKeys; ++k)
                defaults.setString("w" + std::to_string(w) + "k" + std::to_string(k), "v");
            ::_exit(0);
        }
        writers.push_back(pid);
    }
    for (pid_t pid : writers) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int w = 0; w < kWriters; ++w)
        for (int k = 0; k < kKeys; ++k)
            EXPECT_EQ(defaults.string("w" + std::to_string(w) + "k" + std::to_string(k)), "v")
                << w << " " << k;
    ::setenv("XDG_CONFIG_HOME", before.c_str(), 1);
}

TEST(UpdateService, StagingFoldersArePrivate)
{
    TempDir dir;
    auto settings = testing::testSettings(dir);
    settings.stagingRoot = "";
    ::setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
    std::filesystem::create_directories(dir / "run");
    ::chmod((dir / "run").c_str(), 0777);
    ScriptedPresenter presenter;
    TesseraUpdateService service(presenter, settings);
    const std::string root = service.stagingRoot();
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(root, dir / "run/tessera-updates");
    struct stat st;
    ASSERT_EQ(::stat(root.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A root that is a link to another folder is refused.
    ::symlink((dir / "run").c_str(), (dir / "link").c_str());
    settings.stagingRoot = dir / "link";
    TesseraUpdateService linked(presenter, settings);
    EXPECT_THROW(linked.stagingRoot(), UpdateError);
}

TEST(UpdateService, RunReportsAToolsErrorOutput)
{
    TempDir dir;
    auto settings = testing::testSettings(dir);
    ScriptedPresenter presenter;
    TesseraUpdateService service(presenter, settings);
    struct Case {
        const char* name;
        std::string script;
        std::string message;  // "" succeeds
    };
    const std::string tool = dir / "tool";
    const std::vector<Case> cases = {
        {"success with output", "echo fine >&2; exit 0", ""},
        {"message with a line feed", "printf '  bad thing\\n' >&2; exit 3", "bad thing"},
        {"silent failure", "exit 4", tool + " failed with exit code 4."},
        {"only blanks", "printf ' \\n\\t' >&2; exit 5", tool + " failed with exit code 5."},
        {"not UTF-8", "printf 'caf\\351' >&2; exit 6", tool + " failed with exit code 6."},
        // More than a pipe holds: read while the tool runs, so it ends.
        {"a megabyte of errors", "head -c 1048576 /dev/zero | tr '\\0' x >&2; echo >&2; exit 1",
         std::string(1048576, 'x')},
    };
    for (const auto& c : cases) {
        testing::writeText(tool, "#!/bin/sh\n" + c.script + "\n", 0755);
        try {
            service.run(tool, {});
            EXPECT_EQ(c.message, "") << c.name;
        } catch (const UpdateError& e) {
            EXPECT_EQ(e.localizedDescription(), c.message) << c.name;
            EXPECT_EQ(e.domain(), "TesseraMacUpdate") << c.name;
        }
    }
    try {
        service.run(dir / "missing", {});
        ADD_FAILURE() << "a missing tool ran";
    } catch (const UpdateError& e) {
        EXPECT_EQ(e.domain(), kPosixErrorDomain);
        EXPECT_EQ(e.code(), ENOENT);
    }
}

TEST(UpdateService, InstalledUpdateMessageIsShownOnce)
{
    TempDir dir;
    auto settings = testing::testSettings(dir);
    ScriptedPresenter presenter;
    TesseraUpdateService service(presenter, settings);
    EXPECT_EQ(service.consumeInstalledUpdateMessage(), std::nullopt);
    const auto r = testing::runShell(
        settings.tools.defaults + " write com.kvt.tesseramac.embedded installedUpdateVersion 1.3");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(service.consumeInstalledUpdateMessage(),
              "Version 1.3 was installed. Restart VoiceOver when convenient so it loads the "
              "updated speech provider.");
    EXPECT_EQ(service.consumeInstalledUpdateMessage(), std::nullopt);
}

}  // namespace
}  // namespace tessera::app
