#include "data/datafile.h"

#include "platform/log.h"
#include "settings-store/utf16.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qen {

namespace h = layout::header;

std::string describeDataError(const char16_t* path, const DataError& error)
{
    char where[64];
    if (error.chunk == DataError::RuleSetPart) {
        std::snprintf(where, sizeof where, "rule set at offset 0x%" PRIx64, error.offset);
    } else if (error.chunk) {
        const char t[5] = {char(error.chunk & 0xFF), char((error.chunk >> 8) & 0xFF),
                           char((error.chunk >> 16) & 0xFF), char(error.chunk >> 24), 0};
        std::snprintf(where, sizeof where, "chunk %s at offset 0x%" PRIx64, t, error.offset);
    } else {
        std::snprintf(where, sizeof where, "header at offset 0x%" PRIx64, error.offset);
    }
    return (path ? toUtf8(path) : std::string("(data)")) + ": rejected: " + where + ": " +
           error.what;
}

void logDataError(const char16_t* path, const DataError& error)
{
    platform::logLine("%s", describeDataError(path, error).c_str());
}

bool parseHeader(const uint8_t* bytes, uint64_t size, DataFileHeader& out)
{
    std::memset(&out, 0, sizeof out);
    if (!bytes || size < h::Size)
        return false;
    out.totalLength = get(bytes, h::totalLength);
    getText(bytes, h::magic, out.magic);
    getText(bytes, h::languageCode, out.languageCode);
    getText(bytes, h::name, out.name);
    out.formatVersion = get(bytes, h::formatVersion);
    out.dataMajor = get(bytes, h::dataMajor);
    out.dataMinor = get(bytes, h::dataMinor);
    return true;
}

void writeHeader(const DataFileHeader& header, uint8_t* out)
{
    put(out, h::totalLength, header.totalLength);
    putText(out, h::magic, header.magic);
    putText(out, h::languageCode, header.languageCode);
    putText(out, h::name, header.name);
    put(out, h::formatVersion, header.formatVersion);
    put(out, h::dataMajor, header.dataMajor);
    put(out, h::dataMinor, header.dataMinor);
}

bool validateHeader(const DataFileHeader* header, const char16_t* magic)
{
    if (!header || header->totalLength == 0 || header->formatVersion != h::FormatVersion)
        return false;
    for (uint32_t i = 0; i < h::magic.units; ++i) {
        if (header->magic[i] != magic[i])
            return false;
        if (!magic[i])
            return true;
    }
    return false;
}

bool readHeader(const char16_t* path, DataFileHeader& out)
{
    uint8_t bytes[h::Size];
    if (!platform::readFilePrefix(path, bytes, sizeof bytes)) {
        std::memset(&out, 0, sizeof out);
        return false;
    }
    return parseHeader(bytes, sizeof bytes, out);
}

bool checkFileHeader(const DataView& file, const char16_t* magic, DataFileHeader& header,
                     uint64_t& limit, DataError& error)
{
    limit = 0;
    if (!parseHeader(file.data, file.size, header))
        return error.fail(0, 0, "shorter than the 124-byte header");
    if (!validateHeader(&header, magic))
        return error.fail(0, 0, "bad header (length, magic or format version)");
    if (header.totalLength > file.size)
        return error.fail(0, 0, "truncated: the header states more bytes than the file has");
    limit = header.totalLength;
    return true;
}

bool readDirectory(const uint8_t* file, uint64_t limit, uint64_t at, uint64_t relativeTo,
                   uint64_t headerEnd, bool skipOutside, std::vector<ChunkEntry>& out,
                   DataError& error)
{
    namespace d = layout::directory;
    out.clear();
    if (at > limit || limit - at < d::CountSize)
        return error.fail(0, at, "chunk directory past the end");
    const uint32_t count = rd32(file + at);
    if (count < 1 || count > d::MaxCount)
        return error.fail(0, at, "chunk directory count not 1 to 200");
    const uint64_t end = at + d::CountSize + uint64_t{count} * d::EntrySize;
    if (end > limit)
        return error.fail(0, at, "chunk directory runs past the end");
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = file + at + d::CountSize + uint64_t{i} * d::EntrySize;
        ChunkEntry c{get(e, d::tag), relativeTo + get(e, d::offset), get(e, d::size), true};
        if (c.offset > limit || c.size > limit - c.offset) {
            if (!skipOutside)
                return error.fail(c.tag, c.offset, "chunk runs past the end of the file");
            c.inside = false;
        }
        out.push_back(c);
    }
    // Overlaps: sort the chunks that hold bytes and compare neighbours, the header area
    // and the directory standing as chunks of their own.
    std::vector<ChunkEntry> used{{0, 0, headerEnd, true}, {0, at, end - at, true}};
    for (const ChunkEntry& c : out)
        if (c.inside && c.size)
            used.push_back(c);
    std::sort(used.begin(), used.end(),
              [](const ChunkEntry& a, const ChunkEntry& b) { return a.offset < b.offset; });
    for (size_t i = 1; i < used.size(); ++i) {
        const ChunkEntry& a = used[i - 1];
        const ChunkEntry& b = used[i];
        if (a.size && b.size && b.offset < a.offset + a.size)
            return error.fail(b.tag ? b.tag : a.tag, b.offset,
                              "chunk overlaps another chunk, the header or the directory");
    }
    return true;
}

