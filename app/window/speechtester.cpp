#include "speechtester.h"

#include <algorithm>

namespace tessera::app {

SpeechTester::SpeechTester(SpeechSystem& system)
    : system_(system), synthesizer_(system.makeSynthesizer())
{
    synthesizer_->didFinish = [this] { setSpeaking(false); };
    synthesizer_->didCancel = [this] { setSpeaking(false); };
}

void SpeechTester::setSpeaking(bool speaking)
{
    if (isSpeaking_ == speaking)
        return;
    isSpeaking_ = speaking;
    if (changed)
        changed();
}

std::optional<SystemSpeechVoice> SpeechTester::findVoice(
    const std::vector<SystemSpeechVoice>& voices, const std::string& identifier)
{
    const std::string suffix = "." + identifier;
    for (const auto& voice : voices) {
        const auto& id = voice.identifier;
        if (id == identifier || (id.size() >= suffix.size() &&
                                 id.compare(id.size() - suffix.size(), suffix.size(), suffix) == 0))
            return voice;
    }
    return std::nullopt;
}

float SpeechTester::utteranceRate(int rate)
{
    const float r = static_cast<float>(std::clamp(rate, 0, 100)) / 100.0f;
    if (r <= 0.5f)
        return kMinimumSpeechRate + (2.0f * r) * (kDefaultSpeechRate - kMinimumSpeechRate);
    return kDefaultSpeechRate + (2.0f * (r - 0.5f)) * (kMaximumSpeechRate - kDefaultSpeechRate);
}

float SpeechTester::pitchMultiplier(int pitch)
{
    if (pitch < 0)
        return 0.5f;
    if (pitch <= 50)
        return 0.5f + static_cast<float>(pitch) / 100.0f;
    if (pitch < 100)
        return 1.0f + static_cast<float>(pitch - 50) / 50.0f;
    return 2.0f;
}

void SpeechTester::speak(const std::string& text, const std::string& voiceIdentifier, int rate,
                         int pitch, int volume)
{
    synthesizer_->stopSpeaking();
    setSpeaking(false);
    const auto voice = findVoice(system_.speechVoices(), voiceIdentifier);
    if (!voice) {
        errorMessage_ = kNotRegisteredMessage;
        if (changed)
            changed();
        return;
    }
    SpeechUtterance utterance;
    utterance.text = text;
    utterance.voice = *voice;
    utterance.rate = utteranceRate(rate);
    utterance.pitchMultiplier = pitchMultiplier(pitch);
    utterance.volume = static_cast<float>(volume) / 100.0f;
    errorMessage_.reset();
    isSpeaking_ = true;
    if (changed)
        changed();
    synthesizer_->speak(utterance);
}

void SpeechTester::stop()
{
    synthesizer_->stopSpeaking();
    setSpeaking(false);
}

}  // namespace tessera::app
