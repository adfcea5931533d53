// What the exceptions editor does with the engine: it binds the engine library's exports
// by name (EngineLibrary) and, through the narrow EngineCalls interface, opens the engine,
// sets the language and the test parameters, says a rule, transcribes a word to
// phonemes, and learns the language's allowed characters and voices (EngineSession).
#pragma once

#include "exn/exnrules.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qen::exn {

// The records that cross the engine's exports (little-endian, packed as listed).
struct EngineMark {
    uint32_t textPos;
    uint32_t phonemePos;
    uint32_t param;
    int32_t value;
};
static_assert(sizeof(EngineMark) == 16);

struct EngineParam {
    int32_t kind;
    int32_t minimum;
    int32_t maximum;
    const char16_t* name;
};

struct EngineVoice {
    char16_t name[64];
    uint32_t defaultPitch;
    uint16_t gender;
    uint16_t age;
    uint32_t flags;
    uint32_t id;
};
static_assert(sizeof(EngineVoice) == 144);

// Engine parameters and result codes the editor uses.
inline constexpr uint32_t ParamRate = 0;
inline constexpr uint32_t ParamSpelling = 2;
inline constexpr uint32_t ParamSkimming = 3;
inline constexpr uint32_t ParamVoice = 7;
inline constexpr uint32_t ParamVolume = 8;
inline constexpr uint32_t ParamLanguage = 12;
inline constexpr uint32_t ParamExceptions = 15;
inline constexpr uint32_t ParamAnomalies = 16;
inline constexpr uint32_t CharClassAll = 15;
inline constexpr uint32_t ResultNotOpen = 4;
inline constexpr uint32_t ResultNoMemory = 6;
inline constexpr uint32_t ResultNoLanguage = 8;

// The engine exports the editor calls, as the engine library offers them.
class EngineCalls {
public:
    virtual ~EngineCalls() = default;
    virtual uint32_t open() = 0;
    virtual uint32_t close() = 0;
    virtual uint32_t descParams(uint32_t& count, const EngineParam*& params) = 0;
    virtual uint32_t getParamValue(uint32_t param, uint32_t value, uint32_t& result) = 0;
    virtual uint32_t speak(uint32_t markCount, const EngineMark* marks, uint32_t length,
                           const char16_t* text) = 0;
    virtual uint32_t readStatus(uint32_t status[2]) = 0;
    virtual uint32_t mute(uint32_t how) = 0;
    virtual uint32_t ttp(uint32_t length, const char16_t* text, const char16_t*& phonemes) = 0;
    virtual uint32_t getCharSet(uint32_t& count, const char16_t*& list, uint32_t charClass) = 0;
    virtual uint32_t getVoices(uint32_t language, uint32_t& count, const EngineVoice*& voices) = 0;
    // Waits between status polls.
    virtual void pause(unsigned milliseconds) = 0;
};

// The engine library bound by path: all fourteen exports the editor looks up must exist.
class EngineLibrary final : public EngineCalls {
public:
    EngineLibrary() = default;
    ~EngineLibrary() override { unbind(); }
    EngineLibrary(const EngineLibrary&) = delete;
    EngineLibrary& operator=(const EngineLibrary&) = delete;

    bool bind(const std::u16string& path);
    void unbind();
    bool bound() const { return library_ != nullptr; }

    uint32_t open() override;
    uint32_t close() override;
    uint32_t descParams(uint32_t& count, const EngineParam*& params) override;
    uint32_t getParamValue(uint32_t param, uint32_t value, uint32_t& result) override;
    uint32_t speak(uint32_t markCount, const EngineMark* marks, uint32_t length,
                   const char16_t* text) override;
    uint32_t readStatus(uint32_t status[2]) override;
    uint32_t mute(uint32_t how) override;
    uint32_t ttp(uint32_t length, const char16_t* text, const char16_t*& phonemes) override;
    uint32_t getCharSet(uint32_t& count, const char16_t*& list, uint32_t charClass) override;
    uint32_t getVoices(uint32_t language, uint32_t& count, const EngineVoice*& voices) override;
    void pause(unsigned milliseconds) override;

    static const char* const ExportNames[14];

private:
    void* library_ = nullptr;
    void* exports_[14] = {};
};

// The editor's use of the engine for one edited language.
class EngineSession {
public:
    enum class State { NotOpened, OpenedHere, FoundOpen };

    explicit EngineSession(EngineCalls& engine) : engine_(engine) {}

    // Opens the engine (0 opened here, 1 found open; anything else leaves it unopened)
    // and closes it at the end when it was opened here.
    void open();
    void close();
    State state() const { return state_; }

    uint32_t language = 44;
    int32_t speed = 100;
    int32_t volume = 90;
    uint32_t testVoice = 0;

    // The mark that selects the edited language; 8 when no installed language has it.
    uint32_t languageMark(EngineMark& mark);
    uint32_t setLanguage();
    uint32_t setTestParameters();
    // Says the text with the language and the test parameters; waits until it is spoken.
    uint32_t say(const std::u16string& text);
    // The engine's phoneme string of the text, without leading and trailing spaces.
    uint32_t transcribe(const std::u16string& text, std::u16string& phonemes);
    uint32_t loadAllowedCharacters();
    // The codes of the installed languages, in the order of their numbers.
    std::vector<uint32_t> installedLanguages();
    uint32_t loadVoices();

    const AllowedCharacters& allowed() const { return allowed_; }
    const std::vector<EngineVoice>& voices() const { return voices_; }

private:
    bool usable() const { return state_ != State::NotOpened; }
    void waitUntilQuiet(unsigned interval);
    void testMarks(EngineMark marks[7]) const;

    EngineCalls& engine_;
    State state_ = State::NotOpened;
    AllowedCharacters allowed_;
    std::vector<EngineVoice> voices_;
};

}  // namespace qen::exn
