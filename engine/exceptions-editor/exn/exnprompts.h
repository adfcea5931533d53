// The exceptions editor's texts: each key has a built-in English text, shown with a
// leading "x" so that a text that did not come from a prompt file can be seen as such.
// The prompt file "tes%05d.ini" of the user-interface language (section "exnedit", and
// "language" for the names of languages) replaces them; a missing prompt file is written
// with every default text (without the "x") on first use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qen::exn {

inline constexpr size_t MaxPromptChars = 127;
inline constexpr size_t MaxLanguageNameChars = 259;

struct PromptDefault {
    const char* key;
    const char* text;
};

// The keys of section "exnedit" in their file order, and the built-in language names
// (key "L%05d") of section "language".
extern const PromptDefault PromptDefaults[];
extern const size_t PromptCount;
extern const PromptDefault LanguageNameDefaults[];
extern const size_t LanguageNameCount;

class Prompts {
public:
    Prompts();  // every text built in ("x" + default)

    // Writes the prompt file with every default when it does not exist, then reads every
    // key from it, a missing key keeping its built-in text. A file that cannot be written
    // or read leaves the built-in texts.
    void load(const std::u16string& path);

    // The current text of a key (UTF-8); "" for a key the table does not hold.
    const std::string& text(std::string_view key) const;

    // The name of a language from section "language", defaulting to "lang_unknown".
    std::string languageName(uint32_t code) const;

private:
    std::u16string path_;
    std::string texts_[96];
};

// A text as a dialog label shows it: cut at its first "...".
std::string cutAtEllipsis(const std::string& text);

// The help context of an error key ("err_badtarg" 550 ... "err_memory" 559); 0 for others.
uint32_t helpContextOf(std::string_view key);

}  // namespace qen::exn
