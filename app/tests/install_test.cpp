// The unpacked application's inspection, the installer's text and whole installations
// into a temporary applications folder, run by zsh.
#include "defaults.h"
#include "error.h"
#include "security.h"
#include "service.h"
#include "signing.h"
#include "support.h"
#include "text.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>

namespace tessera::app {
namespace {

namespace fs = std::filesystem;
using testing::ScriptedPresenter;
using testing::TempDir;

const std::string kApp = TesseraUpdateService::kAppName;

std::string failure(const std::function<void()>& action)
{
    try {
        action();
        return "";
    } catch (const UpdateError& e) {
        return e.localizedDescription();
    }
}

TEST(UpdateInstall, FindsExactlyTheApplicationWithoutLinks)
{
    const std::string unexpected = "The update package contains unexpected files or folders.";
    const std::string link = "The update package contains an unexpected symbolic link.";
    struct Case {
        const char* name;
        std::function<void(const std::string& extract)> make;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"the application alone", [](auto& x) { testing::makeApp(x + "/" + kApp); }, ""},
        {"with a hidden metadata folder",
         [](auto& x) {
             testing::makeApp(x + "/" + kApp);
             fs::create_directories(x + "/__MACOSX");
         },
         unexpected},
        {"a copy suffix", [](auto& x) { testing::makeApp(x + "/Tessera Embedded for Mac 2.app"); },
         unexpected},
        {"another letter case",
         [](auto& x) { testing::makeApp(x + "/tessera embedded for mac.app"); }, unexpected},
        {"nothing", [](auto&) {}, unexpected},
        {"a link deep inside",
         [](auto& x) {
             testing::makeApp(x + "/" + kApp);
             fs::create_directories(x + "/" + kApp + "/Contents/Frameworks/A.framework/Versions/A");
             fs::create_directory_symlink(
                 "A", x + "/" + kApp + "/Contents/Frameworks/A.framework/Versions/Current");
         },
         link},
        {"a dangling link in a hidden folder",
         [](auto& x) {
             testing::makeApp(x + "/" + kApp);
             fs::create_directories(x + "/" + kApp + "/Contents/.hidden");
             fs::create_symlink("/etc/passwd", x + "/" + kApp + "/Contents/.hidden/p");
         },
         link},
        {"the application a link itself",
         [](auto& x) {
             testing::makeApp(x + "/../elsewhere.app");
             fs::create_directory_symlink(x + "/../elsewhere.app", x + "/" + kApp);
         },
         link},
        {"the application a file",
         [](auto& x) { testing::writeText(x + "/" + kApp, "not a folder"); },
         "The update package could not be inspected."},
    };
    for (const auto& c : cases) {
        TempDir dir;
        ScriptedPresenter presenter;
        TesseraUpdateService service(presenter, testing::testSettings(dir));
        const std::string extract = dir / "extract";
        fs::create_directories(extract);
        c.make(extract);
        std::string found;
        EXPECT_EQ(failure([&] { found = service.findStagedApp(extract); }), c.message) << c.name;
        if (c.message.empty()) {
            EXPECT_EQ(found, extract + "/" + kApp);
        }
    }
}

TEST(UpdateInstall, ChecksIdentityVersionExtensionSignatureAndTicket)
{
    const std::string identity = "The update package identity or version is incorrect.";
    const std::string provider =
        "The update package does not contain the expected speech provider.";
    struct Case {
        const char* name;
        testing::AppOptions options;
        std::function<void(const std::string& app)> after;
        std::string message;  // "" passes; otherwise a prefix of the message
    };
    const auto none = [](const std::string&) {};
    // An impostor's key: anyone can make one, and seal or staple with it.
    TempDir keys;
    const std::string impostor = keys / "impostor.pem";
    testing::SigningKey::generate().writePem(impostor);
    const auto stapledByImpostor = [&](const std::string& app) {
        const auto r = testing::runShell("TESSERA_SIGNING_KEY=" + singleQuoted(impostor) + " " +
                                         TESSERA_APP_TOOLS_DIR + "/xcrun stapler staple " +
                                         singleQuoted(app));
        ASSERT_EQ(r.status, 0) << r.output;
    };
    const std::vector<Case> cases = {
        {"good", {.version = "1.3"}, none, ""},
        {"sealed by an impostor", {.version = "1.3", .signingKey = impostor}, none,
         "invalid signature"},
        {"sealed, then its seal text changed to match",
         {.version = "1.3"},
         [](auto& app) {
             testing::writeText(app + "/Contents/Resources/extra", "x");
             const std::string seal = app + "/Contents/_CodeSignature/CodeResources";
             testing::writeText(seal, testing::readText(seal) + "file " +
                                          testing::sha256File(app + "/Contents/Resources/extra") +
                                          " Contents/Resources/extra\n");
         },
         "invalid signature"},
        {"ticket stapled by an impostor", {.version = "1.3"}, stapledByImpostor,
         "does not have a ticket stapled to it."},
        {"1.3.0 offered as 1.3", {.version = "1.3.0"}, none, identity},
        {"other identifier", {.version = "1.3", .identifier = "com.example.other"}, none, identity},
        {"no information",
         {.version = "1.3"},
         [](auto& app) { fs::remove(app + "/Contents/Info.json"); },
         identity},
        {"no extension", {.version = "1.3", .withExtension = false}, none, provider},
        {"other extension",
         {.version = "1.3", .extensionIdentifier = "com.example.x"},
         none,
         provider},
        {"changed after sealing",
         {.version = "1.3"},
         [](auto& app) { testing::writeText(app + "/Contents/Resources/extra", "x"); },
         "a sealed resource is missing or invalid"},
        {"sealed by another team",
         {.version = "1.3", .team = "AAAAAAAAAA"},
         none,
         "does not satisfy its designated Requirement"},
        {"no ticket",
         {.version = "1.3", .staple = false},
         none,
         "does not have a ticket stapled to it."},
    };
    for (const auto& c : cases) {
        TempDir dir;
        ScriptedPresenter presenter;
        TesseraUpdateService service(presenter, testing::testSettings(dir));
        const std::string app = dir / kApp;
        testing::makeApp(app, c.options);
        c.after(app);
        const std::string message = failure([&] { service.verifyApp(app, "1.3"); });
        if (c.message.empty() || c.message == identity || c.message == provider)
            EXPECT_EQ(message, c.message) << c.name;
        else
            EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
    }
}

TEST(UpdateInstall, TargetIsTheRunningCopyOnlyInsideTheApplicationsFolder)
{
    TempDir dir;
    auto settings = testing::testSettings(dir);
    ScriptedPresenter presenter;
    settings.runningAppPath = settings.applicationsFolder + "/Tools/My Tessera.app";
    EXPECT_EQ(TesseraUpdateService(presenter, settings).installationTarget(),
              settings.runningAppPath);
    settings.runningAppPath = dir / "Downloads/Tessera Embedded for Mac.app";
    EXPECT_EQ(TesseraUpdateService(presenter, settings).installationTarget(),
              settings.applicationsFolder + "/Tessera Embedded for Mac.app");
    settings.runningAppPath = settings.applicationsFolder + "2/Tessera Embedded for Mac.app";
    EXPECT_EQ(TesseraUpdateService(presenter, settings).installationTarget(),
              settings.applicationsFolder + "/Tessera Embedded for Mac.app");
}

TEST(UpdateInstall, ScriptQuotesEveryValue)
{
    UpdateSettings settings = UpdateSettings::builtIn();
    settings.tools = {"/usr/bin/ditto", "/usr/bin/codesign", "/usr/bin/xcrun", "/usr/bin/defaults",
                      "/usr/bin/open",  "/bin/mv",           "/bin/rm",        "/bin/zsh"};
    ScriptedPresenter presenter;
    TesseraUpdateService service(presenter, settings);
    const std::string script =
        service.installScript("/Applications/Tim's Apps/Tessera.app", "/s/extract/T.app",
                              "/s/previous.app", "/s", 4242, "1.3'; rm -rf ~; '");
    const std::string expected =
        "#!/bin/zsh\n"
        "set -euo pipefail\n"
        "target='/Applications/Tim'\\''s Apps/Tessera.app'\n"
        "staged='/s/extract/T.app'\n"
        "backup='/s/previous.app'\n"
        "staging='/s'\n"
        "pid=4242\n"
        "while kill -0 \"$pid\" 2>/dev/null; do sleep 0.2; done\n"
        "moved=0\n"
        "copying=0\n"
        "rollback() {\n"
        "  if [[ $moved == 1 || $copying == 1 ]]; then /bin/rm -rf \"$target\"; fi\n"
        "  if [[ $moved == 1 ]]; then /bin/mv \"$backup\" \"$target\"; else /bin/rm -rf "
        "\"$backup\"; fi\n"
        "  /usr/bin/open \"$target\" >/dev/null 2>&1 || true\n"
        "}\n"
        "trap rollback ERR\n"
        "if [[ -d \"$target\" ]]; then /bin/mv \"$target\" \"$backup\"; moved=1; fi\n"
        "copying=1\n"
        "/usr/bin/ditto \"$staged\" \"$target\"\n"
        "/usr/bin/codesign --verify --deep --strict --test-requirement '=anchor apple generic "
        "and certificate leaf[subject.OU] = \"7KQ2W9XP4L\" and identifier "
        "\"com.kvt.tesseramac.embedded\"' \"$target\"\n"
        "/usr/bin/defaults write 'com.kvt.tesseramac.embedded' 'installedUpdateVersion' "
        "'1.3'\\''; rm -rf ~; '\\'''\n"
        "trap - ERR\n"
        "/usr/bin/open \"$target\"\n"
        "/bin/rm -rf \"$backup\" \"$staging\"";
    EXPECT_EQ(script, expected);

    // zsh reads each quoted value back exactly.
    TempDir dir;
    testing::writeText(dir / "values.zsh",
                       script.substr(0, script.find("while")) +
                           "print -r -- \"$target|$staged|$backup|$staging|$pid\"\n");
    const auto r = testing::runShell("/bin/zsh " + dir / "values.zsh");
    EXPECT_EQ(r.output,
              "/Applications/Tim's Apps/Tessera.app|/s/extract/T.app|/s/previous.app|/s|4242\n");
}

// Whole installations: an installed 1.0 in an applications folder whose name holds an
// apostrophe, a staged 1.3, and the installer run by zsh to its end.
class Installation : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings = testing::testSettings(dir);
        settings.applicationsFolder = dir / "Tim's Apps";
        target = settings.applicationsFolder + "/" + kApp;
        testing::makeApp(target, {.version = "1.0"});
        staging = dir / "staging/TesseraMacUpdate-TEST";
        staged = staging + "/extract/" + kApp;
        testing::makeApp(staged, {.version = "1.3"});
        // open records what it was asked to open.
        settings.tools.open = dir / "open";
        testing::writeText(settings.tools.open,
                           "#!/bin/sh\ncat \"$1/Contents/Resources/version.txt\" >> " +
                               singleQuoted(dir / "opened") + "\necho >> " +
                               singleQuoted(dir / "opened") + "\n",
                           0755);
    }

    // Starts the installer as the service does and waits for it.
    int install()
    {
        TesseraUpdateService service(presenter, settings);
        service.launchInstaller(staged, staging, "1.3");
        EXPECT_EQ(service.statusMessage(), "Installing version 1.3...");
        EXPECT_EQ(presenter.terminations, 1);
        return testing::waitForInstaller(service.installerProcess());
    }

    std::string installedVersion()
    {
        return testing::readText(target + "/Contents/Resources/version.txt");
    }

    TempDir dir;
    UpdateSettings settings;
    ScriptedPresenter presenter;
    std::string target, staging, staged;
};

