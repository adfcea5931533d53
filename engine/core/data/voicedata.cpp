#include "data/voicedata.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace qen {

namespace vc = layout::voice;
namespace vh = layout::voiceheader;

namespace {

// The checksum's constants: every header byte, exclusive-or the mask, times the factor,
// is added to the seed (modulo 2^32).
constexpr uint32_t ChecksumSeed = 0x7E55E2A1;
constexpr uint8_t ChecksumMask = 0xA5;
constexpr uint32_t ChecksumFactor = 0x01000193;

// Scales a weight by a percentage (rounded) or a per-mille factor; the product is kept
// in 64 bits and the weight saturates at 65535.
uint16_t scaleWeight(uint16_t weight, uint32_t factor, uint32_t divisor)
{
    const uint64_t v = (uint64_t{weight} * factor + divisor / 2) / divisor;
    return static_cast<uint16_t>(std::min<uint64_t>(v, 0xFFFF));
}

struct Chunk {
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    uint64_t offset = 0;  // in the file, for messages
};

// Parses and cross-checks one voice; the caller logs the error.
class VoiceParser {
public:
    VoiceParser(VOICEDATA& v, const DataView& file, uint64_t limit, DataError& error)
        : v_(v), file_(file), limit_(limit), error_(error)
    {
    }

    bool parse(uint64_t directoryAt);

private:
    bool fail(int chunk, uint64_t inside, const char* what)
    {
        return error_.fail(vc::Chunks[chunk].tag, chunks_[chunk].offset + inside, what);
    }
    bool atLeast(int chunk, uint64_t bytes)
    {
        return chunks_[chunk].size >= bytes || fail(chunk, 0, "chunk too short");
    }
    bool records(int chunk, uint32_t size, uint32_t& count)
    {
        if (chunks_[chunk].size % size)
            return fail(chunk, 0, "chunk size not a whole number of records");
        if (chunks_[chunk].size / size > UINT32_MAX)
            return fail(chunk, 0, "too many records");
        count = static_cast<uint32_t>(chunks_[chunk].size / size);
        return true;
    }

    bool entry(const ChunkEntry& e, int chunk);
    bool prosodyTables();
    bool pulses();
    bool speaker();
    bool units();
    bool candidates();

    VOICEDATA& v_;
    const DataView& file_;
    uint64_t limit_;
    DataError& error_;
    Chunk chunks_[vc::ChunkCount];
};

bool VoiceParser::parse(uint64_t directoryAt)
{
    std::vector<ChunkEntry> entries;
    if (!readDirectory(file_.data, limit_, directoryAt, directoryAt, vc::FixedSize, false, entries,
                       error_))
        return false;
    int index[vc::ChunkCount];
    for (int c = 0; c < vc::ChunkCount; ++c) {
        index[c] = -1;
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].tag == vc::Chunks[c].tag)
                index[c] = static_cast<int>(i);
        if (vc::Chunks[c].required && index[c] < 0)
            return error_.fail(vc::Chunks[c].tag, directoryAt, "required chunk missing");
    }
    // The header is read first, wherever the directory lists it: the checksum is computed
    // over it, and a voice refused for any later chunk is still reported by its name and id.
    if (index[vc::VOHI] >= 0) {
        const ChunkEntry& e = entries[static_cast<size_t>(index[vc::VOHI])];
        chunks_[vc::VOHI] = {file_.data + e.offset, e.size, e.offset};
        if (!entry(e, vc::VOHI))
            return false;
    }
    for (const ChunkEntry& e : entries) {
        for (int c = 0; c < vc::ChunkCount; ++c) {
            if (vc::Chunks[c].tag != e.tag || c == vc::VOHI)
                continue;
            chunks_[c] = {file_.data + e.offset, e.size, e.offset};
            if (!entry(e, c))
                return false;
        }
    }
    // The pulse table and the speaker tables come after the walk; then every index that
    // leads from one table into another is checked.
    return prosodyTables() && pulses() && speaker() && units() && candidates();
}

