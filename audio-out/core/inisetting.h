// The device settings as a portable installation keeps them: section "TTS" of the file
// KesTTS.ini in the engine's Settings folder.
#pragma once

#include "settings.h"

#include <string>

namespace audioout {

// The ini key that holds a device setting ("DSOutputDev", "WOOutputDev"), or null.
const char* iniKeyOf(const char* settingName);

// Finds key in [section] of ini text; false when absent. Section and key names match
// letters of either case, as the system's ini reader does; the value is taken as written.
bool findIniValue(const std::string& text, const char* section, const char* key,
                  std::string& value);

class IniDeviceSetting : public DeviceSetting {
public:
    explicit IniDeviceSetting(std::string iniPath) : path_(std::move(iniPath)) {}
    bool read(const char* name, char (&out)[256]) override;

private:
    std::string path_;
};

}  // namespace audioout
