#include "fuzz_targets.h"

#include "data/catalogue.h"
#include "data/langdata.h"
#include "data/voicedata.h"
#include "frontend/rulepass.h"
#include "platform/log.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace qen::fuzz {

namespace {

void quiet()
{
    static const bool once = [] {
        platform::setLogSink([](const std::string&) {});
        return true;
    }();
    (void)once;
}

// A stage kind whose classes are the rule set's class lists alone.
class Stage : public ISYMBOL {
public:
    explicit Stage(const CHARTABLE* const* table) { construct(table, 0, false); }
    int matchClass(int32_t& cursor, uint16_t code, int step) override
    {
        return classListMatch(cursor, code, step);
    }
};

// Runs a rule set over text made of the table's own characters and a few others.
void runRules(const RULESET& set, const CHARTABLE* table)
{
    const CHARTABLE* slot = table;
    Stage source(&slot);
    Stage destination(&slot);
    source.ruleSet = &set;
    const uint32_t n = table && table->count ? table->count : 1;
    source.reserve(3 * n + 8);
    for (uint32_t i = 0; i < 3 * n + 6; ++i) {
        SYMBOL s{};
        const uint16_t c =
            (i % 5 == 4) ? u' ' : (table && table->count ? table->character(int(i % n)) : u'a');
        buildSymbol(s, c, table);
        s.changeBits = static_cast<uint16_t>(i & 0x0101);
        source.put(s);
    }
    source.close(0, 0);
    runPass(source, destination, source.count, 0);
}

uint64_t walkRules(const RULESET& set)
{
    uint64_t sum = 0;
    auto walk = [&](const uint8_t* list) {
        RULE r;
        for (const uint8_t* p = list; p && decodeRule(p, r); p = r.next)
            for (uint32_t i = 0; i < r.m; ++i)
                sum += r.replacementAt(i) + r.leftCount + r.rightCount + r.n;
    };
    for (uint32_t i = 0; i < set.singleCount; ++i)
        walk(singleKeyRules(set, rd16(set.singleKeys + 2 * i)));
    for (uint32_t i = 0; i < set.pairCount; ++i)
        for (uint32_t j = 0; j < set.pairCount; ++j) {
            const uint8_t* list;
            if (pairKeyRules(set, rd16(set.pairKeys + 2 * i), rd16(set.pairKeys + 2 * j), list))
                walk(list);
        }
    for (uint32_t i = 0; i < set.classCount; ++i)
        sum += classList(set, rd16(set.classCodes + 2 * i)) != nullptr;
    return sum;
}

}  // namespace

int language(const uint8_t* data, size_t size)
{
    quiet();
    auto d = std::make_unique<LANGDATA>();
    if (!loadLanguage(*d, {data, size, u"fuzz.tts"}, {data, size, u"fuzz.exc"}))
        return 0;
    for (const CHARTABLE& t : d->tables)
        for (uint32_t i = 0; i < t.count; ++i)
            if (t.find(t.character(int(i))) != int(i))
                __builtin_trap();
    for (int i = 0; i <= ExceptionsRuleSet; ++i) {
        walkRules(d->ruleSets[i]);
        runRules(d->ruleSets[i], &d->tables[i % 4]);
    }
    return 0;
}

int exceptions(const uint8_t* data, size_t size)
{
    quiet();
    RULESET set;
    if (!readExceptionsRuleSet({data, size, u"fuzz.exc"}, set))
        return 0;
    walkRules(set);
    runRules(set, nullptr);
    return 0;
}

namespace {

// Most changes to a voice break its header checksum; a copy with every CSUM set to match
// its VOHI lets the fuzzer reach the checks behind it.
std::vector<uint8_t> withChecksums(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> copy(data, data + size);
    DataFileHeader header;
    parseHeader(data, size, header);
    const uint64_t limit = std::min<uint64_t>(size, header.totalLength);
    if (limit < layout::voice::FixedSize)
        return copy;
    const uint32_t count = std::min<uint32_t>(rd32(data + 124), layout::voice::MaxVoices);
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t at = rd32(data + layout::voice::OffsetsOffset + 4 * i);
        std::vector<ChunkEntry> entries;
        DataError error;
        if (!readDirectory(copy.data(), limit, at, at, layout::voice::FixedSize, false, entries,
                           error))
            continue;
        const ChunkEntry* vohi = nullptr;
        for (const ChunkEntry& e : entries)
            if (e.tag == tag4("VOHI") && e.size >= layout::voiceheader::Size)
                vohi = &e;
        for (const ChunkEntry& e : entries)
            if (vohi && e.tag == tag4("CSUM") && e.size >= 4)
                wr32(&copy[e.offset], voiceHeaderChecksum(&copy[vohi->offset]));
    }
    return copy;
}

