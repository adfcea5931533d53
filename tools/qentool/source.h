// The readable source notation of qentool: lines, tokens, characters and errors.
//
// A source is UTF-8 text. Lines whose first non-blank characters are "//" are comments;
// blank lines are ignored. Fields are separated by tabs (spaces are accepted too), so no
// field holds a raw space: characters that are hard to read or that the notation uses
// are written as escapes (see parseChars).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace qentool {

// A source error: "file:line: message".
class SourceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Line {
    int number;
    std::string text;                 // without the line end
    std::vector<std::string> fields;  // split at runs of tabs and spaces
};

class Source {
public:
    // Reads the file; throws SourceError when it cannot.
    explicit Source(const std::string& path);
    // A source held in memory (tests).
    Source(const std::string& name, const std::string& text);

    const std::string& name() const { return name_; }
    const std::vector<Line>& lines() const { return lines_; }

    [[noreturn]] void fail(const Line& line, const std::string& message) const;

private:
    void split(const std::string& text);

    std::string name_;
    std::vector<Line> lines_;
};

// Characters of a field: UTF-8 text (code points up to U+FFFF) with escapes: "\s" space,
// "\t" tab, "\n" line feed, "\uXXXX" any code unit, and a backslash before any other
// character for that character itself. Throws std::invalid_argument on a bad escape.
std::u16string parseChars(const std::string& text);

// The inverse: printable ASCII as is (except the characters listed in special, and the
// backslash), anything else as an escape.
std::string printChars(const std::u16string& text, const std::string& special = "");

// One character: a single (possibly escaped) character, or "U+XXXX".
char16_t parseChar(const std::string& text);
std::string printChar(char16_t c);

// Numbers: decimal (optionally signed) or 0x hexadecimal, within [min, max].
int64_t parseNumber(const std::string& text, int64_t min, int64_t max);

std::string hex(uint32_t v, int digits);

// The parts of a "|"-joined list of names ("-" alone: none).
std::vector<std::string> splitNames(const std::string& text);

// UTF-8 of UTF-16 (for names).
std::string utf8(const std::u16string& s);
std::u16string utf16(const std::string& s);

}  // namespace qentool
