#include "instance/instance.h"

#include "signal/fades.h"
#include "units/unitpath.h"

#include <algorithm>
#include <array>

namespace qen {

namespace {

constexpr uint32_t EffectChunkScale = 11289600;  // 11025 Hz x 1024 samples

}  // namespace

bool InstanceLock::tryLock()
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (taken_)
        return false;
    taken_ = true;
    return true;
}

bool InstanceLock::lockForExport()
{
    std::unique_lock<std::mutex> guard(mutex_);
    if (!released_.wait_for(guard, ExportWait, [this] { return !taken_; }))
        return false;
    taken_ = true;
    return true;
}

void InstanceLock::lock()
{
    std::unique_lock<std::mutex> guard(mutex_);
    released_.wait(guard, [this] { return !taken_; });
    taken_ = true;
}

void InstanceLock::unlock()
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        taken_ = false;
    }
    released_.notify_one();
}

TtsInstance::TtsInstance(int32_t rate, VoiceSelector& voices, const TtsSettings& settings)
    : rate_(rate), settings_(settings), voices_(voices)
{
    bank_ = std::make_unique<SoundEffectsBank>();
    ConverterSetup(fir_, resampler_, ClipRate, rate);
    params_ = std::make_unique<PARAMS>();
    params_->construct();
    effectInput_.assign(rate > 0 ? EffectChunkScale / static_cast<uint32_t>(rate) : 0, 0);
    input_ = std::make_unique<TEXTS>();
    pipeline_ = std::make_unique<PIPELINE>();
    synth_ = std::make_unique<SYNTH>(params_.get(), bank_.get(), rate, &voices);
    formant_ = std::make_unique<FORMANT>(rate);
    // Voices of recorded speech play their units through the unit path.
    units_ = std::make_unique<UNITPATH>();
    synth_->setUnitSeam(units_.get());
    analysis_ = std::make_unique<PIPELINE>();
    valid_ = input_->construct(*params_, voices) && pipeline_->construct(*params_, voices) &&
             analysis_->construct(*params_, voices) && queue_.construct(16, 1024, sizeof(SYMBOL));
    setLiftFilters(rate);
    output_.init();
    output_.indexDelivered = &TtsInstance::noteIndexDelivered;
    output_.indexContext = this;
    AcquireWindowTable(200);
}

TtsInstance::~TtsInstance()
{
    // The stages refer to the selected voice's language data through process-wide
    // pointers, which must not outlive the instance's use of them.
    clearFrontEndVoice();
    bank_->CloseClips();
    pipeline_->destroy();
    input_->destroy();
    analysis_->destroy();
    queue_.destroy();
    ReleaseWindowTable();
}

void TtsInstance::initialise(int32_t languageCount, const std::u16string& sfxFolder)
{
    params_->setMaximum(param::LanguageId, std::max(languageCount - 1, 0));
    formant_->InitialiseForRate(rate_);
    const int32_t clips = bank_->LoadSoundEffects(sfxFolder.c_str());
    params_->setMaximum(param::SoundEffect, std::max(clips - 2, 0));
    pipeline_->reselect();
    analysis_->reselect();
    synth_->reset(rate_);
    const int32_t* v = params_->values();
    synth_->selectVoice(v[param::LanguageId], v[param::Voice]);
}

// ---- Exports' side

bool TtsInstance::appendText(const TtsMark* marks, uint32_t nMarks, const char16_t* text,
                             uint32_t nChars)
{
    pipeline_->queueMarks(marks, nMarks);
    synth_->queueMarks(nMarks, marks);
    // The text is kept as it came and taken into the input stage when the front end needs
    // it (feedText). The input stage meets each mark at its character while the marks
    // come in the order of their characters; from the first that does not, the rest wait
    // for after the text.
    bool taken = true;
    try {
        Appended a;
        if (nChars)
            a.text.assign(text, nChars);
        a.marks.assign(marks, marks + nMarks);
        uint32_t m = 0;
        for (uint32_t i = 0; i < nChars && m < nMarks; ++i)
            while (m < nMarks && marks[m].textPos == i)
                ++m;
        a.atCharacters = m;
        appended_.push_back(std::move(a));
    } catch (const std::bad_alloc&) {
        taken = false;
    }
    params_->applyMarks(marks, nMarks);
    for (uint32_t i = 0; i < nMarks; ++i)
        if (marks[i].param == param::IndexValue && !indexPending && !speaking) {
            indexPending = 1;
            pendingIndexValue = static_cast<uint32_t>(marks[i].value);
        }
    return taken;
}

