// The speech-synthesis audio unit: reports the voice list, takes SSML requests, runs each
// through the speech engine on a serial synthesis queue, converts the engine's 16-bit
// samples to 32-bit float and serves them from its render block, falling back to a system
// voice when the engine delivered no audio.
//
// The engine is reached through `SpeechEngine`, a narrow interface that the embedded
// runtime's utterance path implements (and tests replace).
#pragma once

#include "speech/fallback.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tessera::provider {

// One utterance for the engine, with the voice attributes of the request.
struct SynthesisRequest {
    std::string text;
    int rate;
    int pitch;
    int country;
    int variant;
    int intonation;
    int headSize;
    int voicing;
};

class SpeechEngine {
public:
    virtual ~SpeechEngine() = default;
    // Speaks the request, handing each audio frame's 16-bit samples to `onAudio`; returns
    // when the utterance has ended. Throws EmbeddedTesseraError on failure.
    virtual void
    synthesize(const SynthesisRequest& request,
               const std::function<void(const std::int16_t*, std::size_t)>& onAudio) = 0;
    // Ends the utterance in progress, if any.
    virtual void cancel() = 0;
};

// A voice as the system sees it.
struct ProviderVoice {
    std::string name;
    std::string identifier;
    std::string primaryLanguage;
    std::string supportedLanguage;
    int gender;
};

// The render block's flag for a finished offline render.
inline constexpr std::uint32_t kOfflineRenderComplete = 128;

class CustomSpeechSynthesizerExampleAudioUnit {
public:
    // `renderDeadlineSeconds` bounds how long one render call waits for samples: the
    // engine's utterance deadline plus the fallback's.
    explicit CustomSpeechSynthesizerExampleAudioUnit(SpeechEngine& engine,
                                                     int renderDeadlineSeconds = 180 + 30);
    ~CustomSpeechSynthesizerExampleAudioUnit();

    const std::vector<ProviderVoice>& speechVoices() const { return providedVoices_; }

    void synthesizeSpeechRequest(const std::string& ssml, const std::string& voiceIdentifier);
    void cancelSpeechRequest();

    // Fills `frames` floats of `destination`; returns 0. Sets `actionFlags` to 128 once the
    // request's samples are all served.
    int render(std::uint32_t& actionFlags, float* destination, std::size_t frames);

    static std::string normalise(const std::string& text);

private:
    void synthesisWork(const SynthesisRequest& request, int volume, std::uint64_t generation,
                       const std::optional<std::string>& fallbackVoiceIdentifier);
    void runQueue();

    SpeechEngine& engine_;
    std::vector<ProviderVoice> providedVoices_;
    std::chrono::seconds renderDeadline_;

    std::mutex mutex_;
    std::condition_variable condition_;
    std::vector<float> output_;
    std::size_t offset_ = 0;
    std::uint64_t generation_ = 0;
    bool preparing_ = false;

    SystemVoiceFallback fallbackRenderer_;

    // The serial synthesis queue.
    std::mutex queueMutex_;
    std::condition_variable queueCondition_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::thread queueThread_;
};

}  // namespace tessera::provider
