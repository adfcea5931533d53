#include "data/datamodel.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace qen {

namespace rs = layout::ruleset;
namespace lg = layout::language;
namespace vc = layout::voice;

namespace {

// ---- Byte building

void add16(std::vector<uint8_t>& out, uint16_t v)
{
    const size_t at = out.size();
    out.resize(at + 2);
    wr16(out.data() + at, v);
}

void add32(std::vector<uint8_t>& out, uint32_t v)
{
    const size_t at = out.size();
    out.resize(at + 4);
    wr32(out.data() + at, v);
}

void align4(std::vector<uint8_t>& out)
{
    out.resize((out.size() + 3) / 4 * 4, 0);
}

void set32(std::vector<uint8_t>& out, size_t at, uint32_t v)
{
    wr32(out.data() + at, v);
}

void addText(std::vector<uint8_t>& out, const std::u16string& s)
{
    for (char16_t c : s)
        add16(out, c);
}

// A u16 array padded to whole words.
template <class Keys> void addKeys(std::vector<uint8_t>& out, const Keys& keys)
{
    const size_t at = out.size();
    for (uint16_t k : keys)
        add16(out, k);
    out.resize(at + rs::keyArrayBytes(keys.size()), 0);
}

void addRule(std::vector<uint8_t>& out, const RuleModel& r)
{
    for (auto it = r.left.rbegin(); it != r.left.rend(); ++it)
        add16(out, *it);  // nearest symbol first
    add16(out, static_cast<uint16_t>(rs::LengthBase + r.focus.size()));
    addText(out, r.focus);
    addText(out, r.right);
    add16(out, static_cast<uint16_t>(rs::LengthBase + r.replacement.size()));
    addText(out, r.replacement);
}

DataFileHeader makeHeader(const char16_t* magic, int32_t code, const std::u16string& name,
                          uint32_t minor)
{
    DataFileHeader h{};
    std::char_traits<char16_t>::copy(h.magic, magic, std::char_traits<char16_t>::length(magic));
    const std::u16string digits = languageCodeText(code);
    std::copy_n(digits.begin(), std::min<size_t>(digits.size(), 7), h.languageCode);
    std::copy_n(name.begin(), std::min<size_t>(name.size(), 31), h.name);
    h.formatVersion = layout::header::FormatVersion;
    h.dataMajor = layout::header::WrittenMajor;
    h.dataMinor = minor;
    return h;
}

// Writes the header over the first 124 bytes, with the total length of out.
void finishFile(std::vector<uint8_t>& out, DataFileHeader header)
{
    align4(out);
    header.totalLength = static_cast<uint32_t>(out.size());
    writeHeader(header, out.data());
}

// A directory of n entries at the end of out; returns its position.
size_t addDirectory(std::vector<uint8_t>& out, size_t n)
{
    const size_t at = out.size();
    add32(out, static_cast<uint32_t>(n));
    out.resize(at + layout::directory::CountSize + n * layout::directory::EntrySize, 0);
    return at;
}

void setEntry(std::vector<uint8_t>& out, size_t directory, size_t i, uint32_t tag, uint64_t offset,
              uint64_t size)
{
    namespace d = layout::directory;
    uint8_t* e = out.data() + directory + d::CountSize + i * d::EntrySize;
    put(e, d::tag, tag);
    put(e, d::offset, static_cast<uint32_t>(offset));
    put(e, d::size, static_cast<uint32_t>(size));
}

// ---- Reading back

std::u16string readString(const uint8_t*& p)
{
    std::u16string s;
    while (rd16(p)) {
        s += static_cast<char16_t>(rd16(p));
        p += 2;
    }
    p += 2;
    return s;
}

std::u16string rangeText(const uint8_t* p, uint32_t n)
{
    std::u16string s;
    for (uint32_t i = 0; i < n; ++i)
        s += static_cast<char16_t>(rd16(p + 2 * i));
    return s;
}

void addRules(const uint8_t* list, const std::u16string& key, std::vector<RuleModel>& out)
{
    RULE rule;
    for (const uint8_t* p = list; p && decodeRule(p, rule); p = rule.next) {
        RuleModel m;
        m.left = rangeText(rule.start, rule.leftCount);
        std::reverse(m.left.begin(), m.left.end());
        m.key = key;
        m.focus = rangeText(rule.focus, rule.n);
        m.right = rangeText(rule.right, rule.rightCount);
        m.replacement = rangeText(rule.replacement, rule.m);
        out.push_back(std::move(m));
    }
}

int32_t codeFromHeader(const DataFileHeader& h)
{
    int32_t code = 0;
    for (char16_t c : h.languageCode) {
        if (c < u'0' || c > u'9')
            break;
        code = code * 10 + (c - u'0');
    }
    return code;
}

std::u16string headerName(const DataFileHeader& h)
{
    std::u16string s;
    for (char16_t c : h.name) {
        if (!c)
            break;
        s += c;
    }
    return s;
}

// Chunks of a directory whose tags the engine does not know.
std::vector<ExtraChunk> extraChunks(const DataView& file, uint64_t directory, uint64_t relativeTo,
                                    uint64_t headerEnd, bool language)
{
    std::vector<ExtraChunk> extras;
    std::vector<ChunkEntry> entries;
    DataError error;
    DataFileHeader header;
    parseHeader(file.data, file.size, header);
    const uint64_t limit = std::min<uint64_t>(file.size, header.totalLength);
    if (!readDirectory(file.data, limit, directory, relativeTo, headerEnd, language, entries,
                       error))
        return extras;
    for (const ChunkEntry& e : entries) {
        const bool known = language
                               ? std::any_of(std::begin(lg::Chunks), std::end(lg::Chunks),
                                             [&](const lg::Chunk& c) { return c.tag == e.tag; })
                               : std::any_of(std::begin(vc::Chunks), std::end(vc::Chunks),
                                             [&](const vc::Chunk& c) { return c.tag == e.tag; });
        if (!known && e.inside)
            extras.push_back(
                {e.tag, std::vector<uint8_t>(file.data + e.offset, file.data + e.offset + e.size)});
    }
    return extras;
}

void addExtras(std::vector<uint8_t>& out, size_t directory, size_t first, size_t relativeTo,
               const std::vector<ExtraChunk>& extras)
{
    for (size_t i = 0; i < extras.size(); ++i) {
        align4(out);
        setEntry(out, directory, first + i, extras[i].tag, out.size() - relativeTo,
                 extras[i].bytes.size());
        out.insert(out.end(), extras[i].bytes.begin(), extras[i].bytes.end());
    }
}

// ---- Voice chunks

void addVoiceHeader(std::vector<uint8_t>& out, const VoiceModel& v)
{
    namespace vh = layout::voiceheader;
    const size_t at = out.size();
    out.resize(at + vh::Size, 0);
    uint8_t* h = out.data() + at;
    putText(h, vh::name, v.name.substr(0, vh::name.units - 1).c_str());
    put(h, vh::gender, v.gender);
    put(h, vh::age, v.age);
    put(h, vh::sampleRate, v.sampleRate);
    put(h, vh::coding, v.coding);
    put(h, vh::flags, v.flags);
    put(h, vh::pitch, v.pitch);
    put(h, vh::intonation, v.intonation);
    put(h, vh::voicing, v.voicing);
    put(h, vh::headSize, v.headSize);
    put(h, vh::voiceId, v.voiceId);
}

template <class Rows> void addRows(std::vector<uint8_t>& out, const Rows& rows)
{
    for (const auto& row : rows)
        for (int16_t x : row)
            add16(out, static_cast<uint16_t>(x));
}

void addPulses(std::vector<uint8_t>& out, const std::vector<PulseModel>& pulses)
{
    namespace pl = layout::pulse;
    const size_t at = out.size();
    add16(out, static_cast<uint16_t>(pulses.size()));
    add16(out, 0);
    out.resize(at + pl::HeaderSize + pulses.size() * pl::DescriptorSize, 0);
    for (size_t i = 0; i < pulses.size(); ++i) {
        const PulseModel& p = pulses[i];
        const size_t pointsAt = out.size();
        for (int16_t x : p.points)
            add16(out, static_cast<uint16_t>(x));
        uint8_t* d = out.data() + at + pl::HeaderSize + i * pl::DescriptorSize;
        put(d, pl::pointCount, static_cast<int16_t>(p.points.size()));
        put(d, pl::pointRate, p.pointRate);
        put(d, pl::referenceF0, p.referenceF0);
        put(d, pl::fourth, p.fourth);
        put(d, pl::pointsOffset, static_cast<uint32_t>(p.points.empty() ? 0 : pointsAt - at));
    }
}

void addSpeaker(std::vector<uint8_t>& out, const VoiceModel& v)
{
    add16(out, static_cast<uint16_t>(v.firstElements.size()));
    for (uint16_t e : v.firstElements)
        add16(out, e);
    add16(out, static_cast<uint16_t>(v.elements.size()));
    addRows(out, v.elements);
    add16(out, static_cast<uint16_t>(v.frames.size()));
    addRows(out, v.frames);
}

void addUnitSpecs(std::vector<uint8_t>& out, const std::vector<UnitSpecModel>& specs)
{
    namespace us = layout::unitspec;
    for (const UnitSpecModel& s : specs) {
        const size_t at = out.size();
        out.resize(at + us::Size, 0);
        uint8_t* r = out.data() + at;
        put(r, us::phoneme, s.phoneme);
        for (uint32_t i = 0; i < us::Features; ++i)
            wr16(r + us::FeaturesOffset + 2 * i, s.features[i]);
        put(r, us::unitClass, s.unitClass);
        put(r, us::pitch, s.pitch);
        put(r, us::duration, s.duration);
        for (uint32_t i = 0; i < us::Prosodic; ++i)
            wr16(r + us::ProsodicOffset + 2 * i, s.prosodic[i]);
        put(r, us::firstPeriod, s.firstPeriod);
        put(r, us::sampleOffset, s.sampleOffset);
        put(r, us::periodCount, s.periodCount);
    }
}

void addUnitHeaders(std::vector<uint8_t>& out, const std::vector<UnitHeaderModel>& headers)
{
    namespace uh = layout::unitheader;
    for (const UnitHeaderModel& h : headers) {
        const size_t at = out.size();
        out.resize(at + uh::Size, 0);
        put(out.data() + at, uh::span, h.span);
        put(out.data() + at, uh::firstSpec, h.firstSpec);
    }
}

// Word L holds the start of list L; the lists follow the starts.
void addCandidates(std::vector<uint8_t>& out, const std::vector<std::vector<uint32_t>>& lists)
{
    uint32_t start = static_cast<uint32_t>(lists.size());
    for (const auto& l : lists) {
        add32(out, start);
        start += 1 + static_cast<uint32_t>(l.size());
    }
    for (const auto& l : lists) {
        add32(out, static_cast<uint32_t>(l.size()));
        for (uint32_t h : l)
            add32(out, h);
    }
}

void addVoiceChunk(std::vector<uint8_t>& out, const VoiceModel& v, int c)
{
    switch (c) {
    case vc::VOHI:
        addVoiceHeader(out, v);
        break;
    case vc::WPHO:
    case vc::WPRO:
    case vc::WANL:
        for (uint16_t w : v.weights[c - vc::WPHO])
            add16(out, w);
        break;
    case vc::NPHO:
    case vc::NPRO:
    case vc::NANL:
        for (uint16_t w : v.norms[c - vc::NPHO])
            add16(out, w);
        break;
    case vc::FSPC:
        addUnitSpecs(out, v.unitSpecs);
        break;
    case vc::ANLY:
        addRows(out, v.periods);
        break;
    case vc::UHDR:
        addUnitHeaders(out, v.unitHeaders);
        break;
    case vc::TPIT:
        addRows(out, v.pitchTable);
        break;
    case vc::TSTR:
        addRows(out, v.stressTable);
        break;
    case vc::TTON:
        addRows(out, v.toneTable);
        break;
    case vc::TDUR:
        for (int16_t d : v.durations)
            add16(out, static_cast<uint16_t>(d));
        break;
    case vc::PULS:
        addPulses(out, v.pulses);
        break;
    case vc::SPKR:
        addSpeaker(out, v);
        break;
    case vc::PCMW:
        out.insert(out.end(), v.waveform.begin(), v.waveform.end());
        break;
    case vc::LCND:
        addCandidates(out, v.candidates);
        break;
    case vc::STVA:
    case vc::STVP:
    case vc::LUNT:
        appendRuleSet(v.ruleSets[c - vc::STVA], out, out.size());
        break;
    }
}

bool voiceChunkWritten(const VoiceModel& v, int c)
{
    switch (c) {
    case vc::UHDR:
        return !v.unitHeaders.empty();
    case vc::LCND:
        return !v.candidates.empty();
    case vc::STVA:
    case vc::STVP:
    case vc::LUNT:
        return v.ruleSets[c - vc::STVA].present;
    default:
        return true;
    }
}

template <size_t N> std::vector<std::array<int16_t, N>> readRows(const uint8_t* p, uint64_t rows)
{
    std::vector<std::array<int16_t, N>> out(rows);
    for (uint64_t r = 0; r < rows; ++r)
        for (size_t i = 0; i < N; ++i)
            out[r][i] = rdI16(p + 2 * (r * N + i));
    return out;
}

VoiceModel voiceModel(const VOICEDATA& v, const DataView& file, uint64_t directory)
{
    namespace vh = layout::voiceheader;
    VoiceModel m;
    char16_t name[33];
    voiceName(v, name);
    m.name = name;
    m.gender = get(v.header, vh::gender);
    m.age = get(v.header, vh::age);
    m.sampleRate = get(v.header, vh::sampleRate);
    m.coding = get(v.header, vh::coding);
    m.flags = get(v.header, vh::flags);
    m.pitch = get(v.header, vh::pitch);
    m.intonation = get(v.header, vh::intonation);
    m.voicing = get(v.header, vh::voicing);
    m.headSize = get(v.header, vh::headSize);
    m.voiceId = get(v.header, vh::voiceId);

    // The weights as stored: the parse scaled its copies, so they come from the chunks.
    std::vector<ChunkEntry> entries;
    DataError error;
    DataFileHeader header;
    uint64_t limit = 0;
    checkFileHeader(file, layout::header::MagicVoice, header, limit, error);
    readDirectory(file.data, limit, directory, directory, vc::FixedSize, false, entries, error);
    const uint32_t counts[3] = {vc::PhoneticWeights, vc::ProsodicWeights, vc::AnalysisWeights};
    for (const ChunkEntry& e : entries)
        for (int k = 0; k < 3; ++k)
            for (int norm = 0; norm < 2; ++norm)
                if (e.tag == vc::Chunks[(norm ? vc::NPHO : vc::WPHO) + k].tag) {
                    auto& w = norm ? m.norms[k] : m.weights[k];
                    w.clear();
                    for (uint32_t i = 0; i < counts[k]; ++i)
                        w.push_back(rd16(file.data + e.offset + 2 * i));
                }

    m.pitchTable = readRows<layout::prosody::PitchRow>(v.pitchTable, v.pitchRows);
    m.stressTable = readRows<layout::prosody::ToneRow>(v.stressTable, v.stressRows);
    m.toneTable = readRows<layout::prosody::ToneRow>(v.toneTable, v.toneRows);
    for (uint32_t i = 0; i < v.durationEntries; ++i)
        m.durations.push_back(rdI16(v.durationTable + 2 * i));

    namespace pl = layout::pulse;
    for (uint32_t i = 0; i < v.pulseCount; ++i) {
        const uint8_t* d = v.pulseChunk + pl::HeaderSize + i * pl::DescriptorSize;
        PulseModel p;
        p.pointRate = get(d, pl::pointRate);
        p.referenceF0 = get(d, pl::referenceF0);
        p.fourth = get(d, pl::fourth);
        for (int j = 0; j < v.pulses[i].pointCount; ++j)
            p.points.push_back(v.pulses[i].point(j));
        m.pulses.push_back(std::move(p));
    }

    for (int32_t i = 0; i < v.firstElements.count; ++i)
        m.firstElements.push_back(rd16(v.firstElements.data + 2 * i));
    m.elements = readRows<3>(v.elements.data, uint64_t(v.elements.count));
    m.frames = readRows<layout::speaker::FrameValues>(v.frames.data, uint64_t(v.frames.count));

    namespace us = layout::unitspec;
    for (uint32_t i = 0; i < v.unitSpecCount; ++i) {
        const uint8_t* r = v.unitSpecs + uint64_t{i} * us::Size;
        UnitSpecModel s;
        s.phoneme = get(r, us::phoneme);
        for (uint32_t k = 0; k < us::Features; ++k)
            s.features[k] = rd16(r + us::FeaturesOffset + 2 * k);
        s.unitClass = get(r, us::unitClass);
        s.pitch = get(r, us::pitch);
        s.duration = get(r, us::duration);
        for (uint32_t k = 0; k < us::Prosodic; ++k)
            s.prosodic[k] = rd16(r + us::ProsodicOffset + 2 * k);
        s.firstPeriod = get(r, us::firstPeriod);
        s.sampleOffset = get(r, us::sampleOffset);
        s.periodCount = get(r, us::periodCount);
        m.unitSpecs.push_back(s);
    }
    namespace uh = layout::unitheader;
    for (uint32_t i = 0; i < v.unitHeaderCount; ++i) {
        const uint8_t* r = v.unitHeaders + uint64_t{i} * uh::Size;
        m.unitHeaders.push_back({get(r, uh::span), get(r, uh::firstSpec)});
    }
    m.periods = readRows<layout::period::Entries>(v.periods, v.periodCount);
    // Candidate lists as the writer lays them out: list 0 starts right after the starts.
    if (v.candidates && v.candidateWords) {
        const uint32_t lists = std::min(rd32(v.candidates), v.candidateWords);
        for (uint32_t l = 0; l < lists; ++l) {
            uint32_t n;
            const uint8_t* c = candidateList(v, l, n);
            std::vector<uint32_t> list;
            for (uint32_t j = 0; c && j < n; ++j)
                list.push_back(rd32(c + 4 * j));
            m.candidates.push_back(std::move(list));
        }
    }
    m.waveform.assign(v.waveform, v.waveform + v.waveformBytes);
    for (const ChunkEntry& e : entries)
        for (int k = 0; k < 3; ++k)
            if (e.tag == vc::Chunks[vc::STVA + k].tag)
                m.ruleSets[k] = ruleSetModel(v.ruleSets[k]);
    for (int k = 0; k < 3; ++k)
        if (std::none_of(entries.begin(), entries.end(), [&](const ChunkEntry& e) {
                return e.tag == vc::Chunks[vc::STVA + k].tag;
            }))
            m.ruleSets[k].present = false;
    m.extras = extraChunks(file, directory, directory, vc::FixedSize, false);
    return m;
}

}  // namespace