bool VoiceParser::entry(const ChunkEntry& e, int c)
{
    const Chunk& k = chunks_[c];
    switch (c) {
    case vc::VOHI:
        if (!atLeast(c, vh::Size))
            return false;
        std::memcpy(v_.header, k.data, vh::Size);
        return true;
    case vc::WPHO:
    case vc::WPRO:
    case vc::WANL:
    case vc::NPHO:
    case vc::NPRO:
    case vc::NANL: {
        const bool norm = c >= vc::NPHO;
        const int kind = (c - vc::WPHO) % 3;
        uint16_t* w = kind == 0   ? v_.phoneticWeights
                      : kind == 1 ? v_.prosodicWeights
                                  : v_.analysisWeights;
        const uint32_t n = kind == 0   ? vc::PhoneticWeights
                           : kind == 1 ? vc::ProsodicWeights
                                       : vc::AnalysisWeights;
        if (!atLeast(c, 2 * n))
            return false;
        for (uint32_t i = 0; i < n; ++i) {
            const uint16_t value = rd16(k.data + 2 * i);
            if (norm) {
                w[i] = scaleWeight(w[i], value, 1000);
            } else {
                const uint32_t x = std::min<uint32_t>(value, vc::WeightCap);
                w[i] = scaleWeight(w[i], x, 100);
                v_.weightSum += x;
            }
        }
        if (norm)
            (kind == 0 ? v_.phoneticNorm : kind == 1 ? v_.prosodicNorm : v_.analysisNorm) = k.data;
        return true;
    }
    case vc::CSUM:
        if (!atLeast(c, 4))
            return false;
        if (rd32(k.data) != voiceHeaderChecksum(v_.header))
            return fail(c, 0, "header checksum does not match");
        return true;
    case vc::FSPC:
        v_.unitSpecs = k.data;
        return records(c, layout::unitspec::Size, v_.unitSpecCount);
    case vc::ANLY:
        v_.periods = k.data;
        return records(c, layout::period::Size, v_.periodCount);
    case vc::UHDR:
        v_.unitHeaders = k.data;
        return records(c, layout::unitheader::Size, v_.unitHeaderCount);
    case vc::PCMW: {
        v_.waveform = k.data;
        v_.waveformBytes = k.size;
        const uint16_t coding = get(v_.header, vh::coding);
        uint64_t samples;
        if (coding == vc::CodingPcm16) {
            if (k.size % 2)
                return fail(c, 0, "16-bit waveform of an odd size");
            samples = k.size / 2;
        } else if (coding == vc::CodingG722) {
            samples = k.size * 2;
        } else {
            return fail(c, 0, "unknown waveform coding");
        }
        if (samples > UINT32_MAX)
            return fail(c, 0, "waveform too long");
        v_.sampleCount = static_cast<uint32_t>(samples);
        return true;
    }
    case vc::STVA:
    case vc::STVP:
    case vc::LUNT:
        if (!atLeast(c, layout::ruleset::DescriptorSize))
            return false;
        return readRuleSet(k.data, k.data, k.size, v_.ruleSets[c - vc::STVA], e.tag, k.offset,
                           error_);
    case vc::TPIT:
        v_.pitchTable = k.data;
        return records(c, 2 * layout::prosody::PitchRow, v_.pitchRows);
    case vc::TSTR:
        v_.stressTable = k.data;
        return records(c, 2 * layout::prosody::ToneRow, v_.stressRows);
    case vc::TTON:
        v_.toneTable = k.data;
        return records(c, 2 * layout::prosody::ToneRow, v_.toneRows);
    case vc::TDUR:
        v_.durationTable = k.data;
        return records(c, 2, v_.durationEntries);
    case vc::LCND:
        v_.candidates = k.data;
        return records(c, 4, v_.candidateWords);
    case vc::PULS:
        v_.pulseChunk = k.data;
        return true;
    case vc::SPKR:
        v_.speaker = k.data;
        return true;
    }
    return true;
}