int parseVoices(const uint8_t* data, size_t size);

}  // namespace

int voice(const uint8_t* data, size_t size)
{
    quiet();
    parseVoices(data, size);
    const std::vector<uint8_t> repaired = withChecksums(data, size);
    return parseVoices(repaired.data(), repaired.size());
}

namespace {

int parseVoices(const uint8_t* data, size_t size)
{
    const DataView file{data, size, u"fuzz.vcx"};
    const uint32_t count = voiceFileCount(file);
    auto v = std::make_unique<VOICEDATA>();
    volatile uint64_t sink = 0;
    for (uint32_t index = 0; index < count; ++index) {
        if (!parseVoice(*v, file, index))
            continue;
        // Every index the loader vouched for, followed as the synthesiser follows it.
        uint64_t sum = v->weightSum;
        for (uint32_t i = 0; i < v->pulseCount; ++i)
            for (int p = 0; p < v->pulses[i].pointCount; ++p)
                sum += uint16_t(v->pulses[i].point(p));
        for (int32_t e = 0; e < v->elements.count; ++e) {
            const int16_t frame = rdI16(v->elements.data + 6 * e);
            sum += rd16(v->frames.data + 132 * frame + 130);
        }
        for (int32_t i = 0; i < v->firstElements.count; ++i)
            sum += rd16(v->firstElements.data + 2 * i);
        for (uint32_t r = 0; r < 4; ++r)
            sum += uint16_t(tableEntry(v->pitchTable, 4, r, 3));
        for (uint32_t r = 0; r < 16; ++r)
            for (uint32_t s = 0; s < 3; ++s) {
                const int16_t n = tableEntry(v->toneTable, 22, r, 4 + 6 * s);
                for (int16_t k = 0; k < n; ++k)
                    sum += uint16_t(tableEntry(v->toneTable, 22, r, 5 + 6 * s + k));
            }
        for (uint32_t i = 2; i < 26; ++i)
            sum += uint16_t(tableEntry(v->durationTable, 1, i, 0));
        for (uint32_t h = 0; h < v->unitHeaderCount; ++h) {
            const uint8_t* header = v->unitHeaders + 20 * uint64_t{h};
            const int16_t span = get(header, layout::unitheader::span);
            const uint32_t first = get(header, layout::unitheader::firstSpec);
            for (int k = 0; k < span; ++k) {
                const uint8_t* spec = v->unitSpecs + 56 * (uint64_t{first} + k);
                const int16_t periods = get(spec, layout::unitspec::periodCount);
                const uint32_t p0 = get(spec, layout::unitspec::firstPeriod);
                for (int p = 0; p < periods; ++p)
                    sum += rd16(v->periods + 40 * (uint64_t{p0} + p) + 2 * 17);
            }
        }
        const RULESET& lunt = v->ruleSets[VoiceRuleSetLUNT];
        for (uint32_t i = 0; i < lunt.singleCount; ++i) {
            RULE r;
            for (const uint8_t* p = singleKeyRules(lunt, rd16(lunt.singleKeys + 2 * i));
                 p && decodeRule(p, r); p = r.next) {
                uint32_t n;
                const uint8_t* list = candidateList(*v, r.m == 1 ? r.replacementAt(0) : 0xFFFF, n);
                if (!list)
                    __builtin_trap();
                for (uint32_t k = 0; k < n; ++k)
                    if (rd32(list + 4 * k) >= v->unitHeaderCount)
                        __builtin_trap();
            }
        }
        if (v->waveformBytes)
            sum += v->waveform[v->waveformBytes - 1];
        for (const RULESET& set : v->ruleSets)
            sum += walkRules(set);
        sink = sink + sum;
    }
    return 0;
}

}  // namespace

int catalogue(const uint8_t* data, size_t size)
{
    quiet();
    VOICELIST list;
    std::string error;
    if (parseCatalogueImage(data, size, list, error)) {
        // What was read is written back whole and reads back the same.
        const std::vector<uint8_t> image = catalogueImage(list);
        VOICELIST again;
        if (!parseCatalogueImage(image.data(), image.size(), again, error) || !again.equals(list))
            __builtin_trap();
    }
    parseVoiceDesc(data, size, static_cast<uint32_t>(size / layout::catalogue::RecordSize), list);
    return 0;
}

}  // namespace qen::fuzz