// ---- Rule sets

void appendRuleSet(const RuleSetModel& model, std::vector<uint8_t>& out, size_t base)
{
    const size_t descriptor = out.size();
    out.resize(descriptor + rs::DescriptorSize, 0);
    auto setField = [&](Field<uint32_t> f, size_t at) {
        set32(out, descriptor + f.offset, static_cast<uint32_t>(at - base));
    };
    set32(out, descriptor + rs::kind.offset, model.kind);

    if (!model.classes.empty()) {
        setField(rs::classTable, out.size());
        add32(out, static_cast<uint32_t>(model.classes.size()));
        std::vector<uint16_t> codes;
        for (const ClassModel& c : model.classes)
            codes.push_back(c.code);
        addKeys(out, codes);
        const size_t offsets = out.size();
        out.resize(offsets + 4 * model.classes.size(), 0);
        const size_t area = out.size();
        for (size_t i = 0; i < model.classes.size(); ++i) {
            set32(out, offsets + 4 * i, static_cast<uint32_t>(out.size() - area));
            add16(out, 0);
            for (const std::u16string& s : model.classes[i].strings) {
                addText(out, s);
                add16(out, 0);
            }
            add16(out, 0);
        }
    }

    std::map<uint16_t, std::vector<const RuleModel*>> singles;
    std::map<std::pair<uint16_t, uint16_t>, std::vector<const RuleModel*>> pairs;
    std::vector<uint16_t> pairKeys;
    for (const RuleModel& r : model.rules) {
        if (r.key.size() == 2) {
            pairs[{r.key[0], r.key[1]}].push_back(&r);
            pairKeys.push_back(r.key[0]);
            pairKeys.push_back(r.key[1]);
        } else if (r.key.size() == 1) {
            singles[r.key[0]].push_back(&r);
        }
    }
    std::sort(pairKeys.begin(), pairKeys.end());
    pairKeys.erase(std::unique(pairKeys.begin(), pairKeys.end()), pairKeys.end());

    size_t singleOffsets = 0;
    if (!singles.empty()) {
        setField(rs::singleIndex, out.size());
        add32(out, static_cast<uint32_t>(singles.size()));
        std::vector<uint16_t> keys;
        for (const auto& [k, rules] : singles)
            keys.push_back(k);
        addKeys(out, keys);
        singleOffsets = out.size();
        out.resize(singleOffsets + 4 * singles.size(), 0);
    }
    size_t pairOffsets = 0;
    const size_t n = pairKeys.size();
    if (!pairs.empty()) {
        setField(rs::pairIndex, out.size());
        add32(out, static_cast<uint32_t>(n));
        addKeys(out, pairKeys);
        pairOffsets = out.size();
        out.resize(pairOffsets + 4 * n * n, 0xFF);
    }
    if (!singles.empty()) {
        const size_t area = out.size();
        setField(rs::singleArea, area);
        size_t i = 0;
        for (const auto& [k, rules] : singles) {
            set32(out, singleOffsets + 4 * i++, static_cast<uint32_t>(out.size() - area));
            for (const RuleModel* r : rules)
                addRule(out, *r);
            add16(out, rs::End);
        }
    }
    if (!pairs.empty()) {
        const size_t area = out.size();
        setField(rs::pairArea, area);
        for (const auto& [k, rules] : pairs) {
            const size_t row =
                std::lower_bound(pairKeys.begin(), pairKeys.end(), k.first) - pairKeys.begin();
            const size_t column =
                std::lower_bound(pairKeys.begin(), pairKeys.end(), k.second) - pairKeys.begin();
            set32(out, pairOffsets + 4 * (row * n + column),
                  static_cast<uint32_t>(out.size() - area));
            for (const RuleModel* r : rules)
                addRule(out, *r);
            add16(out, rs::End);
        }
    }
}

