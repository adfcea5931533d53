#include "exntext.h"

#include <cstdio>
#include <map>
#include <set>
#include <utility>

namespace qen::exn {
namespace {

void escape(std::string& out, const std::u16string& field)
{
    for (char16_t c : field) {
        if (c >= 32 && c <= 126 && c != u'\\') {
            out.push_back(char(c));
        } else {
            char code[8];
            std::snprintf(code, sizeof code, "\\%04x", unsigned(c));
            out += code;
        }
    }
}

int hexDigit(uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool unescape(const std::string& field, std::u16string& out)
{
    for (size_t i = 0; i < field.size(); ++i) {
        const uint8_t c = uint8_t(field[i]);
        if (c != '\\') {
            out.push_back(char16_t(c));
            continue;
        }
        if (field.size() - i - 1 < 4)
            return false;
        unsigned value = 0;
        for (size_t k = 1; k <= 4; ++k) {
            const int d = hexDigit(uint8_t(field[i + k]));
            if (d < 0)
                return false;
            value = value << 4 | unsigned(d);
        }
        out.push_back(char16_t(value));
        i += 4;
    }
    return true;
}

uint32_t typeOf(const std::string& field)
{
    if (field == "A")
        return Anywhere;
    if (field == "B")
        return WordStart;
    if (field == "E")
        return WordEnd;
    return WholeWord;
}

ImportLine judge(const std::string& line, size_t number, const AllowedCharacters& allowed)
{
    ImportLine result;
    result.number = number;
    std::vector<std::string> fields(1);
    for (char c : line) {
        if (c == '\t')
            fields.emplace_back();
        else
            fields.back().push_back(c);
    }
    if (fields.size() != 3) {
        result.fault = LineFault::Fields;
        return result;
    }
    ExceptionRule& rule = result.rule;
    if (!unescape(fields[0], rule.target) || !unescape(fields[1], rule.replacement)) {
        result.fault = LineFault::Escape;
        return result;
    }
    rule.type = typeOf(fields[2]);
    if (rule.target.empty())
        result.fault = LineFault::EmptyTarget;
    else if (rule.target.size() > MaxTarget || rule.replacement.size() > MaxReplacement)
        result.fault = LineFault::TooLong;
    else if (!allowedText(rule.target, allowed) || !allowedText(rule.replacement, allowed))
        result.fault = LineFault::Characters;
    return result;
}

}  // namespace

std::string exportText(const std::vector<ExceptionRule>& list)
{
    std::string out;
    for (const ExceptionRule& rule : list) {
        escape(out, rule.target);
        out.push_back('\t');
        escape(out, rule.replacement);
        out.push_back('\t');
        out.push_back("ABEW"[rule.type & 3]);
        out += "\r\n";
    }
    return out;
}

std::vector<ImportLine> readImportText(const uint8_t* data, size_t size,
                                       const AllowedCharacters& allowed)
{
    std::vector<ImportLine> lines;
    std::string line;
    bool open = false;  // a line has begun (a last line without line feed still counts)
    for (size_t i = 0; i < size && data[i] != 0; ++i) {
        const char c = char(data[i]);
        if (c == '\r')
            continue;
        if (c == '\n') {
            lines.push_back(judge(line, lines.size() + 1, allowed));
            line.clear();
            open = false;
            continue;
        }
        if (line.size() == MaxImportLine) {
            lines.push_back(judge(line, lines.size() + 1, allowed));
            line.clear();
        }
        line.push_back(c);
        open = true;
    }
    if (open)
        lines.push_back(judge(line, lines.size() + 1, allowed));
    return lines;
}

size_t applyImport(std::vector<ExceptionRule>& list, const std::vector<ImportLine>& lines)
{
    // The entries by target and type, each key with its list positions in order, so that
    // a line finds the entry it replaces without walking the list. Replaced entries are
    // marked and taken out in one sweep at the end.
    std::map<std::pair<std::u16string, uint32_t>, std::set<size_t>> where;
    for (size_t i = 0; i < list.size(); ++i)
        where[{list[i].target, list[i].type}].insert(i);
    std::vector<bool> replaced(list.size(), false);
    size_t added = 0;
    for (const ImportLine& line : lines) {
        if (line.fault != LineFault::None)
            continue;
        std::set<size_t>& positions = where[{line.rule.target, line.rule.type}];
        if (!positions.empty()) {
            replaced[*positions.begin()] = true;
            positions.erase(positions.begin());
        }
        positions.insert(list.size());
        list.push_back(line.rule);
        replaced.push_back(false);
        ++added;
    }
    size_t kept = 0;
    // An entry already in its place stays untouched: moving a string onto itself empties it.
    for (size_t i = 0; i < list.size(); ++i)
        if (!replaced[i]) {
            if (kept != i)
                list[kept] = std::move(list[i]);
            ++kept;
        }
    list.resize(kept);
    return added;
}

}  // namespace qen::exn
