// tessera-speak: the speech host. It plays the operating system's part towards the
// provider: creates the audio unit, lists its voices, sends an SSML request and pulls the
// rendered audio through the render block into a WAV file (32-bit float, 22050 Hz, mono).
//
//   tessera-speak [--voice ID] [-o FILE.wav] [--ssml] TEXT|-f FILE
//   tessera-speak --voices
//
// The engine is reached through the audio unit's engine interface; until the embedded
// runtime's utterance path is connected here, requests are answered by the fallback voice.
#include "speech/speechhost.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

using namespace tessera::provider;

namespace {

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
    UnconnectedEngine engine;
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
    unit.synthesizeSpeechRequest(ssml ? text : "<speak>" + escapedForSSML(text) + "</speak>", voice);
    if (!writeWav(output, renderRequest(unit))) {
        std::cerr << "tessera-speak: cannot write " << output << '\n';
        return 1;
    }
    return 0;
}
