#include "runtimefiles.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <sys/file.h>
#include <signal.h>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tessera::provider {

bool ownerHasEnded(const std::string& name, const std::string& prefix)
{
    if (name.compare(0, prefix.size(), prefix) != 0)
        return false;
    const char* first = name.data() + prefix.size();
    const char* last = name.data() + name.size();
    long pid = 0;
    auto [end, error] = std::from_chars(first, last, pid);
    if (error != std::errc() || end != last || first == last || pid <= 0 || pid > INT32_MAX)
        return true;
    if (pid == ::getpid())
        return false;
    // Signal 0 only asks whether the process exists; EPERM means it does, under another
    // user.
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

void removeFoldersOfEndedProcesses(const fs::path& folder, const std::vector<std::string>& prefixes)
{
    DIR* listing = ::opendir(folder.c_str());
    if (!listing)
        return;
    std::vector<fs::path> ended;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        for (const std::string& prefix : prefixes)
            if (name.compare(0, prefix.size(), prefix) == 0 && ownerHasEnded(name, prefix))
                ended.push_back(folder / name);
    }
    ::closedir(listing);
    std::error_code ignored;
    for (const fs::path& path : ended)
        fs::remove_all(path, ignored);
}

std::string buildIdentity(const fs::path& engineFolder)
{
    std::vector<std::string> records;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(engineFolder, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_regular_file(error))
            continue;
        std::ostringstream record;
        record << fs::relative(it->path(), engineFolder).generic_string() << '\0'
               << it->file_size(error) << '\0'
               << it->last_write_time(error).time_since_epoch().count();
        records.push_back(record.str());
    }
    std::sort(records.begin(), records.end());
    // FNV-1a, 64 bits, over the sorted records.
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (const std::string& record : records)
        for (unsigned char c : record + '\n') {
            hash ^= c;
            hash *= 0x100000001b3u;
        }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

namespace {

std::string readStamp(const fs::path& copy)
{
    std::ifstream in(copy / kBuildIdentityFile);
    std::string stamp;
    std::getline(in, stamp);
    return stamp;
}

bool isCompleteCopy(const fs::path& copy, const std::string& identity)
{
    std::error_code error;
    return fs::exists(copy / "tessera" / "qen.dll", error) &&
           fs::exists(copy / "tessera" / "synhost.exe", error) && readStamp(copy) == identity;
}

}  // namespace

namespace {

// An exclusive lock on the runtime folder's lock file, held while it lives.
class RuntimeFolderLock {
public:
    explicit RuntimeFolderLock(const fs::path& runtime)
    {
        fd_ = ::open((runtime / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0)
            throw fs::filesystem_error("cannot open the runtime folder's lock", runtime / ".lock",
                                       std::error_code(errno, std::generic_category()));
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~RuntimeFolderLock() { ::close(fd_); }
    RuntimeFolderLock(const RuntimeFolderLock&) = delete;
    RuntimeFolderLock& operator=(const RuntimeFolderLock&) = delete;

private:
    int fd_ = -1;
};

// Makes `copy` a complete copy of the template with the identity.
void makeEngineCopy(const fs::path& engineTemplate, const fs::path& runtime, const fs::path& copy,
                    const std::string& identity)
{
    const std::string pid = std::to_string(::getpid());
    const fs::path partial = runtime / (kEngineCopyPrefix + pid);
    std::error_code ignored;
    fs::remove_all(partial, ignored);
    try {
        fs::copy(engineTemplate, partial, fs::copy_options::recursive);
        std::ofstream stamp(partial / kBuildIdentityFile, std::ios::trunc);
        stamp << identity << '\n';
        stamp.close();
        if (!stamp)
            throw fs::filesystem_error("cannot write the build identity",
                                       partial / kBuildIdentityFile,
                                       std::make_error_code(std::errc::io_error));
    } catch (...) {
        fs::remove_all(partial, ignored);
        throw;
    }
    // A damaged copy is set aside first: a folder cannot be renamed over a full one.
    const fs::path old = runtime / (kEngineOldPrefix + pid);
    fs::remove_all(old, ignored);
    fs::rename(copy, old, ignored);
    std::error_code error;
    fs::rename(partial, copy, error);
    if (error) {
        fs::remove_all(partial, ignored);
        throw fs::filesystem_error("cannot put the engine copy in place", partial, copy, error);
    }
    fs::remove_all(old, ignored);
}

// Removes the engine copies that no running provider process uses. A running process
// whose folder names no copy is of the layout before copies per build, and uses "engine".
void removeUnusedEngineCopies(const fs::path& runtime)
{
    std::set<std::string> used;
    std::vector<std::string> copies;
    DIR* listing = ::opendir(runtime.c_str());
    if (!listing)
        return;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name == "engine" || name.compare(0, sizeof kEngineFolderPrefix - 1,
                                             kEngineFolderPrefix) == 0) {
            copies.push_back(name);
        } else if (name.compare(0, 8, "process-") == 0 && !ownerHasEnded(name, "process-")) {
            std::ifstream in(runtime / name / kEngineInUseFile);
            std::string inUse;
            used.insert(std::getline(in, inUse) ? inUse : "engine");
        }
    }
    ::closedir(listing);
    std::error_code ignored;
    for (const std::string& name : copies)
        if (!used.count(name))
            fs::remove_all(runtime / name, ignored);
}

}  // namespace

fs::path engineCopyFor(const fs::path& engineTemplate, const fs::path& runtime,
                       const fs::path& processFolder)
{
    const std::string identity = buildIdentity(engineTemplate);
    const std::string name = kEngineFolderPrefix + identity;
    const fs::path copy = runtime / name;
    fs::create_directories(processFolder);
    const RuntimeFolderLock lock(runtime);
    // Named before the copy is made, so that no other process removes it meanwhile.
    {
        std::ofstream inUse(processFolder / kEngineInUseFile, std::ios::trunc);
        inUse << name << '\n';
        inUse.close();
        if (!inUse)
            throw fs::filesystem_error("cannot record the engine copy in use",
                                       processFolder / kEngineInUseFile,
                                       std::make_error_code(std::errc::io_error));
    }
    if (!isCompleteCopy(copy, identity))
        makeEngineCopy(engineTemplate, runtime, copy, identity);
    removeUnusedEngineCopies(runtime);
    return copy;
}

void seedRoot(const std::filesystem::path& prepared, const std::filesystem::path& root,
              std::uintmax_t linkFrom)
{
    namespace fs = std::filesystem;
    fs::create_directories(root);
    for (auto entry = fs::recursive_directory_iterator(prepared);
         entry != fs::recursive_directory_iterator(); ++entry) {
        const fs::path target = root / fs::relative(entry->path(), prepared);
        const fs::file_status status = entry->symlink_status();
        if (fs::is_directory(status)) {
            fs::create_directories(target);
        } else if (fs::is_symlink(status)) {
            fs::create_symlink(fs::read_symlink(entry->path()), target);
        } else if (fs::is_regular_file(status)) {
            std::error_code linked;
            if (entry->file_size() >= linkFrom)
                fs::create_hard_link(entry->path(), target, linked);
            if (entry->file_size() < linkFrom || linked)
                fs::copy_file(entry->path(), target, fs::copy_options::overwrite_existing);
        }
    }
}

}  // namespace tessera::provider
