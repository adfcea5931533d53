// A stand-in engine library for QENCFG's tests: the four exports QENCFG looks up, with
// TTS_Dialog showing the real configuration sheet over the engine folder this library
// lies in. TTS_Open, TTS_Close and TTS_VersionEx are present and do nothing. The Edit
// Voice dialog's Test speaks to a recorder that writes every call it receives to
// "speech.log" in that folder and reports speaking for one poll after each text.
#include "configsheet.h"
#include "data/datafile.h"
#include "platform/utf16.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

class RecordingEngine final : public qen::config::SpeechEngine {
public:
    uint32_t readStatus(uint32_t status[2]) override
    {
        if (!open_)
            return NotOpen;
        status[0] = speaking_ > 0 ? 1 : 0;
        status[1] = 0;
        if (speaking_ > 0)
            --speaking_;
        return Ok;
    }
    uint32_t open() override
    {
        log("open");
        open_ = true;
        return Ok;
    }
    uint32_t close() override
    {
        log("close");
        open_ = false;
        return Ok;
    }
    uint32_t getParams(int32_t values[ParameterCount]) override
    {
        for (int i = 0; i < ParameterCount; ++i)
            values[i] = 100 + i;
        return Ok;
    }
    uint32_t speak(const std::vector<qen::config::SpeechMark>& marks,
                   const std::u16string& text) override
    {
        std::string line = "speak";
        for (const auto& m : marks)
            line += " " + std::to_string(m.parameter) + "=" + std::to_string(m.value);
        log(line + " [" + qen::toUtf8(text) + "]");
        speaking_ = 1;
        return Ok;
    }
    void pause() override { Sleep(100); }

private:
    void log(const std::string& line)
    {
        const std::u16string path = qen::engineFolder() + u"speech.log";
        if (FILE* f = _wfopen(reinterpret_cast<const wchar_t*>(path.c_str()), L"a")) {
            std::fprintf(f, "%s\n", line.c_str());
            std::fclose(f);
        }
    }

    bool open_ = false;
    int speaking_ = 0;
};

class StandInHost final : public qen::config::SheetHost {
public:
    qen::config::SpeechEngine* speechEngine() override { return &engine_; }

private:
    RecordingEngine engine_;
};

}  // namespace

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
    StandInHost host;
    return static_cast<uint32_t>(
        qen::config::showSheet(host, parent, title, flags, exceptionsLanguage, uiLanguage));
}

}  // extern "C"
