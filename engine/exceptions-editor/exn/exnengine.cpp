#include "exnengine.h"

#include "platform/library.h"

#include <chrono>
#include <thread>

#if defined(_WIN32) && !defined(_WIN64)
#define EXN_ENGINE_CALL __attribute__((stdcall))
#else
#define EXN_ENGINE_CALL
#endif

namespace qen::exn {
namespace {

// The exports' types, in the order of ExportNames.
using NoArgs = uint32_t(EXN_ENGINE_CALL*)();
using DescParamsFn = uint32_t(EXN_ENGINE_CALL*)(uint32_t*, const EngineParam**);
using GetParamValueFn = uint32_t(EXN_ENGINE_CALL*)(uint32_t, int32_t, int32_t*);
using SpeakFn = uint32_t(EXN_ENGINE_CALL*)(uint32_t, const EngineMark*, uint32_t, const char16_t*);
using MuteFn = uint32_t(EXN_ENGINE_CALL*)(uint32_t);
using ReadStatusFn = uint32_t(EXN_ENGINE_CALL*)(uint32_t*);
using TtpFn = uint32_t(EXN_ENGINE_CALL*)(uint32_t, const EngineMark*, uint32_t, const char16_t*,
                                         const char16_t**, const char16_t**, const char16_t**);
using GetCharSetFn = uint32_t(EXN_ENGINE_CALL*)(uint32_t*, const char16_t**, uint32_t);
using GetVoicesFn = uint32_t(EXN_ENGINE_CALL*)(uint32_t, uint32_t*, const EngineVoice**);

enum Export {
    Open,
    Close,
    Version,
    Config,
    GetCharSet,
    DescParams,
    GetParamValue,
    SpeakAppend,
    Mute,
    ReadStatus,
    Append,
    Speak,
    Ttp,
    GetVoices,
};

template <typename Fn> Fn as(void* address)
{
    return reinterpret_cast<Fn>(address);
}

}  // namespace

const char* const EngineLibrary::ExportNames[14] = {
    "TTS_Open",       "TTS_Close",         "TTS_Version",     "TTS_Config",    "TTS_GetCharSet",
    "TTS_DescParams", "TTS_GetParamValue", "TTS_SpeakAppend", "TTS_Mute",      "TTS_ReadStatus",
    "TTS_Append",     "TTS_Speak",         "TTS_TTP",         "TTS_GetVoices",
};

bool EngineLibrary::bind(const std::u16string& path)
{
    unbind();
    library_ = platform::loadLibrary(path.c_str());
    if (!library_)
        return false;
    for (size_t i = 0; i < std::size(ExportNames); ++i) {
        exports_[i] = platform::librarySymbol(library_, ExportNames[i]);
        if (!exports_[i]) {
            unbind();
            return false;
        }
    }
    return true;
}

void EngineLibrary::unbind()
{
    if (library_)
        platform::freeLibrary(library_);
    library_ = nullptr;
    for (void*& e : exports_)
        e = nullptr;
}

uint32_t EngineLibrary::open()
{
    return as<NoArgs>(exports_[Open])();
}
uint32_t EngineLibrary::close()
{
    return as<NoArgs>(exports_[Close])();
}
uint32_t EngineLibrary::descParams(uint32_t& count, const EngineParam*& params)
{
    return as<DescParamsFn>(exports_[DescParams])(&count, &params);
}
uint32_t EngineLibrary::getParamValue(uint32_t param, uint32_t value, uint32_t& result)
{
    int32_t out = 0;
    const uint32_t r = as<GetParamValueFn>(exports_[GetParamValue])(param, int32_t(value), &out);
    result = uint32_t(out);
    return r;
}
uint32_t EngineLibrary::speak(uint32_t markCount, const EngineMark* marks, uint32_t length,
                              const char16_t* text)
{
    return as<SpeakFn>(exports_[Speak])(markCount, marks, length, text);
}
uint32_t EngineLibrary::readStatus(uint32_t status[2])
{
    return as<ReadStatusFn>(exports_[ReadStatus])(status);
}
uint32_t EngineLibrary::mute(uint32_t how)
{
    return as<MuteFn>(exports_[Mute])(how);
}
uint32_t EngineLibrary::ttp(uint32_t length, const char16_t* text, const char16_t*& phonemes)
{
    const char16_t* grammar = nullptr;
    const char16_t* prosody = nullptr;
    return as<TtpFn>(exports_[Ttp])(0, nullptr, length, text, &grammar, &phonemes, &prosody);
}
uint32_t EngineLibrary::getCharSet(uint32_t& count, const char16_t*& list, uint32_t charClass)
{
    return as<GetCharSetFn>(exports_[GetCharSet])(&count, &list, charClass);
}
uint32_t EngineLibrary::getVoices(uint32_t language, uint32_t& count, const EngineVoice*& voices)
{
    return as<GetVoicesFn>(exports_[GetVoices])(language, &count, &voices);
}
void EngineLibrary::pause(unsigned milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void EngineSession::open()
{
    const uint32_t r = engine_.open();
    state_ = r == 0 ? State::OpenedHere : r == 1 ? State::FoundOpen : State::NotOpened;
}

void EngineSession::close()
{
    if (state_ == State::OpenedHere)
        engine_.close();
    state_ = State::NotOpened;
}

uint32_t EngineSession::languageMark(EngineMark& mark)
{
    uint32_t count = 0;
    const EngineParam* params = nullptr;
    if (const uint32_t r = engine_.descParams(count, params))
        return r;
    if (!params || count <= ParamLanguage)
        return ResultNoLanguage;
    const EngineParam& range = params[ParamLanguage];
    for (int64_t n = range.minimum; n <= range.maximum; ++n) {
        uint32_t code = 0;
        if (engine_.getParamValue(ParamLanguage, uint32_t(n), code) == 0 && code == language) {
            mark = EngineMark{0, 0, ParamLanguage, int32_t(n)};
            return 0;
        }
    }
    return ResultNoLanguage;
}

std::vector<uint32_t> EngineSession::installedLanguages()
{
    std::vector<uint32_t> codes;
    uint32_t count = 0;
    const EngineParam* params = nullptr;
    if (!usable() || engine_.descParams(count, params) || !params || count <= ParamLanguage)
        return codes;
    for (int64_t n = params[ParamLanguage].minimum; n <= params[ParamLanguage].maximum; ++n) {
        uint32_t code = 0;
        if (engine_.getParamValue(ParamLanguage, uint32_t(n), code) == 0)
            codes.push_back(code);
    }
    return codes;
}

void EngineSession::waitUntilQuiet(unsigned interval)
{
    // A failing call leaves the words at 0 and so ends the wait.
    for (;;) {
        uint32_t status[2] = {0, 0};
        engine_.readStatus(status);
        if (!status[0])
            return;
        engine_.pause(interval);
    }
}

uint32_t EngineSession::setLanguage()
{
    EngineMark mark;
    if (const uint32_t r = languageMark(mark))
        return r;
    const uint32_t r = engine_.speak(1, &mark, 1, u" ");
    waitUntilQuiet(100);
    engine_.mute(3);
    return r;
}

void EngineSession::testMarks(EngineMark marks[7]) const
{
    const uint32_t params[7] = {ParamSpelling, ParamSkimming, ParamExceptions, ParamAnomalies,
                                ParamRate,     ParamVoice,    ParamVolume};
    const int32_t values[7] = {0, 0, 0, 0, speed, int32_t(testVoice), volume};
    for (int i = 0; i < 7; ++i)
        marks[i] = EngineMark{0, 0, params[i], values[i]};
}

uint32_t EngineSession::setTestParameters()
{
    EngineMark marks[7];
    testMarks(marks);
    const uint32_t r = engine_.speak(7, marks, 1, u" ");
    waitUntilQuiet(100);
    engine_.mute(3);
    return r;
}

uint32_t EngineSession::say(const std::u16string& text)
{
    if (!usable())
        return ResultNotOpen;
    EngineMark marks[8];
    if (const uint32_t r = languageMark(marks[0]))
        return r;
    setTestParameters();
    testMarks(marks + 1);
    const uint32_t r = engine_.speak(8, marks, uint32_t(text.size()), text.c_str());
    engine_.pause(20);
    waitUntilQuiet(20);
    return r;
}

uint32_t EngineSession::transcribe(const std::u16string& text, std::u16string& phonemes)
{
    phonemes.clear();
    if (!usable())
        return ResultNotOpen;
    setLanguage();
    const char16_t* out = nullptr;
    if (const uint32_t r = engine_.ttp(uint32_t(text.size()), text.c_str(), out))
        return r;
    if (out)
        phonemes = out;
    const size_t first = phonemes.find_first_not_of(u' ');
    if (first == std::u16string::npos) {
        phonemes.clear();
        return 0;
    }
    phonemes = phonemes.substr(first, phonemes.find_last_not_of(u' ') - first + 1);
    return 0;
}

uint32_t EngineSession::loadAllowedCharacters()
{
    allowed_.reset();
    if (!usable())
        return ResultNotOpen;
    setLanguage();
    uint32_t count = 0;
    const char16_t* list = nullptr;
    if (const uint32_t r = engine_.getCharSet(count, list, CharClassAll))
        return r;
    if (list) {
        // The count includes the terminator.
        std::u16string chars(list, count ? count - 1 : 0);
        allowed_ = std::move(chars);
    }
    return 0;
}

uint32_t EngineSession::loadVoices()
{
    voices_.clear();
    if (!usable())
        return ResultNotOpen;
    uint32_t count = 0;
    const EngineVoice* voices = nullptr;
    if (const uint32_t r = engine_.getVoices(language, count, voices))
        return r;
    if (voices)
        voices_.assign(voices, voices + count);
    return 0;
}

}  // namespace qen::exn
