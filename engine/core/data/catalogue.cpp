#include "data/catalogue.h"

#include "base/lebytes.h"
#include "data/datafile.h"
#include "platform/log.h"
#include "settings-store/files.h"
#include "settings-store/registry.h"
#include "settings-store/settingsstore.h"
#include "settings-store/utf16.h"

#include <algorithm>
#include <cstring>

namespace qen {

namespace {

namespace cl = layout::catalogue;

// One chunk of the catalogue file: an array with one element per record (the first two
// hold a single number each).
enum class CatField { Count, NextNumber, U32, Text };
struct ChunkDesc {
    uint32_t tag;
    CatField field;
    uint32_t element;  // bytes per record
};
constexpr ChunkDesc chunks[cl::ChunkCount] = {
    {tag4("UNMV"), CatField::Count, 4}, {tag4("UVIX"), CatField::NextNumber, 4},
    {tag4("VUID"), CatField::U32, 4},   {tag4("VUBY"), CatField::U32, 4},
    {tag4("VLDD"), CatField::U32, 4},   {tag4("VSWT"), CatField::U32, 4},
    {tag4("VBIX"), CatField::U32, 4},   {tag4("VFIL"), CatField::Text, 84},
    {tag4("VNAM"), CatField::Text, 64}, {tag4("VBNM"), CatField::Text, 64},
    {tag4("VCSF"), CatField::U32, 4},   {tag4("VCAH"), CatField::U32, 4},
    {tag4("VCAT"), CatField::U32, 4},   {tag4("VCDP"), CatField::U32, 4},
    {tag4("VCIN"), CatField::U32, 4},   {tag4("VCGE"), CatField::U32, 4},
    {tag4("VCAG"), CatField::U32, 4},   {tag4("VCHZ"), CatField::U32, 4},
    {tag4("VCVC"), CatField::U32, 4},   {tag4("VCPL"), CatField::U32, 4},
    {tag4("VCMT"), CatField::U32, 4},
};

// The 32-bit fields of a record, in chunk order from VUID (chunks 2 to 6 and 10 to 20).
uint32_t* u32Field(VOICEREC& r, int chunk)
{
    switch (chunk) {
    case 2:
        return &r.id;
    case 3:
        return &r.selection;
    case 4:
        return reinterpret_cast<uint32_t*>(&r.slot);
    case 5:
        return reinterpret_cast<uint32_t*>(&r.age);
    case 6:
        return &r.indexInFile;
    case 10:
        return &r.flags;
    case 11:
        return &r.vcah;
    case 12:
        return &r.vcat;
    default:
        return reinterpret_cast<uint32_t*>(&r.words[chunk - 13]);
    }
}

std::pair<char16_t*, size_t> textField(VOICEREC& r, int chunk)
{
    switch (chunk) {
    case 7:
        return {r.file, std::size(r.file)};
    case 8:
        return {r.name, std::size(r.name)};
    default:
        return {r.baseName, std::size(r.baseName)};
    }
}

void writeText(uint8_t* out, const char16_t* text, size_t units)
{
    size_t n = 0;
    while (n < units - 1 && text[n])
        ++n;
    for (size_t i = 0; i < units; ++i)
        wr16(out + 2 * i, i < n ? static_cast<uint16_t>(text[i]) : 0);
}

void readText(const uint8_t* in, char16_t* out, size_t units)
{
    size_t i = 0;
    for (; i < units - 1; ++i) {
        out[i] = static_cast<char16_t>(rd16(in + 2 * i));
        if (!out[i])
            break;
    }
    std::fill(out + i, out + units, u'\0');
}

// What a record read from a store keeps of its load state: none, only what the scan may
// try to restore (a slot in range and its age).
void startUnloaded(VOICEREC& r)
{
    r.lastSlot = (r.slot >= 0 && r.slot < DataFileCache::SlotCount) ? r.slot : -1;
    r.lastAge = r.lastSlot >= 0 ? std::max(r.age, 0) : -1;
    r.slot = r.age = -1;
    r.selection = 0;
    r.voice = nullptr;
    r.lang = nullptr;
}

// Replaces the list's records by these (no data, unloaded).
void fill(VOICELIST& list, std::vector<VOICEREC>& records, uint32_t nextNumber)
{
    list.clear();
    for (VOICEREC& r : records) {
        startUnloaded(r);
        list.add(r, false);
    }
    list.nextVoiceNumber = nextNumber;
    list.refCount = 1;
}

const char16_t* kindName(int32_t kind)
{
    return kind == InstalledCatalogue ? u"Installed" : u"User Defined";
}

std::u16string registryKey(int32_t kind)
{
    return std::u16string(platform::SettingsKey) + u"\\Voices\\" + kindName(kind);
}

bool portable()
{
    return platform::settingsStoreIn(engineFolder()) == platform::SettingsStore::Portable;
}

}  // namespace

std::u16string catalogueFilePath(int32_t kind)
{
    if (kind != 0 && kind != 1)
        return {};
    return settingsFolder() + (kind == 1 ? u"\\InstalledVoices.vcn" : u"\\UserVoices.vcn");
}

std::u16string legacyCatalogueFilePath(int32_t kind)
{
    if (kind != 0 && kind != 1)
        return {};
    return settingsFolder() + (kind == 1 ? u"\\InstalledVoices.ini" : u"\\UserVoices.ini");
}

std::vector<uint8_t> catalogueImage(const VOICELIST& list)
{
    const uint32_t n = static_cast<uint32_t>(list.count());
    uint64_t size = cl::DataOffset;
    for (const ChunkDesc& c : chunks)
        size += c.field == CatField::Count || c.field == CatField::NextNumber
                    ? 4
                    : uint64_t{c.element} * n;
    std::vector<uint8_t> image(size, 0);
    wr32(image.data(), cl::ChunkCount);
    uint32_t at = cl::DataOffset;
    for (int c = 0; c < static_cast<int>(cl::ChunkCount); ++c) {
        const bool single =
            chunks[c].field == CatField::Count || chunks[c].field == CatField::NextNumber;
        const uint32_t bytes = single ? 4 : chunks[c].element * n;
        uint8_t* entry = image.data() + 4 + 12 * c;
        wr32(entry, chunks[c].tag);
        wr32(entry + 4, at);
        wr32(entry + 8, bytes);
        uint8_t* out = image.data() + at;
        if (chunks[c].field == CatField::Count)
            wr32(out, n);
        else if (chunks[c].field == CatField::NextNumber)
            wr32(out, list.nextVoiceNumber);
        for (uint32_t i = 0; !single && i < n; ++i, out += chunks[c].element) {
            VOICEREC& r = const_cast<VOICEREC&>(list[static_cast<int32_t>(i)]);
            if (chunks[c].field == CatField::U32) {
                wr32(out, *u32Field(r, c));
            } else {
                const auto [text, units] = textField(r, c);
                writeText(out, text, units);
            }
        }
        at += bytes;
    }
    return image;
}

bool parseCatalogueImage(const uint8_t* bytes, uint64_t size, VOICELIST& list, std::string& error)
{
    list.clear();
    if (size < 4)
        return error = "shorter than its chunk count", false;
    const uint32_t count = rd32(bytes);
    if (count < 1 || count > 200)
        return error = "chunk count " + std::to_string(count) + " outside 1 to 200", false;
    if (4 + uint64_t{count} * 12 > size)
        return error = "chunk directory runs past the end", false;

    // Per chunk of the layout, its directory entry (the first with its tag).
    int entryOf[cl::ChunkCount];
    std::fill(std::begin(entryOf), std::end(entryOf), -1);
    for (uint32_t e = 0; e < count; ++e) {
        const uint32_t tag = rd32(bytes + 4 + 12 * e);
        for (int c = 0; c < static_cast<int>(cl::ChunkCount); ++c)
            if (chunks[c].tag == tag && entryOf[c] < 0)
                entryOf[c] = static_cast<int>(e);
    }
    for (int c = 0; c < static_cast<int>(cl::ChunkCount); ++c)
        if (entryOf[c] < 0) {
            const char t[5] = {char(chunks[c].tag), char(chunks[c].tag >> 8),
                               char(chunks[c].tag >> 16), char(chunks[c].tag >> 24), 0};
            return error = std::string("chunk ") + t + " missing", false;
        }

    struct Span {
        uint64_t offset, size;
        bool inside;
    };
    auto span = [&](int c) {
        const uint8_t* e = bytes + 4 + 12 * entryOf[c];
        const uint64_t offset = rd32(e + 4), length = rd32(e + 8);
        // A chunk reaching past the end of the file is skipped; its fields stay empty.
        return Span{offset, length, offset <= size && offset + length <= size};
    };

    uint32_t n = 0;
    uint32_t nextNumber = VOICELIST::FirstUserVoiceNumber;
    if (const Span s = span(0); s.inside) {
        if (s.size < 4)
            return error = "chunk UNMV too short", false;
        n = rd32(bytes + s.offset);
        if (n > cl::MaxRecords)
            return error = "voice count " + std::to_string(n) + " too large", false;
    }
    if (const Span s = span(1); s.inside) {
        if (s.size < 4)
            return error = "chunk UVIX too short", false;
        nextNumber = rd32(bytes + s.offset);
    }
    std::vector<VOICEREC> records(n);
    for (int c = 2; c < static_cast<int>(cl::ChunkCount); ++c) {
        const Span s = span(c);
        if (!s.inside)
            continue;
        if (s.size < uint64_t{chunks[c].element} * n)
            return error = "chunk " + std::to_string(c + 1) + " holds fewer than " +
                           std::to_string(n) + " records",
                   false;
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t* in = bytes + s.offset + uint64_t{chunks[c].element} * i;
            if (chunks[c].field == CatField::U32) {
                *u32Field(records[i], c) = rd32(in);
            } else {
                const auto [text, units] = textField(records[i], c);
                readText(in, text, units);
            }
        }
    }
    fill(list, records, nextNumber);
    return true;
}

