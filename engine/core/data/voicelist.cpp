#include "data/voicelist.h"

#include "data/datafile.h"
#include "platform/log.h"
#include "settings-store/files.h"
#include "settings-store/utf16.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace qen {

namespace {

bool sameText(const char16_t* a, const char16_t* b, size_t units)
{
    for (size_t i = 0; i < units; ++i) {
        if (a[i] != b[i])
            return false;
        if (a[i] == 0)
            return true;
    }
    return true;
}

void copyText(char16_t* out, size_t units, std::u16string_view text)
{
    const size_t n = std::min(text.size(), units - 1);
    std::copy_n(text.data(), n, out);
    std::fill(out + n, out + units, u'\0');
}

void freeData(VOICEREC& r)
{
    delete r.voice;
    delete r.lang;
    r.voice = nullptr;
    r.lang = nullptr;
}

// A record as the scan builds it from a parsed voice header.
VOICEREC recordFromHeader(const VOICEDATA& v, std::u16string_view file, uint32_t index)
{
    namespace vh = layout::voiceheader;
    VOICEREC r;
    r.id = voiceHeader32(v, vh::voiceId);
    r.indexInFile = index;
    copyText(r.file, std::size(r.file), file);
    getText(v.header, vh::name, r.name);
    r.name[std::size(r.name) - 1] = 0;
    std::copy(std::begin(r.name), std::end(r.name), r.baseName);
    r.flags = voiceHeader32(v, vh::flags);
    r.words[word::DefaultPitch] = static_cast<int32_t>(voiceHeader32(v, vh::pitch));
    r.words[word::Intonation] = static_cast<int32_t>(voiceHeader32(v, vh::intonation));
    r.words[word::Gender] = voiceHeader16(v, vh::gender);
    r.words[word::Age] = voiceHeader16(v, vh::age);
    r.words[word::HeadSize] = static_cast<int32_t>(voiceHeader32(v, vh::headSize));
    r.words[word::Voicing] = static_cast<int32_t>(voiceHeader32(v, vh::voicing));
    r.words[word::Pulse] = 0;
    r.words[word::Method] = (r.flags & layout::voiceflag::Units)    ? 0
                            : (r.flags & layout::voiceflag::Frames) ? 1
                                                                    : 2;
    return r;
}

// Loads the language's data and exceptions files through their caches (one reference
// each) and parses them; null when the language data cannot be used.
LANGDATA* loadLanguageData(int32_t code)
{
    const DataView language = loadLanguageFile(code, languageDataCache(), u"tts");
    const DataView exceptions = loadLanguageFile(code, exceptionsCache(), u"exc");
    auto lang = std::make_unique<LANGDATA>();
    if (!language || !loadLanguage(*lang, language, exceptions))
        return nullptr;
    return lang.release();
}

// One more reference on the language's data and exceptions slots, for a second record
// that shares the data its language was loaded for.
void retainLanguageSlots(int32_t code)
{
    loadLanguageFile(code, languageDataCache(), u"tts");
    loadLanguageFile(code, exceptionsCache(), u"exc");
}

bool scannedRecorded = false;

void releaseLanguageSlots(int32_t code)
{
    for (DataFileCache* cache : {&languageDataCache(), &exceptionsCache()}) {
        const int slot = cache->findByKey(code);
        if (slot >= 0)
            cache->releaseSlot(slot);
    }
}

}  // namespace

int32_t VOICELIST::add(const VOICEREC& record, bool renumber)
{
    VOICEREC copy = record;
    if (renumber)
        copy.id = (copy.id & 0xFFFF0000u) | (nextVoiceNumber++ & 0xFFFFu);
    copy.voice = record.voice ? new VOICEDATA(*record.voice) : nullptr;
    copy.lang = record.lang ? new LANGDATA(*record.lang) : nullptr;
    records_.push_back(copy);
    return count();
}

void VOICELIST::remove(int32_t index)
{
    if (index < 0 || index >= count())
        return;
    freeData(records_[static_cast<size_t>(index)]);
    records_.erase(records_.begin() + index);
    for (int32_t* holder : {&textHolder, &synthHolder}) {
        if (*holder == index)
            *holder = -1;
        else if (*holder > index)
            --*holder;
    }
    if (records_.empty())
        clear();
}

