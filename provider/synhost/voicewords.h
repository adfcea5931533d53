// The voice attributes the provider sends, as the voice words of the engine's voice
// table, and those words in the engine's stored voice catalogues.
//
// The engine takes a voice's intonation, head size and voicing from its voice table,
// which it reads from the "User Defined" catalogue when it starts; the "Installed"
// catalogue holds the words of the voice files themselves. The guest host program
// derives the words from the installed ones and the attributes, writes them into the
// user catalogue's record of the voice and restarts the engine.
//
// Both stored forms are handled here, without any system call: the registry's
// "VoiceDesc" value (records of 284 bytes, the words at 244 to 275) and the portable
// store's catalogue file (a chunk directory with one array per field).
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace synhost {

struct VoiceWords {
    std::int32_t intonation = 0;  // 0 .. 100; 50 plays the voice's tone tables as written
    std::int32_t headSize = 0;    // -50 .. 50, formant shift in percent
    std::int32_t voicing = 0;     // 0 .. 100, percent of the frames' voicing
    bool operator==(const VoiceWords&) const = default;
};

inline constexpr std::int32_t kIntonationMax = 100;
inline constexpr std::int32_t kHeadSizeLimit = 50;
inline constexpr std::int32_t kVoicingMax = 100;

// The words for the provider's attributes over a voice's own words. Each mapping is
// linear and clamped, and the provider's defaults (intonation 100, head size 0, voicing
// 100) give the voice's own words:
// - intonation 0 .. 100 is the percentage of the voice's own intonation (0 speaks on
//   the declination line alone);
// - head size -100 .. 100 moves the voice's own head size by half as much, so that the
//   provider's range spans the voice record's -50 .. 50 (positive: a larger head, lower
//   formants);
// - voicing 0 .. 100 is the percentage of the voice's own voicing (0 is all noise).
// Attributes outside the provider's ranges are first clamped to them.
inline VoiceWords attributeWords(const VoiceWords& own, std::int32_t intonation,
                                 std::int32_t headSize, std::int32_t voicing)
{
    const auto percentOf = [](std::int32_t word, std::int32_t percent, std::int32_t max) {
        const std::int64_t w = std::clamp<std::int64_t>(word, 0, max);
        const std::int64_t p = std::clamp<std::int32_t>(percent, 0, 100);
        return std::int32_t(std::clamp<std::int64_t>((w * p + 50) / 100, 0, max));
    };
    VoiceWords out;
    out.intonation = percentOf(own.intonation, intonation, kIntonationMax);
    out.voicing = percentOf(own.voicing, voicing, kVoicingMax);
    const std::int64_t shift = std::clamp<std::int32_t>(headSize, -100, 100) / 2;
    out.headSize = std::int32_t(std::clamp<std::int64_t>(
        std::int64_t(std::clamp(own.headSize, -kHeadSizeLimit, kHeadSizeLimit)) + shift,
        -kHeadSizeLimit, kHeadSizeLimit));
    return out;
}

// ---- Stored catalogues

using Bytes = std::vector<std::uint8_t>;

namespace catalogue_detail {

inline std::uint32_t rd32(const Bytes& b, std::size_t at)
{
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

inline void wr32(Bytes& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}

inline constexpr std::uint32_t tag(const char (&t)[5])
{
    return std::uint32_t(std::uint8_t(t[0])) | std::uint32_t(std::uint8_t(t[1])) << 8 |
           std::uint32_t(std::uint8_t(t[2])) << 16 | std::uint32_t(std::uint8_t(t[3])) << 24;
}

// Where each word of one record lies in an image, or nothing.
struct WordPlaces {
    std::size_t intonation, headSize, voicing;
};

inline constexpr std::size_t kRecordBytes = 284;

inline std::optional<WordPlaces> registryPlaces(const Bytes& desc, std::uint32_t id)
{
    if (desc.size() % kRecordBytes != 0)
        return std::nullopt;
    for (std::size_t at = 0; at < desc.size(); at += kRecordBytes)
        if (rd32(desc, at) == id)
            return WordPlaces{at + 248, at + 260, at + 264};
    return std::nullopt;
}

// The first directory entry with that tag whose chunk lies inside the file: offset, size.
inline std::optional<std::pair<std::size_t, std::size_t>> chunk(const Bytes& file, std::uint32_t t)
{
    if (file.size() < 4)
        return std::nullopt;
    const std::uint32_t count = rd32(file, 0);
    if (count < 1 || count > 200 || 4 + std::uint64_t(count) * 12 > file.size())
        return std::nullopt;
    for (std::uint32_t e = 0; e < count; ++e) {
        const std::size_t entry = 4 + 12 * std::size_t(e);
        if (rd32(file, entry) != t)
            continue;
        const std::uint64_t offset = rd32(file, entry + 4), size = rd32(file, entry + 8);
        if (offset + size > file.size())
            return std::nullopt;
        return std::pair{std::size_t(offset), std::size_t(size)};
    }
    return std::nullopt;
}

inline std::optional<WordPlaces> filePlaces(const Bytes& file, std::uint32_t id)
{
    const auto count = chunk(file, tag("UNMV"));
    const auto ids = chunk(file, tag("VUID"));
    const auto in = chunk(file, tag("VCIN"));
    const auto hz = chunk(file, tag("VCHZ"));
    const auto vc = chunk(file, tag("VCVC"));
    if (!count || count->second < 4 || !ids || !in || !hz || !vc)
        return std::nullopt;
    const std::uint64_t n = rd32(file, count->first);
    for (const auto& c : {ids, in, hz, vc})
        if (c->second < n * 4)
            return std::nullopt;
    for (std::size_t i = 0; i < n; ++i)
        if (rd32(file, ids->first + 4 * i) == id)
            return WordPlaces{in->first + 4 * i, hz->first + 4 * i, vc->first + 4 * i};
    return std::nullopt;
}

inline std::optional<WordPlaces> places(const Bytes& image, bool file, std::uint32_t id)
{
    return file ? filePlaces(image, id) : registryPlaces(image, id);
}

}  // namespace catalogue_detail

// The words of voice id in a stored catalogue: the registry's "VoiceDesc" value, or with
// file the portable store's catalogue file. Nothing when the voice is not in it or the
// image is malformed.
inline std::optional<VoiceWords> storedWords(const Bytes& image, bool file, std::uint32_t id)
{
    using namespace catalogue_detail;
    const auto at = places(image, file, id);
    if (!at)
        return std::nullopt;
    return VoiceWords{std::int32_t(rd32(image, at->intonation)),
                      std::int32_t(rd32(image, at->headSize)),
                      std::int32_t(rd32(image, at->voicing))};
}

// Writes the words of voice id into the image; false, with the image unchanged, when the
// voice is not in it or the image is malformed.
inline bool storeWords(Bytes& image, bool file, std::uint32_t id, const VoiceWords& words)
{
    using namespace catalogue_detail;
    const auto at = places(image, file, id);
    if (!at)
        return false;
    wr32(image, at->intonation, std::uint32_t(words.intonation));
    wr32(image, at->headSize, std::uint32_t(words.headSize));
    wr32(image, at->voicing, std::uint32_t(words.voicing));
    return true;
}

}  // namespace synhost
