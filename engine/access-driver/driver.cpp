#include "driver.h"

namespace kestzil {

namespace {

constexpr uint32_t ControlRebuild = 1;
constexpr uint32_t ControlCount = 2;
constexpr uint32_t ControlDialog = 3;
constexpr uint32_t ControlUiLanguage = 12;  // in the low 16 bits; the language above

// The configuration dialog with its five pages, opening on the first.
constexpr uint32_t DialogAllPages = 0x1001F;

}  // namespace

void ZilDriver::createSynthesiser()
{
    // One synthesiser only: a second creation is refused while the engine is bound.
    if (bound_)
        return;
    if (!host_.bindEngine(enginePathFor(folder_), engine_)) {
        engine_ = {};
        return;
    }
    bound_ = true;
    list_.insert(list_.begin(), std::make_unique<ZilSynthesiser>(host_, engine_, folder_));
    if (!list_.front()->create()) {
        list_.erase(list_.begin());
        return;
    }
    ++count_;
    handles_.clear();
    for (const auto& s : list_)
        handles_.push_back(s.get());
}

uint32_t ZilDriver::initialise()
{
    folder_ = host_.driverFolder();
    if (count_ != 0)
        return count_;
    createSynthesiser();
    return 0;
}

uint32_t ZilDriver::closeDown()
{
    for (const auto& s : list_)
        if (s->isOpen())
            s->closeSynth();
    list_.clear();
    handles_.clear();
    count_ = 0;
    if (bound_)
        host_.unbindEngine();
    bound_ = false;
    engine_ = {};
    return 1;
}

uint32_t ZilDriver::control(uint32_t code)
{
    switch (code) {
    case ControlRebuild:
        closeDown();
        createSynthesiser();
        return 1;
    case ControlCount:
        return count_;
    case ControlDialog:
        if (!bound_) {
            host_.showWarning(NotInstalledText, NotInstalledTitle);
            return 0;
        }
        return engine_.TTS_Dialog(nullptr, nullptr, DialogAllPages, 0, uiLanguage_) != 0 ? 2 : 0;
    default:
        if ((code & 0xFFFF) == ControlUiLanguage) {
            uiLanguage_ = code >> 16;
            return 0;
        }
        return result::OutOfRange;
    }
}

ZilSynthesiser* ZilDriver::synthesiser(uint32_t handle) const
{
    if (handle == 0 || handle > count_ || handle > handles_.size())
        return nullptr;
    return handles_[handle - 1];
}

#define ZIL_WITH_SYNTH(handle, call)                                                               \
    do {                                                                                           \
        ZilSynthesiser* s = synthesiser(handle);                                                   \
        return s ? s->call : result::BadHandle;                                                    \
    } while (0)

uint32_t ZilDriver::querySynth(uint32_t handle, ZilSynthDescription* out, int32_t language)
{
    ZIL_WITH_SYNTH(handle, querySynth(out, language));
}

uint32_t ZilDriver::queryParam(uint32_t handle, uint32_t row, ZilParamDesc* out)
{
    ZIL_WITH_SYNTH(handle, queryParam(row, out));
}

uint32_t ZilDriver::queryParamDesc(uint32_t handle, uint32_t row, int32_t language, char16_t* dst,
                                   int32_t* length)
{
    ZIL_WITH_SYNTH(handle, queryParamDesc(row, language, dst, length));
}

uint32_t ZilDriver::queryParamValue(uint32_t handle, uint32_t row, uint32_t choice, uint32_t* out)
{
    ZIL_WITH_SYNTH(handle, queryParamValue(row, choice, out));
}

uint32_t ZilDriver::queryParamChoice(uint32_t handle, uint32_t row, uint32_t choice,
                                     int32_t language, char16_t* dst, int32_t* length)
{
    ZIL_WITH_SYNTH(handle, queryParamChoice(row, choice, language, dst, length));
}

uint32_t ZilDriver::getLangId(uint32_t handle, uint32_t index, int32_t* out)
{
    ZIL_WITH_SYNTH(handle, getLangId(index, out));
}

uint32_t ZilDriver::getVoice(uint32_t handle, uint32_t voice, int32_t* values)
{
    ZIL_WITH_SYNTH(handle, getVoice(voice, values));
}

uint32_t ZilDriver::getCharSet(uint32_t handle, uint32_t kind, void* buffer, int32_t* count,
                               int32_t language)
{
    ZIL_WITH_SYNTH(handle, getCharSet(kind, buffer, count, language));
}

uint32_t ZilDriver::openSynth(uint32_t handle)
{
    ZIL_WITH_SYNTH(handle, openSynth());
}

uint32_t ZilDriver::closeSynth(uint32_t handle)
{
    ZIL_WITH_SYNTH(handle, closeSynth());
}

uint32_t ZilDriver::append(uint32_t handle, const char16_t* text, uint32_t length, int32_t index,
                           const int32_t* values, uint32_t flags)
{
    ZIL_WITH_SYNTH(handle, append(text, length, index, values, flags));
}

uint32_t ZilDriver::speak(uint32_t handle, int32_t index)
{
    ZIL_WITH_SYNTH(handle, speak(index));
}

uint32_t ZilDriver::mute(uint32_t handle)
{
    ZIL_WITH_SYNTH(handle, mute());
}

uint32_t ZilDriver::index(uint32_t handle, int32_t* index, int32_t* speaking)
{
    ZIL_WITH_SYNTH(handle, readIndex(index, speaking));
}

#undef ZIL_WITH_SYNTH

}  // namespace kestzil
