#include "speech/audiounit.h"

#include "catalogue.h"
#include "runtime/diagnostics.h"
#include "runtime/error.h"
#include "sharedsettings.h"
#include "speech/ssml.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <syslog.h>

namespace tessera::provider {

using ProviderDiagnostics::record;
namespace {

std::string replaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

std::string trimmed(const std::string& text)
{
    const char* space = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(space);
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

}  // namespace

CustomSpeechSynthesizerExampleAudioUnit::CustomSpeechSynthesizerExampleAudioUnit(
    SpeechEngine& engine, int renderDeadlineSeconds)
    : engine_(engine), renderDeadline_(renderDeadlineSeconds)
{
    record("Audio unit initialization began");
    for (const auto& v : shared::tesseraVoices())
        providedVoices_.push_back(
            {v.displayName, v.identifier, v.language, v.language, static_cast<int>(v.gender)});
    queueThread_ = std::thread([this] { runQueue(); });
    record("Audio unit initialization completed");
}

CustomSpeechSynthesizerExampleAudioUnit::~CustomSpeechSynthesizerExampleAudioUnit()
{
    cancelSpeechRequest();
    {
        std::lock_guard<std::mutex> hold(queueMutex_);
        stopping_ = true;
    }
    queueCondition_.notify_all();
    queueThread_.join();
}

void CustomSpeechSynthesizerExampleAudioUnit::runQueue()
{
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock<std::mutex> hold(queueMutex_);
            queueCondition_.wait(hold, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty())
                return;
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        work();
    }
}

void CustomSpeechSynthesizerExampleAudioUnit::synthesizeSpeechRequest(
    const std::string& ssml, const std::string& voiceIdentifier)
{
    fallbackRenderer_.cancel();
    std::uint64_t generation;
    bool superseded;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        superseded = preparing_;
        generation = ++generation_;
        output_.clear();
        offset_ = 0;
        preparing_ = true;
        condition_.notify_all();
    }
    // An unfinished utterance would hold the synthesis queue until it ends: the newer
    // request supersedes it.
    if (superseded)
        engine_.cancel();

    SSMLTextExtractor extractor;
    if (const auto error = extractor.parse(ssml))
        record("SSML: " + *error);
    const auto& voice = shared::voiceForRequest(voiceIdentifier);
    const std::string text = normalise(trimmed(extractor.text));
    using shared::TesseraSharedSettings;
    const int intonation =
        TesseraSharedSettings::integer(shared::kIntonationKey, shared::kDefaultIntonation);
    const int headSize = TesseraSharedSettings::headSize();
    const int voicing =
        TesseraSharedSettings::integer(shared::kVoicingKey, shared::kDefaultVoicing);
    const auto fallbackVoice = TesseraSharedSettings::fallbackVoiceIdentifier();

    if (text.empty()) {
        std::lock_guard<std::mutex> hold(mutex_);
        if (generation_ == generation) {
            preparing_ = false;
            condition_.notify_all();
        }
        return;
    }
    const SynthesisRequest request{text,          extractor.rate, extractor.pitch, voice.country,
                                   voice.variant, intonation,     headSize,        voicing};
    const int volume = extractor.volume;
    {
        std::lock_guard<std::mutex> hold(queueMutex_);
        queue_.push_back([this, request, volume, generation, fallbackVoice] {
            synthesisWork(request, volume, generation, fallbackVoice);
        });
    }
    queueCondition_.notify_all();

    // First-audio wait: at most 1 s.
    std::unique_lock<std::mutex> hold(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (generation_ == generation && output_.empty() && preparing_)
        if (condition_.wait_until(hold, deadline) == std::cv_status::timeout)
            break;
}

void CustomSpeechSynthesizerExampleAudioUnit::synthesisWork(
    const SynthesisRequest& request, int volume, std::uint64_t generation,
    const std::optional<std::string>& fallbackVoiceIdentifier)
{
    // A request that a newer one or a cancel has replaced while it waited in the queue is
    // not spoken at all: the newest request does not wait behind stale ones.
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (generation_ != generation)
            return;
    }
    const float gain = static_cast<float>(volume) / 100.0f * 1.35f;
    std::vector<float> frame;
    try {
        engine_.synthesize(request, [&](const std::int16_t* samples, std::size_t count) {
            frame.resize(count);
            for (std::size_t i = 0; i < count; ++i)
                frame[i] =
                    std::clamp(gain * (static_cast<float>(samples[i]) / 32768.0f), -1.0f, 1.0f);
            std::lock_guard<std::mutex> hold(mutex_);
            if (generation_ != generation)
                return;
            output_.insert(output_.end(), frame.begin(), frame.end());
            condition_.notify_all();
        });
    } catch (const std::exception& e) {
        record(std::string("Synthesis failed: ") + e.what());
        syslog(LOG_ERR, "Tessera provider error: %s", e.what());
    }

