// Settings files in the Windows profile form: "[section]" lines followed by "key=value"
// lines. Section and key names match in either case; a value is the rest of its line
// with surrounding blanks removed. Text is stored as UTF-8.
//
// Every build uses this one implementation, so that a portable installation's files read
// the same under Windows and elsewhere. Writing rewrites the whole file, through a
// temporary file renamed over it, and keeps every other section and key as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qen::platform {

// The key's value, at most maxChars characters (bytes); fallback when the file, the
// section or the key is missing.
std::string iniReadString(const char16_t* path, const char* section, const char* key,
                          const std::string& fallback, size_t maxChars);

// One section of a settings file, read once for a caller that looks up many of its keys:
// each lookup gives what iniReadString gives, without reading the file again.
class IniSection {
public:
    IniSection(const char16_t* path, const char* section);
    // The key's value; false when the file, the section or the key is missing.
    bool find(const char* key, std::string& value) const;
    std::string readString(const char* key, const std::string& fallback, size_t maxChars) const;

private:
    std::vector<std::pair<std::string, std::string>> entries_;  // in the file's order
};

// The key's value read as a decimal number (an optional sign, then digits; anything after
// them is ignored; no digits at all gives 0); fallback when the key is missing.
int64_t iniReadNumber(const char16_t* path, const char* section, const char* key, int64_t fallback);

// Sets the key in the section, adding the section and the key when missing and creating
// the file when it does not exist. False, with the file left as it was, when it cannot be
// written, or when something stands at the path that cannot be read whole (over 1 MiB,
// not a regular file, unreadable): rewriting that would lose what it holds.
bool iniWriteString(const char16_t* path, const char* section, const char* key,
                    const std::string& value);

}  // namespace qen::platform