bool TtsInstance::speakAppended()
{
    analysis_->reset();
    bool ok = true;
    try {
        Appended spoken;
        spoken.spoken = true;
        appended_.push_back(std::move(spoken));
        ++spokenTexts_;
    } catch (const std::bad_alloc&) {
        ok = false;
        dropAppended();
    }
    // The status tells of the speech to come at once, not only from the worker's next tick:
    // a caller that polls right after starting must not see the engine idle.
    updateStatus();
    return ok;
}

bool TtsInstance::setAudioMethod(uint32_t method, AudioCallback callback, AudioBinding* binding)
{
    if (method > audiomethod::None || (method == audiomethod::Callback && !callback) ||
        (method == audiomethod::Library && !binding))
        return false;
    method_ = method;
    callback_ = method == audiomethod::Callback ? callback : nullptr;
    binding_ = method == audiomethod::Library ? binding : nullptr;
    output_.method = method_;
    output_.callback = callback_;
    output_.audio = binding_;
    return true;
}

void TtsInstance::setPlayStatus(bool playing, uint32_t index)
{
    audioStatus.word[0] = playing ? audioout::kStatusPlaying : 0;
    audioStatus.word[2] = index;
}

void TtsInstance::readStatus(uint32_t status[2]) const
{
    if (indexPending) {
        status[0] = 1;
        status[1] = pendingIndexValue;
    } else {
        status[0] = speaking;
        status[1] = indexValue;
    }
}

void TtsInstance::noteIndexDelivered(void* self, int32_t value)
{
    // Without an audio library nobody reports playback unless the caller does: the index
    // mark counts as reached once its marker is delivered (or dropped with the output).
    auto& instance = *static_cast<TtsInstance*>(self);
    if (instance.method_ == audiomethod::Library)
        return;
    instance.audioStatus.word[2] = static_cast<uint32_t>(value);
    instance.indexPending = 0;
}

// ---- Worker's side

void TtsInstance::tick(int32_t level)
{
    outputLevel = level;
    pipeline_->setStop(stopEvent);
    if (queue_.count < LookAheadSymbols) {
        keepTextAhead();
        pipeline_->run(&queue_);
        // A sentence that reached the end of what the front end holds runs once its text
        // is in.
        while (pipeline_->starved && feedText())
            pipeline_->run(&queue_);
    }
    StepInstance();
    updateStatus();
}

bool TtsInstance::feedText()
{
    if (spokenTexts_ == 0)
        return false;  // nothing is to be spoken yet
    Appended& a = appended_.front();
    if (!a.spoken) {
        const uint32_t n = static_cast<uint32_t>(a.text.size());
        const uint32_t start = a.taken;
        const uint32_t end = n - start > TextPiece ? start + TextPiece : n;
        const bool whole = end == n;
        // The marks met at this piece's characters, and after the last piece those kept
        // for after the text (at its end, where no character meets them).
        std::vector<TtsMark> marks;
        try {
            for (; a.marksTaken < a.atCharacters && a.marks[a.marksTaken].textPos < end;
                 ++a.marksTaken) {
                marks.push_back(a.marks[a.marksTaken]);
                marks.back().textPos -= start;
            }
            if (whole)
                for (size_t k = a.atCharacters; k < a.marks.size(); ++k) {
                    marks.push_back(a.marks[k]);
                    marks.back().textPos = end - start;
                }
        } catch (const std::bad_alloc&) {
            dropAppended();
            return false;
        }
        if (!input_->appendText(a.text.data() + start, end - start, marks.data(),
                                static_cast<uint32_t>(marks.size()))) {
            dropAppended();
            return false;
        }
        a.taken = end;
        if (!whole)
            return pipeline_->feed(*input_, false) || (dropAppended(), false);
        appended_.pop_front();
    }
    // The end of a spoken text closes what the first stage holds.
    const bool last = appended_.front().spoken;
    if (!pipeline_->feed(*input_, last)) {
        dropAppended();
        return false;
    }
    if (last) {
        appended_.pop_front();
        --spokenTexts_;
    }
    return true;
}

void TtsInstance::keepTextAhead()
{
    while (pipeline_->unread() < TextAhead && feedText()) {
    }
}

void TtsInstance::dropAppended()
{
    // Out of memory: the text not yet taken in is lost, as a refused append loses its own.
    appended_.clear();
    spokenTexts_ = 0;
    input_->shrink();
    pipeline_->moreText = false;
}

bool TtsInstance::runsOn() const
{
    return speaking && method_ != audiomethod::Library && !output_.refused;
}

