// Loads an audio output library by full path for the tests and resolves its six entries.
#pragma once

#include "audioout/audio.h"

#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace audioout::testing {

struct AudioLibrary {
    void* handle = nullptr;
    AudioVersionFn version = nullptr;
    AudioOpenFn open = nullptr;
    AudioOutFn out = nullptr;
    AudioQueryFn query = nullptr;
    AudioCloseFn close = nullptr;
    AudioEnumFn enumerate = nullptr;

    // name: a full path natively; on Windows a file name in the test program's folder.
    bool load(const std::string& name)
    {
#ifdef _WIN32
        wchar_t path[MAX_PATH];
        DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
        std::wstring full(path, n);
        full = full.substr(0, full.rfind(L'\\') + 1) + std::wstring(name.begin(), name.end());
        handle = LoadLibraryW(full.c_str());
#else
        handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
        if (!handle)
            return false;
        version = reinterpret_cast<AudioVersionFn>(symbol("AudioVersion"));
        open = reinterpret_cast<AudioOpenFn>(symbol("AudioOpen"));
        out = reinterpret_cast<AudioOutFn>(symbol("AudioOut"));
        query = reinterpret_cast<AudioQueryFn>(symbol("AudioQuery"));
        close = reinterpret_cast<AudioCloseFn>(symbol("AudioClose"));
        enumerate = reinterpret_cast<AudioEnumFn>(symbol("AudioEnum"));
        return version && open && out && query && close && enumerate;
    }

    void* symbol(const char* name)
    {
#ifdef _WIN32
        return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
#else
        return dlsym(handle, name);
#endif
    }

    ~AudioLibrary()
    {
        if (!handle)
            return;
#ifdef _WIN32
        FreeLibrary(static_cast<HMODULE>(handle));
#else
        dlclose(handle);
#endif
    }
};

inline void setEnvironment(const char* name, const char* value)
{
#ifdef _WIN32
    _putenv_s(name, value);
#else
    setenv(name, value, 1);
#endif
}

}  // namespace audioout::testing
