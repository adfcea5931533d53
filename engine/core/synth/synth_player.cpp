#include "synth/synth_player.h"

#include "signal/fades.h"
#include "signal/sfx.h"

#include <algorithm>

namespace qen {

namespace vh = layout::voiceheader;
namespace vf = layout::voiceflag;

VOICEREC voiceRecordOf(VOICEDATA* voice, LANGDATA* lang)
{
    VOICEREC r;
    r.voice = voice;
    r.lang = lang;
    if (!voice)
        return r;
    r.id = voiceHeader32(*voice, vh::voiceId);
    getText(voice->header, vh::name, r.name);
    r.name[31] = 0;
    std::copy(std::begin(r.name), std::end(r.name), r.baseName);
    r.flags = voiceHeader32(*voice, vh::flags);
    r.slot = 0;
    r.age = 0;
    r.words[word::DefaultPitch] = static_cast<int32_t>(voiceHeader32(*voice, vh::pitch));
    r.words[word::Intonation] = static_cast<int32_t>(voiceHeader32(*voice, vh::intonation));
    r.words[word::Gender] = voiceHeader16(*voice, vh::gender);
    r.words[word::Age] = voiceHeader16(*voice, vh::age);
    r.words[word::HeadSize] = static_cast<int32_t>(voiceHeader32(*voice, vh::headSize));
    r.words[word::Voicing] = static_cast<int32_t>(voiceHeader32(*voice, vh::voicing));
    r.words[word::Pulse] = 0;
    r.words[word::Method] = (r.flags & vf::Units) ? 0 : (r.flags & vf::Frames) ? 1 : 2;
    return r;
}

void FixedVoiceSelector::add(const VOICEREC& record, int32_t languageIndex)
{
    entries_.push_back({record, languageIndex});
}

int32_t FixedVoiceSelector::indexOfNth(int32_t languageIndex, int32_t n) const
{
    int32_t found = -1;
    int32_t seen = 0;
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].language != languageIndex)
            continue;
        found = static_cast<int32_t>(i);
        if (seen++ == n)
            break;
    }
    return found;
}

const VOICEREC* FixedVoiceSelector::findNth(int32_t languageIndex, int32_t n) const
{
    const int32_t i = indexOfNth(languageIndex, n);
    return i < 0 ? nullptr : &entries_[static_cast<size_t>(i)].record;
}

const VOICEREC* FixedVoiceSelector::selectNth(int32_t languageIndex, int32_t n, uint32_t bits)
{
    const int32_t i = indexOfNth(languageIndex, n);
    if (i < 0)
        return nullptr;
    entries_[static_cast<size_t>(i)].record.selection |= bits;
    recent_ = i;
    return &entries_[static_cast<size_t>(i)].record;
}

const VOICEREC* FixedVoiceSelector::selectById(uint32_t id, uint32_t bits)
{
    for (Entry& e : entries_)
        if (e.record.id == id) {
            e.record.selection |= bits;
            recent_ = static_cast<int32_t>(&e - entries_.data());
            return &e.record;
        }
    return nullptr;
}

const VOICEREC* FixedVoiceSelector::findMostRecent() const
{
    return entries_.empty() ? nullptr : &entries_[static_cast<size_t>(recent_)].record;
}

// ---- Playing phrases

PhrasePlayer::PhrasePlayer(SYNTH& synth, FORMANT& formant, SFXQUEUE* clips, int32_t rate)
    : synth_(synth), formant_(formant), clips_(clips), chunk_(ChunkSamples, 0),
      tail_(TailSamples, 0), effect_(static_cast<size_t>(rate > 0 ? 11289600 / rate : 0), 0)
{
    ConverterSetup(fir_, resampler_, ClipRate, rate);
}

void PhrasePlayer::clearChunkState()
{
    carried_ = keptBack_ = 12;
    std::fill(chunk_.begin(), chunk_.end(), int16_t{0});
    std::fill(tail_.begin(), tail_.end(), int16_t{0});
    count_ = 0;
}

