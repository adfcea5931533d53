// Data files: the common header, the engine and settings folders, where each file lies,
// and the three reference-counted caches through which open files are shared.
//
// Language data and voice files stay mapped read-only while a voice uses them; an
// exceptions file is copied into memory and released at once, so that the exceptions
// editor can rewrite it while the engine runs. The caches are process-wide and not
// locked: they are used on the thread that initialises the engine and, for voice
// changes, under the instance lock.
#pragma once

#include "data/datalayout.h"
#include "settings-store/files.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qen {

// Bytes of a loaded file and the path they came from (for diagnostics).
struct DataView {
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    const char16_t* path = nullptr;
    // The host handle of the file when data is a mapping of it (-1 for bytes in memory):
    // parts of the file may then be read from it instead of touched through the mapping.
    intptr_t file = -1;

    explicit operator bool() const { return data != nullptr; }
};

// Where a loader rejected a file: the chunk (0 for the header or a directory) and the
// offset from the start of the file.
struct DataError {
    // Stands in for a chunk tag where a rule set lies outside any chunk (exceptions files).
    static constexpr uint32_t RuleSetPart = 1;

    uint32_t chunk = 0;
    uint64_t offset = 0;
    const char* what = "";

    // Records the first failure only and returns false, so checks read as
    // `if (bad) return err.fail(...)`.
    bool fail(uint32_t chunkTag, uint64_t at, const char* text)
    {
        if (!failed) {
            chunk = chunkTag;
            offset = at;
            what = text;
            failed = true;
        }
        return false;
    }
    bool failed = false;
};

// "<file>: chunk STAN at offset 0x1c: <what>" (or "header" when no chunk is named).
std::string describeDataError(const char16_t* path, const DataError& error);

// The one log line for a rejected file.
void logDataError(const char16_t* path, const DataError& error);

// The 124-byte header of every data file, as parsed.
struct DataFileHeader {
    uint32_t totalLength;
    char16_t magic[16];
    char16_t languageCode[8];
    char16_t name[32];
    uint16_t formatVersion;
    uint16_t dataMajor;
    uint32_t dataMinor;
};
static_assert(sizeof(DataFileHeader) == layout::header::Size);

// Parses the first 124 bytes; false (out zeroed) when fewer are given.
bool parseHeader(const uint8_t* bytes, uint64_t size, DataFileHeader& out);

// Writes the header as 124 bytes.
void writeHeader(const DataFileHeader& header, uint8_t* out);

// The header exists, its total length is not 0, its magic equals the expected string
// exactly and its format version is 2.
bool validateHeader(const DataFileHeader* header, const char16_t* magic);

// Reads exactly the first 124 bytes of a file.
bool readHeader(const char16_t* path, DataFileHeader& out);

// The part of a mapping that a file's contents may occupy: its header validates, and the
// total length it states fits the mapping (a longer claim means a truncated file). The
// limit is the total length. False, with the error set, otherwise.
bool checkFileHeader(const DataView& file, const char16_t* magic, DataFileHeader& header,
                     uint64_t& limit, DataError& error);

// One entry of a chunk directory, its offset counted from the start of the file.
struct ChunkEntry {
    uint32_t tag;
    uint64_t offset;
    uint64_t size;
    bool inside;  // the chunk lies inside the file's limit
};

// Reads the chunk directory at `at` (u32 count of 1 to 200, then 12-byte entries) whose
// entry offsets count from `relativeTo`. A chunk reaching past limit is kept with inside
// false when skipOutside is set (language data skips it), else it fails the file. Chunks
// inside the limit must not overlap each other, the directory or [0, headerEnd).
bool readDirectory(const uint8_t* file, uint64_t limit, uint64_t at, uint64_t relativeTo,
                   uint64_t headerEnd, bool skipOutside, std::vector<ChunkEntry>& out,
                   DataError& error);

// Engine folder (with a trailing backslash) and settings folder (engine folder followed by
// "Settings", without one). The Windows build sets the engine folder from the library's
// path; tools and tests set it themselves.
void setEngineFolder(const std::u16string& folder);
const std::u16string& engineFolder();
std::u16string settingsFolder();

// "tts": engine folder + "Language\NNNNN\NNNNN.tts"; any other kind: settings folder +
// "\NNNNN." + kind (codes as "%5.5d").
std::u16string LanguageFilePath(int32_t code, const char16_t* kind);

// The code as "%5.5d" in UTF-16.
std::u16string languageCodeText(int32_t code);

// One slot of a data-file cache.
struct DataFileSlot {
    std::u16string path;  // full path, empty when free
    platform::FileMapping mapping;
    uint8_t* copy = nullptr;  // private heap copy when not kept mapped
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    int32_t refCount = 0;
    int32_t key = -1;  // language code of language and exceptions files; -1 when free
    uint8_t mapped = 0;

    DataView view() const
    {
        return {data, size, path.c_str(), data && data == mapping.data() ? mapping.handle() : -1};
    }
};

class DataFileCache {
public:
    static constexpr int SlotCount = 20;
    static constexpr size_t MaxPath = 260;

    DataFileCache() = default;
    ~DataFileCache() { closeAll(); }
    DataFileCache(const DataFileCache&) = delete;
    DataFileCache& operator=(const DataFileCache&) = delete;

    // A free slot (count 0 or less) maps the file: false, slot unchanged, when it cannot
    // be. Without keepMapped the contents are copied to the heap and the mapping closed;
    // the result is then whether a copy exists (an empty file gives none, yet holds the
    // slot). An open slot gains a reference: true.
    bool openSlot(int slot, const char16_t* path, int32_t key, bool keepMapped);
    void closeSlot(int slot);
    // One reference less; closes the slot at 0.
    void releaseSlot(int slot);

    int findByKey(int32_t key) const;
    int findFree() const;
    int findByPath(const std::u16string& folder, const std::u16string& file) const;
    void closeAll();

    DataFileSlot& slot(int i) { return slots_[i]; }
    const DataFileSlot& slot(int i) const { return slots_[i]; }

private:
    DataFileSlot slots_[SlotCount];
};

// The process-wide tables.
DataFileCache& voiceFileCache();
DataFileCache& languageDataCache();
DataFileCache& exceptionsCache();

// Opens the language file of that kind ("tts" or "exc") for code in its cache (a slot
// already holding the code, else a free one) and returns its contents; empty when
// there is no slot, no file or (for "exc") no bytes. Exceptions files are copied into
// memory, language data stays mapped.
DataView loadLanguageFile(int32_t code, DataFileCache& table, const char16_t* kind);

// Closes every slot of the three tables.
void closeDataCaches();

}  // namespace qen
