// KESTZIL.dll: the Synd* exports over the driver. Each export forwards to the one driver
// of the process; the driver reaches the caller's memory only under the engine's fault
// guard, so a bad pointer from the manager gives 1 rather than ending its process.
#include "driver.h"
#include "zilapi.h"

#include <windows.h>

namespace {

// The Windows host: the platform host with the warning shown in a message box.
class WindowsHost final : public kestzil::PlatformHost {
public:
    void showWarning(std::u16string_view text, std::u16string_view title) override
    {
        const std::wstring t(text.begin(), text.end());
        const std::wstring c(title.begin(), title.end());
        MessageBoxW(nullptr, t.c_str(), c.c_str(), MB_OK | MB_ICONWARNING);
    }
};

kestzil::ZilDriver& driver()
{
    // Never destroyed: unloading the engine from the library's detach would run under the
    // loader lock. The manager ends the driver with SyndCloseDown.
    static WindowsHost* host = new WindowsHost;
    static kestzil::ZilDriver* d = new kestzil::ZilDriver(*host);
    return *d;
}

}  // namespace

using kestzil::ZilParamDesc;
using kestzil::ZilSynthDescription;

// Declared from the interface's list, so that each definition below must match it.
#define ZIL_DECLARE_EXPORT(name, args) extern "C" uint32_t ZIL_API name args;
ZIL_EXPORTS(ZIL_DECLARE_EXPORT)
#undef ZIL_DECLARE_EXPORT

extern "C" {

uint32_t ZIL_API SyndInitialise(const char*, uint32_t)
{
    return driver().initialise();
}

uint32_t ZIL_API SyndCloseDown()
{
    return driver().closeDown();
}

uint32_t ZIL_API SyndControl(uint32_t code)
{
    return driver().control(code);
}

uint32_t ZIL_API SyndQuerySynth(uint32_t handle, ZilSynthDescription* out, int32_t language)
{
    return driver().querySynth(handle, out, language);
}

uint32_t ZIL_API SyndQueryParam(uint32_t handle, uint32_t row, ZilParamDesc* out)
{
    return driver().queryParam(handle, row, out);
}

uint32_t ZIL_API SyndQueryParamDesc(uint32_t handle, uint32_t row, int32_t language, char16_t* dst,
                                    int32_t* length)
{
    return driver().queryParamDesc(handle, row, language, dst, length);
}

uint32_t ZIL_API SyndQueryParamValue(uint32_t handle, uint32_t row, uint32_t choice, uint32_t* out)
{
    return driver().queryParamValue(handle, row, choice, out);
}

uint32_t ZIL_API SyndQueryParamChoice(uint32_t handle, uint32_t row, uint32_t choice,
                                      int32_t language, char16_t* dst, int32_t* length)
{
    return driver().queryParamChoice(handle, row, choice, language, dst, length);
}

uint32_t ZIL_API SyndGetLangId(uint32_t handle, uint32_t index, int32_t* out)
{
    return driver().getLangId(handle, index, out);
}

uint32_t ZIL_API SyndGetVoice(uint32_t handle, uint32_t voice, int32_t* values)
{
    return driver().getVoice(handle, voice, values);
}

uint32_t ZIL_API SyndGetCharSet(uint32_t handle, uint32_t kind, void* buffer, int32_t* count,
                                int32_t language)
{
    return driver().getCharSet(handle, kind, buffer, count, language);
}

uint32_t ZIL_API SyndOpenSynth(uint32_t handle)
{
    return driver().openSynth(handle);
}

uint32_t ZIL_API SyndCloseSynth(uint32_t handle)
{
    return driver().closeSynth(handle);
}

uint32_t ZIL_API SyndAppend(uint32_t handle, const char16_t* text, uint32_t length, int32_t index,
                            const int32_t* values, uint32_t flags)
{
    return driver().append(handle, text, length, index, values, flags);
}

uint32_t ZIL_API SyndSpeak(uint32_t handle, int32_t index, uint32_t)
{
    return driver().speak(handle, index);
}

uint32_t ZIL_API SyndMute(uint32_t handle)
{
    return driver().mute(handle);
}

uint32_t ZIL_API SyndIndex(uint32_t handle, int32_t* index, int32_t* speaking)
{
    return driver().index(handle, index, speaking);
}

}  // extern "C"
