// Language data (.tts), exceptions (.exc) and character tables in source form.
//
// A language source (*.lang):
//
//   language 00044          the five-digit language code
//   name UK English         at most 31 characters
//   data-version 1
//   table text              then one row per character: character, mapped value, flags
//   a	a	letter|vowel
//   table phoneme | prosody | grammar
//   ruleset STAN ... STAC   (rules.h)
//
// Characters are single characters or U+XXXX; flags are names joined by "|" (hexadecimal
// 0x.... for bits without a name, "-" for none), with stress=N (phonemes, low four bits)
// and importance=N (grammar, high byte). Tables have fixed modes: text 0, phoneme 1,
// prosody 2, grammar 3; phoneme and prosody characters and values lie below 0x100.
//
// An exceptions source (*.exns): "language NNNNN", then one entry per line: type
// (anywhere, word-start, word-end, whole-word), target, replacement ("-" for none).
#pragma once

#include "data/datamodel.h"
#include "rules.h"
#include "source.h"

#include <ostream>

namespace qentool {

struct LanguageSource {
    qen::LanguageModel model;
    std::map<uint32_t, ClassNames> names;
};

LanguageSource parseLanguage(const Source& source);
void printLanguage(std::ostream& out, const qen::LanguageModel& model);

struct ExceptionsSource {
    int32_t code = 0;
    std::vector<qen::ExceptionEntry> entries;
};

ExceptionsSource parseExceptions(const Source& source);
void printExceptions(std::ostream& out, int32_t code, const std::vector<qen::ExceptionEntry>& list);

// Flags of a table of the given kind (0 text, 1 phoneme, 2 prosody, 3 grammar).
uint16_t parseFlags(int kind, const std::string& text);
std::string printFlags(int kind, uint16_t flags);

// The header lines shared by the sources: "language", "name", "data-version". True when
// the line was one of them.
bool takeHeaderLine(const Source& source, const Line& line, int32_t& code, std::u16string& name,
                    uint32_t& dataVersion);

}  // namespace qentool
