// The engine's fixed tables, generated at build time from the committed tables in
// tables/ (prompts.tsv, languages.tsv, lcid.tsv) by tables/make_tables.py.
#pragma once

#include <cstdint>

namespace qen::tables {

struct PromptDefault {
    const char* key;   // null for a spare slot
    const char* text;  // the built-in English text after one marker character
};

struct LanguageName {
    uint32_t code;
    const char* name;
};

struct LcidRow {
    uint16_t lcid;
    uint16_t codePage;
    uint32_t code;  // language code; 0 means none of its own
};

inline constexpr int PromptSlots = 150;
inline constexpr int LanguageCount = 53;
inline constexpr int LcidRowCount = 147;

extern const PromptDefault promptDefaults[PromptSlots];
extern const LanguageName languageNames[LanguageCount];
extern const LcidRow lcidRows[LcidRowCount];

}  // namespace qen::tables
