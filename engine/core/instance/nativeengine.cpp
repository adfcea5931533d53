#include "instance/nativeengine.h"

#include "data/datafile.h"

namespace qen {

NativeEngine::~NativeEngine()
{
    close();
}

void NativeEngine::close()
{
    if (worker_) {
        worker_->stop();
        instance_->active.store(0);
        worker_->quit();
        worker_.reset();
    }
    instance_.reset();
    voices_.reset();
    if (table_)
        table_->clear();
    if (scan_)
        scan_->clear();
    table_.reset();
    scan_.reset();
    languages_.reset();
    closeDataCaches();
}

bool NativeEngine::open(const std::u16string& folder, const NativeVoice& voice,
                        AudioCallback callback, std::string& error)
{
    close();
    setEngineFolder(folder);
    languages_ = std::make_unique<LANGTABLE>();
    scan_ = std::make_unique<VOICELIST>();
    table_ = std::make_unique<VOICELIST>();
    if (scanLanguages(*languages_) == 0) {
        error = "no language is installed";
        return false;
    }
    VoiceCatalogues noCatalogues;
    buildVoiceTable(*table_, *scan_, *languages_, noCatalogues);
    languageIndex_ = languages_->find(static_cast<uint32_t>(voice.country));
    if (languageIndex_ < 0) {
        error = "language " + std::to_string(voice.country) + " is not installed";
        return false;
    }
    voices_ = std::make_unique<VoiceTable>(*table_, *languages_);
    return start(*voices_, languageIndex_, static_cast<int32_t>(languages_->count), voice,
                 folder + u"SFX", callback, error);
}

bool NativeEngine::start(VoiceSelector& voices, int32_t languageIndex, int32_t languageCount,
                         const NativeVoice& voice, const std::u16string& sfxFolder,
                         AudioCallback callback, std::string& error)
{
    voice_ = voice;
    languageIndex_ = languageIndex;
    if (!voices.findNth(languageIndex, voice.variant)) {
        error = "no voice for that language";
        return false;
    }
    loadDefaults(settings);
    settings.sampleRate = static_cast<uint32_t>(voice.rate);
    instance_ = std::make_unique<TtsInstance>(voice.rate, voices, settings);
    if (!instance_->valid()) {
        error = "out of memory";
        return false;
    }
    PARAMS& p = instance_->params();
    p.setMaximum(param::LanguageId, languageCount - 1);
    p.setParam(p.values(), param::LanguageId, languageIndex);
    p.setParam(p.values(), param::Voice, voice.variant);
    instance_->initialise(languageCount, sfxFolder);
    const VOICEREC* record = voices.findNth(languageIndex, voice.variant);
    if (!record || !record->lang || !record->voice) {
        error = "the voice's data cannot be loaded";
        return false;
    }
    instance_->setAudioMethod(callback ? audiomethod::Callback : audiomethod::None, callback,
                              nullptr);
    instance_->active.store(1);
    worker_ = std::make_unique<SpeechWorker>(*instance_, nullptr);
    if (!worker_->start() || !worker_->stop()) {
        error = "the speech worker did not start";
        return false;
    }
    return true;
}

bool NativeEngine::speak(const std::u16string& text, const std::vector<TtsMark>& marks)
{
    if (!worker_->stop())
        return false;
    // The voice is named with a language and a voice mark at the start of the text, as
    // the engine's callers do: the voice change the synthesiser sees there also sets the
    // Pitch Base to the voice's own pitch.
    std::vector<TtsMark> all = {{0, 0, param::LanguageId, languageIndex_},
                                {0, 0, param::Voice, voice_.variant}};
    all.insert(all.end(), marks.begin(), marks.end());
    if (!instance_->lock().lockForExport())
        return false;
    bool ok = instance_->appendText(all.data(), static_cast<uint32_t>(all.size()), text.data(),
                                    static_cast<uint32_t>(text.size()));
    ok = instance_->speakAppended() && ok;
    instance_->lock().unlock();
    worker_->speakNow();
    return ok;
}

}  // namespace qen
