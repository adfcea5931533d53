// tessera-speak: the speech host. It plays the operating system's part towards the
// provider: creates the audio unit, lists its voices, sends an SSML request and pulls the
// rendered audio through the render block, into a WAV file (32-bit float, 22050 Hz, mono)
// or to the host's audio device through the native audio output library.
//
//   tessera-speak [--voice ID] [-o FILE.wav] [--ssml] TEXT|-f FILE
//   tessera-speak --voices
//
// The engine is the provider's own: the embedded runtime starts the emulator in this
// process, which runs Debian's i386 Wine from the root image with the i686 qen.dll and
// synhost.exe of the win32 build and the engine data of this build, laid out as the
// provider's bundled resources beside this program. --voices lists the voices of the
// languages the engine in the guest has. Where that cannot run (no win32 build, no root
// image) the reason is said once and the provider's fallback voice answers every request.
//
// Environment: TESSERA_WIN32_BUILD names the Windows i686 build (default: the project's
// build/win32), TESSERA_ROOT_IMAGE the root image (default: scripts/make-root-image's).
// TESSERA_LAUNCH=wine64 runs the guest host program under the host's wine64 instead, with
// the x86_64 build TESSERA_WIN64_BUILD (default: build/win64) and the Wine prefix
// WINEPREFIX (default: tessera-speak/wine64 in the caches folder, made on first use).
#include "audioout/audio.h"
#include "catalogue.h"
#include "speech/audiounit.h"
#include "speech/speechhost.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

using namespace tessera::provider;

namespace {

// Playback through the native audio output library (KesABF.so in this build's engine
// folder), the library the native engine plays through: the render block's floats become
// 16-bit samples handed on as they come.
class Player {
public:
    // Opens the host's audio device at the provider's rate; false, with the reason, when
    // there is none.
    bool open(std::string& why)
    {
        const std::string path = std::string(TESSERA_ENGINE_FOLDER) + "/KesABF.so";
        library_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library_) {
            why = "the audio output library cannot be loaded (" + std::string(::dlerror()) + ")";
            return false;
        }
        open_ = reinterpret_cast<audioout::AudioOpenFn>(::dlsym(library_, "AudioOpen"));
        out_ = reinterpret_cast<audioout::AudioOutFn>(::dlsym(library_, "AudioOut"));
        query_ = reinterpret_cast<audioout::AudioQueryFn>(::dlsym(library_, "AudioQuery"));
        close_ = reinterpret_cast<audioout::AudioCloseFn>(::dlsym(library_, "AudioClose"));
        if (!open_ || !out_ || !query_ || !close_) {
            why = path + " is not an audio output library";
            return false;
        }
        const std::int32_t opened = open_(kOwner, 22050);
        if (opened != audioout::kAudioOk) {
            why = "no audio device to play on (result " + std::to_string(opened) + ")";
            return false;
        }
        playing_ = true;
        return true;
    }

    // Hands the samples on, waiting while the library's ring is full; false when the
    // device fails.
    bool play(const float* samples, std::size_t count)
    {
        pcm_.resize(count);
        for (std::size_t i = 0; i < count; ++i)
            pcm_[i] = static_cast<std::int16_t>(
                std::lrint(std::fmin(std::fmax(samples[i] * 32768.0f, -32768.0f), 32767.0f)));
        // The library takes back the blocks the device has played when it is queried.
        const auto deadline = std::chrono::steady_clock::now() + kStallSeconds;
        audioout::AudioStatus status{};
        while (std::chrono::steady_clock::now() < deadline) {
            const std::int32_t r =
                out_(kOwner, pcm_.data(), static_cast<std::int32_t>(count), nullptr, 0);
            if (r == audioout::kAudioOk)
                return true;
            if (r != audioout::kAudioNoRoom)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            query_(&status);
        }
        return false;
    }

