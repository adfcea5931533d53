// A library's device setting, read from the installation's settings store: the portable
// file KesTTS.ini when the library's folder marks a portable installation, otherwise the
// current user's registry, chosen exactly as the engine chooses it.
#pragma once

#include "settings.h"

#include <string>

namespace audioout {

class StoreDeviceSetting : public DeviceSetting {
public:
    // libraryFolder: the folder that holds the library, with its trailing separator.
    explicit StoreDeviceSetting(std::u16string libraryFolder) : folder_(std::move(libraryFolder)) {}
    bool read(const char* name, char (&out)[256]) override;

    // The ini key under which the portable file keeps a device setting, or null.
    static const char* iniKeyOf(const char* settingName);

private:
    std::u16string folder_;
};

}  // namespace audioout
