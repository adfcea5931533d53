// The thirty TTS_* exports over the engine instance.
//
// Every export runs on its caller's thread and returns at once; speech is produced on the
// speech worker. Each export that touches the text, the pipelines, the symbol queue, the
// synthesiser, the parameters, the voice table or the audio output does so under the
// instance lock, which it waits for at most 100 ms (15 otherwise): the worker's ticks
// select and evict voices and swap the current language tables, so none of these may
// change under a tick. The stop hand-shake is made outside the lock.
#include "data/catalogue.h"
#include "data/chartable.h"
#include "data/datafile.h"
#include "data/symbol.h"
#include "engine.h"
#include "frontend/pipeline.h"
#include "frontend/prosodystage.h"
#include "settings/ttssettings.h"
#include "synth/synth.h"

#include <algorithm>
#include <cstring>
#include <new>

#ifdef _WIN32
#include "configsheet.h"
#endif

using namespace qen;
using namespace qen::exports;
namespace r = qenapi::result;

namespace qen::exports {

Engine& engine()
{
    // Never destroyed: a process may end with the engine open and its worker running.
    static Engine* e = new Engine;
    return *e;
}

}  // namespace qen::exports

namespace {

constexpr uint32_t TtsVersion = qenapi::Version;
constexpr uint32_t DialogFailed = 0xFFFFFFFF;  // the property sheet's failure result

// The instance lock for the life of a scope; owns() is false when it was not obtained
// within the exports' wait.
class ExportLock {
public:
    explicit ExportLock(TtsInstance& instance)
        : lock_(instance.lock()), owns_(lock_.lockForExport())
    {
    }
    ~ExportLock()
    {
        if (owns_)
            lock_.unlock();
    }
    ExportLock(const ExportLock&) = delete;
    ExportLock& operator=(const ExportLock&) = delete;
    bool owns() const { return owns_; }

private:
    InstanceLock& lock_;
    bool owns_;
};

bool readableMarks(const qenapi::TtsMark* marks, uint32_t n)
{
    return n <= MaxMarks && (n == 0 || readable(marks, size_t{n} * sizeof(qenapi::TtsMark)));
}

bool readableUnits(const void* units, uint32_t n)
{
    return n <= MaxUnits && (n == 0 || readable(units, size_t{n} * 2));
}

TtsMark engineMark(const qenapi::TtsMark& m)
{
    return {m.textPos, m.phonemePos, m.param, m.value};
}

void copyMarks(const qenapi::TtsMark* marks, uint32_t n, std::vector<TtsMark>& out)
{
    for (uint32_t i = 0; i < n; ++i)
        out.push_back(engineMark(marks[i]));
}

// Releases the engine's tables after a failed start or at close.
void releaseTables(Engine& e)
{
    e.voices.reset();
    releaseAll(e.languages, e.table, e.scan);
}

// Stop hand-shake; a worker that never started has nothing to stop.
void stopSpeech(Engine& e)
{
    if (e.worker)
        e.worker->stop();
}

// ---- The analysis exports' phoneme symbols

// The voice of the synthesiser's current language and voice numbers, selected for the
// synthesiser; null when there is none or it has no language data.
const VOICEREC* synthesiserVoice(Engine& e, TtsInstance& instance)
{
    const int32_t* v = instance.synth().parameters();
    const VOICEREC* record =
        e.voices->selectNth(v[param::LanguageId], v[param::Voice], SelectedBySynth);
    return record && record->lang ? record : nullptr;
}

// The phoneme codes as symbols of the language's phoneme table, the prosody codes laid
// onto them, and each mark attached to the symbol at its phoneme position.
std::vector<SYMBOL> phonemeSymbols(const LANGDATA& lang, const std::vector<TtsMark>& marks,
                                   uint32_t nPhonemes, const int16_t* phonemes, uint32_t nProsody,
                                   const int16_t* prosody)
{
    std::vector<SYMBOL> symbols(nPhonemes), labels(nProsody);
    for (uint32_t i = 0; i < nPhonemes; ++i)
        symbols[i] = symbolFromCode(static_cast<uint16_t>(phonemes[i]), &lang.tables[TablePhoneme]);
    for (uint32_t i = 0; i < nProsody; ++i)
        labels[i] = symbolFromCode(static_cast<uint16_t>(prosody[i]), &lang.tables[TableProsody]);
    alignProsody(symbols.data(), labels.data(), nPhonemes, nProsody);
    for (const TtsMark& m : marks) {
        SYMBOL& s = symbols[std::min(m.phonemePos, nPhonemes - 1)];
        s.changeBits = static_cast<uint16_t>(s.changeBits | PARAMS::changeFlag(m));
        ++s.markCount;
    }
    return symbols;
}

// TTS_PTS, TTS_GetPros and TTS_GetUnits up to the symbol queue (the lock held): the
// voice selected, the symbols made, the synthesiser's parameters reset and the marks
// queued, every symbol pushed. 0; 8 without language data, 5 when out of memory.
uint32_t queuePhonemes(Engine& e, TtsInstance& instance, const std::vector<TtsMark>& marks,
                       uint32_t nPhonemes, const int16_t* phonemes, uint32_t nProsody,
                       const int16_t* prosody, std::vector<SYMBOL>& symbols)
{
    const VOICEREC* record = synthesiserVoice(e, instance);
    if (!record)
        return r::NoLanguage;
    try {
        symbols = phonemeSymbols(*record->lang, marks, nPhonemes, phonemes, nProsody, prosody);
    } catch (const std::bad_alloc&) {
        return r::BadPointer;  // the analysis exports' allocation failure
    }
    instance.synth().resetParameters();
    instance.synth().queueMarks(static_cast<uint32_t>(marks.size()), marks.data());
    for (const SYMBOL& s : symbols)
        instance.symbolQueue().push(&s);
    return r::Ok;
}

}  // namespace

