#include "platform/files.h"

#include <algorithm>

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

bool patternExists(const char16_t* folder, const char16_t* pattern)
{
    return !findFiles(folder, pattern).empty();
}

}  // namespace qen::platform