void TtsInstance::updateStatus()
{
    if (method_ == audiomethod::Library && binding_)
        binding_->query(&audioStatus);
    // Marks that lie past the last character still make the pipeline run once more (their
    // end symbol reaches the synthesiser, and an index value there is still to come): the
    // engine is busy until that run too.
    const TEXTS& first = pipeline_->text1;
    const bool marksLeft = first.symbols && first.at(first.readCursor).markCount != 0;
    // A phrase still in progress, or output not yet taken by the receiver, is speech to
    // come too: the synthesiser turns idle when its last segment is rendered, while the
    // last chunks may still wait for room in the output stage.
    const bool busy = !appended_.empty() || input_->count > 0 || pipeline_->pending > 0 || marksLeft || !queue_.empty() ||
                      synth_->isNotIdle() || phrase_ || output_.held || output_.stored > 0 ||
                      output_.markerCount > 0;
    const bool playing = (audioStatus.word[0] & audioout::kStatusPlaying) != 0;
    speaking = (playing || busy) ? 1 : 0;
    indexValue = audioStatus.word[2];
    if (busy && playing && indexPending) {
        indexPending = 0;
        pendingIndexValue = audioStatus.word[2];
    }
}

void TtsInstance::reset()
{
    lock_->lock();
    resetLocked();
    lock_->unlock();
}

void TtsInstance::resetLocked()
{
    pipeline_->resetMarks();
    analysis_->resetMarks();
    appended_.clear();
    spokenTexts_ = 0;
    input_->shrink();
    pipeline_->reset();
    analysis_->reset();
    queue_.clear();
    synth_->releaseSnapshots();
    synth_->reset(static_cast<int32_t>(settings_.sampleRate));
    output_.init();
    liftA.ClearState();
    liftB.ClearState();
    formant_->Reset();
    bank_->Reset();
    resampler_.ClearState();
    fir_.ClearState();
    source_ = resume_ = Units;
    indexPending = 0;
    pendingIndexValue = indexValue;
    phrase_ = false;
    clearChunkState();
}

void TtsInstance::clearChunkState()
{
    carried_ = keptBack_ = InitialCarry;
    std::fill(std::begin(chunk_), std::end(chunk_), int16_t{0});
    std::fill(std::begin(overlap_), std::end(overlap_), int16_t{0});
    count_ = 0;
}

void TtsInstance::chooseSource()
{
    // Speech units are played by the unit path when the voice's method allows it (method
    // word below 2) and the segment has a usable unit; every other segment is synthesised
    // by rule.
    uint32_t chosen = Rule;
    SEGMENT* s = synth_->currentSegment();
    if (s && synth_->voiceWords()[word::Method] < 2 && units_->isUsableUnit(*synth_, s->unit))
        chosen = Units;
    if (s && s->clipCount > 0) {
        resume_ = chosen;
        chosen = Clips;
    }
    source_ = chosen;
}

void TtsInstance::createPendingMarkers()
{
    const uint32_t i = synth_->segmentIndex();
    if (synth_->indexSet(i))
        output_.addPending(marker::Index, static_cast<int32_t>(synth_->indexValue(i)));
    if (synth_->balanceSet(i)) {
        const auto b = static_cast<int32_t>(synth_->balanceValue(i));
        const int32_t left = b > 0 ? 100 - b : 100;
        const int32_t right = b < 0 ? 100 + b : 100;
        output_.addPending(marker::Gains, left * 65536 + right);
    }
    if (const SEGMENT* s = synth_->currentSegment())
        if (const int32_t* snap = synth_->snapshotValues(*s)) {
            highLift = snap[param::HighLift];
            bassLift = snap[param::BassLift];
            level = snap[param::Volume] * outputLevel / 100;
        }
}