// ---- Life cycle

extern "C" QEN_EXPORT uint32_t QEN_API TTS_Init()
{
    Engine& e = engine();
    if (e.current >= Engine::Slots - 1)
        return r::Busy;
    establishFolders();
    if (TtsInstance* current = e.instance(); current && current->active.load())
        return r::AlreadyActive;
    // A worker that did not end at the last close still runs over its instance.
    if (e.worker)
        return r::Busy;
    createHiddenWindowIfNone();
    // The device lists are filled as the settings are loaded, so that a stored rate or
    // output type is checked against the devices the audio libraries report.
    installSettingsHost();
    initialiseSettings();
    TtsSettings& settings = engineSettings();
    if (settings.speechOn == 0)
        return r::NoOutput;
    if (scanLanguages(e.languages) == 0) {
        releaseTables(e);
        return r::NoLanguage;
    }
    StoredCatalogues catalogues;
    buildVoiceTable(e.table, e.scan, e.languages, catalogues);
    e.voices = std::make_unique<VoiceTable>(e.table, e.languages);
    if (e.voices->selectDefault(SelectedByText | SelectedBySynth) < 0) {
        releaseTables(e);
        return r::NoLanguage;
    }
    const auto rate = static_cast<int32_t>(settings.sampleRate);
    std::unique_ptr<TtsInstance> instance;
    try {
        instance = std::make_unique<TtsInstance>(rate, *e.voices, settings);
    } catch (const std::bad_alloc&) {
    }
    if (!instance || !instance->valid()) {
        releaseTables(e);
        return r::Busy;
    }
    instance->initialise(static_cast<int32_t>(e.languages.count), engineFolder() + u"SFX");
    switchMixer(settings.mixerOn);
    instance->setAudioMethod(audiomethod::None, nullptr, nullptr);
    TtsInstance& made = *instance;
    e.slots[++e.current] = std::move(instance);

    e.audioSettings = std::make_unique<SettingsForAudio>(settings);
    e.binding = std::make_unique<AudioBinding>(engineFolder(), *e.audioSettings, moduleOwnerId());
    made.active.store(1);
    e.worker = makeWorker(made, *e.binding);
    if (!e.worker->start()) {
        TTS_Close();
        return r::Busy;
    }
    e.worker->stop();
    return r::Ok;
}

extern "C" QEN_EXPORT uint32_t QEN_API TTS_Open()
{
    platformOpen();
    if (const uint32_t result = TTS_Init(); result != r::Ok)
        return result;
    if (TTS_SetAudioMethod(qenapi::method::Library, 0) != r::Ok) {
        TTS_Close();
        return r::Busy;
    }
    return r::Ok;
}

extern "C" QEN_EXPORT uint32_t QEN_API TTS_Close()
{
    Engine& e = engine();
    TtsInstance* instance = e.instance();
    if (!instance)
        return r::NotOpen;
    stopSpeech(e);
    instance->active.store(0);
    // The instance is never destroyed under a running worker: one that does not end stays
    // with its instance, and the engine stays open for a later close.
    if (e.worker && !e.worker->quit())
        return r::Busy;
    e.worker.reset();
    switchMixer(0);
    for (; e.current >= 0; --e.current)
        e.slots[e.current].reset();
    e.binding.reset();
    e.audioSettings.reset();
    e.voiceInfo = {};
    e.charSet = {};
    for (GROWARRAY* g : {&e.phonemes, &e.grammar, &e.prosody})
        g->free();
    e.durations = {};
    e.pitches = {};
    e.units = {};
    releaseTables(e);
    closeSettings();
    return r::Ok;
}

extern "C" QEN_EXPORT uint32_t QEN_API TTS_Version()
{
    return TtsVersion;
}

extern "C" QEN_EXPORT uint32_t QEN_API TTS_VersionEx(qenapi::TtsVersionInfo* info)
{
    if (info)
        guarded([&] {
            info->major = 2;
            info->minor = 10;
            info->flags = 0;
            return r::Ok;
        });
    return TtsVersion;
}

