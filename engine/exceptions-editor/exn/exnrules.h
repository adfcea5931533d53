// The exceptions editor's rules: one exception per entry of its list, with the checks the
// rule editor, Find and the import share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qen::exn {

// The longest target and replacement a rule may have: the rule editor's fields, the file
// reader and the import all keep to them.
inline constexpr size_t MaxTarget = 60;
inline constexpr size_t MaxReplacement = 250;

enum RuleType : uint32_t { Anywhere = 0, WordStart = 1, WordEnd = 2, WholeWord = 3 };

struct ExceptionRule {
    std::u16string target;       // 1 to MaxTarget characters
    std::u16string replacement;  // 0 to MaxReplacement characters
    uint32_t type = WholeWord;
    bool operator==(const ExceptionRule&) const = default;
};

// Whether the rule's lengths and type are within what the file can hold.
bool fitsLimits(const ExceptionRule& rule);

// The line the main list shows: the target cut after 12 characters and the replacement
// after 20, each with "..." when cut, separated by a tab. The list sorts by it.
std::u16string displayLine(const ExceptionRule& rule);

// The characters a language accepts in rules; none known accepts every character.
using AllowedCharacters = std::optional<std::u16string>;
bool allowedText(const std::u16string& text, const AllowedCharacters& allowed);

// Find and the duplicate check: the target holds target (or equals it when whole), the
// replacement holds replacement (or equals it); an empty text matches anything, both
// empty match nothing. Exact comparison of code units.
bool matchesSearch(const ExceptionRule& rule, const std::u16string& target,
                   const std::u16string& replacement, bool whole);

// The first rule at or after from (in list order) that matches; npos for none.
size_t findRule(const std::vector<ExceptionRule>& list, size_t from, const std::u16string& target,
                const std::u16string& replacement, bool whole);

// The rule editor's duplicate: the same target and the same type, other than skip.
bool isDuplicate(const std::vector<ExceptionRule>& list, const ExceptionRule& rule,
                 size_t skip = size_t(-1));

}  // namespace qen::exn
