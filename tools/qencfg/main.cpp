// QENCFG: opens the engine's configuration dialog on its own. It loads the engine library
// from its own folder, calls the dialog export and exits when the dialog closes; it has
// no window of its own.
#include <cstdint>
#include <string>
#include <windows.h>

namespace {

using DialogEntry = uint32_t(WINAPI*)(HWND, const char*, uint32_t, uint32_t, uint32_t);

constexpr uint32_t AllPagesFromGeneral = 0x1001F;

// The folder of this program, with its trailing backslash.
std::wstring programFolder()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0)
            return L"";
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    return path.substr(0, path.find_last_of(L'\\') + 1);
}

void showLastError()
{
    const DWORD error = GetLastError();
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    MessageBoxW(nullptr, text ? text : L"", L"GetLastError", MB_OK | MB_ICONINFORMATION);
    LocalFree(text);
}

// The four exports, looked up in this order; the dialog entry, or null when any is missing.
DialogEntry lookUpExports(HMODULE engine)
{
    const char* names[] = {"TTS_Open", "TTS_Close", "TTS_VersionEx", "TTS_Dialog"};
    FARPROC entries[4] = {};
    bool complete = true;
    for (int i = 0; i < 4; ++i) {
        entries[i] = GetProcAddress(engine, names[i]);
        if (!entries[i]) {
            if (i == 0)
                showLastError();
            complete = false;
        }
    }
    return complete ? reinterpret_cast<DialogEntry>(reinterpret_cast<void*>(entries[3])) : nullptr;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    const std::wstring path = programFolder() + L"qen.dll";
    if (HMODULE engine = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)) {
        if (DialogEntry dialog = lookUpExports(engine)) {
            dialog(nullptr, nullptr, AllPagesFromGeneral, 0, 0);
            FreeLibrary(engine);
            return 0;
        }
        FreeLibrary(engine);
    }
    MessageBoxW(nullptr, L"Kestrel Tessera TTS is not installed properly",
                L"Kestrel Tessera TTS Configuration program", MB_OK | MB_ICONWARNING);
    return 0;
}
