#include "codec.h"

#include "error.h"

#include <string>
#include <unicode/ustring.h>

namespace tessera::provider {

std::uint16_t wireCode(HostCommand command)
{
    static constexpr std::uint16_t codes[] = {1, 2, 3, 4, 7, 10};
    return codes[static_cast<int>(command)];
}

std::uint16_t readU16(const std::uint8_t* p)
{
    return std::uint16_t(p[0] | p[1] << 8);
}

std::uint32_t readU32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

void appendU16(Bytes& out, std::uint16_t value)
{
    out.push_back(std::uint8_t(value));
    out.push_back(std::uint8_t(value >> 8));
}

void appendU32(Bytes& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(std::uint8_t(value >> shift));
}

Bytes frameBytes(const Bytes& body)
{
    Bytes frame;
    frame.reserve(4 + body.size());
    appendU32(frame, std::uint32_t(body.size()));
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

Bytes requestBody(std::uint32_t id, std::uint16_t code, const Bytes& payload)
{
    Bytes body;
    body.reserve(7 + payload.size());
    body.push_back(std::uint8_t(FrameKind::request));
    appendU32(body, id);
    appendU16(body, code);
    body.insert(body.end(), payload.begin(), payload.end());
    return body;
}

Bytes responseBody(std::uint32_t id, std::uint32_t status, const Bytes& payload)
{
    Bytes body;
    body.reserve(kResponseHeader + payload.size());
    body.push_back(std::uint8_t(FrameKind::response));
    appendU32(body, id);
    appendU32(body, status);
    body.insert(body.end(), payload.begin(), payload.end());
    return body;
}

std::optional<std::pair<std::uint32_t, HostResponse>> parseResponse(const Bytes& body)
{
    if (body.size() < kResponseHeader || body[0] != std::uint8_t(FrameKind::response))
        return std::nullopt;
    HostResponse response;
    response.status = readU32(&body[5]);
    response.payload.assign(body.begin() + kResponseHeader, body.end());
    return std::make_pair(readU32(&body[1]), std::move(response));
}

std::optional<AudioFrameContents> parseAudio(const Bytes& body)
{
    if (body.size() < kAudioHeader || body[0] != std::uint8_t(FrameKind::audio) ||
        readU16(&body[1]) != kPcm16Format)
        return std::nullopt;
    // Sizes are taken in 64 bits: N and M come from outside and may be near 2^32.
    const std::uint64_t size = body.size();
    const std::uint64_t n = readU32(&body[3]);
    if (size < n + kAudioHeader)
        return std::nullopt;
    AudioFrameContents contents;
    contents.samples.reserve(n / 2);
    for (std::uint64_t at = 7; at + 1 < n + 7; at += 2)
        contents.samples.push_back(std::int16_t(readU16(&body[at])));
    const std::uint64_t marksStart = n + kAudioHeader;
    const std::uint64_t m = readU32(&body[n + 7]);
    if (m != 0 && size >= marksStart + m) {
        for (std::uint64_t s = marksStart; s < marksStart + m; s += kSpeechMarkSize) {
            if (s + kSpeechMarkSize > size)
                continue;
            if (std::int32_t(readU32(&body[s + 8])) < 0) {
                contents.endsUtterance = true;
                break;
            }
        }
    }
    return contents;
}

std::map<std::uint32_t, std::uint32_t> parseLanguages(const Bytes& payload)
{
    if (payload.size() < 4)
        throw EmbeddedTesseraError("Tessera returned no languages");
    const std::uint64_t size = payload.size();
    const std::uint32_t count = readU32(&payload[0]);
    std::map<std::uint32_t, std::uint32_t> indices;
    std::uint64_t offset = 4;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (offset + 8 > size)
            throw EmbeddedTesseraError("Malformed Tessera languages");
        const std::uint32_t code = readU32(&payload[offset]);
        const std::uint32_t nameLength = readU32(&payload[offset + 4]);
        offset += 8 + std::uint64_t(nameLength);
        if (offset > size)
            throw EmbeddedTesseraError("Malformed Tessera language name");
        indices[code] = i;
    }
    return indices;
}

Bytes initializePayload()
{
    static constexpr char folder[] = "D:\\tessera";
    Bytes payload;
    appendU32(payload, sizeof folder - 1);
    payload.insert(payload.end(), folder, folder + sizeof folder - 1);
    return payload;
}

std::string decodeUtf8Lossy(const Bytes& bytes)
{
    // ICU replaces each maximal ill-formed part of a sequence by one U+FFFD.
    if (bytes.size() > std::size_t(INT32_MAX / 3))
        return std::string(bytes.begin(), bytes.end());
    const auto* text = reinterpret_cast<const char*>(bytes.data());
    const auto length = static_cast<int32_t>(bytes.size());
    UErrorCode status = U_ZERO_ERROR;
    int32_t units = 0;
    u_strFromUTF8WithSub(nullptr, 0, &units, text, length, 0xFFFD, nullptr, &status);
    std::u16string wide(std::size_t(units), u'\0');
    status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(wide.data(), units, &units, text, length, 0xFFFD, nullptr, &status);
    int32_t written = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(nullptr, 0, &written, wide.data(), units, &status);
    std::string out(std::size_t(written), '\0');
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), written, &written, wide.data(), units, &status);
    return U_SUCCESS(status) ? out : std::string();
}

}  // namespace tessera::provider