void VOICELIST::clear()
{
    for (VOICEREC& r : records_)
        freeData(r);
    records_.clear();
    refCount = 0;
    nextVoiceNumber = FirstUserVoiceNumber;
    textHolder = synthHolder = -1;
}

void VOICELIST::release()
{
    if (refCount > 0)
        --refCount;
    if (refCount == 0)
        clear();
}

bool VOICELIST::copyFrom(const VOICELIST& other)
{
    if (&other == this)
        return true;
    clear();
    for (int32_t i = 0; i < other.count(); ++i)
        add(other[i], false);
    return count() == other.count();
}

bool VOICELIST::equals(const VOICELIST& other) const
{
    if (count() != other.count())
        return false;
    for (int32_t i = 0; i < count(); ++i) {
        const VOICEREC& a = (*this)[i];
        const VOICEREC& b = other[i];
        if (a.id != b.id || a.indexInFile != b.indexInFile ||
            !sameText(a.file, b.file, std::size(a.file)) ||
            !sameText(a.name, b.name, std::size(a.name)) ||
            !sameText(a.baseName, b.baseName, std::size(a.baseName)) || a.flags != b.flags ||
            a.vcah != b.vcah || a.vcat != b.vcat ||
            !std::equal(std::begin(a.words), std::end(a.words), std::begin(b.words)))
            return false;
    }
    return true;
}

void VOICELIST::sort()
{
    std::stable_sort(records_.begin(), records_.end(), [](const VOICEREC& a, const VOICEREC& b) {
        const bool aFirst = a.flags & layout::voiceflag::ListedFirst;
        const bool bFirst = b.flags & layout::voiceflag::ListedFirst;
        if (aFirst != bFirst)
            return aFirst;
        return a.id < b.id;
    });
    // The holders follow their records.
    textHolder = synthHolder = -1;
    for (int32_t i = 0; i < count(); ++i) {
        if (records_[static_cast<size_t>(i)].selection & SelectedByText)
            textHolder = i;
        if (records_[static_cast<size_t>(i)].selection & SelectedBySynth)
            synthHolder = i;
    }
}

void VOICELIST::setSelection(int32_t index, uint32_t bits)
{
    if (index < 0 || index >= count())
        return;
    if (bits & SelectedByText) {
        if (textHolder >= 0 && textHolder < count())
            records_[static_cast<size_t>(textHolder)].selection &= ~SelectedByText;
        textHolder = index;
    }
    if (bits & SelectedBySynth) {
        if (synthHolder >= 0 && synthHolder < count())
            records_[static_cast<size_t>(synthHolder)].selection &= ~SelectedBySynth;
        synthHolder = index;
    }
    records_[static_cast<size_t>(index)].selection |= bits;
}

int32_t VOICELIST::findById(uint32_t id) const
{
    for (int32_t i = 0; i < count(); ++i)
        if ((*this)[i].id == id)
            return i;
    return -1;
}

int32_t VOICELIST::findByName(uint32_t languageCode, const char16_t* name) const
{
    for (int32_t i = 0; i < count(); ++i)
        if ((*this)[i].languageCode() == languageCode &&
            sameText((*this)[i].name, name, std::size((*this)[i].name)))
            return i;
    return -1;
}

int32_t VOICELIST::findByBaseName(uint32_t languageCode, const char16_t* baseName) const
{
    for (int32_t i = 0; i < count(); ++i)
        if ((*this)[i].languageCode() == languageCode &&
            sameText((*this)[i].baseName, baseName, std::size((*this)[i].baseName)))
            return i;
    return -1;
}

int32_t VOICELIST::findNth(const LANGTABLE& languages, int32_t languageIndex, int32_t n) const
{
    if (languageIndex < 0 || static_cast<uint32_t>(languageIndex) >= languages.count)
        return -1;
    const uint32_t code = languages.records[languageIndex].code;
    int32_t last = -1;
    int32_t seen = 0;
    for (int32_t i = 0; i < count(); ++i) {
        if ((*this)[i].languageCode() != code)
            continue;
        if (seen++ == n)
            return i;
        last = i;
    }
    return last;
}

