// Win32 libraries: LoadLibraryExW with a full path; the library's own folder is searched
// for what it imports in turn.
#include "platform/library.h"

#include <windows.h>

namespace qen::platform {

LibraryHandle loadLibrary(const char16_t* fullPath)
{
    if (!isFullPath(fullPath) || fullPath[0] == u'/') {
        SetLastError(ERROR_BAD_PATHNAME);
        return nullptr;
    }
    return LoadLibraryExW(reinterpret_cast<const wchar_t*>(fullPath), nullptr,
                          LOAD_WITH_ALTERED_SEARCH_PATH);
}

void* librarySymbol(LibraryHandle library, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

uint32_t freeLibrary(LibraryHandle library)
{
    return FreeLibrary(static_cast<HMODULE>(library)) ? 0 : GetLastError();
}

uint32_t lastLibraryError()
{
    uint32_t e = GetLastError();
    return e ? e : ERROR_MOD_NOT_FOUND;
}

}  // namespace qen::platform