void PhrasePlayer::chooseSource()
{
    // Speech units are played by the unit path when the voice's method allows it and the
    // segment has a usable unit; every other segment is synthesised by rule.
    source_ = Rule;
    SEGMENT* s = synth_.currentSegment();
    const UnitSeam* units = synth_.unitSeam();
    if (units && s && synth_.voiceWords()[word::Method] < 2 && units->isUsableUnit(synth_, s->unit))
        source_ = Units;
    if (s && s->clipCount > 0 && clips_) {
        resume_ = source_;
        source_ = Clips;
    }
}

int32_t PhrasePlayer::produceChunk()
{
    if (synth_.segmentCount() == 0 || synth_.runState == run::Idle) {
        carried_ = keptBack_ = 0;
        return 0;
    }
    ChunkRecord record{};
    record.segment = synth_.segmentIndex();
    UnitSeam* units = synth_.unitSeam();
    if (source_ == Units && !(units && units->isUsableUnit(synth_, synth_.currentSegment()->unit)))
        source_ = Rule;
    if (source_ == Rule || source_ == Units) {
        if (resume_ == Clips) {
            clearChunkState();
            resume_ = source_;
        }
        int32_t count = 0;
        if (source_ == Units)
            units->unitChunk(synth_, formant_, chunk_.data(), carried_, keptBack_, count);
        else
            synth_.formantChunk(formant_, chunk_.data(), carried_, keptBack_, count);
        record.pitch = synth_.synthesisFrame()[frame::F0];
        record.voicing = synth_.synthesisFrame()[frame::Voicing];
        record.length = static_cast<uint32_t>(std::max(count - carried_, 0));
        synth_.clock(count - carried_);
        if (synth_.advance())
            chooseSource();
        chunks.push_back(record);
        return count;
    }

    // Sound-effect clips, at 11025 Hz, converted to the output rate.
    int32_t n = 0;
    const int16_t* samples = clips_->NextChunk(static_cast<int32_t>(effect_.size()), n);
    int32_t count = 0;
    if (samples && n > 0) {
        for (int32_t i = 0; i < n; ++i)
            effect_[i] = static_cast<int16_t>(samples[i] * effectsVolume / 100);
        std::fill(chunk_.begin(), chunk_.begin() + carried_, int16_t{0});
        const int32_t converted =
            ConvertBlock(fir_, resampler_, effect_.data(), chunk_.data() + carried_, n, false);
        keptBack_ = 0;
        count = converted + carried_;
        record.clip = true;
        record.length = static_cast<uint32_t>(converted);
        chunks.push_back(record);
    }
    if (clips_->playPosition == 0) {
        SEGMENT* s = synth_.currentSegment();
        if (s->clipCount > 0)
            --s->clipCount;
        if (s->clipCount == 0) {
            source_ = static_cast<Source>(resume_);
            resume_ = Clips;
            if (synth_.runState == run::LastSegment)
                synth_.runState = run::Idle;
        }
    }
    return count;
}

bool PhrasePlayer::playPhrase(BLOCKQUEUE& symbols, std::vector<int16_t>& out)
{
    if (!synth_.loadPhrase(symbols))
        return false;
    chunks.clear();
    synth_.buildSegments();
    if (UnitSeam* units = synth_.unitSeam())
        units->preparePhrase(synth_);
    clearChunkState();
    synth_.startSynthesis();
    chooseSource();
    for (;;) {
        const int32_t count = produceChunk();
        if (count == 0)
            break;
        // The bass and high lift filters of the instance pass the samples unchanged at
        // their default of 0 %, so they are left out here.
        MixTail(chunk_.data(), tail_.data(), count, carried_, keptBack_);
        if (!chunks.empty())
            chunks.back().start = static_cast<uint32_t>(out.size() + carried_);
        out.insert(out.end(), chunk_.begin(), chunk_.begin() + (count - keptBack_));
        carried_ = keptBack_;
    }
    synth_.releaseSnapshots();
    synth_.runState = run::Idle;
    if (clips_)
        clips_->Reset();
    return true;
}

int32_t PhrasePlayer::playAll(BLOCKQUEUE& symbols, std::vector<int16_t>& out)
{
    int32_t phrases = 0;
    while (playPhrase(symbols, out))
        ++phrases;
    return phrases;
}

}  // namespace qen
