#include "storesetting.h"

#include "settings-store/inifile.h"
#include "settings-store/registry.h"
#include "settings-store/settingsstore.h"
#include "settings-store/utf16.h"

#include <cstring>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace audioout {

namespace {

// Text in the code page the device names come in: the ANSI code page under Windows,
// UTF-8 elsewhere.
std::string narrow(const std::u16string& text)
{
#ifdef _WIN32
    auto wide = reinterpret_cast<const wchar_t*>(text.c_str());
    int n = WideCharToMultiByte(CP_ACP, 0, wide, static_cast<int>(text.size()), nullptr, 0, nullptr,
                                nullptr);
    std::string s(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0)
        WideCharToMultiByte(CP_ACP, 0, wide, static_cast<int>(text.size()), s.data(), n, nullptr,
                            nullptr);
    return s;
#else
    return qen::toUtf8(text);
#endif
}

void copyOut(const std::string& value, char (&out)[256])
{
    size_t n = value.size() < 255 ? value.size() : 255;
    std::memcpy(out, value.data(), n);
    out[n] = 0;
}

}  // namespace

const char* StoreDeviceSetting::iniKeyOf(const char* settingName)
{
    if (std::strcmp(settingName, "Wave Out Dev Name") == 0)
        return "WOOutputDev";
    if (std::strcmp(settingName, "DirectSound Dev Name") == 0)
        return "DSOutputDev";
    return nullptr;
}

bool StoreDeviceSetting::read(const char* name, char (&out)[256])
{
    using namespace qen::platform;
    if (settingsStoreIn(folder_) == SettingsStore::Portable) {
        const char* key = iniKeyOf(name);
        if (!key)
            return false;
        // A value never holds a line break, so this fallback marks a missing key.
        std::string value = iniReadString(settingsFileIn(folder_).c_str(), "TTS", key, "\n", 255);
        if (value == "\n")
            return false;
        copyOut(value, out);
        return true;
    }
    std::vector<uint8_t> data;
    uint32_t type = 0;
    std::u16string valueName = qen::fromUtf8(name);
    if (!registry::readValue(SettingsKey, valueName.c_str(), data, type) ||
        type != registry::String)
        return false;
    std::u16string text(data.size() / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
    text.resize(std::char_traits<char16_t>::length(text.c_str()));
    copyOut(narrow(text), out);
    return true;
}

}  // namespace audioout