// Every row the intonation and duration rules can select exists, and every tone row's
// target counts stay inside its row.
bool VoiceParser::prosodyTables()
{
    namespace p = layout::prosody;
    if (v_.pitchRows < p::PitchRows)
        return fail(vc::TPIT, 0, "pitch table has fewer than 4 rows");
    if (v_.stressRows < p::StressRows)
        return fail(vc::TSTR, 0, "stress table has fewer than 5 rows");
    if (v_.toneRows < p::ToneRows)
        return fail(vc::TTON, 0, "tone table has fewer than 16 rows");
    if (v_.durationEntries < p::DurationEntries)
        return fail(vc::TDUR, 0, "duration table has fewer than 26 entries");
    const struct {
        int chunk;
        const uint8_t* table;
        uint32_t rows;
    } tone[] = {{vc::TSTR, v_.stressTable, v_.stressRows}, {vc::TTON, v_.toneTable, v_.toneRows}};
    for (const auto& t : tone)
        for (uint32_t r = 0; r < t.rows; ++r)
            for (uint32_t s = 0; s < 3; ++s) {
                const int16_t n = tableEntry(t.table, p::ToneRow, r, 4 + 6 * s);
                if (n < 0 || n > int16_t(p::MaxTargets))
                    return fail(t.chunk, 2 * (uint64_t{r} * p::ToneRow + 4 + 6 * s),
                                "tone row target count not 0 to 5");
            }
    return true;
}

bool VoiceParser::pulses()
{
    namespace pl = layout::pulse;
    const Chunk& k = chunks_[vc::PULS];
    if (!atLeast(vc::PULS, pl::HeaderSize))
        return false;
    const uint32_t held = std::min<uint32_t>(get(k.data, pl::count), pl::MaxHeld);
    if (pl::HeaderSize + uint64_t{held} * pl::DescriptorSize > k.size)
        return fail(vc::PULS, 0, "pulse descriptors run past the chunk");
    v_.pulseCount = held;
    for (uint32_t i = 0; i < held; ++i) {
        const uint8_t* d = k.data + pl::HeaderSize + i * pl::DescriptorSize;
        VoicePulse& p = v_.pulses[i];
        p.pointCount = get(d, pl::pointCount);
        if (p.pointCount < 0)
            return fail(vc::PULS, d - k.data, "negative pulse point count");
        if (p.pointCount == 0) {
            p = {0, pl::DefaultRate, pl::DefaultF0, 0, k.data};
            continue;
        }
        p.pointRate = get(d, pl::pointRate);
        p.referenceF0 = get(d, pl::referenceF0);
        p.fourth = get(d, pl::fourth);
        const uint64_t at = get(d, pl::pointsOffset);
        if (at > k.size || 2 * uint64_t(p.pointCount) > k.size - at)
            return fail(vc::PULS, d - k.data, "pulse points run past the chunk");
        p.points = k.data + at;
    }
    return true;
}

// SPKR: first-element table, element table, rule frames, each after a signed count.
bool VoiceParser::speaker()
{
    namespace sp = layout::speaker;
    const Chunk& k = chunks_[vc::SPKR];
    uint64_t at = 0;
    SpeakerTable* tables[] = {&v_.firstElements, &v_.elements, &v_.frames};
    const uint32_t rowSize[] = {2, sp::ElementSize, sp::FrameSize};
    for (int t = 0; t < 3; ++t) {
        if (at + 2 > k.size)
            return fail(vc::SPKR, at, "speaker table count past the chunk");
        const int16_t n = rdI16(k.data + at);
        if (n < 0)
            return fail(vc::SPKR, at, "negative speaker table count");
        at += 2;
        if (uint64_t(n) * rowSize[t] > k.size - at)
            return fail(vc::SPKR, at, "speaker table runs past the chunk");
        *tables[t] = {n, k.data + at};
        at += uint64_t(n) * rowSize[t];
    }
    const uint64_t firstAt = 2;
    for (int32_t i = 0; i < v_.firstElements.count; ++i) {
        const uint16_t e = rd16(v_.firstElements.data + 2 * i);
        if (e != sp::Continues && e > v_.elements.count)
            return fail(vc::SPKR, firstAt + 2 * i, "first element beyond the element table");
    }
    const uint64_t elementsAt = firstAt + 2 * uint64_t(v_.firstElements.count) + 2;
    for (int32_t i = 0; i < v_.elements.count; ++i) {
        const int16_t frame = rdI16(v_.elements.data + sp::ElementSize * i);
        if (frame < 0 || frame >= v_.frames.count)
            return fail(vc::SPKR, elementsAt + sp::ElementSize * i,
                        "element names a rule frame beyond the frame table");
    }
    return true;
}