    // Waits until the device has played what it was given (at most kStallSeconds), then
    // closes it.
    void finish()
    {
        if (!playing_)
            return;
        audioout::AudioStatus status{};
        const auto deadline = std::chrono::steady_clock::now() + kStallSeconds;
        while (std::chrono::steady_clock::now() < deadline) {
            query_(&status);
            if (!(status.word[0] & audioout::kStatusPlaying))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        close_(kOwner);
        playing_ = false;
    }

    ~Player() { finish(); }

private:
    static constexpr std::int32_t kOwner = 1;
    // A device that takes nothing for this long has failed (the library's ring holds two
    // seconds).
    static constexpr std::chrono::seconds kStallSeconds{10};
    void* library_ = nullptr;
    audioout::AudioOpenFn open_ = nullptr;
    audioout::AudioOutFn out_ = nullptr;
    audioout::AudioQueryFn query_ = nullptr;
    audioout::AudioCloseFn close_ = nullptr;
    bool playing_ = false;
    std::vector<std::int16_t> pcm_;
};

// A voice given as the language code and variant alone ("49.1") names the catalogue's
// voice of that code and variant; any other identifier goes to the audio unit as it is.
std::string voiceIdentifier(const std::string& voice)
{
    const auto dot = voice.find('.');
    const bool shortForm = dot != std::string::npos && dot > 0 && dot + 1 < voice.size() &&
                           voice.find_first_not_of("0123456789.") == std::string::npos &&
                           voice.find('.', dot + 1) == std::string::npos;
    return shortForm ? std::string(tessera::shared::kVoiceIdentifierPrefix) + voice : voice;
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
    if (listVoices) {
        // The catalogue's voices of the languages the engine in the guest answers it has.
        const ProviderEngine provider =
            makeProviderEngine("tessera-speak", programFolder() / "resources");
        if (!provider.runtime)
            return 1;  // the reason is said
        std::map<std::uint32_t, std::uint32_t> languages;
        try {
            provider.runtime->ensureStarted();
            languages = provider.runtime->languageIndices();
        } catch (const std::exception& error) {
            std::cerr << "tessera-speak: the engine's voices cannot be listed: " << error.what()
                      << '\n';
            return 1;
        }
        UnconnectedEngine none("no engine");
        CustomSpeechSynthesizerExampleAudioUnit unit(none);
        for (const auto& v : unit.speechVoices()) {
            const std::size_t at = v.identifier.rfind(".voice.");
            const std::uint32_t language =
                at == std::string::npos
                    ? 0
                    : std::uint32_t(std::strtoul(v.identifier.c_str() + at + 7, nullptr, 10));
            if (languages.count(language))
                std::cout << v.identifier << '\t' << v.primaryLanguage << '\t' << v.name << '\n';
        }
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
    if (!haveText)
        return usage();

    // The device is opened before the provider starts: the emulator's launch entry sets
    // SDL's audio driver to "dummy" for the emulated system, and SDL chooses its driver
    // once, when the output first opens. Without a device nothing is spoken.
    std::optional<Player> player;
    if (output.empty()) {
        player.emplace();
        std::string why;
        if (!player->open(why)) {
            std::cerr << "tessera-speak: " << why << "; not played (write it with -o FILE.wav)\n";
            return 0;
        }
    }

    // Declared first, so that the audio unit is gone before the runtime ends.
    const ProviderEngine provider = makeProviderEngine("tessera-speak", programFolder() / "resources");
    CustomSpeechSynthesizerExampleAudioUnit unit(*provider.engine);
    unit.synthesizeSpeechRequest(ssml ? text : "<speak>" + escapedForSSML(text) + "</speak>",
                                 voiceIdentifier(voice));

    std::vector<float> audio, block(512);
    for (std::uint32_t flags = 0; flags != kOfflineRenderComplete;) {
        unit.render(flags, block.data(), block.size());
        if (player) {
            if (!player->play(block.data(), block.size())) {
                std::cerr << "tessera-speak: the audio device failed\n";
                unit.cancelSpeechRequest();
                return 1;
            }
        } else {
            audio.insert(audio.end(), block.begin(), block.end());
        }
    }
    if (player) {
        player->finish();
        return 0;
    }
    if (!writeWav(output, audio)) {
        std::cerr << "tessera-speak: cannot write " << output << '\n';
        return 1;
    }
    return 0;
}
