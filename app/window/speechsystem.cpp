#include "speechsystem.h"

#include "speech/fallback.h"
#include "speech/speechhost.h"

#include <SDL.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <set>

namespace tessera::app {

namespace provider = tessera::provider;

std::string utteranceSSML(const SpeechUtterance& utterance)
{
    // The provider reads a percentage rate on a quarter scale (200% is its 50) and a pitch
    // in semitones around its own 40; a multiplier m is 12 × log2(m) semitones.
    const double rate = static_cast<double>(utterance.rate) * 400.0;
    const double semitones =
        12.0 * std::log2(std::max(static_cast<double>(utterance.pitchMultiplier), 1e-6));
    const double volume = static_cast<double>(utterance.volume) * 100.0;
    // Written with a decimal point whatever the process's locale (the provider reads SSML
    // numbers so): std::to_chars does not consult the locale.
    const auto number = [](double value, int digits, bool sign) {
        char text[64];
        char* at = text;
        if (sign && !(value < 0))
            *at++ = '+';
        const auto written =
            std::to_chars(at, text + sizeof text, value, std::chars_format::fixed, digits);
        return std::string(text, written.ptr);
    };
    const std::string prosody = "<prosody rate=\"" + number(rate, 2, false) + "%\" pitch=\"" +
                                number(semitones, 3, true) + "st\" volume=\"" +
                                number(volume, 2, false) + "\">";
    return "<speak>" + prosody + provider::escapedForSSML(utterance.text) + "</prosody></speak>";
}

// Made in the synthesiser's thread: laying out the resources and making a new Wine prefix
// take a while. Synthesisers hold it too, so it outlives any utterance still ending.
class ProviderEngineOnce {
public:
    provider::SpeechEngine& engine()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (!made_.engine)
            made_ = provider::makeProviderEngine("tessera-embedded",
                                                 provider::programFolder() / "resources");
        return *made_.engine;
    }

private:
    std::mutex mutex_;
    provider::ProviderEngine made_;
};

namespace {

// The host program's own audio: SDL's audio is taken up once, when the first speech
// system is made, before any runtime has started, and kept for the process's life. The
// emulator's launch entry sets SDL's audio driver to "dummy" for the whole process once
// the runtime starts; SDL chooses its driver when the audio is first taken up, so the
// window's sound keeps the real device.
bool hostAudio()
{
    static const bool ready = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    return ready;
}

// Plays 22050 Hz mono float samples on the default sound device until they are played or
// `stop` is set. Returns quietly when there is no device: the utterance still ends.
void play(const std::vector<float>& samples, const std::atomic<bool>& stop)
{
    if (!hostAudio())
        return;
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(provider::kProviderSampleRate);
    want.format = AUDIO_F32SYS;
    want.channels = 1;
    want.samples = 1024;
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    if (device != 0) {
        SDL_QueueAudio(device, samples.data(), static_cast<Uint32>(samples.size() * sizeof(float)));
        SDL_PauseAudioDevice(device, 0);
        while (!stop && SDL_GetQueuedAudioSize(device) > 0)
            SDL_Delay(20);
        SDL_CloseAudioDevice(device);
    }
}

class ProviderSynthesizer : public SpeechSynthesizer {
public:
    ProviderSynthesizer(std::function<void(std::function<void()>)> post, std::string outputFile,
                        std::shared_ptr<ProviderEngineOnce> engine)
        : post_(std::move(post)), outputFile_(std::move(outputFile)), engine_(std::move(engine))
    {
    }

    // Waits for the utterances still ending (each was told to stop).
    ~ProviderSynthesizer() override
    {
        alive_.reset();
        stopSpeaking();
        for (std::thread& worker : workers_)
            worker.join();
    }

    void speak(const SpeechUtterance& utterance) override
    {
        stopSpeaking();
        auto job = std::make_shared<Job>();
        current_ = job;
        workers_.emplace_back([this, job, utterance] { run(job, utterance); });
    }

