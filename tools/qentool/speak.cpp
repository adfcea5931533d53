#include "speak.h"

#include "frontend/pipeline.h"
#include "frontend/texts.h"
#include "signal/formant.h"
#include "signal/sfx.h"
#include "synth/synth.h"
#include "synth/synth_player.h"
#include "units/unitpath.h"

#include <memory>

namespace qentool {

namespace {

// The unit path, reporting each phrase's chosen units to the request.
class ReportingUnits : public qen::UnitSeam {
public:
    explicit ReportingUnits(const SpeakRequest& r) : request_(r) {}
    void preparePhrase(qen::SYNTH& s) override
    {
        units_.preparePhrase(s);
        if (request_.afterUnits)
            request_.afterUnits(s);
    }
    void segmentEntered(qen::SYNTH& s) override { units_.segmentEntered(s); }
    void voiceChanged() override { units_.voiceChanged(); }
    bool isUsableUnit(const qen::SYNTH& s, uint32_t unit) const override
    {
        return units_.isUsableUnit(s, unit);
    }
    void unitChunk(qen::SYNTH& s, qen::FORMANT& f, int16_t* buffer, int32_t& carried,
                   int32_t& keptBack, int32_t& count) override
    {
        units_.unitChunk(s, f, buffer, carried, keptBack, count);
    }

private:
    const SpeakRequest& request_;
    qen::UNITPATH units_;
};

}  // namespace

bool speakText(qen::VoiceSelector& voices, const SpeakRequest& request, std::vector<int16_t>& out,
               std::string& error)
{
    const qen::VOICEREC* record = voices.findNth(request.languageIndex, request.voiceNumber);
    if (!record) {
        error = "no voice for that language";
        return false;
    }

    auto params = std::make_unique<qen::PARAMS>();
    params->construct();
    params->setMaximum(qen::param::LanguageId, request.languageCount - 1);
    auto bank = std::make_unique<qen::SoundEffectsBank>();
    bank->LoadSoundEffects(request.sfxFolder.c_str());
    params->setMaximum(qen::param::SoundEffect, bank->clipCount - 2);
    params->setParam(params->values(), qen::param::LanguageId, request.languageIndex);
    params->setParam(params->values(), qen::param::Voice, request.voiceNumber);

    // The stages refer to the selected voice's language data through process-wide
    // pointers: they are cleared before the voices go, on every way out.
    struct FrontEndVoice {
        ~FrontEndVoice() { qen::clearFrontEndVoice(); }
    } frontEndVoice;

    auto pipeline = std::make_unique<qen::PIPELINE>();
    auto input = std::make_unique<qen::TEXTS>();
    if (!pipeline->construct(*params, voices) || !input->construct(*params, voices)) {
        error = "out of memory";
        return false;
    }
    // The first text stage selects (and loads) the voice of the parameters.
    pipeline->reselect();
    record = voices.findNth(request.languageIndex, request.voiceNumber);
    if (!record->lang || !record->voice) {
        pipeline->destroy();
        input->destroy();
        error = "the voice's data cannot be loaded";
        return false;
    }

    // Voices of recorded speech play their units through the unit path.
    auto units = std::make_unique<ReportingUnits>(request);
    auto synth = std::make_unique<qen::SYNTH>(params.get(), bank.get(), request.rate, &voices);
    synth->setUnitSeam(units.get());
    synth->reset(request.rate);
    synth->selectVoice(request.languageIndex, request.voiceNumber);
    auto formant = std::make_unique<qen::FORMANT>(request.rate);
    formant->InitialiseForRate(request.rate);
    qen::PhrasePlayer player(*synth, *formant, bank.get(), request.rate);

    // The request names its voice with a language and a voice mark at the start of the
    // text, as the engine's callers do: the voice change that the synthesiser sees there
    // also sets the Pitch Base to the voice's own pitch.
    std::vector<qen::TtsMark> marks = {
        {0, 0, qen::param::LanguageId, request.languageIndex},
        {0, 0, qen::param::Voice, request.voiceNumber},
    };
    marks.insert(marks.end(), request.marks.begin(), request.marks.end());
    const auto markCount = static_cast<uint32_t>(marks.size());
    pipeline->queueMarks(marks.data(), markCount);
    synth->queueMarks(markCount, marks.data());

    qen::BLOCKQUEUE queue;
    bool ok = queue.construct(16, 1024, sizeof(qen::SYMBOL)) &&
              input->appendText(request.text.data(), static_cast<uint32_t>(request.text.size()),
                                marks.data(), markCount);
    if (ok) {
        params->applyMarks(marks.data(), markCount);
        pipeline->reset();
        ok = pipeline->copyIn(*input);
        input->shrink();
    }
    if (ok) {
        uint32_t pending;
        do {
            pending = pipeline->run(&queue);
            player.playAll(queue, out);
        } while (pending > 0);
    } else {
        error = "the text was refused (out of memory)";
    }
    queue.destroy();
    pipeline->destroy();
    input->destroy();
    return ok;
}

}  // namespace qentool