TEST_F(Installation, GoodPackageReplacesTheApplicationAndRecordsItsVersion)
{
    EXPECT_EQ(install(), 0);
    EXPECT_EQ(installedVersion(), "1.3");
    EXPECT_EQ(UserDefaults().string(TesseraUpdateService::kInstalledVersionKey), "1.3");
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_EQ(testing::readText(dir / "opened"), "1.3\n");
}

TEST_F(Installation, CopyFailurePutsTheOldApplicationBack)
{
    // The copier leaves half a copy behind and fails.
    settings.tools.ditto = dir / "ditto";
    testing::writeText(settings.tools.ditto,
                       "#!/bin/sh\nmkdir -p \"$2/Contents\"\necho half > \"$2/Contents/half\"\n"
                       "echo 'disk full' >&2\nexit 1\n",
                       0755);
    EXPECT_NE(install(), 0);
    EXPECT_EQ(installedVersion(), "1.0");
    EXPECT_FALSE(fs::exists(target + "/Contents/half"));
    EXPECT_EQ(UserDefaults().string(TesseraUpdateService::kInstalledVersionKey), std::nullopt);
    EXPECT_EQ(testing::readText(dir / "opened"), "1.0\n");
    EXPECT_TRUE(fs::exists(staging));
}

// The installed application is larger than the files the installer may write (a size
// limit), and the staging folder lies on another file system: moving the application
// aside is a rename beside it, so nothing of it is copied; the copy of the new one fails
// part way, and the installed application is back whole.
TEST_F(Installation, ASizeLimitDuringTheInstallLeavesTheInstalledApplicationWhole)
{
    if (!fs::is_directory("/dev/shm"))
        GTEST_SKIP() << "no second file system at /dev/shm";
    char pattern[] = "/dev/shm/tessera-staging-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string shm = pattern;
    staging = shm + "/TesseraMacUpdate-TEST";
    staged = staging + "/extract/" + kApp;
    testing::makeApp(staged, {.version = "1.3"});
    const std::string large(256 * 1024, 'x');
    testing::writeText(target + "/Contents/Resources/large.bin", large);
    testing::writeText(staged + "/Contents/Resources/large.bin", large);

    // Writes past 64 KiB fail (EFBIG) in the installer and the tools it runs.
    struct rlimit before;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = before;
    limited.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const int status = install();
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, previousHandler);

    EXPECT_NE(status, 0);
    EXPECT_EQ(installedVersion(), "1.0");
    EXPECT_TRUE(testing::readText(target + "/Contents/Resources/large.bin") == large);
    EXPECT_EQ(UserDefaults().string(TesseraUpdateService::kInstalledVersionKey), std::nullopt);
    EXPECT_EQ(testing::readText(dir / "opened"), "1.0\n");
    // Nothing but the application is left beside it.
    EXPECT_EQ(testing::folderEntries(settings.applicationsFolder),
              std::vector<std::string>{kApp});
    fs::remove_all(shm);
}