int32_t VOICELIST::findMostRecent() const
{
    if (records_.empty())
        return -1;
    int32_t best = -1;
    for (int32_t i = 0; i < count(); ++i) {
        const VOICEREC& r = (*this)[i];
        if (r.slot != -1 && (best < 0 || r.age < (*this)[best].age))
            best = i;
    }
    return best < 0 ? 0 : best;
}

bool VOICELIST::positionOf(uint32_t id, const LANGTABLE& languages, int32_t& position,
                           int32_t& languageIndex) const
{
    position = languageIndex = -1;
    const int32_t index = findById(id);
    if (index < 0)
        return false;
    const uint32_t code = (*this)[index].languageCode();
    const int language = languages.find(code);
    if (language < 0)
        return false;
    int32_t n = 0;
    for (int32_t i = 0; i < index; ++i)
        if ((*this)[i].languageCode() == code)
            ++n;
    position = n;
    languageIndex = language;
    return true;
}

void VOICELIST::syncLanguageFrom(const VOICELIST& other, uint32_t languageCode)
{
    for (int32_t i = count() - 1; i >= 0; --i) {
        const VOICEREC& r = (*this)[i];
        if (r.languageCode() == languageCode && other.findByName(languageCode, r.baseName) < 0)
            remove(i);
    }
    for (int32_t i = 0; i < other.count(); ++i) {
        const VOICEREC& r = other[i];
        if (r.languageCode() == languageCode && findByBaseName(languageCode, r.baseName) < 0)
            add(r, false);
    }
}

bool scannedRecordedVoices()
{
    return scannedRecorded;
}

int32_t scanVoices(VOICELIST& scan, VOICELIST& table, const LANGTABLE& languages)
{
    if (scan.refCount > 0) {
        ++scan.refCount;
        ++table.refCount;
        return scan.count();
    }
    scan.clear();
    scan.refCount = 1;
    scannedRecorded = false;
    const std::u16string folder = engineFolder() + u"Language\\";
    scan.folder = table.folder = folder;

    for (uint32_t li = 0; li < languages.count; ++li) {
        const uint32_t code = languages.records[li].code;
        const std::u16string codeText = languageCodeText(static_cast<int32_t>(code));
        const std::u16string dir = folder + codeText;
        for (const std::u16string& name : platform::findFiles(dir.c_str(), u"*.vcx")) {
            const std::u16string relative = codeText + u"\\" + name;
            DataFileSlot scratch;
            if (!scratch.mapping.open((folder + relative).c_str()))
                continue;
            scratch.path = folder + relative;
            scratch.data = scratch.mapping.data();
            scratch.size = scratch.mapping.size();
            scratch.refCount = 1;
            scratch.key = static_cast<int32_t>(code);
            scratch.mapped = 1;
            const uint32_t voices = voiceFileCount(scratch.view());
            const int32_t firstOfFile = scan.count();
            int32_t keepAt = -1;
            for (uint32_t i = 0; i < voices; ++i) {
                VOICEDATA parsed;
                const bool ok = parseVoice(parsed, scratch.view(), i);
                VOICEREC r = recordFromHeader(parsed, relative, i);
                if (r.words[word::Method] != 2)
                    scannedRecorded = true;
                const int32_t found = table.findByBaseName(code, r.name);
                // Loaded at the end of the last run, in a slot that this file may take
                // (the first such voice of the file decides the slot).
                const int32_t last = found >= 0 ? table[found].lastSlot : -1;
                if (last >= 0 && last < DataFileCache::SlotCount &&
                    (keepAt < 0 || keepAt == last)) {
                    // The voice gets its data again and, if its slot is free, its file.
                    ++scratch.refCount;
                    keepAt = last;
                    r.slot = last;
                    r.age = std::max(table[found].lastAge, 0);
                    r.lang = loadLanguageData(static_cast<int32_t>(code));
                    r.voice = ok ? new VOICEDATA(parsed) : nullptr;
                } else if (found >= 0) {
                    table[found].selection = 0;
                    table[found].lastSlot = -1;
                }
                scan.add(r, false);
                freeData(r);
            }
            if (scratch.refCount == 1)
                continue;  // nothing kept: the scratch mapping closes here
            DataFileSlot& target = voiceFileCache().slot(keepAt);
            if (target.refCount <= 0) {
                // The file moves into the slot its voices were loaded in.
                voiceFileCache().closeSlot(keepAt);
                target.path = std::move(scratch.path);
                target.mapping = std::move(scratch.mapping);
                target.data = scratch.data;
                target.size = scratch.size;
                target.refCount = scratch.refCount - 1;
                target.key = scratch.key;
                target.mapped = 1;
                continue;
            }
            // The slot is taken by another file: these voices start unloaded.
            for (int32_t k = firstOfFile; k < scan.count(); ++k) {
                if (scan[k].slot == -1)
                    continue;
                freeData(scan[k]);
                releaseLanguageSlots(static_cast<int32_t>(code));
                scan[k].slot = -1;
                scan[k].age = -1;
            }
        }
    }
    return scan.count();
}