RuleSetModel ruleSetModel(const RULESET& set)
{
    RuleSetModel m;
    m.kind = set.kind;
    for (uint32_t i = 0; i < set.classCount; ++i) {
        ClassModel c;
        c.code = rd16(set.classCodes + 2 * i);
        const uint8_t* p = classList(set, c.code);
        if (p != set.classStrings + rd32(set.classOffsets + 4 * i))
            continue;  // a repeated code: only its first list is ever used
        p += 2;
        while (rd16(p))
            c.strings.push_back(readString(p));
        m.classes.push_back(std::move(c));
    }
    for (uint32_t i = 0; i < set.singleCount; ++i) {
        const uint16_t key = rd16(set.singleKeys + 2 * i);
        addRules(singleKeyRules(set, key), std::u16string(1, key), m.rules);
    }
    for (uint32_t i = 0; i < set.pairCount; ++i)
        for (uint32_t j = 0; j < set.pairCount; ++j) {
            const uint16_t a = rd16(set.pairKeys + 2 * i);
            const uint16_t b = rd16(set.pairKeys + 2 * j);
            const uint8_t* list;
            if (pairKeyRules(set, a, b, list))
                addRules(list, std::u16string{char16_t(a), char16_t(b)}, m.rules);
        }
    return m;
}

