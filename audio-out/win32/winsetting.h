// The device settings of the Windows libraries, from the engine's store: the registry key
// the engine keeps its settings under, or, for a portable installation, KesTTS.ini in the
// Settings folder beside the library.
#pragma once

#include "inisetting.h"
#include "settings.h"

#include <windows.h>

namespace audioout {

class WindowsDeviceSetting : public DeviceSetting {
public:
    explicit WindowsDeviceSetting(HMODULE library) : library_(library) {}

    bool read(const char* name, char (&out)[256]) override
    {
        HKEY key;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Kestrel\\Tessera210", 0, KEY_READ, &key) !=
            ERROR_SUCCESS)
            return readPortable(name, out);
        DWORD type = 0;
        DWORD size = sizeof out - 1;
        LONG r = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(out), &size);
        RegCloseKey(key);
        if (r != ERROR_SUCCESS || type != REG_SZ)
            return false;
        out[size < sizeof out ? size : sizeof out - 1] = 0;
        return true;
    }

private:
    // Without the registry key, a KesTTS.ini beside the library marks a portable
    // installation.
    bool readPortable(const char* name, char (&out)[256])
    {
        char path[MAX_PATH + 32];
        DWORD n = GetModuleFileNameA(library_, path, MAX_PATH);
        if (n == 0 || n >= MAX_PATH)
            return false;
        char* slash = strrchr(path, '\\');
        if (!slash)
            return false;
        strcpy(slash + 1, "Settings\\KesTTS.ini");
        return IniDeviceSetting(path).read(name, out);
    }

    HMODULE library_;
};

}  // namespace audioout