TEST_F(Installation, MoveAsideFailureLeavesTheInstalledApplication)
{
    settings.tools.mv = dir / "mv";
    testing::writeText(settings.tools.mv, "#!/bin/sh\necho 'mv: busy' >&2\nexit 1\n", 0755);
    EXPECT_NE(install(), 0);
    EXPECT_EQ(installedVersion(), "1.0");
    EXPECT_EQ(UserDefaults().string(TesseraUpdateService::kInstalledVersionKey), std::nullopt);
    EXPECT_EQ(testing::readText(dir / "opened"), "1.0\n");
}

// The staged application is replaced after it was checked: the installer checks the copy
// against the requirement again and rolls back.
TEST_F(Installation, ApplicationSwappedAfterTheCheckIsNotInstalled)
{
    TesseraUpdateService service(presenter, settings);
    service.verifyApp(staged, "1.3");
    testing::makeApp(staged, {.version = "1.3", .team = "EVILTEAM00"});
    EXPECT_NE(install(), 0);
    EXPECT_EQ(installedVersion(), "1.0");
    EXPECT_EQ(UserDefaults().string(TesseraUpdateService::kInstalledVersionKey), std::nullopt);
}

TEST_F(Installation, FreshInstallWithoutAnInstalledApplication)
{
    fs::remove_all(target);
    EXPECT_EQ(install(), 0);
    EXPECT_EQ(installedVersion(), "1.3");
}

