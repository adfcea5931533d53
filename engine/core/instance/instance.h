// The engine's working object. The exports append text and marks to it; the speech worker
// ticks it every few milliseconds. A tick moves appended text through the front end into
// the symbol queue, then the step loop turns the queued symbols, phrase by phrase, into
// chunks of 16-bit mono samples (pitch periods of the synthesiser, or sound-effect clips
// converted from 11025 Hz; speech-unit voices play the units the unit path chose for a
// segment wherever one is usable), passes them through the bass and high lift filters, joins
// them by overlap-add and hands them to the output stage.
#pragma once

#include "audio/audiobinding.h"
#include "base/blockqueue.h"
#include "base/params.h"
#include "frontend/pipeline.h"
#include "frontend/texts.h"
#include "instance/outputstage.h"
#include "settings/ttssettings.h"
#include "signal/filter.h"
#include "signal/formant.h"
#include "signal/resample.h"
#include "signal/sfx.h"
#include "synth/synth.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qen {

class UNITPATH;

// The settings record as the audio binding reads it.
class SettingsForAudio : public AudioBindingSettings {
public:
    explicit SettingsForAudio(TtsSettings& record) : record_(record) {}
    uint32_t outputType() const override { return record_.outputType; }
    void setOutputType(uint32_t type) override { record_.outputType = type; }
    uint32_t mutingType() const override { return record_.muteType; }
    uint32_t sampleRate() const override { return record_.sampleRate; }

private:
    TtsSettings& record_;
};

// The lock that serialises the exports touching text, pipelines, symbol queue and
// synthesiser against the worker's ticks. Exports wait at most 100 ms for it; the
// worker's tick never waits. The Windows engine's worker puts its own semaphore in place
// of the portable one.
class InstanceLock {
public:
    static constexpr std::chrono::milliseconds ExportWait{100};
    virtual ~InstanceLock() = default;
    virtual bool tryLock();
    virtual bool lockForExport();
    virtual void lock();
    virtual void unlock();

private:
    // A semaphore of count one: any thread may release it, as the exports and the
    // worker's stop do.
    std::mutex mutex_;
    std::condition_variable released_;
    bool taken_ = false;
};

class TtsInstance {
public:
    static constexpr int32_t ChunkSamples = 3048;
    static constexpr int32_t OverlapSamples = 500;
    static constexpr int32_t ClipRate = 11025;
    static constexpr int32_t InitialCarry = 12;
    // The front end runs a sentence in a tick only while the symbol queue holds fewer
    // symbols than this: analysis keeps a few phrases ahead of synthesis, not the whole
    // text, so the queue stays small however long the text, and a stop wastes little.
    static constexpr uint32_t LookAheadSymbols = 1024;
    // Appended text is kept as it came and taken into the front end a piece at a time,
    // while the first stage holds fewer unread symbols than TextAhead: the front end's
    // symbols (20 bytes a character) never hold more than a window of a long text, and
    // the first audio does not wait for the whole text to be taken in. The window is
    // small enough that the input stage and the first stage stay within the size that
    // a short text already gives them (a few thousand symbols), so a long text needs no
    // more memory than a paragraph; a sentence longer than the window takes more pieces.
    static constexpr uint32_t TextPiece = 1024;
    static constexpr uint32_t TextAhead = 1024;

    enum Source : uint32_t { Clips = 0, Units = 1, Rule = 2 };

    // settings is the process's record: its "Sample Rate" and "Sound Effects Volume" are
    // read while speaking. voices must outlive the instance.
    TtsInstance(int32_t rate, VoiceSelector& voices, const TtsSettings& settings);
    ~TtsInstance();
    TtsInstance(const TtsInstance&) = delete;
    TtsInstance& operator=(const TtsInstance&) = delete;

    // False when a member could not be made.
    bool valid() const { return valid_; }

    // The engine start's part on a new instance: parameter maxima, the formant
    // synthesiser's rate, the sound effects of sfxFolder (the engine folder + "SFX"), the
    // voice of the parameters selected on both pipelines and told to the synthesiser.
    void initialise(int32_t languageCount, const std::u16string& sfxFolder);

    // ---- What the exports do under the instance lock

    // Appends text with marks (queued at the pipeline and the synthesiser, applied to the
    // parameters); an index mark becomes pending while the engine is idle. False when the
    // text stage refused the text (the marks are applied all the same).
    bool appendText(const TtsMark* marks, uint32_t nMarks, const char16_t* text, uint32_t nChars);
    // Starts speaking what was appended.
    bool speakAppended();
    // Selects the receiver: 0 the audio library (binding must be bound and open), 1 the
    // callback (non-null), 2 no audio. False for anything else.
    bool setAudioMethod(uint32_t method, AudioCallback callback, AudioBinding* binding);
    uint32_t audioMethod() const { return method_; }
    // The caller's playback report under method 1 or 2.
    void setPlayStatus(bool playing, uint32_t index);
    // {speaking, index value}, the pending index value while one is pending.
    void readStatus(uint32_t status[2]) const;

    // ---- The worker's side