// ---- Speaking

namespace {

// Whether every voice the marks choose can speak: each language or voice mark (those at
// one position taken together, the other half from the parameters in force) is resolved
// as the text stage will resolve it, and that voice is loaded now. A voice whose file or
// data cannot be loaded would otherwise be silence, with success reported. A choice
// that names no voice at all leaves the voice as it was, as the text stage does.
bool marksChooseUsableVoices(Engine& e, TtsInstance& instance, const std::vector<TtsMark>& marks)
{
    const int32_t* values = instance.params().values();
    int32_t language = values[param::LanguageId];
    int32_t voice = values[param::Voice];
    auto choosesVoice = [](const TtsMark& m) {
        return m.param == param::LanguageId || m.param == param::Voice;
    };
    for (size_t i = 0; i < marks.size(); ++i) {
        const TtsMark& m = marks[i];
        if (!choosesVoice(m))
            continue;
        (m.param == param::LanguageId ? language : voice) = m.value;
        bool more = false;
        for (size_t j = i + 1; j < marks.size() && marks[j].textPos == m.textPos; ++j)
            more = more || choosesVoice(marks[j]);
        if (more || !e.voices->findNth(language, voice))
            continue;
        const VOICEREC* chosen = e.voices->selectNth(language, voice, 0);
        if (!chosen || !chosen->voice || !chosen->lang)
            return false;
    }
    return true;
}

}  // namespace

extern "C" QEN_EXPORT uint32_t QEN_API TTS_AppendInContext(uint32_t nMarks,
                                                           const qenapi::TtsMark* marks,
                                                           uint32_t nChars, const char16_t* text,
                                                           uint32_t ctxStart, uint32_t ctxEnd)
{
    TtsInstance* instance = engine().instance();
    if (!instance)
        return r::NotOpen;
    if (!readableMarks(marks, nMarks) || !readableUnits(text, nChars))
        return r::BadPointer;
    ExportLock lock(*instance);
    if (!lock.owns())
        return r::Busy;
    std::vector<TtsMark> all;
    try {
        all.reserve(size_t{nMarks} + 4);
    } catch (const std::bad_alloc&) {
        return r::TextRefused;
    }
    return guarded([&] {
        copyMarks(marks, nMarks, all);
        // Parameter 18 (Override Skim Level) is -1 outside the context and 0 inside it.
        if (ctxStart != 0) {
            all.push_back({0, 0, param::OverrideSkim, -1});
            all.push_back({ctxStart, 0, param::OverrideSkim, 0});
        }
        if (ctxEnd != nChars) {
            all.push_back({ctxEnd, 0, param::OverrideSkim, -1});
            all.push_back({nChars, 0, param::OverrideSkim, 0});
        }
        // A voice that cannot be loaded is the caller's error; nothing is appended.
        if (!marksChooseUsableVoices(engine(), *instance, all))
            return r::NoLanguage;
        const bool taken =
            instance->appendText(all.data(), static_cast<uint32_t>(all.size()), text, nChars);
        return taken ? r::Ok : r::TextRefused;
    });
}

extern "C" QEN_EXPORT uint32_t QEN_API TTS_Append(uint32_t nMarks, const qenapi::TtsMark* marks,
                                                  uint32_t nChars, const char16_t* text)
{
    return TTS_AppendInContext(nMarks, marks, nChars, text, 0, nChars);
}

extern "C" QEN_EXPORT uint32_t QEN_API TTS_SpeakAppend()
{
    Engine& e = engine();
    TtsInstance* instance = e.instance();
    if (!instance)
        return r::NotOpen;
    uint32_t result = r::Ok;
    {
        ExportLock lock(*instance);
        if (!lock.owns())
            return r::Busy;
        // Moving the appended text into the speech pipeline needs memory: when it fails
        // the text is lost, which the caller learns.
        result = guarded([&] { return instance->speakAppended() ? r::Ok : r::TextRefused; });
    }
    if (e.worker)
        e.worker->speakNow();
    return result;
}

extern "C" QEN_EXPORT uint32_t QEN_API TTS_Speak(uint32_t nMarks, const qenapi::TtsMark* marks,
                                                 uint32_t nChars, const char16_t* text)
{
    Engine& e = engine();
    if (!e.instance())
        return r::NotOpen;
    stopSpeech(e);
    if (const uint32_t result = TTS_AppendInContext(nMarks, marks, nChars, text, 0, nChars);
        result != r::Ok)
        return result;
    return TTS_SpeakAppend();
}

extern "C" QEN_EXPORT uint32_t QEN_API TTS_Mute(uint32_t)
{
    Engine& e = engine();
    if (!e.instance())
        return r::NotOpen;
    stopSpeech(e);
    return r::Ok;
}

