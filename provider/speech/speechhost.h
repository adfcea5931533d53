// What a speech host does with the audio unit, shared by the command-line speech host and
// the host application's synthesiser: the engine stand-in while the embedded runtime's
// utterance path is not connected to hosts, the SSML escaping of plain text, the render
// loop that pulls a request's audio and the WAV writer for the unit's format.
#pragma once

#include "speech/audiounit.h"

#include <atomic>
#include <string>
#include <vector>

namespace tessera::provider {

// Fails every request with `reason`, so the audio unit answers with the system-voice
// fallback: the engine of a host where the provider's runtime cannot run.
class UnconnectedEngine : public SpeechEngine {
public:
    explicit UnconnectedEngine(std::string reason = "The engine's utterance path is not connected")
        : reason_(std::move(reason))
    {
    }
    void synthesize(const SynthesisRequest&,
                    const std::function<void(const std::int16_t*, std::size_t)>&) override;
    void cancel() override {}

private:
    std::string reason_;
};

// `text` with "&", "<" and ">" written as XML entities.
std::string escapedForSSML(const std::string& text);

// Pulls the request's audio through the render block until the unit reports it complete.
std::vector<float> renderRequest(CustomSpeechSynthesizerExampleAudioUnit& unit);

// Writes 32-bit float mono samples at the provider's rate as a WAV file (a format chunk
// with its empty extension and the fact chunk that formats other than integer PCM carry);
// false on failure.
bool writeWav(const std::string& path, const std::vector<float>& samples);

}  // namespace tessera::provider