std::vector<uint8_t> voiceDescImage(const VOICELIST& list)
{
    std::vector<uint8_t> image(uint64_t{cl::RecordSize} * static_cast<uint32_t>(list.count()), 0);
    for (int32_t i = 0; i < list.count(); ++i) {
        VOICEREC& r = const_cast<VOICEREC&>(list[i]);
        uint8_t* out = image.data() + uint64_t{cl::RecordSize} * static_cast<uint32_t>(i);
        for (int c : {2, 3, 4, 5, 6})
            wr32(out + 4 * (c - 2), *u32Field(r, c));
        writeText(out + 20, r.file, std::size(r.file));
        writeText(out + 104, r.name, std::size(r.name));
        writeText(out + 168, r.baseName, std::size(r.baseName));
        for (int c = 10; c <= 20; ++c)
            wr32(out + 232 + 4 * (c - 10), *u32Field(r, c));
        // 276 and 280: the data pointers, meaningless in a store, written as 0.
    }
    return image;
}

bool parseVoiceDesc(const uint8_t* bytes, uint64_t size, uint32_t count, VOICELIST& list)
{
    list.clear();
    if (count > cl::MaxRecords || size != uint64_t{count} * cl::RecordSize)
        return false;
    std::vector<VOICEREC> records(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* in = bytes + uint64_t{cl::RecordSize} * i;
        VOICEREC& r = records[i];
        for (int c : {2, 3, 4, 5, 6})
            *u32Field(r, c) = rd32(in + 4 * (c - 2));
        readText(in + 20, r.file, std::size(r.file));
        readText(in + 104, r.name, std::size(r.name));
        readText(in + 168, r.baseName, std::size(r.baseName));
        for (int c = 10; c <= 20; ++c)
            *u32Field(r, c) = rd32(in + 232 + 4 * (c - 10));
    }
    fill(list, records, list.nextVoiceNumber);
    return true;
}

