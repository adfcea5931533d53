// tessera-speak: the speech host. It plays the operating system's part towards the
// provider: creates the audio unit, lists its voices, sends an SSML request and pulls the
// rendered audio through the render block into a WAV file (32-bit float, 22050 Hz, mono).
//
//   tessera-speak [--voice ID] [-o FILE.wav] [--ssml] TEXT|-f FILE
//   tessera-speak --voices
//
// The engine is reached through the audio unit's engine interface; until the embedded
// runtime's utterance path is connected here, requests are answered by the fallback voice.
#include "runtime/error.h"
#include "speech/audiounit.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

using namespace tessera::provider;

namespace {

class UnavailableEngine : public SpeechEngine {
public:
    void synthesize(const SynthesisRequest&,
                    const std::function<void(const std::int16_t*, std::size_t)>&) override
    {
        throw EmbeddedTesseraError("The engine's utterance path is not connected");
    }
    void cancel() override {}
};

std::string escaped(const std::string& text)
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

bool writeWav(const std::string& path, const std::vector<float>& samples)
{
    std::ofstream out(path, std::ios::binary);
    const auto put = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.put(static_cast<char>(v >> (8 * i)));
    };
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 4);
    out.write("RIFF", 4);
    put(36 + dataBytes, 4);
    out.write("WAVEfmt ", 8);
    put(16, 4);
    put(3, 2);  // IEEE float
    put(1, 2);
    put(22050, 4);
    put(22050 * 4, 4);
    put(4, 2);
    put(32, 2);
    out.write("data", 4);
    put(dataBytes, 4);
    out.write(reinterpret_cast<const char*>(samples.data()),
              static_cast<std::streamsize>(dataBytes));
    return static_cast<bool>(out);
}

int usage()
{
    std::cerr << "usage: tessera-speak [--voice ID] [-o FILE.wav] [--ssml] TEXT|-f FILE\n"
                 "       tessera-speak --voices\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string voice, output, text, file;
    bool ssml = false, listVoices = false, haveText = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--voice" && i + 1 < argc)
            voice = argv[++i];
        else if (arg == "-o" && i + 1 < argc)
            output = argv[++i];
        else if (arg == "-f" && i + 1 < argc)
            file = argv[++i];
        else if (arg == "--ssml")
            ssml = true;
        else if (arg == "--voices")
            listVoices = true;
        else if (!haveText && (arg.empty() || arg[0] != '-')) {
            text = arg;
            haveText = true;
        } else
            return usage();
    }
    UnavailableEngine engine;
    CustomSpeechSynthesizerExampleAudioUnit unit(engine);
    if (listVoices) {
        for (const auto& v : unit.speechVoices())
            std::cout << v.identifier << '\t' << v.primaryLanguage << '\t' << v.name << '\n';
        return 0;
    }
    if (!file.empty()) {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            std::cerr << "tessera-speak: cannot read " << file << ": " << std::strerror(errno)
                      << '\n';
            return 1;
        }
        std::stringstream content;
        content << in.rdbuf();
        text = content.str();
        haveText = true;
    }
    if (!haveText || output.empty())
        return usage();
    unit.synthesizeSpeechRequest(ssml ? text : "<speak>" + escaped(text) + "</speak>", voice);
    std::vector<float> audio, block(512);
    for (std::uint32_t flags = 0; flags != kOfflineRenderComplete;) {
        unit.render(flags, block.data(), block.size());
        audio.insert(audio.end(), block.begin(), block.end());
    }
    if (!writeWav(output, audio)) {
        std::cerr << "tessera-speak: cannot write " << output << '\n';
        return 1;
    }
    return 0;
}