    // Tells the current utterance to stop and returns: the window never waits for the
    // runtime (its start-up, or the making of the engine, may take long).
    void stopSpeaking() override
    {
        if (current_) {
            std::lock_guard<std::mutex> hold(current_->mutex);
            current_->cancelled = true;
            if (current_->unit)
                current_->unit->cancelSpeechRequest();
        }
        // Utterances that have ended are joined here; the others when they have.
        for (auto it = workers_.begin(); it != workers_.end();) {
            if (doneWorkers_.count(it->get_id())) {
                doneWorkers_.erase(it->get_id());
                it->join();
                it = workers_.erase(it);
            } else {
                ++it;
            }
        }
    }

private:
    struct Job {
        std::mutex mutex;
        std::atomic<bool> cancelled{false};
        provider::CustomSpeechSynthesizerExampleAudioUnit* unit = nullptr;
    };

    void run(const std::shared_ptr<Job>& job, const SpeechUtterance& utterance)
    {
        const std::string prefix = kProviderVoicePrefix;
        std::vector<float> audio;
        if (!job->cancelled) {
            provider::CustomSpeechSynthesizerExampleAudioUnit unit(engine_->engine());
            {
                std::lock_guard<std::mutex> hold(job->mutex);
                job->unit = &unit;
            }
            if (!job->cancelled) {
                const auto& id = utterance.voice.identifier;
                // The unit knows its voices by their own identifiers.
                unit.synthesizeSpeechRequest(
                    utteranceSSML(utterance),
                    id.rfind(prefix, 0) == 0 ? id.substr(prefix.size()) : id);
                audio = provider::renderRequest(unit);
            }
            std::lock_guard<std::mutex> hold(job->mutex);
            job->unit = nullptr;
        }
        if (!job->cancelled) {
            if (!outputFile_.empty())
                provider::writeWav(outputFile_, audio);
            else
                play(audio, job->cancelled);
        }
        const bool cancelled = job->cancelled;
        std::weak_ptr<int> alive = alive_;
        std::weak_ptr<Job> weakJob = job;
        const std::thread::id worker = std::this_thread::get_id();
        post_([this, alive, weakJob, cancelled, worker] {
            if (!alive.lock())
                return;
            doneWorkers_.insert(worker);
            // Reports of an utterance that a later one replaced are dropped: they would
            // clear the speaking state of the new one.
            const auto job = weakJob.lock();
            if (!job || job != current_)
                return;
            const auto& report = cancelled ? didCancel : didFinish;
            if (report)
                report();
        });
    }

    std::function<void(std::function<void()>)> post_;
    std::string outputFile_;
    std::shared_ptr<ProviderEngineOnce> engine_;
    std::shared_ptr<Job> current_;
    // The utterances' threads; doneWorkers_ those that have reported (both on the
    // user-interface thread).
    std::vector<std::thread> workers_;
    std::set<std::thread::id> doneWorkers_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace

ProviderSpeechSystem::ProviderSpeechSystem(std::function<void(std::function<void()>)> post,
                                           std::string outputFile)
    : post_(std::move(post)), outputFile_(std::move(outputFile)),
      engine_(std::make_shared<ProviderEngineOnce>())
{
    if (outputFile_.empty())
        hostAudio();
}

std::vector<SystemSpeechVoice> ProviderSpeechSystem::speechVoices()
{
    std::vector<SystemSpeechVoice> voices;
    for (const auto& v : provider::SystemVoiceFallback::installedVoices())
        voices.push_back({v.identifier, v.name, v.language});
    voices.insert(voices.end(), registered_.begin(), registered_.end());
    return voices;
}

void ProviderSpeechSystem::updateSpeechVoices()
{
    provider::UnconnectedEngine engine;
    provider::CustomSpeechSynthesizerExampleAudioUnit unit(engine);
    registered_.clear();
    for (const auto& v : unit.speechVoices())
        registered_.push_back({kProviderVoicePrefix + v.identifier, v.name, v.primaryLanguage});
}

std::unique_ptr<SpeechSynthesizer> ProviderSpeechSystem::makeSynthesizer()
{
    return std::make_unique<ProviderSynthesizer>(post_, outputFile_, engine_);
}

}  // namespace tessera::app