bool ReadVoiceCatalogue(int32_t kind, VOICELIST& list)
{
    if (kind != 0 && kind != 1)
        return false;
    // A catalogue of the largest voice count is under 12 MB.
    constexpr uint64_t Limit = 16u << 20;
    std::u16string path = catalogueFilePath(kind);
    std::vector<uint8_t> bytes;
    if (!platform::readWholeFile(path.c_str(), bytes, Limit)) {
        path = legacyCatalogueFilePath(kind);
        if (!platform::readWholeFile(path.c_str(), bytes, Limit))
            return false;
    }
    if (bytes.empty())
        return false;
    std::string error;
    if (!parseCatalogueImage(bytes.data(), bytes.size(), list, error)) {
        platform::logLine("%s: ignored: %s", toUtf8(path).c_str(), error.c_str());
        return false;
    }
    return true;
}

bool WriteVoiceCatalogue(int32_t kind, const VOICELIST& list)
{
    if (kind != 0 && kind != 1)
        return false;
    const std::u16string path = catalogueFilePath(kind);
    const std::vector<uint8_t> image = catalogueImage(list);
    if (!platform::replaceWholeFile(path.c_str(), image.data(), image.size()))
        return false;
    platform::deleteFile(legacyCatalogueFilePath(kind).c_str());
    return true;
}

