// The system's speech synthesis as the host application sees it: the voice list (the
// provider's registered voices and the system synthesiser's own), the request that makes
// the system ask the provider for its voices again, and a synthesiser that speaks an
// utterance with a voice, a rate, a pitch multiplier and a volume.
//
// Provider voices are spoken as the system speaks them: the utterance becomes an SSML
// request with a prosody element, the provider's audio unit renders it and the audio goes
// to the sound device, or to a WAV file when an output file is set.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessera::app {

struct SystemSpeechVoice {
    std::string identifier;
    std::string name;
    std::string language;  // a language code such as en-GB
};

// The platform's speech rates of an utterance.
inline constexpr float kMinimumSpeechRate = 0.0f;
inline constexpr float kDefaultSpeechRate = 0.5f;
inline constexpr float kMaximumSpeechRate = 1.0f;

struct SpeechUtterance {
    std::string text;
    SystemSpeechVoice voice;
    float rate = kDefaultSpeechRate;
    float pitchMultiplier = 1.0f;
    float volume = 1.0f;
};

// The prefix under which the system lists the provider's voices: the provider's bundle
// identifier and a dot, then the provider's own voice identifier.
inline constexpr char kProviderVoicePrefix[] = "com.kvt.tesseramac.embedded.speechprovider.";

// The SSML request the system sends the provider for an utterance: the escaped text in a
// prosody element whose rate (100% the minimum's quarter-step scale: 200% the default),
// pitch (semitones from the voice's own) and volume (0 to 100) carry the utterance's values.
std::string utteranceSSML(const SpeechUtterance& utterance);

class SpeechSynthesizer {
public:
    virtual ~SpeechSynthesizer() = default;
    // Starts speaking; returns at once. Exactly one of the reports follows, on the
    // user-interface thread: finished, or cancelled when stopped.
    virtual void speak(const SpeechUtterance& utterance) = 0;
    // Stops at once (immediate boundary); the utterance then reports cancelled.
    virtual void stopSpeaking() = 0;

    std::function<void()> didFinish;
    std::function<void()> didCancel;
};

class SpeechSystem {
public:
    virtual ~SpeechSystem() = default;
    // The current voice list, in the system's order.
    virtual std::vector<SystemSpeechVoice> speechVoices() = 0;
    // Asks the provider for its voices again.
    virtual void updateSpeechVoices() = 0;
    virtual std::unique_ptr<SpeechSynthesizer> makeSynthesizer() = 0;
};

// The provider's engine for the system's life, made on the first utterance.
class ProviderEngineOnce;

// The system over the speech provider's audio unit and the system synthesiser's voices.
// `post` runs a job on the user-interface thread; `outputFile`, when not empty, receives
// each utterance as a WAV file in place of the sound device. The audio unit's engine is
// the provider's own over its embedded runtime, started once on the first utterance and
// kept for the system's life; where it cannot run the reason is written once to standard
// error and the fallback voice answers.
class ProviderSpeechSystem : public SpeechSystem {
public:
    ProviderSpeechSystem(std::function<void(std::function<void()>)> post, std::string outputFile);

    std::vector<SystemSpeechVoice> speechVoices() override;
    void updateSpeechVoices() override;
    std::unique_ptr<SpeechSynthesizer> makeSynthesizer() override;

private:
    std::function<void(std::function<void()>)> post_;
    std::string outputFile_;
    std::vector<SystemSpeechVoice> registered_;
    std::shared_ptr<ProviderEngineOnce> engine_;
};

}  // namespace tessera::app
