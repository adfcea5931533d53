// Inspection of the unpacked application and the installer that replaces the installed
// one.
#include "bundle.h"
#include "error.h"
#include "files.h"
#include "process.h"
#include "security.h"
#include "service.h"
#include "text.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace tessera::app {

using TesseraUpdateSecurity::updateError;
namespace fs = std::filesystem;


const std::string& TesseraUpdateService::signatureRequirement()
{
    static const std::string text =
        std::string("anchor apple generic and certificate leaf[subject.OU] = \"") +
        kTeamIdentifier + "\" and identifier \"" + kAppIdentifier + "\"";
    return text;
}

void TesseraUpdateService::run(const std::string& tool, const std::vector<std::string>& arguments)
{
    runTool(tool, arguments, TesseraUpdateSecurity::kErrorDomain);
}

std::string TesseraUpdateService::findStagedApp(const std::string& unpackFolder)
{
    std::vector<fs::path> entries;
    std::error_code ec;
    for (fs::directory_iterator it(unpackFolder, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    if (ec)
        throw posixError(ec.value(), "Cannot list " + unpackFolder);
    if (entries.size() != 1 || entries[0].filename() != kAppName)
        throw updateError("The update package contains unexpected files or folders.", 1);
    const fs::path app = entries[0];
    // The application itself must not be a link to somewhere else either.
    if (fs::is_symlink(fs::symlink_status(app)))
        throw updateError("The update package contains an unexpected symbolic link.", 1);
    fs::recursive_directory_iterator walk(app, fs::directory_options::none, ec);
    if (ec)
        throw updateError("The update package could not be inspected.", 1);
    for (fs::recursive_directory_iterator end; walk != end; walk.increment(ec)) {
        if (ec)
            throw posixError(ec.value(), "Cannot inspect " + app.string());
        const fs::file_status status = walk->symlink_status(ec);
        if (ec)
            throw posixError(ec.value(), "Cannot inspect " + walk->path().string());
        if (fs::is_symlink(status))
            throw updateError("The update package contains an unexpected symbolic link.", 1);
    }
    if (ec)
        throw posixError(ec.value(), "Cannot inspect " + app.string());
    return app.string();
}

void TesseraUpdateService::verifyApp(const std::string& app, const std::string& expectedVersion)
{
    const auto info = bundleInfo(app);
    if (textEntry(info, "CFBundleIdentifier") != kAppIdentifier ||
        textEntry(info, "CFBundleShortVersionString") != expectedVersion)
        throw updateError("The update package identity or version is incorrect.", 1);
    const auto extension = bundleInfo(fs::path(app) / kExtensionPath);
    if (textEntry(extension, "CFBundleIdentifier") != kExtensionIdentifier)
        throw updateError("The update package does not contain the expected speech provider.", 1);
    run(settings_.tools.codesign, {"--verify", "--deep", "--strict", "--test-requirement",
                                   "=" + signatureRequirement(), app});
    run(settings_.tools.xcrun, {"stapler", "validate", app});
}

std::string TesseraUpdateService::installationTarget() const
{
    const std::string folder = settings_.applicationsFolder + "/";
    if (settings_.runningAppPath.starts_with(folder))
        return settings_.runningAppPath;
    return folder + kAppName;
}

std::string TesseraUpdateService::installScript(const std::string& target,
                                                const std::string& staged,
                                                const std::string& backup,
                                                const std::string& staging, pid_t pid,
                                                const std::string& version) const
{
    const UpdateTools& t = settings_.tools;
    const std::vector<std::string> lines = {
        "#!/bin/zsh",
        "set -euo pipefail",
        "target=" + singleQuoted(target),
        "staged=" + singleQuoted(staged),
        "backup=" + singleQuoted(backup),
        "staging=" + singleQuoted(staging),
        "pid=" + std::to_string(pid),
        "while kill -0 \"$pid\" 2>/dev/null; do sleep 0.2; done",
        // The backup lies beside the target, so moving the installed application aside is
        // a rename: it is complete or has not happened. "moved" is set once it is complete
        // and "copying" once the copy begins; the target is removed only then (before, it
        // still holds the installed application, which a failed move must leave in place).
        "moved=0",
        "copying=0",
        "rollback() {",
        "  if [[ $moved == 1 || $copying == 1 ]]; then " + shellWord(t.rm) + " -rf \"$target\"; fi",
        "  if [[ $moved == 1 ]]; then " + shellWord(t.mv) + " \"$backup\" \"$target\"; else " +
            shellWord(t.rm) + " -rf \"$backup\"; fi",
        "  " + shellWord(t.open) + " \"$target\" >/dev/null 2>&1 || true",
        "}",
        "trap rollback ERR",
        "if [[ -d \"$target\" ]]; then " + shellWord(t.mv) + " \"$target\" \"$backup\"; moved=1; fi",
        "copying=1",
        shellWord(t.ditto) + " \"$staged\" \"$target\"",
        // The requirement is checked again on the copy: the staged application could have
        // been replaced since it was checked.
        shellWord(t.codesign) + " --verify --deep --strict --test-requirement " +
            singleQuoted("=" + signatureRequirement()) + " \"$target\"",
        shellWord(t.defaults) + " write " + singleQuoted(kAppIdentifier) + " " +
            singleQuoted(kInstalledVersionKey) + " " + singleQuoted(version),
        "trap - ERR",
        shellWord(t.open) + " \"$target\"",
        shellWord(t.rm) + " -rf \"$backup\" \"$staging\"",
    };
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i)
            text += '\n';
        text += lines[i];
    }
    return text;
}

void TesseraUpdateService::launchInstaller(const std::string& app, const std::string& stagingFolder,
                                           const std::string& version)
{
    const std::string target = installationTarget();
    const std::string folder = fs::path(target).parent_path().string();
    if (::access(folder.c_str(), W_OK) != 0)
        throw updateError("Tessera cannot replace the application in " + folder +
                              ". Move the app to a writable Applications folder and try again.",
                          1);
    struct stat targetStat, folderStat;
    if (::lstat(target.c_str(), &targetStat) == 0) {
        // Deleting an entry needs write and search permission on its folder and, in a
        // sticky folder, ownership of the entry or the folder.
        const uid_t uid = ::geteuid();
        const bool deletable = ::access(folder.c_str(), W_OK | X_OK) == 0 &&
                               ::stat(folder.c_str(), &folderStat) == 0 &&
                               (!(folderStat.st_mode & S_ISVTX) || uid == 0 ||
                                targetStat.st_uid == uid || folderStat.st_uid == uid);
        if (!deletable)
            throw updateError(
                "The installed Tessera application cannot be replaced by the current user.", 1);
    }
    const std::string script = stagingFolder + "/install-update.zsh";
    // Beside the target, on its file system, hidden, and named after this download.
    const std::string backup = folder + "/." + fs::path(target).filename().string() + "." +
                               fs::path(stagingFolder).filename().string();
    const pid_t pid = settings_.processId ? settings_.processId : ::getpid();
    writeFileAtomically(script, installScript(target, app, backup, stagingFolder, pid, version));
    if (::chmod(script.c_str(), 0700) != 0)
        throw posixError(errno, "Cannot make " + script + " executable");
    installer_ = startDetached(settings_.tools.zsh, {script});
    setStatus("Installing version " + version + "...");
    presenter_.terminateApplication();
}

}  // namespace tessera::app
