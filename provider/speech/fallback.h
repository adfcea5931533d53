// The system-voice fallback: when the engine gives no audio for a request, the same text is
// spoken by one of the system's own voices (espeak-ng's), rendered offline into a temporary
// WAV file, converted to the audio unit's format (22050 Hz mono 32-bit float) and returned.
// One instance belongs to each audio unit; a render can be cancelled from another thread.
//
// espeak-ng keeps one synthesiser per process, so renders of all instances take turns on it.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessera::provider {

inline constexpr double kProviderSampleRate = 22050;

// A voice of the system synthesiser.
struct SystemVoice {
    std::string identifier;  // espeak-ng's voice file, e.g. "gmw/en"
    std::string name;
    std::string language;  // its first language, as the synthesiser writes it
};

class SystemVoiceFallback {
public:
    SystemVoiceFallback() = default;
    ~SystemVoiceFallback();
    SystemVoiceFallback(const SystemVoiceFallback&) = delete;
    SystemVoiceFallback& operator=(const SystemVoiceFallback&) = delete;

    // The system's installed voices, in the synthesiser's order.
    static std::vector<SystemVoice> installedVoices();
    // The voice to speak with: the identifier from the shared settings, else "Kate", else the
    // voice for the current locale's language, else for en-GB, else the first installed one.
    static std::optional<SystemVoice> selectedVoice(const std::optional<std::string>& identifier);
    // The same over a given voice list (the language rules ask `voiceForLanguage`).
    static std::optional<SystemVoice> selectedVoice(
        const std::optional<std::string>& identifier, const std::vector<SystemVoice>& installed,
        const std::string& localeLanguage,
        const std::function<std::optional<SystemVoice>(const std::string&)>& voiceForLanguage);
    // The system's voice for a BCP-47 language tag, or none.
    static std::optional<SystemVoice> voiceForLanguage(const std::string& language);

    // Renders the text (rate 0 .. 100, 50 the voice's normal rate). Throws
    // EmbeddedTesseraError with the failure's message. The temporary file is gone on return.
    std::vector<float> render(const std::string& text, const SystemVoice& voice, int rate);
    // Ends the render in progress, if any; it fails with "Fallback speech was cancelled".
    void cancel();

    // A WAV file's audio as 22050 Hz mono 32-bit float samples. Throws EmbeddedTesseraError.
    static std::vector<float> convertToProviderFormat(const std::string& path);

    // Waits at most this long for the end of the speech.
    static constexpr int kDeadlineSeconds = 30;

    struct RenderState;

private:
    std::mutex lock_;
    std::shared_ptr<RenderState> activeState_;
};

}  // namespace tessera::provider
