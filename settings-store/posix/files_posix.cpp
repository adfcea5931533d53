// POSIX files: engine paths (UTF-16, backslashes) become UTF-8 paths with slashes.
#include "settings-store/files.h"
#include "settings-store/utf16.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qen::platform {

namespace {

// Files are opened for reading without waiting: opening a FIFO would otherwise wait for a
// writer that may never come, and only regular files are read anyway.
std::string hostPath(const char16_t* path)
{
    std::string p = toUtf8(path);
    std::replace(p.begin(), p.end(), '\\', '/');
    return p;
}

struct Descriptor {
    int fd;
    explicit Descriptor(int d) : fd(d) {}
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int release()
    {
        int d = fd;
        fd = -1;
        return d;
    }
};

}  // namespace

bool FileMapping::open(const char16_t* path)
{
    close();
    Descriptor fd(::open(hostPath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.fd < 0)
        return false;
    struct stat st;
    if (fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const auto size = static_cast<uint64_t>(st.st_size);
    if (size > SIZE_MAX)
        return false;
    if (size > 0) {
        void* p = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, fd.fd, 0);
        if (p == MAP_FAILED)
            return false;
        data_ = static_cast<const uint8_t*>(p);
    }
    size_ = size;
    file_ = fd.release();
    open_ = true;
    return true;
}

void FileMapping::close()
{
    if (data_)
        munmap(const_cast<uint8_t*>(data_), static_cast<size_t>(size_));
    if (file_ >= 0)
        ::close(static_cast<int>(file_));
    data_ = nullptr;
    size_ = 0;
    file_ = -1;
    open_ = false;
}

bool readFileAt(intptr_t handle, uint64_t offset, void* out, size_t n)
{
    if (handle < 0)
        return false;
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(static_cast<int>(handle), static_cast<char*>(out) + got,
                                  n - got, static_cast<off_t>(offset + got));
        if (r <= 0)
            return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

bool readFilePrefix(const char16_t* path, void* out, size_t n)
{
    Descriptor fd(::open(hostPath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.fd < 0)
        return false;
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd.fd, static_cast<char*>(out) + got, n - got);
        if (r <= 0)
            return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

bool readWholeFile(const char16_t* path, std::vector<uint8_t>& out, uint64_t limit)
{
    Descriptor fd(::open(hostPath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.fd < 0)
        return false;
    struct stat st;
    if (fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > limit)
        return false;
    out.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < out.size()) {
        const ssize_t r = ::read(fd.fd, out.data() + got, out.size() - got);
        if (r <= 0)
            return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

bool writeWholeFile(const char16_t* path, const void* data, size_t n)
{
    Descriptor fd(::open(hostPath(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.fd < 0)
        return false;
    size_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(fd.fd, static_cast<const char*>(data) + done, n - done);
        if (w <= 0)
            return false;
        done += static_cast<size_t>(w);
    }
    return ::close(fd.release()) == 0;
}

bool replaceWholeFile(const char16_t* path, const void* data, size_t n)
{
    // A link is followed, so that the file it leads to is replaced and the link stays.
    std::string target = hostPath(path);
    if (char* real = ::realpath(target.c_str(), nullptr)) {
        target = real;
        std::free(real);
    }
    struct stat st;
    const bool exists = lstat(target.c_str(), &st) == 0;
    // Never put a regular file in the place of anything else, nor over a file the user
    // may not write or one without any write permission (which even the one user who
    // could write it anyway would have to lift first).
    if (exists && (!S_ISREG(st.st_mode) || (st.st_mode & 0222) == 0 ||
                   ::access(target.c_str(), W_OK) != 0))
        return false;
    const std::string temporary = target + ".new";
    bool ok = false;
    {
        Descriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (fd.fd < 0)
            return false;
        ok = !exists || fchmod(fd.fd, st.st_mode & 07777) == 0;
        for (size_t done = 0; ok && done < n;) {
            const ssize_t w = ::write(fd.fd, static_cast<const char*>(data) + done, n - done);
            ok = w > 0;
            done += ok ? static_cast<size_t>(w) : 0;
        }
        ok = ok && ::fsync(fd.fd) == 0 && ::close(fd.release()) == 0;
    }
    if (ok && ::rename(temporary.c_str(), target.c_str()) == 0)
        return true;
    ::unlink(temporary.c_str());
    return false;
}

bool renameFile(const char16_t* from, const char16_t* to)
{
    return ::rename(hostPath(from).c_str(), hostPath(to).c_str()) == 0;
}

bool deleteFile(const char16_t* path)
{
    return ::unlink(hostPath(path).c_str()) == 0 || !fileExists(path);
}

bool fileExists(const char16_t* path)
{
    struct stat st;
    return stat(hostPath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool pathExists(const char16_t* path)
{
    struct stat st;
    return lstat(hostPath(path).c_str(), &st) == 0;
}

bool folderExists(const char16_t* path)
{
    struct stat st;
    return stat(hostPath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool createFolder(const char16_t* path)
{
    return mkdir(hostPath(path).c_str(), 0755) == 0 || folderExists(path);
}

namespace {

// Entries of folder matching pattern whose type is a regular file or a folder.
std::vector<std::u16string> findEntries(const char16_t* folder, const char16_t* pattern,
                                        bool folders)
{
    std::vector<std::u16string> names;
    const std::string dir = hostPath(folder);
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d)
        return names;
    while (const dirent* e = readdir(d)) {
        const std::string raw = e->d_name;
        if (raw == "." || raw == "..")
            continue;
        const std::u16string name = fromUtf8(raw);
        if (!matchesPattern(name.c_str(), pattern))
            continue;
        struct stat st;
        const std::string full = dir + (dir.empty() || dir.back() == '/' ? "" : "/") + raw;
        if (stat(full.c_str(), &st) == 0 && (folders ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)))
            names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

std::vector<std::u16string> findFiles(const char16_t* folder, const char16_t* pattern)
{
    return findEntries(folder, pattern, false);
}

std::vector<std::u16string> findFolders(const char16_t* folder, const char16_t* pattern)
{
    return findEntries(folder, pattern, true);
}

}  // namespace qen::platform