// The whole way: check, confirmation, download over HTTPS through a redirect with the hash
// in capitals, unpacking, inspection and installation.
TEST_F(Installation, CheckDownloadsVerifiesAndInstalls)
{
    TempDir root;
    const auto key = testing::SigningKey::generate();
    fs::create_directories(root / "programs");
    testing::zipFolder(staging + "/extract", root / "programs/Tessera-1.3.zip");
    fs::remove_all(staging);
    testing::HttpsServer server(root.path());
    settings.port = server.port();
    settings.caFile = server.caFile();
    settings.publicKey = key.publicKeyBase64();
    TesseraUpdateManifest m;
    m.version = "1.3";
    m.fileName = "Tessera-1.3.zip";
    m.downloadUrl = server.url("/programs/../programs/Tessera-1.3.zip");
    m.size = static_cast<int64_t>(fs::file_size(root / "programs/Tessera-1.3.zip"));
    m.sha256 = testing::sha256File(root / "programs/Tessera-1.3.zip");
    for (char& c : m.sha256)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    m.published = "2026-12-16";
    m.notes = "Better voices.";

    // A location with a ".." segment is refused before anything is downloaded.
    key.signManifest(m);
    testing::writeText(root / "programs/.TesseraMacEmbedded.json", testing::manifestDocument(m));
    {
        TesseraUpdateService service(presenter, settings);
        service.check("1.0", false);
        presenter.runUntil([&] { return !service.isBusy(); });
        EXPECT_EQ(service.statusMessage(), "Update check failed.");
    }

    m.downloadUrl = server.url("/programs/redirect/Tessera-1.3.zip");
    key.signManifest(m);
    testing::writeText(root / "programs/.TesseraMacEmbedded.json", testing::manifestDocument(m));
    presenter.answers = {0};
    TesseraUpdateService service(presenter, settings);
    service.check("1.0", true);
    presenter.runUntil([&] { return !service.isBusy(); });
    EXPECT_EQ(service.statusMessage(), "Installing version 1.3...");
    ASSERT_EQ(presenter.terminations, 1);
    ASSERT_EQ(presenter.alerts.size(), 1u);
    EXPECT_EQ(presenter.alerts[0].message, "Tessera 1.3 Is Available");
    EXPECT_EQ(testing::waitForInstaller(service.installerProcess()), 0);
    EXPECT_EQ(installedVersion(), "1.3");
    EXPECT_TRUE(testing::folderEntries(settings.stagingRoot).empty());
    EXPECT_NE(server.requestLog().find("/programs/redirect/Tessera-1.3.zip\t"), std::string::npos);
    EXPECT_EQ(service.consumeInstalledUpdateMessage(),
              "Version 1.3 was installed. Restart VoiceOver when convenient so it loads the "
              "updated speech provider.");
}

}  // namespace
}  // namespace tessera::app
