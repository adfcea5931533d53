#include "data/langdata.h"

#include "settings-store/files.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace qen {

namespace lg = layout::language;

namespace {

void emptyLanguage(LANGDATA& out)
{
    std::memset(&out, 0, sizeof out);
}

bool loadChunks(LANGDATA& out, const DataView& file, uint64_t limit, DataError& error)
{
    std::vector<ChunkEntry> entries;
    if (!readDirectory(file.data, limit, lg::DirectoryOffset, 0, layout::header::Size, true,
                       entries, error))
        return false;
    for (const lg::Chunk& c : lg::Chunks) {
        const bool present = std::any_of(entries.begin(), entries.end(),
                                         [&](const ChunkEntry& e) { return e.tag == c.tag; });
        if (!present)
            return error.fail(c.tag, lg::DirectoryOffset, "required chunk missing");
    }
    for (const ChunkEntry& e : entries) {
        if (!e.inside)
            continue;
        const lg::Chunk* c = std::find_if(std::begin(lg::Chunks), std::end(lg::Chunks),
                                          [&](const lg::Chunk& k) { return k.tag == e.tag; });
        if (c == std::end(lg::Chunks))
            continue;
        const uint8_t* at = file.data + e.offset;
        if (c->kind == lg::ChunkKind::RuleSet) {
            if (e.size < layout::ruleset::DescriptorSize)
                return error.fail(e.tag, e.offset, "rule-set chunk shorter than its descriptor");
            if (!readRuleSet(at, file.data, limit, out.ruleSets[c->slot], e.tag, 0, error))
                return false;
        } else if (c->kind == lg::ChunkKind::CharTable) {
            if (!readCharTable(at, e.size, out.tables[c->slot], e.tag, e.offset, error))
                return false;
        }
    }
    return true;
}

}  // namespace

bool loadLanguage(LANGDATA& out, const DataView& language, const DataView& exceptions)
{
    emptyLanguage(out);
    RULESET exceptionRules{};
    if (exceptions.data)
        readExceptionsRuleSet(exceptions, exceptionRules);

    DataError error;
    uint64_t limit = 0;
    if (!language.data)
        return false;
    if (!checkFileHeader(language, layout::header::MagicLanguage, out.header, limit, error) ||
        !loadChunks(out, language, limit, error)) {
        logDataError(language.path, error);
        emptyLanguage(out);
        return false;
    }
    out.ruleSets[ExceptionsRuleSet] = exceptionRules;
    return true;
}

// ---- Installed languages

void LANGTABLE::clear()
{
    count = 0;
    std::memset(records, 0, sizeof records);
}

uint32_t LANGTABLE::add(const char16_t* name, uint32_t code, uint16_t formatVersion, uint16_t major,
                        uint16_t minor)
{
    if (count >= Capacity)
        return count;
    LanguageRecord& r = records[count];
    std::memset(&r, 0, sizeof r);
    r.code = code;
    for (int i = 0; i < 63 && name && name[i]; ++i)
        r.name[i] = name[i];
    r.formatVersion = formatVersion;
    r.dataMajor = major;
    r.dataMinor = minor;
    return ++count;
}

int LANGTABLE::find(uint32_t code) const
{
    if (code == 0)
        return -1;
    for (uint32_t i = 0; i < count; ++i)
        if (records[i].code == code)
            return static_cast<int>(i);
    return -1;
}

void LANGTABLE::release()
{
    if (refCount > 0)
        --refCount;
    if (refCount == 0)
        clear();
}

namespace {

// The language file at path validates throughout; its header in out.
bool languageFileValid(const std::u16string& path, DataFileHeader& header)
{
    if (!readHeader(path.c_str(), header) ||
        !validateHeader(&header, layout::header::MagicLanguage))
        return false;
    platform::FileMapping mapping;
    if (!mapping.open(path.c_str()))
        return false;
    LANGDATA* scratch = new LANGDATA;
    const bool ok = loadLanguage(*scratch, {mapping.data(), mapping.size(), path.c_str()}, {});
    delete scratch;
    return ok;
}

uint32_t leadingNumber(const std::u16string& name)
{
    uint32_t v = 0;
    for (char16_t c : name) {
        if (c < u'0' || c > u'9')
            break;
        v = v * 10 + (c - u'0');
    }
    return v;
}

}  // namespace

uint32_t scanLanguages(LANGTABLE& table)
{
    if (table.refCount > 0) {
        ++table.refCount;
        return table.count;
    }
    table.refCount = 1;
    table.clear();
    const std::u16string root = engineFolder() + u"Language";
    for (const std::u16string& name : platform::findFolders(root.c_str(), u"?????")) {
        if (table.count >= LANGTABLE::Capacity)
            break;
        const uint32_t code = leadingNumber(name);
        if (code == 0)
            continue;
        DataFileHeader header;
        if (!languageFileValid(LanguageFilePath(static_cast<int32_t>(code), u"tts"), header))
            continue;
        const std::u16string folder = root + u"\\" + name;
        if (!platform::patternExists(folder.c_str(), u"*.vcx"))
            continue;
        char16_t languageName[33] = {};
        std::memcpy(languageName, header.name, sizeof header.name);
        table.add(languageName, code, header.formatVersion, header.dataMajor,
                  static_cast<uint16_t>(header.dataMinor & 0xFFFF));
    }
    std::sort(table.records, table.records + table.count,
              [](const LanguageRecord& a, const LanguageRecord& b) { return a.code < b.code; });
    return table.count;
}

}  // namespace qen
