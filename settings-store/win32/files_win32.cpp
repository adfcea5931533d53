// Win32 files: engine paths are handed to the wide-character API as they are.
#include "settings-store/files.h"

#include <algorithm>
#include <string>
#include <windows.h>

namespace qen::platform {

namespace {

const wchar_t* wide(const char16_t* s)
{
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    return reinterpret_cast<const wchar_t*>(s);
}

struct Handle {
    HANDLE h;
    explicit Handle(HANDLE v) : h(v) {}
    ~Handle()
    {
        if (h != INVALID_HANDLE_VALUE && h != nullptr)
            CloseHandle(h);
    }
    bool valid() const { return h != INVALID_HANDLE_VALUE && h != nullptr; }
    HANDLE release()
    {
        HANDLE v = h;
        h = nullptr;
        return v;
    }
};

HANDLE openForReading(const char16_t* path)
{
    return CreateFileW(wide(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

bool FileMapping::open(const char16_t* path)
{
    close();
    Handle file(openForReading(path));
    if (!file.valid())
        return false;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.h, &size) || static_cast<uint64_t>(size.QuadPart) > SIZE_MAX)
        return false;
    if (size.QuadPart > 0) {
        Handle mapping(CreateFileMappingW(file.h, nullptr, PAGE_READONLY, 0, 0, nullptr));
        if (!mapping.valid())
            return false;
        void* view = MapViewOfFile(mapping.h, FILE_MAP_READ, 0, 0, 0);
        if (!view)
            return false;
        data_ = static_cast<const uint8_t*>(view);
        mapping_ = reinterpret_cast<intptr_t>(mapping.release());
    }
    size_ = static_cast<uint64_t>(size.QuadPart);
    file_ = reinterpret_cast<intptr_t>(file.release());
    open_ = true;
    return true;
}

void FileMapping::close()
{
    if (data_)
        UnmapViewOfFile(data_);
    if (mapping_)
        CloseHandle(reinterpret_cast<HANDLE>(mapping_));
    if (file_ != -1)
        CloseHandle(reinterpret_cast<HANDLE>(file_));
    data_ = nullptr;
    size_ = 0;
    file_ = -1;
    mapping_ = 0;
    open_ = false;
}

bool readFileAt(intptr_t handle, uint64_t offset, void* out, size_t n)
{
    if (handle == -1 || handle == 0)
        return false;
    size_t got = 0;
    while (got < n) {
        OVERLAPPED at = {};
        const uint64_t where = offset + got;
        at.Offset = static_cast<DWORD>(where);
        at.OffsetHigh = static_cast<DWORD>(where >> 32);
        const DWORD ask = static_cast<DWORD>(std::min<size_t>(n - got, 1u << 30));
        DWORD read = 0;
        if (!ReadFile(reinterpret_cast<HANDLE>(handle), static_cast<char*>(out) + got, ask, &read,
                      &at) ||
            read == 0)
            return false;
        got += read;
    }
    return true;
}

bool readFilePrefix(const char16_t* path, void* out, size_t n)
{
    Handle file(openForReading(path));
    if (!file.valid())
        return false;
    DWORD got = 0;
    return ReadFile(file.h, out, static_cast<DWORD>(n), &got, nullptr) && got == n;
}

bool readWholeFile(const char16_t* path, std::vector<uint8_t>& out, uint64_t limit)
{
    Handle file(openForReading(path));
    if (!file.valid())
        return false;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.h, &size) || static_cast<uint64_t>(size.QuadPart) > limit ||
        size.QuadPart > 0x7FFFFFFF)
        return false;
    out.resize(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    return out.empty() ||
           (ReadFile(file.h, out.data(), static_cast<DWORD>(out.size()), &got, nullptr) &&
            got == out.size());
}

bool writeWholeFile(const char16_t* path, const void* data, size_t n)
{
    Handle file(CreateFileW(wide(path), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid())
        return false;
    DWORD done = 0;
    return n == 0 || (WriteFile(file.h, data, static_cast<DWORD>(n), &done, nullptr) && done == n);
}

bool replaceWholeFile(const char16_t* path, const void* data, size_t n)
{
    // Never put a file in the place of a folder, nor over a read-only file.
    const DWORD a = GetFileAttributesW(wide(path));
    if (a != INVALID_FILE_ATTRIBUTES &&
        (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DEVICE)))
        return false;
    const std::u16string temporary = std::u16string(path) + u".new";
    if (writeWholeFile(temporary.c_str(), data, n) && renameFile(temporary.c_str(), path))
        return true;
    deleteFile(temporary.c_str());
    return false;
}

bool renameFile(const char16_t* from, const char16_t* to)
{
    return MoveFileExW(wide(from), wide(to), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

bool deleteFile(const char16_t* path)
{
    return DeleteFileW(wide(path)) || !fileExists(path);
}

bool fileExists(const char16_t* path)
{
    const DWORD a = GetFileAttributesW(wide(path));
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool pathExists(const char16_t* path)
{
    return GetFileAttributesW(wide(path)) != INVALID_FILE_ATTRIBUTES;
}

bool folderExists(const char16_t* path)
{
    const DWORD a = GetFileAttributesW(wide(path));
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool createFolder(const char16_t* path)
{
    return CreateDirectoryW(wide(path), nullptr) || folderExists(path);
}

namespace {

// Entries of folder matching pattern that are files, or folders other than "." and "..".
std::vector<std::u16string> findEntries(const char16_t* folder, const char16_t* pattern,
                                        bool folders)
{
    std::vector<std::u16string> names;
    std::u16string query = folder;
    if (!query.empty() && query.back() != u'\\' && query.back() != u'/')
        query += u'\\';
    query += u"*";
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(wide(query.c_str()), &found);
    if (h == INVALID_HANDLE_VALUE)
        return names;
    do {
        const bool isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        const auto* name = reinterpret_cast<const char16_t*>(found.cFileName);
        const std::u16string_view n(name);
        if (isFolder != folders || n == u"." || n == u"..")
            continue;
        if (matchesPattern(name, pattern))
            names.emplace_back(name);
    } while (FindNextFileW(h, &found));
    FindClose(h);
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