void buildVoiceTable(VOICELIST& table, VOICELIST& scan, const LANGTABLE& languages,
                     VoiceCatalogues& catalogues)
{
    if (scan.refCount > 0) {
        ++scan.refCount;
        ++table.refCount;
        return;
    }
    VOICELIST installed;
    table.clear();
    catalogues.readUserDefined(table);
    catalogues.readInstalled(installed);
    scanVoices(scan, table, languages);
    table.folder = scan.folder;
    scan.sort();
    installed.sort();
    table.sort();

    // The installed voices are brought into the table whether or not the installation
    // changed: a user catalogue that is missing or damaged while the installed one is
    // current must not leave the table without them (and the engine without voices for
    // good, once that empty table is saved).
    if (!installed.equals(scan)) {
        installed.copyFrom(scan);
        catalogues.saveInstalled(installed);
    }
    {
        for (int32_t i = table.count() - 1; i >= 0; --i) {
            if (installed.findByBaseName(table[i].languageCode(), table[i].baseName) < 0)
                table.remove(i);
        }
        for (int32_t i = 0; i < installed.count(); ++i) {
            const VOICEREC& inst = installed[i];
            const int32_t t = table.findByBaseName(inst.languageCode(), inst.baseName);
            if (t >= 0) {
                // Every voice based on the installed one follows it to its file and its
                // place there, the user's voices too: else they would name a file or a
                // voice index that is no longer installed.
                for (int32_t k = t; k < table.count(); ++k) {
                    VOICEREC& r = table[k];
                    if (r.languageCode() != inst.languageCode() ||
                        !sameText(r.baseName, inst.baseName, std::size(r.baseName)))
                        continue;
                    r.flags = inst.flags;
                    r.vcah = inst.vcah;
                    r.vcat = inst.vcat;
                    r.indexInFile = inst.indexInFile;
                    std::copy(std::begin(inst.file), std::end(inst.file), r.file);
                }
            } else {
                VOICEREC bare = inst;
                bare.voice = nullptr;
                bare.lang = nullptr;
                table.add(bare, false);
            }
        }
        table.sort();
    }

    // Every record's load state comes from the scan alone: a record is loaded only when
    // the scan mapped its file again, in the slot that file really holds, and it then
    // takes its own references on that slot and on its language's slots. Whatever a
    // catalogue claimed beyond that is forgotten.
    DataFileCache& files = voiceFileCache();
    for (int32_t i = 0; i < table.count(); ++i) {
        VOICEREC& r = table[i];
        freeData(r);
        r.selection = 0;
        r.slot = r.age = -1;
        const int32_t s = scan.findByBaseName(r.languageCode(), r.baseName);
        if (s < 0 || scan[s].slot < 0 || files.slot(scan[s].slot).path != table.folder + r.file)
            continue;
        r.slot = scan[s].slot;
        r.age = std::max(r.lastAge, 0);
        ++files.slot(r.slot).refCount;
        retainLanguageSlots(static_cast<int32_t>(r.languageCode()));
        if (scan[s].voice)
            r.voice = new VOICEDATA(*scan[s].voice);
        if (scan[s].lang)
            r.lang = new LANGDATA(*scan[s].lang);
    }
    for (int32_t i = 0; i < table.count(); ++i)
        table[i].lastSlot = table[i].lastAge = -1;
    // The scan's own references go: the voice table's records hold theirs now.
    for (int32_t i = 0; i < scan.count(); ++i) {
        VOICEREC& r = scan[i];
        if (r.slot >= 0) {
            files.releaseSlot(r.slot);
            releaseLanguageSlots(static_cast<int32_t>(r.languageCode()));
            r.slot = r.age = -1;
        }
        freeData(r);
    }
    table.sort();
    table.refCount = std::max(table.refCount, 1);
    table.folder = scan.folder;
    catalogues.saveUserDefined(table);
}

