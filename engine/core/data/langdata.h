// Language data: the parsed language data file (LANGDATA) and the installed-language
// table (LANGTABLE).
//
// A language is installed when the engine folder's "Language" folder holds a folder named
// by its five-digit code with a valid language data file and at least one voice file.
// The data file carries eight rule sets and four character tables; the user's exceptions
// file adds a ninth rule set, applied before the others.
#pragma once

#include "data/chartable.h"
#include "data/datafile.h"
#include "data/ruleset.h"

#include <cstdint>

namespace qen {

struct LANGDATA {
    DataFileHeader header;  // copy of the language file's header
    RULESET ruleSets[9];    // 0..7 STAN STGR STTP STSY STPP STPR STBN STAC, 8 exceptions
    CHARTABLE tables[12];   // 0 text, 1 phoneme, 2 prosody, 3 grammar; the rest unused
};
static_assert(sizeof(void*) != 4 || sizeof(LANGDATA) == 844);

inline constexpr int ExceptionsRuleSet = 8;

// Fills out from the language file and the exceptions file (either may be empty). The
// language file is validated throughout before anything is kept: false, with one log
// line naming the file, the chunk and the offset, and out emptied, when it fails. A bad
// exceptions file is logged and ignored (no exceptions). Directory entries that reach
// past the header's total length are skipped.
bool loadLanguage(LANGDATA& out, const DataView& language, const DataView& exceptions);

// One entry of the installed-language table, as TTS_GetLangs hands it out (140 bytes).
struct LanguageRecord {
    uint32_t code;
    char16_t name[64];
    uint16_t formatVersion;
    uint16_t dataMajor;
    uint16_t dataMinor;
    uint16_t zero;
};
static_assert(sizeof(LanguageRecord) == 140);

struct LANGTABLE {
    static constexpr uint32_t Capacity = 100;

    uint32_t count = 0;
    uint32_t refCount = 0;
    LanguageRecord records[Capacity] = {};

    void clear();
    // Appends a record (name cut to 63 characters); the count, unchanged when full.
    uint32_t add(const char16_t* name, uint32_t code, uint16_t formatVersion, uint16_t major,
                 uint16_t minor);
    // Index of code, -1 when absent or code is 0.
    int find(uint32_t code) const;
    void release();
};

// Scans the engine folder's "Language" folder when the table is not yet referenced (else
// takes one more reference): every folder matching "?????" whose name reads as a non-zero
// code, whose language file validates and which holds a "*.vcx" file. Sorted by code.
uint32_t scanLanguages(LANGTABLE& table);

}  // namespace qen
