// The current user's Windows registry.
#include "settings-store/registry.h"

#include <windows.h>

namespace qen::platform::registry {

namespace {

const wchar_t* wide(const char16_t* s)
{
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    return reinterpret_cast<const wchar_t*>(s);
}

struct Key {
    HKEY h = nullptr;
    ~Key()
    {
        if (h)
            RegCloseKey(h);
    }
};

}  // namespace

bool keyExists(const char16_t* key)
{
    Key k;
    return RegOpenKeyExW(HKEY_CURRENT_USER, wide(key), 0, KEY_READ, &k.h) == ERROR_SUCCESS;
}

bool createKey(const char16_t* key)
{
    Key k;
    return RegCreateKeyExW(HKEY_CURRENT_USER, wide(key), 0, nullptr, REG_OPTION_NON_VOLATILE,
                           KEY_ALL_ACCESS, nullptr, &k.h, nullptr) == ERROR_SUCCESS;
}

bool deleteKey(const char16_t* key)
{
    const LONG r = RegDeleteTreeW(HKEY_CURRENT_USER, wide(key));
    if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND)
        return false;
    RegDeleteKeyW(HKEY_CURRENT_USER, wide(key));
    return !keyExists(key);
}

bool readValue(const char16_t* key, const char16_t* name, std::vector<uint8_t>& data,
               uint32_t& type)
{
    Key k;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, wide(key), 0, KEY_READ, &k.h) != ERROR_SUCCESS)
        return false;
    DWORD t = 0, size = 0;
    if (RegQueryValueExW(k.h, wide(name), nullptr, &t, nullptr, &size) != ERROR_SUCCESS)
        return false;
    data.assign(size, 0);
    if (size > 0 &&
        RegQueryValueExW(k.h, wide(name), nullptr, &t, data.data(), &size) != ERROR_SUCCESS)
        return false;
    data.resize(size);
    type = t;
    return true;
}

bool writeValue(const char16_t* key, const char16_t* name, uint32_t type, const void* data,
                size_t size)
{
    Key k;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, wide(key), 0, KEY_ALL_ACCESS, &k.h) != ERROR_SUCCESS)
        return false;
    return RegSetValueExW(k.h, wide(name), 0, type, static_cast<const BYTE*>(data),
                          static_cast<DWORD>(size)) == ERROR_SUCCESS;
}

void resetForTests() {}

}  // namespace qen::platform::registry