void unloadVoice(VOICEREC& record)
{
    if (record.slot < 0)
        return;
    if (record.slot < DataFileCache::SlotCount)
        voiceFileCache().releaseSlot(record.slot);
    releaseLanguageSlots(static_cast<int32_t>(record.languageCode()));
    freeData(record);
    record.selection = 0;
    record.slot = -1;
    record.age = -1;
}

int32_t SelectVoice(int32_t index, VOICELIST& list, uint32_t bits)
{
    if (index < 0 || index >= list.count())
        return -1;
    list.setSelection(index, bits);
    for (int32_t i = 0; i < list.count(); ++i)
        if (list[i].slot != -1)
            ++list[i].age;
    VOICEREC& r = list[index];
    if (r.slot != -1) {
        r.age = 0;
        return index;
    }

    DataFileCache& cache = voiceFileCache();
    int slot = cache.findByPath(list.folder, r.file);
    if (slot < 0)
        slot = cache.findFree();
    while (slot < 0) {
        int32_t victim = -1;
        bool anyLoaded = false;
        for (int32_t i = 0; i < list.count(); ++i) {
            if (i == index || list[i].slot == -1)
                continue;
            anyLoaded = true;
            if (list[i].selection == 0 && (victim < 0 || list[i].age > list[victim].age))
                victim = i;
        }
        if (!anyLoaded || victim < 0) {
            // Every slot is held by a voice in use, or by no voice of this list: nothing
            // may be unmapped under its user, so this voice stays unloaded.
            r.selection |= bits;
            return index;
        }
        unloadVoice(list[victim]);
        slot = cache.findByPath(list.folder, r.file);
        if (slot < 0)
            slot = cache.findFree();
    }

    // A file that cannot be opened leaves the slot free and the voice unloaded. A voice
    // whose file opens is loaded even when its data cannot be used: exports that need the
    // data then report the voice as unusable.
    const std::u16string path = list.folder + r.file;
    const int32_t code = static_cast<int32_t>(r.languageCode());
    r.selection |= bits;
    if (!cache.openSlot(slot, path.c_str(), code, true)) {
        platform::logLine("voice %s: cannot open %s", toUtf8(r.name).c_str(), toUtf8(path).c_str());
        return index;
    }
    r.slot = slot;
    auto voice = std::make_unique<VOICEDATA>();
    if (parseVoice(*voice, cache.slot(slot).view(), r.indexInFile))
        r.voice = voice.release();
    r.lang = loadLanguageData(code);
    r.selection |= bits;
    r.age = 0;
    return index;
}

void releaseAll(LANGTABLE& languages, VOICELIST& table, VOICELIST& scan)
{
    languages.release();
    // The voice table's loaded records give back their slots before it is released, so
    // that no slot outlives the records that hold it.
    if (table.refCount <= 1)
        for (int32_t i = 0; i < table.count(); ++i)
            unloadVoice(table[i]);
    table.release();
    scan.release();
    if (scan.refCount == 0)
        closeDataCaches();
}

const VOICEREC* VoiceTable::selectNth(int32_t languageIndex, int32_t n, uint32_t bits)
{
    return at(SelectVoice(list_.findNth(languages_, languageIndex, n), list_, bits));
}

const VOICEREC* VoiceTable::selectById(uint32_t id, uint32_t bits)
{
    return at(SelectVoice(list_.findById(id), list_, bits));
}

const VOICEREC* VoiceTable::findNth(int32_t languageIndex, int32_t n) const
{
    return at(list_.findNth(languages_, languageIndex, n));
}

const VOICEREC* VoiceTable::findMostRecent() const
{
    return at(list_.findMostRecent());
}

int64_t VoiceTable::selectDefault(uint32_t bits)
{
    const int32_t index = list_.findMostRecent();
    if (index < 0)
        return -1;
    const uint32_t id = list_[index].id;
    SelectVoice(list_.findById(id), list_, bits);
    return id;
}

}  // namespace qen
