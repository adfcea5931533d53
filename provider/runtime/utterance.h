// The values of one utterance's requests: the rate and pitch tables, the speak payload
// and the wait for the utterance's end.
#pragma once

#include "codec.h"

#include <optional>
#include <string>

namespace tessera::provider {

// Rate 0 .. 100 (clamped) to the engine's speed 10 .. 700.
std::int32_t mappedRate(std::int64_t rate);
// Pitch to the engine's base pitch: 50 at 0 (and below), 110 at 50, 500 at 100 (and above).
std::int32_t mappedPitch(std::int64_t pitch);

// The text padded with a space at each end as UTF-16LE; none when the text is not UTF-8.
std::optional<Bytes> paddedUtf16(const std::string& text);

// The speak payload: the mark block (speed, language, voice, pitch, and the end-of-text
// index mark at the last code unit) and the encoded text.
Bytes speakPayload(const Bytes& encodedText, std::int32_t rateValue, std::uint32_t languageIndex,
                   std::int32_t variant, std::int32_t pitchValue);

// The wait for an utterance's end mark: 0.125 s per user-perceived character of the padded
// text, at least 30 s and at most 180 s.
double utteranceWaitSeconds(const std::string& text);

}  // namespace tessera::provider
