// POSIX libraries: dlopen by path; "X.dll" names the shared object "X.so".
#include "platform/library.h"
#include "settings-store/utf16.h"

#include <algorithm>
#include <cctype>
#include <dlfcn.h>
#include <string>

namespace qen::platform {

namespace {

// Error numbers as Windows gives them, so callers see the same codes everywhere.
constexpr uint32_t kModuleNotFound = 126;
constexpr uint32_t kProcNotFound = 127;
constexpr uint32_t kInvalidHandle = 6;
constexpr uint32_t kBadPathname = 161;

thread_local uint32_t t_lastError = 0;

std::string hostLibraryPath(const char16_t* path)
{
    std::string p = toUtf8(path);
    std::replace(p.begin(), p.end(), '\\', '/');
    if (p.size() > 4) {
        std::string ext = p.substr(p.size() - 4);
        std::transform(ext.begin(), ext.end(), ext.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        if (ext == ".dll")
            p.replace(p.size() - 4, 4, ".so");
    }
    return p;
}

}  // namespace

LibraryHandle loadLibrary(const char16_t* fullPath)
{
    // Engine paths may use either separator: what counts is that the host's form of the
    // path is absolute.
    const std::string host = fullPath ? hostLibraryPath(fullPath) : std::string();
    if (host.empty() || host[0] != '/') {
        t_lastError = kBadPathname;
        return nullptr;
    }
    void* h = dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h)
        t_lastError = kModuleNotFound;
    return h;
}

void* librarySymbol(LibraryHandle library, const char* name)
{
    if (!library) {
        t_lastError = kInvalidHandle;
        return nullptr;
    }
    void* p = dlsym(library, name);
    if (!p)
        t_lastError = kProcNotFound;
    return p;
}

uint32_t freeLibrary(LibraryHandle library)
{
    if (!library || dlclose(library) != 0) {
        t_lastError = kInvalidHandle;
        return kInvalidHandle;
    }
    return 0;
}

uint32_t lastLibraryError()
{
    return t_lastError;
}

}  // namespace qen::platform