// ---- Language files

std::vector<uint8_t> writeLanguageFile(const LanguageModel& model)
{
    std::vector<uint8_t> out(layout::header::Size, 0);
    const size_t directory = addDirectory(out, lg::ChunkCount + model.extras.size());
    for (int i = 0; i < lg::ChunkCount; ++i) {
        const lg::Chunk& c = lg::Chunks[i];
        align4(out);
        const size_t at = out.size();
        if (c.kind == lg::ChunkKind::RuleSet) {
            appendRuleSet(model.ruleSets[c.slot], out, 0);
        } else if (c.kind == lg::ChunkKind::CharTable) {
            const CharTableModel& t = model.tables[c.slot];
            add16(out, t.mode);
            add16(out, 0);
            add32(out, static_cast<uint32_t>(t.rows.size()));
            for (const CharRow& r : t.rows) {
                add16(out, r.character);
                add16(out, r.mapped);
                add16(out, r.flags);
            }
        }
        setEntry(out, directory, i, c.tag, at, out.size() - at);
    }
    addExtras(out, directory, lg::ChunkCount, 0, model.extras);
    finishFile(out,
               makeHeader(layout::header::MagicLanguage, model.code, model.name, model.dataMinor));
    return out;
}

bool readLanguageModel(const DataView& file, LanguageModel& out)
{
    LANGDATA* data = new LANGDATA;
    const bool ok = loadLanguage(*data, file, {});
    if (ok) {
        out = {};
        out.code = codeFromHeader(data->header);
        out.name = headerName(data->header);
        out.dataMinor = data->header.dataMinor;
        for (int i = 0; i < lg::RuleSetCount; ++i)
            out.ruleSets[i] = ruleSetModel(data->ruleSets[i]);
        for (int i = 0; i < 4; ++i) {
            const CHARTABLE& t = data->tables[i];
            out.tables[i].mode = t.rows ? t.mode : static_cast<uint16_t>(i);
            for (uint32_t r = 0; r < t.count; ++r)
                out.tables[i].rows.push_back(
                    {t.character(int(r)), t.mapped(int(r)), t.flags(int(r))});
        }
        out.extras = extraChunks(file, lg::DirectoryOffset, 0, layout::header::Size, true);
    }
    delete data;
    return ok;
}