extern "C" QEN_EXPORT uint32_t QEN_API TTS_ReadStatus(uint32_t* status)
{
    TtsInstance* instance = engine().instance();
    if (!instance)
        return r::NotOpen;
    if (!readable(status, 8))
        return r::BadPointer;
    ExportLock lock(*instance);
    if (!lock.owns())
        return r::Busy;
    uint32_t words[2];
    instance->readStatus(words);
    return guarded([&] {
        status[0] = words[0];
        status[1] = words[1];
        return r::Ok;
    });
}

extern "C" QEN_EXPORT uint32_t QEN_API TTS_SetStatus(const uint32_t* status)
{
    TtsInstance* instance = engine().instance();
    if (!instance)
        return r::NotOpen;
    if (!readable(status, 8))
        return r::BadPointer;
    ExportLock lock(*instance);
    if (!lock.owns())
        return r::Busy;
    // The audio output library reports the playback itself.
    if (instance->audioMethod() == audiomethod::Library)
        return r::BadArgument;
    uint32_t words[2] = {};
    if (const uint32_t result = guarded([&] {
            words[0] = status[0];
            words[1] = status[1];
            return r::Ok;
        });
        result != r::Ok)
        return result;
    instance->setPlayStatus(words[0] != 0, words[1]);
    return r::Ok;
}

// ---- Audio format and output

extern "C" QEN_EXPORT uint32_t QEN_API TTS_GetWaveFormat(qenapi::WaveFormat* out)
{
    TtsInstance* instance = engine().instance();
    if (!instance)
        return r::NotOpen;
    if (!out)
        return r::BadPointer;
    const auto rate = static_cast<uint32_t>(instance->rate());
    return guarded([&] {
        *out = {1, 1, rate, 2 * rate, 2, 16, 0};
        return r::Ok;
    });
}

extern "C" QEN_EXPORT uint32_t QEN_API TTS_SetWaveFormat(const qenapi::WaveFormat* in)
{
    if (!engine().instance())
        return r::NotOpen;
    if (!readable(in, sizeof(qenapi::WaveFormat)))
        return r::BadPointer;
    // Only checked: the engine speaks 16-bit mono PCM at its own rate.
    return guarded(
        [&] { return in->extraSize != 0 || in->formatTag != 1 ? r::BadArgument : r::Ok; });
}

extern "C" QEN_EXPORT uint32_t QEN_API TTS_GetAudioMethod(uint32_t* out)
{
    TtsInstance* instance = engine().instance();
    if (!instance)
        return r::NotOpen;
    if (!out)
        return r::BadPointer;
    uint32_t method = 0;
    {
        ExportLock lock(*instance);
        if (!lock.owns())
            return r::Busy;
        method = instance->audioMethod();
    }
    return guarded([&] {
        *out = method;
        return r::Ok;
    });
}

extern "C" QEN_EXPORT uint32_t QEN_API TTS_SetAudioMethod(uint32_t method, uintptr_t param)
{
    Engine& e = engine();
    TtsInstance* instance = e.instance();
    if (!instance)
        return r::NotOpen;
    ExportLock lock(*instance);
    if (!lock.owns())
        return r::Busy;
    const auto callback = reinterpret_cast<AudioCallback>(param);
    const uint32_t current = instance->audioMethod();
    if (method == current &&
        (method != audiomethod::Callback || callback == instance->output().callback))
        return r::Ok;
    // The request is checked before anything is closed: an invalid one leaves the output
    // as it was.
    if (method > audiomethod::None || (method == audiomethod::Callback && !callback))
        return r::BadArgument;
    if (current == audiomethod::Library) {
        e.binding->sendStop();
        e.binding->closeOutput();
    }
    if (method == audiomethod::Library && e.binding->openOutput() == 2)
        return r::NoOutput;
    instance->setAudioMethod(method, callback, e.binding.get());
    return r::Ok;
}

// ---- Parameters

extern "C" QEN_EXPORT uint32_t QEN_API TTS_DescParams(uint32_t* count,
                                                      const qenapi::ParamDescriptor** descs)
{
    TtsInstance* instance = engine().instance();
    if (!instance)
        return r::NotOpen;
    if (!count || !descs)
        return r::BadPointer;
    const auto* table =
        reinterpret_cast<const qenapi::ParamDescriptor*>(instance->params().descriptors());
    return guarded([&] {
        *count = 17;
        *descs = table;
        return r::Ok;
    });
}

extern "C" QEN_EXPORT uint32_t QEN_API TTS_GetParams(int32_t* values)
{
    TtsInstance* instance = engine().instance();
    if (!instance)
        return r::NotOpen;
    if (!values)
        return r::BadPointer;
    int32_t copy[param::Count];
    {
        ExportLock lock(*instance);
        if (!lock.owns())
            return r::Busy;
        instance->params().getValues(copy);
    }
    return guarded([&] {
        std::memcpy(values, copy, sizeof copy);
        return r::Ok;
    });
}

