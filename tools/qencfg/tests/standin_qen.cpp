// A stand-in engine library for QENCFG's tests. It exports what QENCFG looks up
// (TTS_Open, TTS_Close, TTS_VersionEx, TTS_Dialog) and what the Edit Voice dialog's Test
// speaks through (TTS_ReadStatus, TTS_GetParams, TTS_Speak). TTS_Dialog shows the real
// configuration sheet over the engine folder this library lies in; the speech exports
// write every call to "speech.log" in that folder and report speaking for one poll
// after each text. Its exports are named by the .def file: standin_qen_noopen.def makes
// the variant without TTS_Open.
#include "configsheet.h"
#include "data/datafile.h"
#include "settings-store/utf16.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <windows.h>

namespace {

bool engineOpen = false;
int speakingPolls = 0;

void logCall(const std::string& line)
{
    const std::u16string path = qen::engineFolder() + u"speech.log";
    if (FILE* f = _wfopen(reinterpret_cast<const wchar_t*>(path.c_str()), L"a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

}  // namespace

extern "C" {

uint32_t WINAPI TTS_Open()
{
    logCall("open");
    engineOpen = true;
    return 0;
}

uint32_t WINAPI TTS_Close()
{
    logCall("close");
    engineOpen = false;
    return 0;
}

uint32_t WINAPI TTS_VersionEx(void*)
{
    return 0;
}

uint32_t WINAPI TTS_ReadStatus(uint32_t* status)
{
    if (!engineOpen)
        return qen::config::SpeechEngine::NotOpen;
    status[0] = speakingPolls > 0 ? 1 : 0;
    status[1] = 0;
    if (speakingPolls > 0)
        --speakingPolls;
    return 0;
}

uint32_t WINAPI TTS_GetParams(int32_t* values)
{
    for (int i = 0; i < qen::config::SpeechEngine::ParameterCount; ++i)
        values[i] = 100 + i;
    return 0;
}

uint32_t WINAPI TTS_Speak(uint32_t nMarks, const qen::config::SpeechMark* marks, uint32_t nChars,
                          const char16_t* text)
{
    std::string line = "speak";
    for (uint32_t i = 0; i < nMarks; ++i)
        line += " " + std::to_string(marks[i].parameter) + "=" + std::to_string(marks[i].value);
    logCall(line + " [" + qen::toUtf8(std::u16string(text, nChars)) + "]");
    speakingPolls = 1;
    return 0;
}

uint32_t WINAPI TTS_Dialog(HWND parent, const char* title, uint32_t flags,
                           uint32_t exceptionsLanguage, uint32_t uiLanguage)
{
    class Host final : public qen::config::SheetHost {
    public:
        qen::config::SpeechEngine* speechEngine() override { return &engine_; }

    private:
        qen::config::ExportsSpeechEngine engine_{
            {TTS_ReadStatus, TTS_Open, TTS_Close, TTS_GetParams, TTS_Speak}};
    } host;
    return static_cast<uint32_t>(
        qen::config::showSheet(host, parent, title, flags, exceptionsLanguage, uiLanguage));
}

}  // extern "C"