// ---- Voice files

std::vector<uint8_t> writeVoiceFile(const VoiceFileModel& model)
{
    std::vector<uint8_t> out(vc::FixedSize, 0);
    put(out.data(), vc::voiceCount, static_cast<uint32_t>(model.voices.size()));
    for (size_t i = 0; i < model.voices.size() && i < vc::MaxVoices; ++i) {
        const VoiceModel& v = model.voices[i];
        align4(out);
        int written = 0;
        for (int c = 0; c < vc::ChunkCount; ++c)
            written += voiceChunkWritten(v, c);
        const size_t directory = addDirectory(out, written + v.extras.size());
        set32(out, vc::OffsetsOffset + 4 * i, static_cast<uint32_t>(directory));
        size_t entry = 0;
        size_t headerAt = 0;
        for (int c = 0; c < vc::ChunkCount; ++c) {
            if (!voiceChunkWritten(v, c))
                continue;
            align4(out);
            const size_t at = out.size();
            if (c == vc::CSUM)
                add32(out, voiceHeaderChecksum(out.data() + headerAt));
            else
                addVoiceChunk(out, v, c);
            if (c == vc::VOHI)
                headerAt = at;
            setEntry(out, directory, entry++, vc::Chunks[c].tag, at - directory, out.size() - at);
        }
        addExtras(out, directory, entry, directory, v.extras);
    }
    finishFile(out,
               makeHeader(layout::header::MagicVoice, model.code, model.name, model.dataMinor));
    return out;
}