extern "C" QEN_EXPORT uint32_t QEN_API TTS_GetParamValue(uint32_t parameter, int32_t value,
                                                         int32_t* out)
{
    Engine& e = engine();
    TtsInstance* instance = e.instance();
    if (!instance)
        return r::NotOpen;
    if (!out)
        return r::BadPointer;
    int32_t result = value;
    if (parameter == param::LanguageId) {
        result = value >= 0 && static_cast<uint32_t>(value) < e.languages.count
                     ? static_cast<int32_t>(e.languages.records[value].code)
                     : 0;
    } else if (parameter != param::IndexValue) {
        if (parameter >= param::Count)
            return r::BadParameter;
        const ParamDescriptor& d = instance->params().descriptor(parameter);
        if (d.kind != ParamFree32)
            result = std::clamp(value, d.minimum, std::max(d.minimum, d.maximum));
    }
    return guarded([&] {
        *out = result;
        return r::Ok;
    });
}

extern "C" QEN_EXPORT uint32_t QEN_API TTS_InjectParams(uint32_t nMarks,
                                                        const qenapi::TtsMark* marks)
{
    TtsInstance* instance = engine().instance();
    if (!instance)
        return r::NotOpen;
    if (!readableMarks(marks, nMarks))
        return r::BadPointer;
    if (nMarks == 0)
        return r::Ok;
    std::vector<TtsMark> copy;
    try {
        copy.reserve(nMarks);
    } catch (const std::bad_alloc&) {
        return r::BadPointer;
    }
    if (const uint32_t result = guarded([&] {
            copyMarks(marks, nMarks, copy);
            return r::Ok;
        });
        result != r::Ok)
        return result;
    ExportLock lock(*instance);
    if (!lock.owns())
        return r::Busy;
    // Speed, pitch base, volume, balance, bass lift and high lift take effect at once.
    bool applied = false;
    for (const TtsMark& m : copy) {
        switch (m.param) {
        case param::Speed:
        case param::PitchBase:
        case param::Volume:
        case param::Balance:
        case param::BassLift:
        case param::HighLift:
            instance->params().applyMarks(&m, 1);
            applied = true;
            break;
        default:
            break;
        }
    }
    if (!applied)
        return r::BadParameter;
    instance->synth().reloadParameters();
    return r::Ok;
}

// ---- Languages, voices and characters

extern "C" QEN_EXPORT uint32_t QEN_API TTS_GetLangs(uint32_t* count,
                                                    const qenapi::LanguageRecord** table)
{
    Engine& e = engine();
    if (!e.instance())
        return r::NotOpen;
    if (!count || !table)
        return r::BadPointer;
    return guarded([&] {
        *count = e.languages.count;
        *table = reinterpret_cast<const qenapi::LanguageRecord*>(e.languages.records);
        return r::Ok;
    });
}

extern "C" QEN_EXPORT uint32_t QEN_API TTS_GetVoices(uint32_t languageCode, uint32_t* count,
                                                     const qenapi::VoiceInfo** voices)
{
    Engine& e = engine();
    TtsInstance* instance = e.instance();
    if (!instance)
        return r::NotOpen;
    if (!count || !voices)
        return r::BadPointer;
    if (e.languages.find(languageCode) < 0)
        return r::NoLanguage;
    ExportLock lock(*instance);
    if (!lock.owns())
        return r::Busy;
    e.voiceInfo.clear();
    for (int32_t i = 0; i < e.table.count(); ++i) {
        const VOICEREC& v = e.table[i];
        if (v.languageCode() != languageCode)
            continue;
        qenapi::VoiceInfo info{};
        std::copy(std::begin(v.name), std::end(v.name), info.name);
        info.defaultPitch = static_cast<uint32_t>(v.words[word::DefaultPitch]);
        info.gender = static_cast<uint16_t>(v.words[word::Gender]);
        info.age = static_cast<uint16_t>(v.words[word::Age]);
        info.flags = v.flags & 0x1070;
        info.id = v.id;
        e.voiceInfo.push_back(info);
    }
    const auto n = static_cast<uint32_t>(e.voiceInfo.size());
    const qenapi::VoiceInfo* data = e.voiceInfo.data();
    return guarded([&] {
        *count = n;
        *voices = data;
        return r::Ok;
    });
}

extern "C" QEN_EXPORT uint32_t QEN_API TTS_GetVoiceDataPtr(const void** out)
{
    TtsInstance* instance = engine().instance();
    if (!instance)
        return r::NotOpen;
    if (!out)
        return r::BadPointer;
    const void* data = nullptr;
    {
        ExportLock lock(*instance);
        if (!lock.owns())
            return r::Busy;
        data = instance->synth().voiceData();
    }
    return guarded([&] {
        *out = data;
        return r::Ok;
    });
}