// Unit headers cover existing specifications; a specification's periods exist and its
// samples (each period with the codec delay before it) lie inside the waveform.
bool VoiceParser::units()
{
    namespace us = layout::unitspec;
    namespace uh = layout::unitheader;
    namespace pd = layout::period;
    for (uint32_t i = 0; i < v_.unitHeaderCount; ++i) {
        const uint8_t* h = v_.unitHeaders + uint64_t{i} * uh::Size;
        const int16_t span = get(h, uh::span);
        const uint32_t first = get(h, uh::firstSpec);
        if (span < 1 || first >= v_.unitSpecCount || uint64_t{first} + span > v_.unitSpecCount)
            return fail(vc::UHDR, uint64_t{i} * uh::Size, "unit header beyond the unit specs");
    }
    for (uint32_t i = 0; i < v_.periodCount; ++i) {
        const int16_t length = rdI16(v_.periods + uint64_t{i} * pd::Size + 2 * pd::Length);
        if (length < 0)
            return fail(vc::ANLY, uint64_t{i} * pd::Size, "negative period length");
        if (length > vc::MaxPeriodSamples)
            return fail(vc::ANLY, uint64_t{i} * pd::Size, "period longer than playback can hold");
    }
    // Playback resamples from the unit rate; a voice of stored units needs one it serves.
    const uint32_t rate = get(v_.header, vh::sampleRate);
    if ((get(v_.header, vh::flags) & layout::voiceflag::Units) && v_.unitSpecCount > 0 &&
        (rate < vc::MinUnitRate || rate > vc::MaxUnitRate))
        return fail(vc::VOHI, 268, "unit sample rate outside 8000 .. 44100 Hz");
    const uint32_t delay = get(v_.header, vh::coding) == vc::CodingG722 ? vc::G722Delay : 0;
    for (uint32_t i = 0; i < v_.unitSpecCount; ++i) {
        const uint8_t* s = v_.unitSpecs + uint64_t{i} * us::Size;
        const int16_t periods = get(s, us::periodCount);
        const uint32_t first = get(s, us::firstPeriod);
        const uint32_t offset = get(s, us::sampleOffset);
        if (periods < 0)
            return fail(vc::FSPC, uint64_t{i} * us::Size, "negative period count");
        if (periods == 0)
            continue;
        if (first == layout::None32 || uint64_t{first} + periods > v_.periodCount)
            return fail(vc::FSPC, uint64_t{i} * us::Size, "unit periods beyond the period table");
        if (offset == layout::None32)
            continue;
        uint64_t end = uint64_t{offset} + uint64_t{delay} * first;
        for (int p = 0; p < periods; ++p)
            end += uint64_t(rdI16(v_.periods + (uint64_t{first} + p) * pd::Size + 2 * pd::Length)) +
                   delay;
        if (end > v_.sampleCount)
            return fail(vc::FSPC, uint64_t{i} * us::Size, "unit samples beyond the waveform");
    }
    return true;
}

// Every candidate list a unit rule can name exists and names existing unit headers.
bool VoiceParser::candidates()
{
    const RULESET& lunt = v_.ruleSets[VoiceRuleSetLUNT];
    std::vector<bool> checked;
    auto checkRules = [&](const uint8_t* list) {
        RULE rule;
        for (const uint8_t* p = list; p && decodeRule(p, rule); p = rule.next) {
            const uint32_t number = rule.m == 1 ? rule.replacementAt(0) : 0xFFFF;
            if (checked.empty())
                checked.assign(0x10000, false);
            if (checked[number])
                continue;
            uint32_t n;
            const uint8_t* c = candidateList(v_, number, n);
            if (!c)
                return fail(vc::LUNT, uint64_t(rule.replacement - chunks_[vc::LUNT].data),
                            "unit rule names a missing candidate list");
            for (uint32_t j = 0; j < n; ++j)
                if (rd32(c + 4 * j) >= v_.unitHeaderCount)
                    return fail(vc::LCND, uint64_t(c + 4 * j - v_.candidates),
                                "candidate beyond the unit headers");
            checked[number] = true;
        }
        return true;
    };
    for (uint32_t i = 0; i < lunt.singleCount; ++i)
        if (!checkRules(singleKeyRules(lunt, rd16(lunt.singleKeys + 2 * i))))
            return false;
    for (uint64_t i = 0; i < uint64_t{lunt.pairCount} * lunt.pairCount; ++i) {
        const uint32_t off = rd32(lunt.pairOffsets + 4 * i);
        if (off != layout::ruleset::NoRules && !checkRules(lunt.pairArea + off))
            return false;
    }
    return true;
}

}  // namespace

