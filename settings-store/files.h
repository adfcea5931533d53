// Files as the engine sees them.
//
// Engine paths are UTF-16 with backslash separators, as on Windows; the POSIX
// implementation turns them into the host's form (UTF-8, slashes). Every operation
// reports failure by its result and never throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qen::platform {

// A read-only mapping of a whole file. An empty file opens with no data and size 0.
class FileMapping {
public:
    FileMapping() = default;
    ~FileMapping() { close(); }
    FileMapping(FileMapping&& other) noexcept;
    FileMapping& operator=(FileMapping&& other) noexcept;
    FileMapping(const FileMapping&) = delete;
    FileMapping& operator=(const FileMapping&) = delete;

    // Opens and maps the file for reading, sharing reads with others. False, with
    // nothing held, when the file is missing or cannot be mapped.
    bool open(const char16_t* path);
    void close();

    bool isOpen() const { return open_; }
    const uint8_t* data() const { return data_; }
    uint64_t size() const { return size_; }
    // The host handle (descriptor) of the mapped file, for readFileAt; -1 when none.
    intptr_t handle() const { return file_; }

private:
    const uint8_t* data_ = nullptr;
    uint64_t size_ = 0;
    intptr_t file_ = -1;    // host file handle or descriptor
    intptr_t mapping_ = 0;  // host mapping handle (Windows only)
    bool open_ = false;
};

// Reads n bytes at offset from an open file by its host handle (FileMapping::handle), with
// no file position of its own, so that threads may read one file at once; false when
// fewer bytes could be read.
bool readFileAt(intptr_t handle, uint64_t offset, void* out, size_t n);

// Reads exactly n bytes from the start of the file; false when it is shorter or missing.
bool readFilePrefix(const char16_t* path, void* out, size_t n);

// Reads the whole file; false when missing, unreadable or larger than limit bytes.
bool readWholeFile(const char16_t* path, std::vector<uint8_t>& out, uint64_t limit);

// Creates or replaces the file with the given bytes.
bool writeWholeFile(const char16_t* path, const void* data, size_t n);

// Replaces the file's contents with the given bytes through a temporary file beside it
// ("<path>.new") that is renamed over it, so that a failed write (a full disk, say)
// leaves the old file whole; the temporary is removed on failure.
bool replaceWholeFile(const char16_t* path, const void* data, size_t n);

// Moves the file to a new name, replacing a file of that name; the replacement is atomic
// where the host allows it, so a reader sees the old file or the new one, never half.
bool renameFile(const char16_t* from, const char16_t* to);

// Deletes a file; true when it does not exist afterwards.
bool deleteFile(const char16_t* path);

bool fileExists(const char16_t* path);
// Whether anything at all stands at the path: a file of any kind, a folder, or a link
// (even one that leads nowhere).
bool pathExists(const char16_t* path);
bool folderExists(const char16_t* path);

// Creates one folder (its parent must exist); true when it exists afterwards.
bool createFolder(const char16_t* path);

// The names (not paths) of the regular files in folder that match pattern, in which
// '*' and '?' are wild cards and letters match either case, as Windows file search does.
// Sorted by name so that every host lists them in the same order.
std::vector<std::u16string> findFiles(const char16_t* folder, const char16_t* pattern);

// The names of the sub-folders of folder (not "." or "..") that match pattern, sorted.
std::vector<std::u16string> findFolders(const char16_t* folder, const char16_t* pattern);

// Whether any file in the folder matches the pattern.
bool patternExists(const char16_t* folder, const char16_t* pattern);

// Pattern matching as findFiles does it; exposed for tests.
bool matchesPattern(const char16_t* name, const char16_t* pattern);

}  // namespace qen::platform