extern "C" QEN_EXPORT uint32_t QEN_API TTS_GetCharSet(uint32_t* count, const char16_t** chars,
                                                      uint32_t charClass)
{
    if (!count || !chars)
        return r::BadPointer;
    if (const uint32_t result = guarded([&] {
            *count = 0;
            *chars = nullptr;
            return r::Ok;
        });
        result != r::Ok)
        return result;
    if (charClass == 0 || charClass > 15)
        return r::BadArgument;
    Engine& e = engine();
    TtsInstance* instance = e.instance();
    if (!instance)
        return r::NotOpen;
    ExportLock lock(*instance);
    if (!lock.owns())
        return r::Busy;
    const int64_t id = e.voices->selectDefault(SelectedByText | SelectedBySynth);
    const int32_t index = id < 0 ? -1 : e.table.findById(static_cast<uint32_t>(id));
    if (index < 0 || !e.table[index].lang)
        return r::NoLanguage;
    uint16_t mask = 0;
    if (charClass & 1)
        mask |= 0x0080;
    if (charClass & 2)
        mask |= 0x0200;
    if (charClass & 4)
        mask |= 0x0001;
    if (charClass & 8)
        mask |= 0x0100;
    const CHARTABLE& text = e.table[index].lang->tables[TableText];
    e.charSet.clear();
    for (uint32_t row = 0; row < text.count; ++row)
        if (text.flags(static_cast<int>(row)) & mask)
            e.charSet.push_back(text.character(static_cast<int>(row)));
    e.charSet.push_back(0);
    const auto n = static_cast<uint32_t>(e.charSet.size());
    const char16_t* data = e.charSet.data();
    return guarded([&] {
        *count = n;
        *chars = data;
        return r::Ok;
    });
}

// ---- Configuration

#ifdef _WIN32
namespace {

uint32_t QEN_API speakMarks(uint32_t nMarks, const config::SpeechMark* marks, uint32_t nChars,
                            const char16_t* text)
{
    return TTS_Speak(nMarks, reinterpret_cast<const qenapi::TtsMark*>(marks), nChars, text);
}

// The sheet over the engine's own tables, speaking its tests through these exports. Its
// changes of the voice table are made under the instance lock, as the exports' are.
class EngineSheetHost final : public config::SheetHost {
public:
    explicit EngineSheetHost(Engine& e) : e_(e) {}
    LANGTABLE& languages() override { return e_.languages; }
    VOICELIST& voiceTable() override { return e_.table; }
    VOICELIST& scanList() override { return e_.scan; }
    uint32_t languageInForce() override
    {
        int32_t values[param::Count] = {};
        if (TTS_GetParams(values) != r::Ok)
            return 0;
        const int32_t index = values[param::LanguageId];
        return index >= 0 && static_cast<uint32_t>(index) < e_.languages.count
                   ? e_.languages.records[index].code
                   : 0;
    }
    config::SpeechEngine* speechEngine() override { return &speech_; }
    void changeVoices(const std::function<void()>& change) override
    {
        TtsInstance* instance = e_.instance();
        if (!instance) {
            change();
            return;
        }
        instance->lock().lock();
        try {
            change();
        } catch (...) {
            instance->lock().unlock();
            throw;
        }
        instance->lock().unlock();
    }

private:
    Engine& e_;
    config::ExportsSpeechEngine speech_{
        {TTS_ReadStatus, TTS_Open, TTS_Close, TTS_GetParams, speakMarks}};
};

}  // namespace

extern "C" QEN_EXPORT uint32_t QEN_API TTS_Dialog(void* parent, const char* title, uint32_t flags,
                                                  uint32_t exceptionsLanguage, uint32_t uiLanguage)
{
    EngineSheetHost host(engine());
    return static_cast<uint32_t>(config::showSheet(host, static_cast<HWND>(parent), title, flags,
                                                   exceptionsLanguage, uiLanguage));
}
#else
// The configuration sheet is a Windows dialog: elsewhere both report failure and show
// nothing.
extern "C" QEN_EXPORT uint32_t QEN_API TTS_Dialog(void*, const char*, uint32_t, uint32_t, uint32_t)
{
    return DialogFailed;
}
#endif

extern "C" QEN_EXPORT uint32_t QEN_API TTS_Config()
{
    return TTS_Dialog(nullptr, nullptr, 0x1001F, 0, 0);
}

// ---- Analysis

