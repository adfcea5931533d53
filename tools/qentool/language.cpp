#include "language.h"

#include <algorithm>
#include <memory>

namespace qentool {

namespace ct = qen::layout::chartable;

namespace {

struct FlagName {
    uint16_t bit;
    const char* name;
};

// The names of the class bits that the stages test, per table kind.
const std::vector<FlagName>& flagNames(int kind)
{
    static const std::vector<FlagName> names[4] = {
        {{0x0001, "symbol"},
         {0x0004, "consonant"},
         {0x0008, "voiced"},
         {0x0020, "front"},
         {0x0040, "vowel"},
         {0x0080, "letter"},
         {0x0100, "digit"},
         {0x0200, "space"},
         {0x8000, "clause"}},
        {{0x0010, "semivowel"},
         {0x0020, "voiceless"},
         {0x0040, "voiced"},
         {0x0080, "liquid"},
         {0x0100, "nasal"},
         {0x0200, "fricative"},
         {0x0400, "stop"},
         {0x0800, "vowel"},
         {0x1000, "syllable"},
         {0x4000, "boundary"},
         {0x8000, "pause"}},
        {{0x0001, "syllable"}, {0x0002, "stressed"}},
        {{0x0001, "tag"}, {0x0002, "skim"}},
    };
    return names[kind];
}

const char* const TableNames[4] = {"text", "phoneme", "prosody", "grammar"};
const uint16_t TableModes[4] = {ct::ModeText, ct::ModePhoneme, ct::ModeProsody, ct::ModeGrammar};

std::u16string restOfLine(const Line& line)
{
    const size_t start = line.text.find_first_not_of(" \t");
    const size_t gap = line.text.find_first_of(" \t", start);
    const size_t rest = line.text.find_first_not_of(" \t", gap);
    if (gap == std::string::npos || rest == std::string::npos)
        return u"";
    std::string s = line.text.substr(rest);
    s.erase(s.find_last_not_of(" \t") + 1);
    return utf16(s);
}

}  // namespace

uint16_t parseFlags(int kind, const std::string& text)
{
    uint32_t flags = 0;
    for (const std::string& part : splitNames(text)) {
        const auto named = std::find_if(flagNames(kind).begin(), flagNames(kind).end(),
                                        [&](const FlagName& f) { return part == f.name; });
        if (named != flagNames(kind).end()) {
            flags |= named->bit;
        } else if (kind == 1 && part.rfind("stress=", 0) == 0) {
            flags |= static_cast<uint32_t>(parseNumber(part.substr(7), 0, 15));
        } else if (kind == 3 && part.rfind("importance=", 0) == 0) {
            flags |= static_cast<uint32_t>(parseNumber(part.substr(11), 0, 255)) << 8;
        } else if (part.rfind("0x", 0) == 0) {
            flags |= static_cast<uint32_t>(parseNumber(part, 0, 0xFFFF));
        } else {
            throw std::invalid_argument("unknown flag \"" + part + "\" for a " + TableNames[kind] +
                                        " table");
        }
    }
    return static_cast<uint16_t>(flags);
}

std::string printFlags(int kind, uint16_t flags)
{
    std::string out;
    auto add = [&](const std::string& s) { out += (out.empty() ? "" : "|") + s; };
    uint16_t left = flags;
    for (const FlagName& f : flagNames(kind))
        if (left & f.bit) {
            add(f.name);
            left &= ~f.bit;
        }
    if (kind == 1 && (left & 0xF)) {
        add("stress=" + std::to_string(left & 0xF));
        left &= ~0xF;
    }
    if (kind == 3 && (left & 0xFF00)) {
        add("importance=" + std::to_string(left >> 8));
        left &= 0xFF;
    }
    if (left)
        add("0x" + hex(left, 4));
    return out.empty() ? "-" : out;
}

bool takeHeaderLine(const Source& source, const Line& line, int32_t& code, std::u16string& name,
                    uint32_t& dataVersion)
{
    const std::string& key = line.fields[0];
    try {
        if (key == "language" && line.fields.size() == 2) {
            if (line.fields[1].size() != 5)
                source.fail(line, "the language code has five digits");
            code = static_cast<int32_t>(parseNumber(line.fields[1], 1, 99999));
            return true;
        }
        if (key == "name") {
            name = restOfLine(line);
            if (name.size() > 31)
                source.fail(line, "a name has at most 31 characters");
            return true;
        }
        if (key == "data-version" && line.fields.size() == 2) {
            dataVersion = static_cast<uint32_t>(parseNumber(line.fields[1], 0, 0xFFFFFFFF));
            return true;
        }
    } catch (const std::invalid_argument& e) {
        source.fail(line, e.what());
    }
    return false;
}

LanguageSource parseLanguage(const Source& source)
{
    LanguageSource out;
    qen::LanguageModel& m = out.model;
    bool tableSeen[4] = {};
    int table = -1;
    std::unique_ptr<RuleSetParser> rules;
    uint32_t rulesTag = 0;
    auto finishRules = [&] {
        if (rules) {
            const auto* c = std::find_if(std::begin(qen::layout::language::Chunks),
                                         std::end(qen::layout::language::Chunks),
                                         [&](const auto& k) { return k.tag == rulesTag; });
            m.ruleSets[c->slot] = rules->model;
            if (!rules->names.empty())
                out.names[rulesTag] = rules->names;
            rules.reset();
        }
    };
    for (const Line& line : source.lines()) {
        const std::string& key = line.fields[0];
        if (key == "table" && line.fields.size() == 2) {
            finishRules();
            const auto* t = std::find(std::begin(TableNames), std::end(TableNames), line.fields[1]);
            if (t == std::end(TableNames))
                source.fail(line, "tables are text, phoneme, prosody and grammar");
            table = static_cast<int>(t - std::begin(TableNames));
            if (tableSeen[table])
                source.fail(line, "table declared twice");
            tableSeen[table] = true;
            m.tables[table].mode = TableModes[table];
            continue;
        }
        if (key == "ruleset" && line.fields.size() == 2) {
            finishRules();
            table = -1;
            uint32_t tag = 0;
            try {
                tag = parseTag(line.fields[1]);
            } catch (const std::invalid_argument& e) {
                source.fail(line, e.what());
            }
            const auto* c = std::find_if(std::begin(qen::layout::language::Chunks),
                                         std::end(qen::layout::language::Chunks),
                                         [&](const auto& k) { return k.tag == tag; });
            if (c == std::end(qen::layout::language::Chunks) ||
                c->kind != qen::layout::language::ChunkKind::RuleSet)
                source.fail(line, "rule sets are STAN, STGR, STTP, STSY, STPP, STPR, STBN, STAC");
            if (out.names.count(tag) || !m.ruleSets[c->slot].rules.empty())
                source.fail(line, "rule set declared twice");
            rules = std::make_unique<RuleSetParser>(source);
            rulesTag = tag;
            continue;
        }
        if (rules) {
            if (rules->take(line))
                continue;
            source.fail(line, "not a rule-set line");
        }
        if (table >= 0) {
            try {
                if (key == "mode" && line.fields.size() == 2) {
                    if (parseNumber(line.fields[1], 0, 0xFFFF) != TableModes[table])
                        source.fail(line, std::string("the ") + TableNames[table] +
                                              " table has mode " +
                                              std::to_string(TableModes[table]));
                    continue;
                }
                if (line.fields.size() != 3)
                    source.fail(line, "a table row is: character, mapped value, flags");
                const qen::CharRow row{parseChar(line.fields[0]), parseChar(line.fields[1]),
                                       parseFlags(table, line.fields[2])};
                if ((table == 1 || table == 2) && (row.character >= 0x100 || row.mapped >= 0x100))
                    source.fail(line, "phoneme and prosody codes lie below 0x100");
                auto& rows = m.tables[table].rows;
                if (!rows.empty() && row.character <= rows.back().character)
                    source.fail(line, "table rows must ascend by character, each once");
                rows.push_back(row);
            } catch (const std::invalid_argument& e) {
                source.fail(line, e.what());
            }
            continue;
        }
        uint32_t version = m.dataMinor;
        if (takeHeaderLine(source, line, m.code, m.name, version)) {
            m.dataMinor = version;
            continue;
        }
        source.fail(line, "unknown line \"" + key + "\"");
    }
    finishRules();
    if (!m.code)
        throw SourceError(source.name() + ": no \"language\" line");
    for (int t = 0; t < 4; ++t)
        if (m.tables[t].rows.empty())
            throw SourceError(source.name() + ": the " + TableNames[t] +
                              " table is missing or empty");
    if (!out.names.empty())
        m.extras.push_back(namesChunk(out.names));
    return out;
}

void printLanguage(std::ostream& out, const qen::LanguageModel& m)
{
    out << "language " << utf8(qen::languageCodeText(m.code)) << "\n";
    out << "name " << utf8(m.name) << "\n";
    out << "data-version " << m.dataMinor << "\n";
    for (int t = 0; t < 4; ++t) {
        out << "\ntable " << TableNames[t] << "\n";
        if (m.tables[t].mode != TableModes[t])
            out << "mode " << m.tables[t].mode << "\n";
        for (const qen::CharRow& r : m.tables[t].rows)
            out << printChar(r.character) << "\t" << printChar(r.mapped) << "\t"
                << printFlags(t, r.flags) << "\n";
    }
    const auto names = readNamesChunk(m.extras);
    for (const auto& c : qen::layout::language::Chunks) {
        if (c.kind != qen::layout::language::ChunkKind::RuleSet)
            continue;
        const qen::RuleSetModel& set = m.ruleSets[c.slot];
        if (!set.kind && set.classes.empty() && set.rules.empty() && !names.count(c.tag))
            continue;
        out << "\n";
        const auto n = names.find(c.tag);
        printRuleSet(out, c.tag, set, n == names.end() ? ClassNames{} : n->second);
    }
}

// ---- Exceptions

namespace {

const char* const TypeNames[4] = {"anywhere", "word-start", "word-end", "whole-word"};

}  // namespace

ExceptionsSource parseExceptions(const Source& source)
{
    ExceptionsSource out;
    std::u16string name;
    uint32_t version = 0;
    for (const Line& line : source.lines()) {
        if (takeHeaderLine(source, line, out.code, name, version))
            continue;
        if (line.fields.size() != 3)
            source.fail(line, "an exception is: type, target, replacement");
        const auto* t = std::find(std::begin(TypeNames), std::end(TypeNames), line.fields[0]);
        if (t == std::end(TypeNames))
            source.fail(line, "types are anywhere, word-start, word-end and whole-word");
        qen::ExceptionEntry e;
        e.type = static_cast<uint32_t>(t - std::begin(TypeNames));
        try {
            e.target = parseChars(line.fields[1]);
            e.replacement = line.fields[2] == "-" ? u"" : parseChars(line.fields[2]);
        } catch (const std::invalid_argument& x) {
            source.fail(line, x.what());
        }
        if (e.target.empty() || e.target.size() > qen::layout::exceptions::MaxTarget)
            source.fail(line, "a target has 1 to 60 characters");
        if (e.replacement.size() > qen::layout::exceptions::MaxReplacement)
            source.fail(line, "a replacement has at most 250 characters");
        out.entries.push_back(std::move(e));
    }
    if (!out.code)
        throw SourceError(source.name() + ": no \"language\" line");
    return out;
}

void printExceptions(std::ostream& out, int32_t code, const std::vector<qen::ExceptionEntry>& list)
{
    out << "language " << utf8(qen::languageCodeText(code)) << "\n";
    for (const qen::ExceptionEntry& e : list)
        out << TypeNames[e.type & 3] << "\t" << printChars(e.target) << "\t"
            << (e.replacement.empty() ? "-" : printChars(e.replacement, "-")) << "\n";
}

}  // namespace qentool