bool readVoiceFileModel(const DataView& file, VoiceFileModel& out)
{
    const uint32_t count = voiceFileCount(file);
    if (!count)
        return false;
    out = {};
    DataFileHeader header;
    parseHeader(file.data, file.size, header);
    out.code = codeFromHeader(header);
    out.name = headerName(header);
    out.dataMinor = header.dataMinor;
    VOICEDATA* v = new VOICEDATA;
    bool ok = true;
    for (uint32_t i = 0; ok && i < count; ++i) {
        ok = parseVoice(*v, file, i);
        if (ok)
            out.voices.push_back(voiceModel(*v, file, rd32(file.data + vc::OffsetsOffset + 4 * i)));
    }
    delete v;
    return ok;
}

// ---- Exceptions files

std::vector<uint8_t> writeExceptionsFile(int32_t code, const std::vector<ExceptionEntry>& list)
{
    if (list.empty())
        return {};
    std::vector<uint16_t> firsts;
    for (const ExceptionEntry& e : list)
        if (!e.target.empty())
            firsts.push_back(e.target[0]);
    std::sort(firsts.begin(), firsts.end());
    firsts.erase(std::unique(firsts.begin(), firsts.end()), firsts.end());

    RuleSetModel set;
    const std::u16string boundary(1, char16_t(layout::exceptions::BoundaryClass));
    for (uint16_t first : firsts)
        for (uint32_t type : {3u, 2u, 1u, 0u})
            for (auto it = list.rbegin(); it != list.rend(); ++it) {
                if (it->target.empty() || it->target[0] != first || it->type != type)
                    continue;
                RuleModel r;
                r.left = (type & 1) ? boundary : u"";
                r.key = it->target.substr(0, 1);
                r.focus = it->target.substr(1);
                r.right = (type & 2) ? boundary : u"";
                r.replacement = it->replacement;
                set.rules.push_back(std::move(r));
            }
    std::vector<uint8_t> out(layout::header::Size, 0);
    appendRuleSet(set, out, 0);
    finishFile(
        out, makeHeader(layout::header::MagicExceptions, code, layout::header::ExceptionsName, 0));
    return out;
}