    // One tick (the instance lock held): front end, step loop, status.
    void tick(int32_t outputLevel);
    // True after a tick when speech is still to come and nothing real-time paces it: the
    // audio goes to the caller's callback or nowhere, and the receiver took the last
    // delivery (a full output stage is emptied by the next tick's first flush). The
    // worker then ticks again at once instead of waiting for its next tick, so speech
    // written to a file is made at full speed; an audio device, or a callback that
    // refuses, keeps the worker to its tick rate.
    bool runsOn() const;
    // The step loop; the phrase-in-progress flag.
    bool StepInstance();
    void updateStatus();
    // The analysis exports' phrase: loads the next phrase of the symbol queue, prepares it
    // and runs it to its end without output (every chunk is made and dropped), leaving its
    // segment table to be read; then releasePhrase. False when no phrase was loaded.
    bool runPhraseSilently();
    void releasePhrase();
    // The stop: back to idle with empty queues. Takes the instance lock.
    void reset();
    // The same with the lock already held.
    void resetLocked();

    // The instance lock in use (the instance's own unless a worker set another).
    InstanceLock& lock() { return *lock_; }
    void setLock(InstanceLock* lock) { lock_ = lock ? lock : &ownLock_; }
    // The worker's stop event, read by the step loop (null: never set).
    const std::atomic<bool>* stopEvent = nullptr;

    std::atomic<uint32_t> active{0};
    std::atomic<uint32_t> workerRunning{0};

    // ---- Members the exports and tests read
    PARAMS& params() { return *params_; }
    SYNTH& synth() { return *synth_; }
    PIPELINE& speechPipeline() { return *pipeline_; }
    PIPELINE& analysisPipeline() { return *analysis_; }
    TEXTS& textStage() { return *input_; }
    BLOCKQUEUE& symbolQueue() { return queue_; }
    SoundEffectsBank& soundEffects() { return *bank_; }
    FORMANT& formant() { return *formant_; }
    UNITPATH& unitPath() { return *units_; }
    OutputStage& output() { return output_; }
    int32_t rate() const { return rate_; }
    bool phraseInProgress() const { return phrase_; }
    uint32_t chunkSource() const { return source_; }
    int32_t carried() const { return carried_; }
    int32_t keptBack() const { return keptBack_; }

    // Lift filter design for a rate with the current lifts (clamped and stored back), and
    // their run over samples in place.
    void setLiftFilters(int32_t rate);
    void applyLiftFilters(int16_t* samples, int32_t n);
    int32_t bassLift = 0;
    int32_t highLift = 0;
    int32_t level = 100;
    int32_t outputLevel = 100;
    FILTER liftA;  // high lift
    FILTER liftB;  // bass lift

    // Status (read by ReadStatus, under the lock).
    uint32_t speaking = 0;
    uint32_t indexValue = 0;
    uint32_t indexPending = 0;
    uint32_t pendingIndexValue = 0;
    audioout::AudioStatus audioStatus{};

    // Called (on the worker's thread) with each phrase's segment table once the unit path
    // has chosen and joined its units, before the phrase is synthesised.
    std::function<void(const SYNTH&)> afterUnits;

private:
    bool stopSet() const { return stopEvent && stopEvent->load(std::memory_order_acquire); }
    void clearChunkState();
    void chooseSource();
    void createPendingMarkers();
    void produceChunk();
    void afterChunk();
    void appendChunk();
    static void noteIndexDelivered(void* self, int32_t value);
    // Takes the next piece of the appended text into the front end (and the end of a
    // spoken text, when reached); false when there is nothing to take or no memory.
    bool feedText();
    // Feeds while the front end holds less than TextAhead unread symbols of the text.
    void keepTextAhead();
    void dropAppended();

    // Text appended and not yet taken into the front end, in order: each append with its
    // marks, and the point where speaking was asked for (spoken).
    struct Appended {
        std::u16string text;
        std::vector<TtsMark> marks;  // those the input stage meets at their characters,
                                     // then those it keeps for after the text
        uint32_t atCharacters = 0;   // how many of marks are of the first kind
        uint32_t taken = 0;          // characters taken so far
        uint32_t marksTaken = 0;
        bool spoken = false;         // not text: speaking was asked for here
    };
    std::deque<Appended> appended_;
    uint32_t spokenTexts_ = 0;  // spoken entries in appended_
    // The bass lift, high lift and rate the lift filters were last designed for.
    std::array<int32_t, 3> liftDesign_{INT32_MIN, INT32_MIN, INT32_MIN};

    InstanceLock ownLock_;
    InstanceLock* lock_ = &ownLock_;
    int32_t rate_;
    const TtsSettings& settings_;
    VoiceSelector& voices_;
    bool valid_ = false;

    std::unique_ptr<SoundEffectsBank> bank_;
    FIR fir_{25};
    RESAMPLER resampler_{25};
    std::unique_ptr<PARAMS> params_;
    std::vector<int16_t> effectInput_;
    std::unique_ptr<TEXTS> input_;
    std::unique_ptr<PIPELINE> pipeline_;
    std::unique_ptr<SYNTH> synth_;
    std::unique_ptr<FORMANT> formant_;
    std::unique_ptr<UNITPATH> units_;
    BLOCKQUEUE queue_;
    std::unique_ptr<PIPELINE> analysis_;

    uint32_t method_ = audiomethod::None;
    AudioCallback callback_ = nullptr;
    AudioBinding* binding_ = nullptr;

    bool phrase_ = false;
    uint32_t source_ = Units;
    uint32_t resume_ = Units;
    int16_t chunk_[ChunkSamples]{};
    int16_t overlap_[OverlapSamples]{};
    int32_t count_ = 0;
    int32_t carried_ = InitialCarry;
    int32_t keptBack_ = InitialCarry;
    OutputStage output_;
};

}  // namespace qen