void initVoice(VOICEDATA& v)
{
    std::memset(&v, 0, sizeof v);
    std::fill(std::begin(v.phoneticWeights), std::end(v.phoneticWeights), vc::InitialWeight);
    std::fill(std::begin(v.prosodicWeights), std::end(v.prosodicWeights), vc::InitialWeight);
    std::fill(std::begin(v.analysisWeights), std::end(v.analysisWeights), vc::InitialWeight);
}

uint32_t voiceHeaderChecksum(const uint8_t* header)
{
    uint32_t sum = ChecksumSeed;
    for (uint32_t i = 0; i < vh::Size; ++i)
        sum += uint32_t(uint8_t(header[i] ^ ChecksumMask)) * ChecksumFactor;
    return sum;
}

namespace {

bool checkVoiceFile(const DataView& file, uint64_t& limit, uint32_t& count, DataError& error)
{
    DataFileHeader header;
    if (!checkFileHeader(file, layout::header::MagicVoice, header, limit, error))
        return false;
    if (limit < vc::FixedSize)
        return error.fail(0, vc::voiceCount.offset, "too short for the voice table");
    count = get(file.data, vc::voiceCount);
    if (count < 1 || count > vc::MaxVoices)
        return error.fail(0, vc::voiceCount.offset, "voice count not 1 to 8");
    return true;
}

}  // namespace

uint32_t voiceFileCount(const DataView& file)
{
    DataError error;
    uint64_t limit;
    uint32_t count = 0;
    if (!checkVoiceFile(file, limit, count, error)) {
        logDataError(file.path, error);
        return 0;
    }
    return count;
}

bool parseVoice(VOICEDATA& out, const DataView& file, uint32_t index)
{
    initVoice(out);
    DataError error;
    uint64_t limit;
    uint32_t count = 0;
    bool ok = checkVoiceFile(file, limit, count, error);
    if (ok && index >= count)
        ok = error.fail(0, vc::voiceCount.offset, "no such voice in the file");
    if (ok) {
        const uint64_t at = rd32(file.data + vc::OffsetsOffset + 4 * index);
        VoiceParser parser(out, file, limit, error);
        ok = parser.parse(at);
    }
    if (!ok) {
        logDataError(file.path, error);
        VOICEDATA header;
        std::memcpy(header.header, out.header, vh::Size);
        initVoice(out);
        std::memcpy(out.header, header.header, vh::Size);
        return false;
    }
    out.codecDelay = get(out.header, vh::coding) == vc::CodingG722 ? vc::G722Delay : 0;
    if (file.file != -1 && out.waveform && out.waveform >= file.data &&
        out.waveform + out.waveformBytes <= file.data + file.size) {
        out.waveformInFile = true;
        out.waveformFile = file.file;
        out.waveformAt = static_cast<uint64_t>(out.waveform - file.data);
    }
    return true;
}

void voiceName(const VOICEDATA& v, char16_t out[33])
{
    getText(v.header, vh::name, out);
    out[32] = 0;
}

const uint8_t* candidateList(const VOICEDATA& v, uint32_t list, uint32_t& count)
{
    count = 0;
    if (!v.candidates || list >= v.candidateWords)
        return nullptr;
    const uint32_t start = rd32(v.candidates + 4 * uint64_t{list});
    if (start >= v.candidateWords)
        return nullptr;
    const uint32_t n = rd32(v.candidates + 4 * uint64_t{start});
    if (uint64_t{start} + 1 + n > v.candidateWords)
        return nullptr;
    count = n;
    return v.candidates + 4 * (uint64_t{start} + 1);
}

}  // namespace qen
