// Prompts and language identifiers.
//
// Every text the engine shows a user is a prompt: a key with a built-in English text,
// replaced per user-interface language by the prompt file "tes%05d.ini" in the engine
// folder (section "prompts"; section "language" holds the language names). The engine
// writes a prompt file holding every default the first time one is needed, so that
// translators find every key. The user-interface language comes from the user's Windows
// locale through the locale table, which is also the engine's map between Windows locales
// and language codes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qen {

inline constexpr size_t PromptBufferSize = 15000;
inline constexpr size_t MaxPromptText = 127;

// The language code of a Windows locale id (44 when it has none).
uint32_t LanguageFromLcid(uint32_t lcid);

// The language code of the user's default locale.
uint32_t uiLanguage();

// Engine folder + "tes%05d.ini" for code, or for the user-interface language when code is
// 0 (44 when that gives 0).
std::u16string promptFilePath(uint32_t code);

// The prompt file of code, or of the user-interface language when code is not 0 and its
// file does not exist, loaded by LoadPrompts.
void loadPromptsFor(uint32_t code);

// Writes the file with every default when it does not exist (a failed write is not
// reported), then reads every prompt from it: a missing key keeps its default text.
void LoadPrompts(const std::u16string& path);

// The current text of a prompt; "" for a key the table does not hold.
const char* prompt(std::string_view key);

// The prompt's text with its first "%s" replaced by argument. The text comes from a file
// the user may edit, so it is never used as a printf format: any other '%' stays as it is.
std::string promptWith(std::string_view key, std::string_view argument);

// Every prompt back to its built-in text (as before the first LoadPrompts).
void resetPrompts();

}  // namespace qen
