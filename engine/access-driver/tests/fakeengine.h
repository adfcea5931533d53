// A fake engine behind the driver's table of TTS_* entry points, and a host whose caller
// memory can be made to fault. The engine records every call of the text path with its
// marks and text, so the tests see exactly what the engine was handed.
#pragma once

#include "zilhost.h"

#include <array>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kestzil::test {

struct EngineCall {
    std::string name;  // "Append", "Speak", "SpeakAppend", "Mute", "Open", "Close", "Dialog"
    std::vector<qenapi::TtsMark> marks;
    std::u16string text;
    uint32_t argument = 0;  // Mute's word, Dialog's flags
    uint32_t uiLanguage = 0;
};

struct FakeLanguage {
    uint32_t code;
    std::vector<std::pair<std::u16string, uint32_t>> voices;  // name, voice word
    std::array<std::u16string, 3> sets;                       // classes 9, 2, 4
    bool hasSets = true;
};

class FakeEngine {
public:
    static FakeEngine& get();

    // Back to an engine with UK English (two voices) and German (one voice).
    void reset();
    EngineApi api() const;

    std::vector<FakeLanguage> languages;
    uint32_t soundEffectRange = 3;  // maximum - minimum of descriptor 13
    uint32_t openResult = 0;
    uint32_t appendResult = 0;
    uint32_t speakAppendResult = 0;
    uint32_t muteResult = 0;
    uint32_t dialogResult = 1;
    uint32_t langsResult = 0;
    uint32_t status[2] = {0, 0};
    int busyPolls = 0;  // ReadStatus reports speaking this many more times

    bool open = false;
    int32_t currentLanguage = 0;
    std::vector<EngineCall> calls;

    // The calls of one name, in order.
    std::vector<EngineCall> callsNamed(const std::string& name) const;

private:
    FakeEngine() { reset(); }

    friend struct FakeEntries;
    std::vector<qenapi::LanguageRecord> records_;
    std::vector<qenapi::VoiceInfo> voiceInfo_;
    std::vector<char16_t> charSet_;
    std::array<qenapi::ParamDescriptor, 17> descs_{};
};

// The host of the tests: a folder of its own, the fake engine, and caller memory that
// faults inside one chosen range.
class FakeHost : public DriverHost {
public:
    FakeHost();
    ~FakeHost() override;

    std::u16string driverFolder() override { return folder; }
    bool bindEngine(const std::u16string& path, EngineApi& api) override;
    void unbindEngine() override { ++unbinds; }
    bool readCaller(void* to, const void* from, size_t n) override { return copy(to, from, n); }
    bool writeCaller(void* to, const void* from, size_t n) override { return copy(to, from, n); }
    void showWarning(std::u16string_view text, std::u16string_view title) override
    {
        warnings.emplace_back(std::u16string(title) + u": " + std::u16string(text));
    }
    void pause(uint32_t) override { ++pauses; }

    // Writes a driver text file for the language into the driver folder.
    void writeTextFile(uint32_t language, const std::string& contents) const;

    bool copy(void* dst, const void* src, size_t n);

    std::filesystem::path root;  // holds the driver folder
    std::u16string folder;       // the driver folder, engine style with a trailing backslash
    bool engineMissing = false;
    std::u16string boundPath;
    int unbinds = 0;
    int pauses = 0;
    std::vector<std::u16string> warnings;
    const void* faultFrom = nullptr;  // caller memory in [faultFrom, faultTo) faults
    const void* faultTo = nullptr;
};

}  // namespace kestzil::test