bool readRegistryCatalogue(int32_t kind, VOICELIST& list)
{
    namespace reg = platform::registry;
    if (kind != 0 && kind != 1)
        return false;
    const std::u16string key = registryKey(kind);
    if (!reg::keyExists(key.c_str()))
        return false;
    std::vector<uint8_t> index, number, desc;
    uint32_t type = 0;
    if (!reg::readValue(key.c_str(), u"UserVoicesIndex", index, type) || index.size() < 4 ||
        !reg::readValue(key.c_str(), u"NumVoices", number, type) || number.size() < 4) {
        list.clear();
        return false;
    }
    const uint32_t count = rd32(number.data());
    list.nextVoiceNumber = rd32(index.data());
    if (!reg::readValue(key.c_str(), u"VoiceDesc", desc, type))
        desc.clear();
    if (!parseVoiceDesc(desc.data(), desc.size(), count, list)) {
        platform::logLine("registry %s: VoiceDesc does not hold %u voices: the key is deleted",
                          toUtf8(key).c_str(), count);
        list.clear();
        reg::deleteKey(key.c_str());
        return false;
    }
    list.nextVoiceNumber = rd32(index.data());
    return true;
}

bool writeRegistryCatalogue(int32_t kind, const VOICELIST& list)
{
    namespace reg = platform::registry;
    if (kind != 0 && kind != 1)
        return false;
    const std::u16string key = registryKey(kind);
    if (!reg::createKey(key.c_str()))
        return false;
    uint8_t index[4], number[4];
    wr32(index, list.nextVoiceNumber);
    wr32(number, static_cast<uint32_t>(list.count()));
    const std::vector<uint8_t> desc = voiceDescImage(list);
    reg::writeValue(key.c_str(), u"UserVoicesIndex", reg::Binary, index, 4);
    reg::writeValue(key.c_str(), u"NumVoices", reg::Binary, number, 4);
    reg::writeValue(key.c_str(), u"VoiceDesc", reg::Binary, desc.data(), desc.size());
    return true;
}

bool loadCatalogue(int32_t kind, VOICELIST& list)
{
    return portable() ? ReadVoiceCatalogue(kind, list) : readRegistryCatalogue(kind, list);
}

bool saveCatalogue(int32_t kind, const VOICELIST& list)
{
    return portable() ? WriteVoiceCatalogue(kind, list) : writeRegistryCatalogue(kind, list);
}

}  // namespace qen
