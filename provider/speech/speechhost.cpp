#include "speech/speechhost.h"

#include "runtime/error.h"

#include <fstream>

namespace tessera::provider {

void UnconnectedEngine::synthesize(const SynthesisRequest&,
                                   const std::function<void(const std::int16_t*, std::size_t)>&)
{
    throw EmbeddedTesseraError(reason_);
}

std::string escapedForSSML(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::vector<float> renderRequest(CustomSpeechSynthesizerExampleAudioUnit& unit)
{
    std::vector<float> audio, block(512);
    for (std::uint32_t flags = 0; flags != kOfflineRenderComplete;) {
        unit.render(flags, block.data(), block.size());
        audio.insert(audio.end(), block.begin(), block.end());
    }
    return audio;
}

bool writeWav(const std::string& path, const std::vector<float>& samples)
{
    std::ofstream out(path, std::ios::binary);
    const auto put = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.put(static_cast<char>(v >> (8 * i)));
    };
    const auto rate = static_cast<std::uint32_t>(kProviderSampleRate);
    const auto frames = static_cast<std::uint32_t>(samples.size());
    const std::uint32_t dataBytes = frames * 4;
    out.write("RIFF", 4);
    put(4 + (8 + 18) + (8 + 4) + (8 + dataBytes), 4);
    out.write("WAVEfmt ", 8);
    put(18, 4);
    put(3, 2);  // IEEE float
    put(1, 2);
    put(rate, 4);
    put(rate * 4, 4);
    put(4, 2);
    put(32, 2);
    put(0, 2);
    out.write("fact", 4);
    put(4, 4);
    put(frames, 4);
    out.write("data", 4);
    put(dataBytes, 4);
    out.write(reinterpret_cast<const char*>(samples.data()),
              static_cast<std::streamsize>(dataBytes));
    return static_cast<bool>(out);
}

}  // namespace tessera::provider
