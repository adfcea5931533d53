#include "inisetting.h"

#include <cstdio>
#include <cstring>

namespace audioout {

namespace {

std::string trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return {};
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

bool sameName(const std::string& a, const char* b)
{
    if (a.size() != std::strlen(b))
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

}  // namespace

const char* iniKeyOf(const char* settingName)
{
    if (std::strcmp(settingName, "Wave Out Dev Name") == 0)
        return "WOOutputDev";
    if (std::strcmp(settingName, "DirectSound Dev Name") == 0)
        return "DSOutputDev";
    return nullptr;
}

bool findIniValue(const std::string& text, const char* section, const char* key,
                  std::string& value)
{
    bool inSection = false;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = trim(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line[0] == ';')
            continue;
        if (line[0] == '[') {
            size_t close = line.find(']');
            inSection = close != std::string::npos && sameName(trim(line.substr(1, close - 1)), section);
            continue;
        }
        size_t eq = line.find('=');
        if (inSection && eq != std::string::npos && sameName(trim(line.substr(0, eq)), key)) {
            value = trim(line.substr(eq + 1));
            return true;
        }
    }
    return false;
}

bool IniDeviceSetting::read(const char* name, char (&out)[256])
{
    const char* key = iniKeyOf(name);
    if (!key)
        return false;
    std::FILE* f = std::fopen(path_.c_str(), "rb");
    if (!f)
        return false;
    std::string text;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0 && text.size() < (1u << 20))
        text.append(chunk, n);
    std::fclose(f);
    std::string value;
    if (!findIniValue(text, "TTS", key, value))
        return false;
    size_t len = value.size() < 255 ? value.size() : 255;
    std::memcpy(out, value.data(), len);
    out[len] = 0;
    return true;
}

}  // namespace audioout
