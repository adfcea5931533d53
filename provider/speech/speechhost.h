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

// Fails every request, so the audio unit answers with the system-voice fallback.
class UnconnectedEngine : public SpeechEngine {
public:
    void synthesize(const SynthesisRequest&,
                    const std::function<void(const std::int16_t*, std::size_t)>&) override;
    void cancel() override {}
};

// `text` with "&", "<" and ">" written as XML entities.
std::string escapedForSSML(const std::string& text);

// Pulls the request's audio through the render block until the unit reports it complete.
std::vector<float> renderRequest(CustomSpeechSynthesizerExampleAudioUnit& unit);

// Writes 32-bit float mono samples at the provider's rate as a WAV file; false on failure.
bool writeWav(const std::string& path, const std::vector<float>& samples);

}  // namespace tessera::provider
