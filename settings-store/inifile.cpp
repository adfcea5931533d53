#include "settings-store/inifile.h"

#include "settings-store/files.h"

#include <cctype>
#include <vector>

namespace qen::platform {

namespace {

// Settings files are small; a larger one is not a settings file.
constexpr uint64_t MaxFileSize = 1 << 20;

std::string trim(const std::string& s)
{
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t'))
        ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r'))
        --b;
    return s.substr(a, b - a);
}

bool sameName(const std::string& a, const char* b)
{
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return i == a.size() && !b[i];
}

// The file's lines (none when it is missing); false when something stands at the path
// that could not be read whole: larger than a settings file, not a regular file, or
// unreadable.
bool readLines(const char16_t* path, std::vector<std::string>& lines)
{
    std::vector<uint8_t> bytes;
    lines.clear();
    if (!readWholeFile(path, bytes, MaxFileSize))
        return !pathExists(path);
    std::string line;
    for (uint8_t c : bytes) {
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines.push_back(line);
            line.clear();
        } else {
            line += static_cast<char>(c);
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return true;
}

// "[name]" gives name; anything else is not a section line.
bool sectionOf(const std::string& line, std::string& name)
{
    const std::string t = trim(line);
    if (t.size() < 2 || t.front() != '[' || t.back() != ']')
        return false;
    name = trim(t.substr(1, t.size() - 2));
    return true;
}

// "key=value" gives both; lines without '=' are not entries.
bool entryOf(const std::string& line, std::string& key, std::string& value)
{
    const size_t eq = line.find('=');
    if (eq == std::string::npos)
        return false;
    key = trim(line.substr(0, eq));
    value = trim(line.substr(eq + 1));
    return true;
}

}  // namespace

IniSection::IniSection(const char16_t* path, const char* section)
{
    bool inSection = false;
    std::vector<std::string> lines;
    readLines(path, lines);
    for (const std::string& line : lines) {
        std::string name, k, v;
        if (sectionOf(line, name))
            inSection = sameName(name, section);
        else if (inSection && entryOf(line, k, v))
            entries_.emplace_back(std::move(k), std::move(v));
    }
}

bool IniSection::find(const char* key, std::string& value) const
{
    for (const auto& [k, v] : entries_)
        if (sameName(k, key)) {
            value = v;
            return true;
        }
    return false;
}

std::string IniSection::readString(const char* key, const std::string& fallback,
                                   size_t maxChars) const
{
    std::string value;
    if (!find(key, value))
        value = fallback;
    if (value.size() > maxChars)
        value.resize(maxChars);
    return value;
}

namespace {

bool find(const char16_t* path, const char* section, const char* key, std::string& value)
{
    return IniSection(path, section).find(key, value);
}

}  // namespace

std::string iniReadString(const char16_t* path, const char* section, const char* key,
                          const std::string& fallback, size_t maxChars)
{
    return IniSection(path, section).readString(key, fallback, maxChars);
}

int64_t iniReadNumber(const char16_t* path, const char* section, const char* key, int64_t fallback)
{
    std::string value;
    if (!find(path, section, key, value))
        return fallback;
    size_t i = 0;
    bool negative = false;
    if (i < value.size() && (value[i] == '-' || value[i] == '+'))
        negative = value[i++] == '-';
    int64_t n = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        n = n * 10 + (value[i] - '0');
        if (n > 0xFFFFFFFFll)  // wider than any stored number: keep it out of range
            n = 0x100000000ll;
    }
    return negative ? -n : n;
}

bool iniWriteString(const char16_t* path, const char* section, const char* key,
                    const std::string& value)
{
    // What could not be read is never written: rewriting it from nothing would lose every
    // other setting in it.
    std::vector<std::string> lines;
    if (!readLines(path, lines))
        return false;
    const std::string entry = std::string(key) + "=" + value;
    bool inSection = false;
    size_t sectionEnd = lines.size();  // where a new key of the section goes
    bool sectionFound = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string name, k, v;
        if (sectionOf(lines[i], name)) {
            if (inSection)
                break;
            inSection = sameName(name, section);
            if (inSection) {
                sectionFound = true;
                sectionEnd = i + 1;
            }
        } else if (inSection) {
            if (entryOf(lines[i], k, v) && sameName(k, key)) {
                lines[i] = entry;
                sectionEnd = lines.size() + 1;  // replaced
                break;
            }
            if (!trim(lines[i]).empty())
                sectionEnd = i + 1;
        }
    }
    if (!sectionFound) {
        lines.push_back("[" + std::string(section) + "]");
        lines.push_back(entry);
    } else if (sectionEnd <= lines.size()) {
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(sectionEnd), entry);
    }
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return replaceWholeFile(path, text.data(), text.size());
}

}  // namespace qen::platform