// ---- Folders and paths

namespace {

std::u16string& engineFolderStore()
{
    static std::u16string folder;
    return folder;
}

}  // namespace

void setEngineFolder(const std::u16string& folder)
{
    std::u16string f = folder;
    if (!f.empty() && f.back() != u'\\' && f.back() != u'/')
        f += u'\\';
    engineFolderStore() = f;
}

const std::u16string& engineFolder()
{
    return engineFolderStore();
}

std::u16string settingsFolder()
{
    return engineFolder() + u"Settings";
}

std::u16string languageCodeText(int32_t code)
{
    char digits[16];
    std::snprintf(digits, sizeof digits, "%5.5d", static_cast<int>(code));
    return fromUtf8(digits);
}

std::u16string LanguageFilePath(int32_t code, const char16_t* kind)
{
    const std::u16string digits = languageCodeText(code);
    if (std::u16string_view(kind) == u"tts")
        return engineFolder() + u"Language\\" + digits + u"\\" + digits + u".tts";
    return settingsFolder() + u"\\" + digits + u"." + kind;
}

// ---- Caches

bool DataFileCache::openSlot(int i, const char16_t* path, int32_t key, bool keepMapped)
{
    if (i < 0 || i >= SlotCount)
        return false;
    DataFileSlot& s = slots_[i];
    if (s.refCount > 0) {
        ++s.refCount;
        return true;
    }
    if (std::char_traits<char16_t>::length(path) > MaxPath)
        return false;
    platform::FileMapping m;
    if (!m.open(path))
        return false;
    s.path = path;
    s.key = key;
    s.refCount = 1;
    s.size = m.size();
    if (keepMapped) {
        s.mapping = std::move(m);
        s.data = s.mapping.data();
        s.mapped = 1;
        return true;
    }
    s.mapped = 0;
    s.data = nullptr;
    if (m.size() > 0 && m.size() <= SIZE_MAX) {
        s.copy = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(m.size())));
        if (s.copy)
            std::memcpy(s.copy, m.data(), static_cast<size_t>(m.size()));
    }
    s.data = s.copy;
    if (!s.copy)
        s.size = 0;
    return s.copy != nullptr;
}

void DataFileCache::closeSlot(int i)
{
    if (i < 0 || i >= SlotCount)
        return;
    DataFileSlot& s = slots_[i];
    s.mapping.close();
    std::free(s.copy);
    s.copy = nullptr;
    s.data = nullptr;
    s.size = 0;
    s.path.clear();
    s.key = -1;
    s.refCount = 0;
    s.mapped = 0;
}

void DataFileCache::releaseSlot(int i)
{
    if (i < 0 || i >= SlotCount)
        return;
    DataFileSlot& s = slots_[i];
    if (s.refCount > 0)
        --s.refCount;
    if (s.refCount <= 0)
        closeSlot(i);
}

int DataFileCache::findByKey(int32_t key) const
{
    for (int i = 0; i < SlotCount; ++i)
        if (slots_[i].key == key && slots_[i].refCount > 0)
            return i;
    return -1;
}

int DataFileCache::findFree() const
{
    for (int i = 0; i < SlotCount; ++i)
        if (slots_[i].refCount <= 0)
            return i;
    return -1;
}

int DataFileCache::findByPath(const std::u16string& folder, const std::u16string& file) const
{
    const std::u16string full = folder + file;
    for (int i = 0; i < SlotCount; ++i)
        if (!slots_[i].path.empty() && slots_[i].path == full)
            return i;
    return -1;
}

void DataFileCache::closeAll()
{
    for (int i = 0; i < SlotCount; ++i)
        closeSlot(i);
}

DataFileCache& voiceFileCache()
{
    static DataFileCache cache;
    return cache;
}

DataFileCache& languageDataCache()
{
    static DataFileCache cache;
    return cache;
}

DataFileCache& exceptionsCache()
{
    static DataFileCache cache;
    return cache;
}

DataView loadLanguageFile(int32_t code, DataFileCache& table, const char16_t* kind)
{
    int slot = table.findByKey(code);
    if (slot < 0)
        slot = table.findFree();
    if (slot < 0)
        return {};
    const std::u16string path = LanguageFilePath(code, kind);
    const bool keepMapped = std::u16string_view(kind) != u"exc";
    table.openSlot(slot, path.c_str(), code, keepMapped);
    const DataFileSlot& s = table.slot(slot);
    if (s.refCount <= 0)
        return {};
    return s.view();
}

void closeDataCaches()
{
    voiceFileCache().closeAll();
    languageDataCache().closeAll();
    exceptionsCache().closeAll();
}

}  // namespace qen
