// Rule sets in source form.
//
//   ruleset STAN
//   kind 0x10000               optional; 0x10000 marks a rule set subject to skim reading
//   class # E720               a class symbol for a class code that the stage decides
//   class V E740 = a e i o u   a class with a class list (strings; "=" alone: matches at once)
//   single                     the following rules are looked up by one key character
//   #[ph]V=f                   left[focus]right=replacement; the key opens the focus
//   pair                       the following rules are looked up by a pair of key characters
//   [sh]=S
//
// Rules hold no whitespace: a space is written "\s". In contexts and focus, a declared
// class symbol stands for its class code; "\" before it gives the character itself. The
// class symbols of every rule set are kept in the file's "SRCN" chunk, which the engine
// does not read, so that dump prints the rules as they were written.
#pragma once

#include "data/datamodel.h"
#include "source.h"

#include <map>
#include <ostream>
#include <vector>

namespace qentool {

// Class symbols of one rule set: code to symbol.
using ClassNames = std::map<uint16_t, char16_t>;

class RuleSetParser {
public:
    explicit RuleSetParser(const Source& source) : source_(source) {}

    // Takes one line of the rule set (kind, class, single, pair, or a rule); false when
    // the line belongs to something else.
    bool take(const Line& line);

    qen::RuleSetModel model;
    ClassNames names;

private:
    qen::RuleModel parseRule(const Line& line) const;

    const Source& source_;
    std::map<char16_t, uint16_t> symbols_;
    size_t keyLength_ = 1;
    bool rulesStarted_ = false;
};

void printRuleSet(std::ostream& out, uint32_t tag, const qen::RuleSetModel& model,
                  const ClassNames& names);

// The SRCN chunk: {u32 rule-set tag, u16 class code, u16 symbol} per declared class.
qen::ExtraChunk namesChunk(const std::map<uint32_t, ClassNames>& names);
std::map<uint32_t, ClassNames> readNamesChunk(const std::vector<qen::ExtraChunk>& extras);
inline constexpr uint32_t NamesTag = qen::tag4("SRCN");

std::string tagName(uint32_t tag);
uint32_t parseTag(const std::string& text);

}  // namespace qentool
