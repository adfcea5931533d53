// The engine's configuration sheet under Windows: a property sheet of up to five pages
// (General, Audio, Languages, Advanced, Voices) over the working copy of the settings,
// the Edit Voice dialog, help, and the exceptions editor it starts. TTS_Dialog and
// TTS_Config show it through showSheet.
#pragma once

#include "config-sheet/voicemodel.h"
#include "data/langdata.h"
#include "data/voicelist.h"

#include <cstdint>
#include <string>
#include <windows.h>

namespace qen::config {

// What the sheet needs of the engine library that shows it. The default keeps tables of
// its own; the engine library hands over its own language table, voice table and scan
// list (overriding the three accessors), which the sheet then scans, builds and releases
// with one reference of its own, as the engine's initialisation does.
class SheetHost {
public:
    virtual ~SheetHost() = default;
    // The installed languages scanned and the voice table built (released again after
    // the sheet).
    virtual void prepareVoices();
    virtual void releaseVoices();
    virtual LANGTABLE& languages() { return languages_; }
    virtual VOICELIST& voiceTable() { return table_; }
    virtual VOICELIST& scanList() { return scan_; }
    // The language of the current engine instance (0 when none is open).
    virtual uint32_t languageInForce() { return 0; }
    virtual std::string versionText() { return "2.10"; }
    // The exports the Edit Voice dialog's Test speaks through; the default has none, and
    // Test then does nothing.
    virtual SpeechEngine* speechEngine() { return nullptr; }
    // Every change of the tables goes through here: an engine that speaks from the same
    // tables holds its worker's ticks off meanwhile.
    virtual void changeVoices(const std::function<void()>& change) { change(); }

private:
    LANGTABLE languages_;
    VOICELIST table_;
    VOICELIST scan_;
};

// The Test's speech through the engine library's own exports (TTS_ReadStatus, TTS_Open,
// TTS_Close, TTS_GetParams, TTS_Speak), polling every 100 ms.
struct SpeechExports {
    uint32_t(WINAPI* readStatus)(uint32_t* status);
    uint32_t(WINAPI* open)();
    uint32_t(WINAPI* close)();
    uint32_t(WINAPI* getParams)(int32_t* values);
    uint32_t(WINAPI* speak)(uint32_t nMarks, const SpeechMark* marks, uint32_t nChars,
                            const char16_t* text);
};

class ExportsSpeechEngine final : public SpeechEngine {
public:
    explicit ExportsSpeechEngine(const SpeechExports& exports) : x_(exports) {}
    uint32_t readStatus(uint32_t status[2]) override { return x_.readStatus(status); }
    uint32_t open() override { return x_.open(); }
    uint32_t close() override { return x_.close(); }
    uint32_t getParams(int32_t values[ParameterCount]) override { return x_.getParams(values); }
    uint32_t speak(const std::vector<SpeechMark>& marks, const std::u16string& text) override
    {
        return x_.speak(static_cast<uint32_t>(marks.size()), marks.data(),
                        static_cast<uint32_t>(text.size()), text.c_str());
    }
    void pause() override { Sleep(100); }

private:
    SpeechExports x_;
};

// The sheet, or with flags exactly 0x8000 the exceptions editor alone: the property
// sheet's result, or 1 / 0 for the editor; 0 while a sheet or the editor is open.
intptr_t showSheet(SheetHost& host, HWND parent, const char* title, uint32_t flags,
                   uint32_t exceptionsLanguage, uint32_t uiLanguage);

// The settings' view of Windows: the audio libraries' device lists, the mixer program
// and warning boxes. Installed once by the engine library.
void installWindowsSettingsHost();

// Starts (on = 1, Windows 9x only) or stops the mixer program.
void switchMixer(int on);

// Brings a window to the front with the window manager's calls alone.
bool bringToFront(HWND window);

}  // namespace qen::config
