// The host-independent part of the engine's files: wild-card matching and moving
// mappings.
#include "settings-store/files.h"

#include <algorithm>
#include <utility>

namespace qen::platform {

namespace {

char16_t foldCase(char16_t c)
{
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

}  // namespace

bool matchesPattern(const char16_t* name, const char16_t* pattern)
{
    // Iterative wild-card match with one back-track point for the last '*'.
    const char16_t* star = nullptr;
    const char16_t* resume = nullptr;
    while (*name) {
        if (*pattern == u'*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == u'?' || (*pattern && foldCase(*pattern) == foldCase(*name))) {
            ++pattern;
            ++name;
        } else if (star) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == u'*')
        ++pattern;
    return *pattern == 0;
}

FileMapping::FileMapping(FileMapping&& other) noexcept
{
    *this = std::move(other);
}

FileMapping& FileMapping::operator=(FileMapping&& other) noexcept
{
    if (this != &other) {
        close();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        file_ = std::exchange(other.file_, -1);
        mapping_ = std::exchange(other.mapping_, 0);
        open_ = std::exchange(other.open_, false);
    }
    return *this;
}

bool patternExists(const char16_t* folder, const char16_t* pattern)
{
    return !findFiles(folder, pattern).empty();
}

}  // namespace qen::platform
