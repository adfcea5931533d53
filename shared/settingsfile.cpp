#include "settingsfile.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace tessera::shared {

using nlohmann::json;

namespace {

// The whole file; none with errno set when it cannot be read.
std::optional<std::string> readAll(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            errno = error;
            return std::nullopt;
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

bool writeAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The values, or the errno value why there are none to change.
int load(const std::string& path, json& values)
{
    const std::optional<std::string> text = readAll(path);
    if (!text) {
        if (errno != ENOENT)
            return errno;
        values = json::object();
        return 0;
    }
    values = json::parse(*text, nullptr, false);
    return values.is_object() ? 0 : EINVAL;
}

}  // namespace

std::optional<json> loadSettingsFile(const std::string& path)
{
    json values;
    if (load(path, values) != 0)
        return std::nullopt;
    return values;
}

int updateSettingsFile(const std::string& path, const std::function<void(json&)>& change)
{
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    if (ec)
        return ec.value();
    const int lock = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0)
        return errno;
    while (::flock(lock, LOCK_EX) != 0 && errno == EINTR) {
    }
    json values;
    int error = load(path, values);
    if (error == 0) {
        change(values);
        std::string text;
        try {
            text = values.dump(2) + "\n";
        } catch (const json::exception&) {
            error = EINVAL;
        }
        // The new file is private to this writer while it is written: the lock is held.
        const std::string temporary = path + ".new";
        const int fd = error ? -1 : ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (!error && fd < 0)
            error = errno;
        if (fd >= 0) {
            if (!writeAll(fd, text) || ::fsync(fd) != 0)
                error = errno ? errno : EIO;
            ::close(fd);
            if (!error && ::rename(temporary.c_str(), path.c_str()) != 0)
                error = errno;
            if (error)
                ::unlink(temporary.c_str());
        }
    }
    ::close(lock);
    return error;
}

}  // namespace tessera::shared
