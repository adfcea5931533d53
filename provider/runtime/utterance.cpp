// Utterances: synthesize sends the voice (when it changed) and the speak and flush
// requests, then waits for the end mark while the reader hands the audio to the caller;
// cancel ends the utterance at once and asks the guest to stop.
//
// Each utterance has a token, taken when synthesize is entered. cancel marks the current
// token cancelled, so a cancel that comes before the handler is installed is not lost:
// synthesize checks the token there and in its wait. The guest's stop is sent by whoever
// comes first, a task of cancel's or the next synthesize, under stopOrderLock until its
// frame is written, so that it always reaches the guest before the next utterance's
// requests and never stops the utterance that follows.
#include "utterance.h"

#include "error.h"
#include "runtime.h"

#include <algorithm>
#include <memory>
#include <unicode/brkiter.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

namespace tessera::provider {

std::int32_t mappedRate(std::int64_t rate)
{
    const std::int64_t r = std::clamp<std::int64_t>(rate, 0, 100);
    return std::int32_t(r * 690 / 100 + 10);
}

std::int32_t mappedPitch(std::int64_t pitch)
{
    if (pitch < 0)
        return 50;
    if (pitch <= 50)
        return std::int32_t(50 + (60 * pitch) / 50);
    if (pitch <= 99)
        return std::int32_t(110 + (390 * pitch - 19500) / 50);
    return 500;
}

namespace {

// The text as UTF-16; none when it is not well-formed UTF-8.
std::optional<icu::UnicodeString> utf16(const std::string& text)
{
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    // Preflight: the length, and whether every sequence is well formed.
    u_strFromUTF8(nullptr, 0, &length, text.data(), int32_t(text.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        return std::nullopt;
    icu::UnicodeString out;
    status = U_ZERO_ERROR;
    UChar* buffer = out.getBuffer(length);
    u_strFromUTF8(buffer, length, &length, text.data(), int32_t(text.size()), &status);
    out.releaseBuffer(U_SUCCESS(status) ? length : 0);
    if (U_FAILURE(status))
        return std::nullopt;
    return out;
}

}  // namespace

std::optional<Bytes> paddedUtf16(const std::string& text)
{
    if (text.size() > std::size_t(INT32_MAX - 2))
        return std::nullopt;
    const std::optional<icu::UnicodeString> units = utf16(" " + text + " ");
    if (!units)
        return std::nullopt;
    Bytes out;
    out.reserve(std::size_t(units->length()) * 2);
    for (int32_t i = 0; i < units->length(); ++i)
        appendU16(out, std::uint16_t(units->charAt(i)));
    return out;
}

Bytes speakPayload(const Bytes& encodedText, std::int32_t rateValue, std::uint32_t languageIndex,
                   std::int32_t variant, std::int32_t pitchValue)
{
    const std::uint32_t t = std::uint32_t(encodedText.size());
    const std::uint32_t last = t >= 2 ? t / 2 - 1 : 0;
    // clang-format off
    const std::uint32_t words[20] = {
        0, 0, 0, std::uint32_t(rateValue),
        0, 0, 12, languageIndex,
        0, 0, 7, std::uint32_t(std::max(variant, 0)),
        0, 0, 1, std::uint32_t(pitchValue),
        last, 0, 14, 0x80000000u,
    };
    // clang-format on
    Bytes payload;
    payload.reserve(88 + t);
    appendU32(payload, 80);
    appendU32(payload, t);
    for (std::uint32_t word : words)
        appendU32(payload, word);
    payload.insert(payload.end(), encodedText.begin(), encodedText.end());
    return payload;
}

double utteranceWaitSeconds(const std::string& text)
{
    // User-perceived characters (grapheme clusters), as ICU's character break iterator
    // finds them; an ill-formed text counts none and waits the least.
    std::size_t characters = 0;
    if (const std::optional<icu::UnicodeString> units = utf16(" " + text + " ")) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> breaks(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_SUCCESS(status) && breaks) {
            breaks->setText(*units);
            breaks->first();
            while (breaks->next() != icu::BreakIterator::DONE)
                ++characters;
        } else {
            characters = std::size_t(units->countChar32());
        }
    }
    return std::clamp(0.125 * double(characters), 30.0, 180.0);
}

namespace {

// A value of the settings store as a signed 32-bit wire field: values outside the range
// are clamped to it.
std::int32_t wireValue(std::int64_t value)
{
    return std::int32_t(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

Bytes stopPayload()
{
    Bytes payload;
    appendU32(payload, 3);
    return payload;
}

}  // namespace

void EmbeddedTesseraRuntime::sendPendingStop()
{
    std::unique_lock order(stopOrderLock);
    {
        std::lock_guard lock(speechCondition.mutex);
        if (!stopPending)
            return;
        stopPending = false;
    }
    try {
        command(HostCommand::stop, stopPayload(), 2, [&order] { order.unlock(); });
    } catch (const EmbeddedTesseraError&) {
        // A stop that fails or is not answered changes nothing for the provider.
    }
}

void EmbeddedTesseraRuntime::synthesize(const std::string& text, std::int64_t rate,
                                        std::int64_t pitch, std::int64_t country,
                                        std::int64_t variant, std::int64_t intonation,
                                        std::int64_t headSize, std::int64_t voicing,
                                        AudioHandler onAudio)
{
    std::uint64_t token;
    {
        std::lock_guard lock(speechCondition.mutex);
        token = ++utteranceSerial;
    }
    auto cancelled = [&] { return cancelledUtterance.load() == token; };

    // A request cancelled while the runtime is still starting ends at once: the newer
    // request does not wait behind it.
    if (!ensureStarted(cancelled))
        return;
    std::lock_guard operation(operationLock);
    sendPendingStop();

    const std::array<std::int32_t, 5> attributes = {wireValue(country), wireValue(variant),
                                                    wireValue(intonation), wireValue(headSize),
                                                    wireValue(voicing)};
    // A guest started again knows no voice yet.
    const std::uint64_t channel = endedChannels_.load(std::memory_order_acquire);
    if (!lastVoiceAttributes || *lastVoiceAttributes != attributes ||
        lastVoiceChannel != channel) {
        Bytes payload;
        for (std::int32_t value : attributes)
            appendU32(payload, std::uint32_t(value));
        command(HostCommand::voiceAttributes, payload, 15);
        lastVoiceAttributes = attributes;
        lastVoiceChannel = channel;
    }

    const std::map<std::uint32_t, std::uint32_t> languages = languageIndices();
    const auto language = country >= 0 && country <= UINT32_MAX
                              ? languages.find(std::uint32_t(country))
                              : languages.end();
    if (language == languages.end())
        throw EmbeddedTesseraError("Tessera language " + std::to_string(country) +
                                   " is unavailable");
    const std::optional<Bytes> encoded = paddedUtf16(text);
    if (!encoded)
        throw EmbeddedTesseraError("Tessera could not encode the text");
    const Bytes payload = speakPayload(*encoded, mappedRate(rate), language->second, attributes[1],
                                       mappedPitch(pitch));

    {
        std::lock_guard lock(speechCondition.mutex);
        // Cancelled before it began: nothing is spoken, as for a cancel during its wait.
        if (cancelled())
            return;
        audioHandler = std::move(onAudio);
        speechFinished = false;
    }
    auto finishAfterFailure = [this] {
        std::lock_guard lock(speechCondition.mutex);
        audioHandler.reset();
        speechFinished = true;
        speechCondition.broadcast();
    };
    Clock::time_point deadline;
    try {
        command(HostCommand::speak, payload, 15);
        command(HostCommand::flush, {}, 30);
        deadline = Clock::now() +
                   secondsToDuration(utteranceWaitSeconds(text) * setup_.deadlines.commandScale);
    } catch (...) {
        finishAfterFailure();
        throw;
    }
    std::unique_lock lock(speechCondition.mutex);
    for (;;) {
        if (speechFinished || cancelled()) {
            audioHandler.reset();
            return;
        }
        if (Clock::now() >= deadline) {
            audioHandler.reset();
            speechFinished = true;
            speechCondition.broadcast();
            throw EmbeddedTesseraError("Tessera did not finish the utterance");
        }
        speechCondition.changed.wait_until(lock, deadline);
    }
}

void EmbeddedTesseraRuntime::cancel()
{
    {
        std::lock_guard lock(speechCondition.mutex);
        cancelledUtterance = utteranceSerial;
        audioHandler.reset();
        speechFinished = true;
        speechCondition.broadcast();
    }
    {
        // An utterance waiting for the start-up gives up.
        std::lock_guard lock(startupCondition.mutex);
        startupCondition.broadcast();
    }
    {
        std::lock_guard lock(speechCondition.mutex);
        if (connectionWrite.load(std::memory_order_acquire) < 0)
            return;
        stopPending = true;
        ++stopTasks;
    }
    dispatchGlobalAsync([this] {
        sendPendingStop();
        std::lock_guard lock(speechCondition.mutex);
        --stopTasks;
        speechCondition.broadcast();
    });
}

}  // namespace tessera::provider