void TtsInstance::produceChunk()
{
    if (synth_->segmentCount() == 0 || synth_->runState == run::Idle) {
        carried_ = keptBack_ = 0;
        count_ = 0;
        return;
    }
    if (source_ == Units && !units_->isUsableUnit(*synth_, synth_->currentSegment()->unit))
        source_ = Rule;
    if (source_ != Clips) {
        if (resume_ == Clips) {
            clearChunkState();
            resume_ = source_;
        }
        if (source_ == Units)
            units_->unitChunk(*synth_, *formant_, chunk_, carried_, keptBack_, count_);
        else
            synth_->formantChunk(*formant_, chunk_, carried_, keptBack_, count_);
        synth_->clock(count_ - carried_);
        if (synth_->advance()) {
            createPendingMarkers();
            chooseSource();
        }
        return;
    }

    // Sound-effect clips, at 11025 Hz, converted to the output rate.
    int32_t n = 0;
    const int16_t* samples = bank_->NextChunk(static_cast<int32_t>(effectInput_.size()), n);
    count_ = 0;
    if (samples && n > 0) {
        const auto volume = static_cast<int32_t>(settings_.sfxVolume);
        for (int32_t i = 0; i < n; ++i)
            effectInput_[static_cast<size_t>(i)] = static_cast<int16_t>(samples[i] * volume / 100);
        std::fill(chunk_, chunk_ + carried_, int16_t{0});
        const int32_t converted =
            ConvertBlock(fir_, resampler_, effectInput_.data(), chunk_ + carried_, n, false);
        keptBack_ = 0;
        count_ = converted + carried_;
    }
    if (bank_->playPosition == 0) {
        SEGMENT* s = synth_->currentSegment();
        if (s->clipCount > 0)
            --s->clipCount;
        if (s->clipCount == 0) {
            source_ = resume_;
            resume_ = Clips;
            if (synth_->runState == run::LastSegment)
                synth_->runState = run::Idle;
        }
    }
}

void TtsInstance::setLiftFilters(int32_t rate)
{
    bassLift = std::clamp(bassLift, -100, 100);
    highLift = std::clamp(highLift, -100, 100);
    // The step loop asks for the filters before every chunk; they are designed again only
    // when the lifts or the rate changed (the same design gives the same coefficients,
    // and a design leaves the filters' states alone).
    const std::array<int32_t, 3> design{bassLift, highLift, rate};
    if (design == liftDesign_)
        return;
    liftDesign_ = design;
    const int32_t half = rate >> 1;
    const int32_t n = -std::max(half, 5000);
    const int32_t m = (n - 500) >> 1;
    const int32_t a = -500 - m;
    const int32_t b = n - m;
    if (rate > 12000) {
        const int32_t f = half * 80 / 100;
        liftA.Design(2, f, a * highLift / 100 + m, 2, f, b * highLift / 100 + m, rate);
    } else {
        liftA.Design(1, half, a * highLift / 100 + m, 1, half, b * highLift / 100 + m, rate);
    }
    liftA.NormaliseAt(1000);
    liftB.Design(1, 0, a * bassLift / 100 + m, 1, 0, b * bassLift / 100 + m, rate);
    liftB.NormaliseAt(2000);
}

void TtsInstance::applyLiftFilters(int16_t* samples, int32_t n)
{
    RunPcmCascade(liftA, liftB, samples, n);
}

bool TtsInstance::StepInstance()
{
    output_.flush();
    if (output_.held)
        output_.held = output_.append(chunk_, level, count_ - keptBack_) ? 0 : 1;
    if (!phrase_ && !stopSet()) {
        phrase_ = synth_->loadPhrase(queue_);
        if (!phrase_)
            return false;
        if (stopSet())
            return false;
        synth_->buildSegments();
        // The unit passes: unit specifications, half-phones, selection, joins and targets.
        units_->preparePhrase(*synth_);
        if (afterUnits)
            afterUnits(*synth_);
        clearChunkState();
        synth_->startSynthesis();
        createPendingMarkers();
        chooseSource();
    }
    while (phrase_) {
        if (output_.held || stopSet())
            break;
        produceChunk();
        if (count_ != 0) {
            setLiftFilters(static_cast<int32_t>(settings_.sampleRate));
            applyLiftFilters(chunk_, count_);
            MixTail(chunk_, overlap_, count_, carried_, keptBack_);
            output_.held = output_.append(chunk_, level, count_ - keptBack_) ? 0 : 1;
            carried_ = keptBack_;
        } else {
            output_.append(chunk_, level, 0);
            phrase_ = false;
        }
    }
    if (!stopSet())
        output_.flush();
    if (!phrase_ && count_ == 0) {
        synth_->releaseSnapshots();
        synth_->runState = run::Idle;
        bank_->Reset();
    }
    return phrase_;
}

bool TtsInstance::runPhraseSilently()
{
    if (!synth_->loadPhrase(queue_))
        return false;
    synth_->buildSegments();
    units_->preparePhrase(*synth_);
    clearChunkState();
    synth_->startSynthesis();
    chooseSource();
    do {
        produceChunk();
        carried_ = keptBack_;
    } while (count_ != 0);
    return true;
}

void TtsInstance::releasePhrase()
{
    synth_->releaseSnapshots();
    synth_->runState = run::Idle;
    bank_->Reset();
    clearChunkState();
}

}  // namespace qen
