// What a speech host does with the audio unit, shared by the command-line speech host and
// the host application's synthesiser: the provider's engine over the embedded runtime (or
// the stand-in that fails every request where the runtime cannot run), the SSML escaping
// of plain text, the render loop that pulls a request's audio and the WAV writer for the
// unit's format.
#pragma once

#include "runtime/launch.h"
#include "runtime/runtime.h"
#include "speech/audiounit.h"

#include <atomic>
#include <filesystem>
#include <memory>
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

// The provider's engine of a speech host. The embedded runtime starts the guest host
// program in the emulator, which runs Debian's i386 Wine from the root image, with the
// i686 qen.dll and synhost.exe of the Windows build and the engine data of this build,
// laid out as the provider's bundled resources (or, chosen for tests and development,
// under the host's wine64 with the x86_64 build). Members are destroyed engine first,
// runtime last.
struct ProviderEngine {
    std::unique_ptr<EmbeddedTesseraRuntime> runtime;  // none when the runtime cannot run
    std::unique_ptr<SpeechEngine> engine;
};

// Lays out the provider's resources in `resources` (for the wine64 back-end in the folder
// of that name with "-wine64" added) and makes the engine over the embedded
// runtime; the runtime itself starts with the first request. Where it cannot run (no
// Windows build, no root image, no wine64) the reason is written once to standard error,
// after `host` and a colon, and the engine is an UnconnectedEngine, so the fallback voice
// answers. The first call of an installation also has the emulator make Wine's prefix
// once, in the caches folder, which each runtime's root then starts from.
// Environment: TESSERA_LAUNCH=wine64 chooses the wine64 back-end; TESSERA_WIN32_BUILD
// names the Windows i686 build (default: the project's build/win32), TESSERA_ROOT_IMAGE
// the root image (default: the one scripts/make-root-image makes); for wine64,
// TESSERA_WIN64_BUILD names the x86_64 build (default: build/win64) and WINEPREFIX the
// Wine prefix (default: `host`/wine64 in the caches folder, made on first use).
ProviderEngine makeProviderEngine(const std::string& host, const std::filesystem::path& resources);

// The launch back-end of the product: the emulator, run in this process.
StillroomMain emulatorStillroomMain();

// The folder of the running program.
std::filesystem::path programFolder();

// `text` with "&", "<" and ">" written as XML entities.
std::string escapedForSSML(const std::string& text);

// Pulls the request's audio through the render block until the unit reports it complete.
std::vector<float> renderRequest(CustomSpeechSynthesizerExampleAudioUnit& unit);

// Writes 32-bit float mono samples at the provider's rate as a WAV file (a format chunk
// with its empty extension and the fact chunk that formats other than integer PCM carry);
// false on failure.
bool writeWav(const std::string& path, const std::vector<float>& samples);

}  // namespace tessera::provider
