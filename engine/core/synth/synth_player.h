// Playing phrases from a symbol queue the way the engine instance does: every phrase is
// loaded and built, then its chunks (pitch periods of the formant path, and the
// sound-effect clips queued in front of segments) are joined by overlap-add of the tail
// each chunk keeps back, and appended. This is the harness through which the synthesiser
// is heard and measured (qentool synth, the tests); the instance's step loop does the
// same with its output stage in place of the sample vector.
//
// Also here: a voice selector over a fixed list of loaded voices, for tools and tests
// that have no voice table, and the record a voice file's header gives a voice.
#pragma once

#include "signal/resample.h"
#include "synth/synth.h"

#include <cstdint>
#include <vector>

namespace qen {

// The voice record of voice data parsed from a file: words from the header, method by its
// flags (speech units, analysis frames, else rule), no glottal pulse chosen.
VOICEREC voiceRecordOf(VOICEDATA* voice, LANGDATA* lang);

// A voice table of its own: records, each with the index of its installed language.
class FixedVoiceSelector : public VoiceSelector {
public:
    void add(const VOICEREC& record, int32_t languageIndex);

    const VOICEREC* selectNth(int32_t languageIndex, int32_t n, uint32_t bits) override;
    const VOICEREC* selectById(uint32_t id, uint32_t bits) override;
    const VOICEREC* findNth(int32_t languageIndex, int32_t n) const override;
    const VOICEREC* findMostRecent() const override;

private:
    int32_t indexOfNth(int32_t languageIndex, int32_t n) const;

    struct Entry {
        VOICEREC record;
        int32_t language;
    };
    std::vector<Entry> entries_;
    int32_t recent_ = 0;
};

// One chunk as it was produced, for measurements.
struct ChunkRecord {
    uint32_t start;    // output sample at which its new samples begin
    uint32_t length;   // new samples (count - carried)
    uint32_t segment;  // segment index while it was produced
    int16_t pitch;     // Hz (formant chunks)
    int16_t voicing;   // synthesis frame entry 12 (formant chunks)
    bool clip;         // a sound-effect chunk
};

class PhrasePlayer {
public:
    static constexpr int32_t ChunkSamples = 3048;
    static constexpr int32_t TailSamples = 500;
    static constexpr int32_t ClipRate = 11025;

    // clips may be null: no clip is then queued or played.
    PhrasePlayer(SYNTH& synth, FORMANT& formant, SFXQUEUE* clips, int32_t rate);

    // Loads one phrase from the queue and plays it to its end, appending to out. False
    // when no phrase was loaded. The synthesiser's segment table stays as played until the
    // next phrase; chunks lists the phrase's chunks.
    bool playPhrase(BLOCKQUEUE& symbols, std::vector<int16_t>& out);
    // Every phrase of the queue; returns the number played.
    int32_t playAll(BLOCKQUEUE& symbols, std::vector<int16_t>& out);

    std::vector<ChunkRecord> chunks;
    int32_t effectsVolume = 100;  // percent, the "Sound Effects Volume" setting

private:
    enum Source { Clips = 0, Units = 1, Rule = 2 };

    void clearChunkState();
    void chooseSource();
    int32_t produceChunk();

    SYNTH& synth_;
    FORMANT& formant_;
    SFXQUEUE* clips_;
    FIR fir_{25};
    RESAMPLER resampler_{25};
    std::vector<int16_t> chunk_;
    std::vector<int16_t> tail_;
    std::vector<int16_t> effect_;
    int32_t count_ = 0;
    int32_t carried_ = 12;
    int32_t keptBack_ = 12;
    Source source_ = Rule;
    int32_t resume_ = Rule;
};

}  // namespace qen
