#include "rules.h"

#include "base/lebytes.h"

#include <algorithm>

namespace qentool {

namespace rs = qen::layout::ruleset;

namespace {

// One character of rule text: a class (code) or a literal.
struct Item {
    char16_t c;
    bool structural;  // an unescaped '[', ']' or '='
    bool escaped;
};

std::vector<Item> items(const std::string& text)
{
    std::vector<Item> out;
    size_t i = 0;
    while (i < text.size()) {
        size_t j = i + 1;
        if (text[i] == '\\') {
            j = i + 2;
            if (i + 1 < text.size() && text[i + 1] == 'u')
                j = i + 6;
        } else {
            const auto lead = static_cast<unsigned char>(text[i]);
            j = i + (lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1);
        }
        const std::string piece = text.substr(i, j - i);
        const std::u16string c = parseChars(piece);
        const bool escaped = text[i] == '\\';
        const bool structural = !escaped && (c[0] == u'[' || c[0] == u']' || c[0] == u'=');
        out.push_back({c[0], structural, escaped});
        i = j;
    }
    return out;
}

}  // namespace

std::string tagName(uint32_t tag)
{
    std::string s;
    for (int i = 0; i < 4; ++i)
        s += char((tag >> (8 * i)) & 0xFF);
    return s;
}

uint32_t parseTag(const std::string& text)
{
    if (text.size() != 4)
        throw std::invalid_argument("a chunk tag has four characters");
    char t[5] = {text[0], text[1], text[2], text[3], 0};
    return qen::tag4(t);
}

bool RuleSetParser::take(const Line& line)
{
    const std::string& key = line.fields[0];
    try {
        if (line.fields.size() == 1 && (key == "single" || key == "pair")) {
            keyLength_ = key == "single" ? 1 : 2;
            rulesStarted_ = true;
            return true;
        }
        if (key == "kind" && line.fields.size() == 2) {
            model.kind = static_cast<uint32_t>(parseNumber(line.fields[1], 0, 0xFFFFFFFF));
            return true;
        }
        if (key == "class" && line.fields.size() >= 3) {
            const char16_t symbol = parseChar(line.fields[1]);
            if (symbol == u'[' || symbol == u']' || symbol == u'=' || symbol == u'\\')
                source_.fail(line, "a class symbol cannot be [, ], = or \\");
            std::string codeText = line.fields[2];
            if (codeText.rfind("0x", 0) != 0)
                codeText = "0x" + codeText;
            const auto code = static_cast<uint16_t>(parseNumber(codeText, rs::ClassFirst, 0xE7FE));
            if (symbols_.count(symbol) || names.count(code))
                source_.fail(line, "class symbol or code declared twice");
            symbols_[symbol] = code;
            names[code] = symbol;
            if (line.fields.size() >= 4) {
                if (line.fields[3] != "=")
                    source_.fail(line, "expected \"=\" before the class list");
                qen::ClassModel c;
                c.code = code;
                for (size_t i = 4; i < line.fields.size(); ++i) {
                    const std::u16string s = parseChars(line.fields[i]);
                    if (s.empty())
                        source_.fail(line, "empty class string");
                    c.strings.push_back(s);
                }
                model.classes.push_back(std::move(c));
            }
            return true;
        }
    } catch (const std::invalid_argument& e) {
        source_.fail(line, e.what());
    }
    if (line.fields.size() == 1 && line.text.find('[') != std::string::npos) {
        if (!rulesStarted_)
            source_.fail(line, "rules follow a \"single\" or \"pair\" line");
        model.rules.push_back(parseRule(line));
        return true;
    }
    return false;
}

qen::RuleModel RuleSetParser::parseRule(const Line& line) const
{
    std::vector<Item> all;
    try {
        all = items(line.fields[0]);
    } catch (const std::invalid_argument& e) {
        source_.fail(line, e.what());
    }
    std::u16string parts[4];
    int part = 0;
    for (const Item& it : all) {
        if (it.structural && part < 3) {
            const char16_t expected = part == 0 ? u'[' : part == 1 ? u']' : u'=';
            if (it.c != expected)
                source_.fail(line, "a rule reads left[focus]right=replacement");
            ++part;
            continue;
        }
        char16_t c = it.c;
        if (part < 3 && !it.escaped) {
            const auto s = symbols_.find(c);
            if (s != symbols_.end())
                c = s->second;
        }
        if (part < 3 && c >= rs::LengthBase)
            source_.fail(line, "context and focus characters must be below U+E800");
        parts[part] += c;
    }
    if (part != 3)
        source_.fail(line, "a rule reads left[focus]right=replacement");
    qen::RuleModel r;
    if (parts[1].size() < keyLength_)
        source_.fail(line, "the focus is shorter than the key");
    r.left = parts[0];
    r.key = parts[1].substr(0, keyLength_);
    r.focus = parts[1].substr(keyLength_);
    r.right = parts[2];
    r.replacement = parts[3];
    for (char16_t k : r.key)
        if (k >= rs::ClassFirst)
            source_.fail(line, "key characters must be plain characters below U+E700");
    const size_t longest =
        std::max({r.left.size(), r.focus.size(), r.right.size(), r.replacement.size()});
    if (longest > rs::MaxLength)
        source_.fail(line, "rule part too long");
    return r;
}

namespace {

std::string printPart(const std::u16string& text, const ClassNames& names, bool classes)
{
    std::string out;
    for (char16_t c : text) {
        const auto n = classes ? names.find(c) : names.end();
        if (n != names.end()) {
            out += utf8(std::u16string(1, n->second));
            continue;
        }
        bool isSymbol = false;
        for (const auto& [code, symbol] : names)
            isSymbol = isSymbol || (classes && symbol == c);
        if (isSymbol && c < 0x80 && c > 0x20)
            out += std::string("\\") + char(c);
        else
            out += printChars(std::u16string(1, c), "[]=");
    }
    return out;
}

}  // namespace

void printRuleSet(std::ostream& out, uint32_t tag, const qen::RuleSetModel& model,
                  const ClassNames& names)
{
    out << "ruleset " << tagName(tag) << "\n";
    if (model.kind)
        out << "kind 0x" << hex(model.kind, 8) << "\n";
    ClassNames all = names;
    for (const qen::ClassModel& c : model.classes)
        all.emplace(c.code, c.code);
    for (const auto& [code, symbol] : all) {
        out << "class " << printChars(std::u16string(1, symbol), "[]=") << "\t" << hex(code, 4);
        for (const qen::ClassModel& c : model.classes) {
            if (c.code != code)
                continue;
            out << "\t=";
            for (const std::u16string& s : c.strings)
                out << "\t" << printChars(s);
        }
        out << "\n";
    }
    for (size_t keyLength : {size_t(1), size_t(2)}) {
        bool header = false;
        for (const qen::RuleModel& r : model.rules) {
            if (r.key.size() != keyLength)
                continue;
            if (!header)
                out << (keyLength == 1 ? "single\n" : "pair\n");
            header = true;
            out << printPart(r.left, all, true) << "[" << printPart(r.key + r.focus, all, true)
                << "]" << printPart(r.right, all, true) << "="
                << printPart(r.replacement, all, false) << "\n";
        }
    }
}

qen::ExtraChunk namesChunk(const std::map<uint32_t, ClassNames>& names)
{
    qen::ExtraChunk chunk{NamesTag, {}};
    for (const auto& [tag, classes] : names)
        for (const auto& [code, symbol] : classes) {
            uint8_t e[8];
            qen::wr32(e, tag);
            qen::wr16(e + 4, code);
            qen::wr16(e + 6, symbol);
            chunk.bytes.insert(chunk.bytes.end(), e, e + 8);
        }
    return chunk;
}

std::map<uint32_t, ClassNames> readNamesChunk(const std::vector<qen::ExtraChunk>& extras)
{
    std::map<uint32_t, ClassNames> names;
    for (const qen::ExtraChunk& c : extras) {
        if (c.tag != NamesTag)
            continue;
        for (size_t i = 0; i + 8 <= c.bytes.size(); i += 8)
            names[qen::rd32(&c.bytes[i])][qen::rd16(&c.bytes[i + 4])] = qen::rd16(&c.bytes[i + 6]);
    }
    return names;
}

}  // namespace qentool
