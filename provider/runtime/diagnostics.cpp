#include "diagnostics.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace tessera::provider {

std::optional<std::string> cachesDirectory()
{
    // A relative $XDG_CACHE_HOME is no answer (the base directory rules ignore it), and
    // neither is a relative $HOME.
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg && xdg[0] == '/')
        return std::string(xdg);
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.cache";
    return std::nullopt;
}

namespace ProviderDiagnostics {

namespace {

std::mutex& lock()
{
    static std::mutex mutex;
    return mutex;
}

std::string line(const std::string& message)
{
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char date[40];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S +0000", &utc);
    return std::string(date) + ": " + message + "\n";
}

}  // namespace

void record(const std::string& message)
{
    std::lock_guard guard(lock());
    std::string text = line(message);
    const std::optional<std::string> caches = cachesDirectory();
    if (!caches)
        return;
    const std::string& folder = *caches;
    std::string path = folder + "/" + kFileName;

    struct stat status;
    if (::stat(path.c_str(), &status) == 0 && status.st_size > off_t(kSizeLimit)) {
        int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
    }
    // O_APPEND puts every write at the end of the file as it is at that moment, so lines
    // of other processes appending at the same time are never overwritten; the line goes
    // out in one write.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 && errno == ENOENT) {
        // A fresh account may have no caches folder yet (the platform's is always there):
        // it is made, private to the user as the base directory rules ask, so the first
        // lines of a first run are not lost.
        std::error_code ignored;
        if (std::filesystem::create_directories(folder, ignored))
            ::chmod(folder.c_str(), 0700);
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    }
    if (fd < 0)
        return;
    ssize_t written = 0;
    while (written < ssize_t(text.size())) {
        ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += n;
    }
    ::close(fd);
}

}  // namespace ProviderDiagnostics

}  // namespace tessera::provider