    bool needFallback;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        needFallback = generation_ == generation && output_.empty();
    }
    if (needFallback) {
        try {
            const auto voice = SystemVoiceFallback::selectedVoice(fallbackVoiceIdentifier);
            if (!voice)
                throw EmbeddedTesseraError("No fallback voice is installed");
            std::vector<float> samples =
                fallbackRenderer_.render(request.text, *voice, request.rate);
            const float fallbackGain = static_cast<float>(volume) / 100.0f;
            if (fallbackGain != 1.0f)
                for (float& s : samples)
                    s = std::clamp(s * fallbackGain, -1.0f, 1.0f);
            {
                std::lock_guard<std::mutex> hold(mutex_);
                if (generation_ == generation && output_.empty()) {
                    output_.insert(output_.end(), samples.begin(), samples.end());
                    condition_.notify_all();
                }
            }
            record("Selected fallback voice produced audio");
        } catch (const std::exception& e) {
            record(std::string("Fallback synthesis failed: ") + e.what());
        }
    }

    std::lock_guard<std::mutex> hold(mutex_);
    if (generation_ == generation) {
        preparing_ = false;
        condition_.notify_all();
    }
}

void CustomSpeechSynthesizerExampleAudioUnit::cancelSpeechRequest()
{
    fallbackRenderer_.cancel();
    {
        std::lock_guard<std::mutex> hold(mutex_);
        ++generation_;
        output_.clear();
        offset_ = 0;
        preparing_ = false;
        condition_.notify_all();
    }
    engine_.cancel();
}

int CustomSpeechSynthesizerExampleAudioUnit::render(std::uint32_t& actionFlags, float* destination,
                                                    std::size_t frames)
{
    std::unique_lock<std::mutex> hold(mutex_);
    // The wait is bounded by the synthesis deadlines: past them the call zero-fills and
    // the request stays unfinished.
    const auto deadline = std::chrono::steady_clock::now() + renderDeadline_;
    while (preparing_ && output_.size() - offset_ < frames)
        if (condition_.wait_until(hold, deadline) == std::cv_status::timeout)
            break;
    const std::size_t n = std::min(output_.size() - offset_, frames);
    if (n > 0) std::memcpy(destination, output_.data() + offset_, n * sizeof(float));
    offset_ += n;
    if (n < frames)
        std::fill(destination + n, destination + frames, 0.0f);
    if (!preparing_ && offset_ == output_.size())
        actionFlags = kOfflineRenderComplete;
    return 0;
}

std::string CustomSpeechSynthesizerExampleAudioUnit::normalise(const std::string& text)
{
    std::string s = replaceAll(text, "\u2019", "'");
    s = replaceAll(s, "\u201C", "\"");
    s = replaceAll(s, "\u201D", "\"");
    // A space between a run of capitals and a following capitalised word (HTMLParser →
    // HTML Parser): before the last capital of a run of two or more followed by a
    // lower-case letter.
    const auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
    const auto lowerOrDigit = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    };
    std::string spaced;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t run = i;
        while (run < s.size() && upper(s[run]))
            ++run;
        if (run - i >= 2 && run < s.size() && s[run] >= 'a' && s[run] <= 'z') {
            spaced.append(s, i, run - 1 - i);
            spaced += ' ';
            spaced.append(s, run - 1, 2);
            i = run + 1;
        } else if (run > i) {
            spaced.append(s, i, run - i);
            i = run;
        } else {
            spaced += s[i++];
        }
    }
    // A space before a capital that follows a lower-case letter or digit (camelCase).
    std::string out;
    for (std::size_t i = 0; i < spaced.size(); ++i) {
        if (i > 0 && upper(spaced[i]) && lowerOrDigit(spaced[i - 1]))
            out += ' ';
        out += spaced[i];
    }
    return out;
}

}  // namespace tessera::provider
