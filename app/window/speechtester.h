// The speech tester: speaks the window's test text with the system voice that the provider
// registered for a product voice, with the window's rate, pitch and volume percentages
// mapped onto the utterance, and publishes whether it is speaking and what went wrong.
#pragma once

#include "speechsystem.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessera::app {

class SpeechTester {
public:
    static constexpr char kNotRegisteredMessage[] =
        "The selected Tessera voice is not registered yet. Refresh the voices and try again.";

    explicit SpeechTester(SpeechSystem& system);

    bool isSpeaking() const { return isSpeaking_; }
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    SpeechSynthesizer& synthesizer() { return *synthesizer_; }
    // Called after each change of the published fields, on the user-interface thread.
    std::function<void()> changed;

    void speak(const std::string& text, const std::string& voiceIdentifier, int rate, int pitch,
               int volume);
    // The window's stop: the synthesiser stops at once and the tester is no longer speaking.
    void stop();

    // The first voice of `voices` whose identifier is `identifier`, or ends with "." and it.
    static std::optional<SystemSpeechVoice> findVoice(const std::vector<SystemSpeechVoice>& voices,
                                                      const std::string& identifier);
    // The utterance rate for a 0 .. 100 percentage: the minimum, default and maximum rates
    // at 0, 50 and 100, linear on each half; outside values are clamped.
    static float utteranceRate(int rate);
    // The pitch multiplier: 0.5 .. 1.0 for 0 .. 50, 1.02 .. 1.98 for 51 .. 99, 2.0 above.
    static float pitchMultiplier(int pitch);

private:
    void setSpeaking(bool speaking);

    SpeechSystem& system_;
    bool isSpeaking_ = false;
    std::optional<std::string> errorMessage_;
    std::unique_ptr<SpeechSynthesizer> synthesizer_;
};

}  // namespace tessera::app
