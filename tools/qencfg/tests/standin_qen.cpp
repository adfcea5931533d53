// A stand-in engine library for QENCFG's tests: the four exports QENCFG looks up, with
// TTS_Dialog showing the real configuration sheet over the engine folder this library
// lies in. TTS_Open, TTS_Close and TTS_VersionEx are present and do nothing.
#include "configsheet.h"

#include <windows.h>

#include <cstdint>

extern "C" {

__declspec(dllexport) uint32_t WINAPI TTS_Open()
{
    return 0;
}

__declspec(dllexport) uint32_t WINAPI TTS_Close()
{
    return 0;
}

__declspec(dllexport) uint32_t WINAPI TTS_VersionEx(void*)
{
    return 0;
}

__declspec(dllexport) uint32_t WINAPI TTS_Dialog(HWND parent, const char* title, uint32_t flags,
                                                 uint32_t exceptionsLanguage, uint32_t uiLanguage)
{
    qen::config::SheetHost host;
    return static_cast<uint32_t>(
        qen::config::showSheet(host, parent, title, flags, exceptionsLanguage, uiLanguage));
}

}  // extern "C"
