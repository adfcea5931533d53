// The folder of the library (or program) that holds an address.
#include "settings-store/settingsstore.h"

#include <windows.h>

namespace qen::platform {

std::u16string moduleFolderOf(const void* address)
{
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module))
        return {};
    wchar_t path[MAX_PATH + 1];
    const DWORD n = GetModuleFileNameW(module, path, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH)
        return {};
    std::u16string p(reinterpret_cast<const char16_t*>(path), n);
    const size_t cut = p.rfind(u'\\');
    if (cut == std::u16string::npos)
        return {};
    p.resize(cut + 1);
    return p;
}

}  // namespace qen::platform
