// The host channel's wire format, shared by the provider and the guest side: frames
// ("u32 body length, body", the body's first byte its kind), requests, responses, audio
// frames with their speech marks, and the language list. Every integer is little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessera::provider {

using Bytes = std::vector<std::uint8_t>;

// A received body must be 1 .. 64 MiB long.
inline constexpr std::uint32_t kMaxFrameBody = 0x4000000;

enum class FrameKind : std::uint8_t { request = 1, response = 2, audio = 3 };

// The commands of the provider, in this order; each has a 16-bit wire code.
enum class HostCommand { initialize, speak, flush, stop, languages, voiceAttributes };

std::uint16_t wireCode(HostCommand command);

// The answer to one request, as the reader stores it by request id.
struct HostResponse {
    std::uint32_t status = 0;
    Bytes payload;
};

inline constexpr std::size_t kResponseHeader = 9;  // kind, u32 id, u32 status
inline constexpr std::size_t kAudioHeader = 11;    // kind, u16 format, u32 N, u32 M
inline constexpr std::size_t kSpeechMarkSize = 12;
inline constexpr std::uint16_t kPcm16Format = 1;

std::uint16_t readU16(const std::uint8_t* p);
std::uint32_t readU32(const std::uint8_t* p);
void appendU16(Bytes& out, std::uint16_t value);
void appendU32(Bytes& out, std::uint32_t value);

// One whole frame: the body's length, then the body.
Bytes frameBytes(const Bytes& body);
Bytes requestBody(std::uint32_t id, std::uint16_t code, const Bytes& payload);
Bytes responseBody(std::uint32_t id, std::uint32_t status, const Bytes& payload);

// A response body's id and answer; none for a body under 9 bytes or of another kind.
std::optional<std::pair<std::uint32_t, HostResponse>> parseResponse(const Bytes& body);

// What one audio frame carries for the utterance: its samples, and whether one of its
// marks has a negative value (the end of the utterance).
struct AudioFrameContents {
    std::vector<std::int16_t> samples;
    bool endsUtterance = false;
};

// None for a body that is not a well-formed audio frame of format 1: too short for its
// header or for its N sample bytes. The marks are read only when the body holds all M of
// their bytes; a mark record that does not lie wholly inside the body is skipped.
std::optional<AudioFrameContents> parseAudio(const Bytes& body);

// The language list of the "languages" answer as language code to position; throws
// EmbeddedTesseraError ("Tessera returned no languages", "Malformed Tessera languages",
// "Malformed Tessera language name"). A code that occurs twice keeps its later position.
std::map<std::uint32_t, std::uint32_t> parseLanguages(const Bytes& payload);

// The payload of "initialize": the engine folder as the guest sees it, with its length.
Bytes initializePayload();

// Bytes as UTF-8 text, each ill-formed sequence replaced by U+FFFD.
std::string decodeUtf8Lossy(const Bytes& bytes);

}  // namespace tessera::provider