bool readExceptionsModel(const DataView& file, std::vector<ExceptionEntry>& out, std::string& error)
{
    RULESET set;
    out.clear();
    if (!readExceptionsRuleSet(file, set)) {
        error = "not a valid exceptions file";
        return false;
    }
    const RuleSetModel m = ruleSetModel(set);
    const std::u16string boundary(1, char16_t(layout::exceptions::BoundaryClass));
    for (const RuleModel& r : m.rules) {
        ExceptionEntry e;
        if (r.key.size() != 1 || (!r.left.empty() && r.left != boundary) ||
            (!r.right.empty() && r.right != boundary)) {
            error = "a rule that is not an exception entry";
            return false;
        }
        e.target = r.key + r.focus;
        e.replacement = r.replacement;
        e.type = (r.left.empty() ? 0 : 1) | (r.right.empty() ? 0 : 2);
        out.push_back(std::move(e));
    }
    // Within a run of one first character and one type the editor writes its list from the
    // last entry back: reversing each run gives a list that writes the same file again.
    for (size_t i = 0; i < out.size();) {
        size_t j = i + 1;
        while (j < out.size() && out[j].type == out[i].type && out[j].target[0] == out[i].target[0])
            ++j;
        std::reverse(out.begin() + long(i), out.begin() + long(j));
        i = j;
    }
    return true;
}

}  // namespace qen