extern "C" QEN_EXPORT uint32_t QEN_API TTS_TTP(uint32_t nMarks, const qenapi::TtsMark* marks,
                                               uint32_t nChars, const char16_t* text,
                                               const char16_t** grammarOut,
                                               const char16_t** phonemeOut,
                                               const char16_t** prosodyOut)
{
    Engine& e = engine();
    TtsInstance* instance = e.instance();
    if (!instance)
        return r::NotOpen;
    if (!grammarOut || !phonemeOut || !prosodyOut)
        return r::BadPointer;
    auto store = [&](const GROWARRAY& g, const GROWARRAY& p, const GROWARRAY& s) {
        return guarded([&] {
            *grammarOut = g.as<char16_t>();
            *phonemeOut = p.as<char16_t>();
            *prosodyOut = s.as<char16_t>();
            return r::Ok;
        });
    };
    for (GROWARRAY* g : {&e.phonemes, &e.grammar, &e.prosody}) {
        g->free();
        g->init(256, 2);
        g->reserve(1);
    }
    if (const uint32_t result = store(e.grammar, e.phonemes, e.prosody); result != r::Ok)
        return result;
    if (!readableMarks(marks, nMarks) || !readableUnits(text, nChars))
        return r::BadPointer;
    std::vector<TtsMark> copy;
    std::vector<char16_t> units;
    try {
        if (const uint32_t result = guarded([&] {
                copyMarks(marks, nMarks, copy);
                units.assign(text, text + nChars);
                return r::Ok;
            });
            result != r::Ok)
            return result;
    } catch (const std::bad_alloc&) {
        const GROWARRAY none{};
        store(none, none, none);
        return r::BadPointer;
    }
    // The analysis pipeline selects voices and the current language tables, which the
    // worker's ticks use too: it runs under the instance lock.
    ExportLock lock(*instance);
    if (!lock.owns())
        return r::Busy;
    const AnalysisResult analysed = analyseText(
        instance->analysisPipeline(), instance->params(), copy.data(),
        static_cast<uint32_t>(copy.size()), units.data(), nChars, e.phonemes, e.grammar, e.prosody);
    if (analysed == AnalysisResult::Refused)
        return r::TextRefused;
    if (analysed == AnalysisResult::OutOfMemory) {
        const GROWARRAY none{};
        store(none, none, none);
        return r::BadPointer;
    }
    return store(e.grammar, e.phonemes, e.prosody);
}

namespace {

// The shared start of TTS_PTS, TTS_GetPros and TTS_GetUnits: checks and copies of the
// caller's arrays. 0 with the copies made, or the result to return.
uint32_t takePhonemeArrays(uint32_t nMarks, const qenapi::TtsMark* marks, uint32_t nPhonemes,
                           const int16_t* phonemes, uint32_t nProsody, const int16_t* prosody,
                           std::vector<TtsMark>& markCopy, std::vector<int16_t>& phonemeCopy,
                           std::vector<int16_t>& prosodyCopy)
{
    if (!readableMarks(marks, nMarks) || !readableUnits(phonemes, nPhonemes) ||
        !readableUnits(prosody, nProsody))
        return r::BadPointer;
    try {
        return guarded([&] {
            copyMarks(marks, nMarks, markCopy);
            phonemeCopy.assign(phonemes, phonemes + nPhonemes);
            prosodyCopy.assign(prosody, prosody + nProsody);
            return r::Ok;
        });
    } catch (const std::bad_alloc&) {
        return r::BadPointer;  // the analysis exports' allocation failure
    }
}

}  // namespace

extern "C" QEN_EXPORT uint32_t QEN_API TTS_PTS(uint32_t nMarks, const qenapi::TtsMark* marks,
                                               uint32_t nPhonemes, const int16_t* phonemes,
                                               uint32_t nProsody, const int16_t* prosody)
{
    Engine& e = engine();
    TtsInstance* instance = e.instance();
    if (!instance)
        return r::NotOpen;
    std::vector<TtsMark> m;
    std::vector<int16_t> ph, pr;
    if (const uint32_t result =
            takePhonemeArrays(nMarks, marks, nPhonemes, phonemes, nProsody, prosody, m, ph, pr);
        result != r::Ok)
        return result;
    if (nPhonemes == 0 || nProsody == 0)
        return r::Ok;
    ExportLock lock(*instance);
    if (!lock.owns())
        return r::Busy;
    std::vector<SYMBOL> symbols;
    if (const uint32_t result =
            queuePhonemes(e, *instance, m, nPhonemes, ph.data(), nProsody, pr.data(), symbols);
        result != r::Ok)
        return result;
    // The first phrase goes as far as the output stage takes it; the worker's ticks go on
    // from there.
    instance->StepInstance();
    instance->updateStatus();
    return r::Ok;
}

namespace {

// Analysis phrases push their symbols onto the speech queue; what a walk leaves there
// is dropped, so that an analysis never reaches the audio output.
void dropLeftovers(TtsInstance& instance, bool queueWasEmpty)
{
    if (queueWasEmpty)
        instance.symbolQueue().clear();
}

// The start the two analysis exports share: the caller's arrays are taken and, under the
// instance lock, queued as a phrase; `analyse` then runs with the lock held, given the
// queued symbols and whether the speech queue was empty before. `outputs` says whether the
// caller's output pointers are usable.
template <typename Analyse>
uint32_t analysePhonemes(bool outputs, uint32_t nMarks, const qenapi::TtsMark* marks,
                         uint32_t nPhonemes, const int16_t* phonemes, uint32_t nProsody,
                         const int16_t* prosody, Analyse analyse)
{
    Engine& e = engine();
    TtsInstance* instance = e.instance();
    if (!instance)
        return r::NotOpen;
    if (!outputs)
        return r::BadPointer;
    std::vector<TtsMark> m;
    std::vector<int16_t> ph, pr;
    if (const uint32_t result =
            takePhonemeArrays(nMarks, marks, nPhonemes, phonemes, nProsody, prosody, m, ph, pr);
        result != r::Ok)
        return result;
    if (nPhonemes == 0 || nProsody == 0)
        return r::Ok;
    ExportLock lock(*instance);
    if (!lock.owns())
        return r::Busy;
    const bool queueWasEmpty = instance->symbolQueue().empty();
    std::vector<SYMBOL> symbols;
    if (const uint32_t result =
            queuePhonemes(e, *instance, m, nPhonemes, ph.data(), nProsody, pr.data(), symbols);
        result != r::Ok)
        return result;
    return analyse(e, *instance, symbols, queueWasEmpty);
}

}  // namespace

