#include "signal/wav.h"

#include <algorithm>
#include <cstring>

namespace qen {

namespace {

uint16_t u16At(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t u32At(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

bool tagAt(const uint8_t* p, const char* tag)
{
    return std::memcmp(p, tag, 4) == 0;
}

WavSamples refuse(const char* why)
{
    WavSamples w;
    w.error = why;
    return w;
}

void put16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    put16(out, static_cast<uint16_t>(v));
    put16(out, static_cast<uint16_t>(v >> 16));
}

void putTag(std::vector<uint8_t>& out, const char* tag)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(tag[i]));
}

}  // namespace

WavSamples parseWav16Mono(const uint8_t* data, size_t size, uint32_t rate)
{
    constexpr size_t header = 12, chunkHeader = 8, fmtBody = 16;
    if (size < header || !tagAt(data, "RIFF") || !tagAt(data + 8, "WAVE"))
        return refuse("not a RIFF/WAVE file");
    const uint64_t end = std::min<uint64_t>(uint64_t{8} + u32At(data + 4), size);
    if (end < header + chunkHeader + fmtBody || !tagAt(data + header, "fmt "))
        return refuse("no format chunk at the start");
    const uint32_t fmtSize = u32At(data + header + 4);
    if (fmtSize < fmtBody)
        return refuse("format chunk too short");
    const uint8_t* fmt = data + header + chunkHeader;
    if (u16At(fmt) != 1)
        return refuse("not PCM");
    if (u16At(fmt + 2) != 1)
        return refuse("not mono");
    if (u32At(fmt + 4) != rate)
        return refuse("wrong sample rate");
    if (u16At(fmt + 14) != 16)
        return refuse("not 16-bit");

    uint64_t chunk = header;
    for (;;) {
        const uint64_t chunkSize = u32At(data + chunk + 4);
        const uint64_t next = chunk + chunkHeader + chunkSize + (chunkSize & 1);
        if (next + chunkHeader > end)
            return refuse("no data chunk");
        chunk = next;
        if (!tagAt(data + chunk, "data"))
            continue;
        const uint64_t start = chunk + chunkHeader;
        const uint64_t bytes = std::min<uint64_t>(u32At(data + chunk + 4), end - start);
        WavSamples w;
        w.ok = true;
        w.offset = static_cast<size_t>(start);
        w.count = static_cast<uint32_t>(bytes / 2);
        return w;
    }
}

std::vector<uint8_t> encodeWav16Mono(const int16_t* samples, size_t count, uint32_t rate)
{
    const auto bytes = static_cast<uint32_t>(count * 2);
    std::vector<uint8_t> out;
    out.reserve(44 + bytes);
    putTag(out, "RIFF");
    put32(out, 36 + bytes);
    putTag(out, "WAVE");
    putTag(out, "fmt ");
    put32(out, 16);
    put16(out, 1);         // PCM
    put16(out, 1);         // mono
    put32(out, rate);      // samples per second
    put32(out, rate * 2);  // bytes per second
    put16(out, 2);         // bytes per sample frame
    put16(out, 16);        // bits per sample
    putTag(out, "data");
    put32(out, bytes);
    for (size_t i = 0; i < count; ++i)
        put16(out, static_cast<uint16_t>(samples[i]));
    return out;
}

}  // namespace qen