extern "C" QEN_EXPORT uint32_t QEN_API TTS_GetPros(uint32_t nMarks, const qenapi::TtsMark* marks,
                                                   uint32_t nPhonemes, const int16_t* phonemes,
                                                   uint32_t nProsody, const int16_t* prosody,
                                                   const uint32_t** durations,
                                                   const uint16_t** pitches)
{
    return analysePhonemes(durations && pitches, nMarks, marks, nPhonemes, phonemes, nProsody,
                           prosody,
                           [&](Engine& e, TtsInstance& instance, const std::vector<SYMBOL>& symbols,
                               bool queueWasEmpty) -> uint32_t {
                               try {
                                   e.durations.assign(nPhonemes, 0);
                                   e.pitches.assign(nPhonemes, 0);
                               } catch (const std::bad_alloc&) {
                                   dropLeftovers(instance, queueWasEmpty);
                                   guarded([&] {
                                       *durations = nullptr;
                                       *pitches = nullptr;
                                       return r::Ok;
                                   });
                                   return r::BadPointer;
                               }
                               const VOICEREC* record = synthesiserVoice(e, instance);
                               const bool halves = record && (record->flags & 0x100) != 0;
                               SYNTH& synth = instance.synth();
                               uint32_t i = 0;
                               while (i < nPhonemes && instance.runPhraseSilently()) {
                                   uint32_t seg = SYNTH::FirstSegment;
                                   const uint32_t end = SYNTH::FirstSegment + synth.segmentCount();
                                   auto take = [&] {
                                       const SEGMENT& s = synth.segment(seg++);
                                       e.durations[i] = s.duration;
                                       e.pitches[i] = s.pitchCopy;
                                       if (halves && seg < end)
                                           e.durations[i] += synth.segment(seg++).duration;
                                   };
                                   for (; i < nPhonemes && seg < end; ++i) {
                                       const uint16_t flags = symbols[i].flags;
                                       const uint16_t kind = flags & 0xF000;
                                       if (kind == 0x1000 || kind == 0x2000)
                                           continue;
                                       if (kind == 0x4000 || kind == 0x8000) {
                                           if (synth.segment(seg).value == 32)
                                               take();
                                       } else if (flags != 0) {
                                           take();
                                       }
                                   }
                                   instance.releasePhrase();
                               }
                               dropLeftovers(instance, queueWasEmpty);
                               const uint32_t* d = e.durations.data();
                               const uint16_t* p = e.pitches.data();
                               return guarded([&] {
                                   *durations = d;
                                   *pitches = p;
                                   return r::Ok;
                               });
                           });
}

extern "C" QEN_EXPORT uint32_t QEN_API TTS_GetUnits(uint32_t nMarks, const qenapi::TtsMark* marks,
                                                    uint32_t nPhonemes, const int16_t* phonemes,
                                                    uint32_t nProsody, const int16_t* prosody,
                                                    const void** out)
{
    return analysePhonemes(out != nullptr, nMarks, marks, nPhonemes, phonemes, nProsody, prosody,
                           [&](Engine& e, TtsInstance& instance, const std::vector<SYMBOL>&,
                               bool queueWasEmpty) -> uint32_t {
                               if (!instance.runPhraseSilently()) {
                                   dropLeftovers(instance, queueWasEmpty);
                                   return r::Ok;
                               }
                               const SYNTH& synth = instance.synth();
                               const size_t records = size_t{synth.segmentCount()} + 4;
                               uint32_t result = r::Ok;
                               try {
                                   e.units.resize(records * sizeof(SEGMENT));
                                   std::memcpy(e.units.data(), &synth.segment(0), e.units.size());
                               } catch (const std::bad_alloc&) {
                                   e.units = {};
                                   result = r::BadPointer;
                               }
                               instance.releasePhrase();
                               dropLeftovers(instance, queueWasEmpty);
                               const void* data = result == r::Ok ? e.units.data() : nullptr;
                               const uint32_t stored = guarded([&] {
                                   *out = data;
                                   return r::Ok;
                               });
                               return result != r::Ok ? result : stored;
                           });
}
