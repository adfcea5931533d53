#include "frontend/grammar.h"

#include "frontend/rulepass.h"

#include <algorithm>

namespace qen {

namespace {

constexpr uint16_t WordMask = textflag::Letter | textflag::Digit;
constexpr uint16_t Untagged = 0xE7FF;

// Symbols between words as far as grammar rules are concerned.
bool isBreak(const SYMBOL& s)
{
    return s.value == 32 || isEnd(s) || endsClause(s.value);
}

// The symbols from cursor up to the write cursor, plus the count (a bound for the walks).
uint32_t span(const ISYMBOL& s, int32_t from)
{
    return static_cast<uint32_t>(std::max(0, s.writeCursor - from)) + s.count;
}

void setTag(ISYMBOL& s, int64_t i, uint16_t tag)
{
    if (i >= 0 && uint64_t(i) < s.slots())
        s.slot(static_cast<uint32_t>(i)).tag = tag;
}

}  // namespace

bool GRAMMAR::construct(uint32_t voice)
{
    return ISYMBOL::construct(&currentTables[TableGrammar], voice, false);
}

int GRAMMAR::matchClass(int32_t& cursor, uint16_t code, int step)
{
    const SYMBOL& s = at(cursor);
    switch (code) {
    case 0xE720:
        if (isBreak(s)) {
            cursor += step;
            return 1;
        }
        break;
    case 0xE723:
        if (!isBreak(s)) {
            cursor += step;
            return 1;
        }
        break;
    case 0xE73A:
        cursor = runEnd(cursor, step, [](const SYMBOL& x) { return (x.flags & 0x0002) != 0; });
        return 1;
    default:
        break;
    }
    return classListMatch(cursor, code, step);
}

void GRAMMAR::passThrough(ISYMBOL& source)
{
    if (source.mode() == layout::chartable::ModeText)
        ++source.readCursor;
    else
        ISYMBOL::passThrough(source);
}

void tagWords(TEXTS& t, GRAMMAR& g)
{
    const int32_t savedRead = t.readCursor;
    const uint32_t savedCount = t.count;
    const int32_t start = t.grammarCursor();
    t.readCursor = start;
    t.count = span(t, start);
    t.segmentWords(start, WordMask, t.count);

    for (uint32_t w = 0; t.words && t.words[w].count; ++w) {
        const WordEntry word = t.words[w];
        const int32_t b = g.writeCursor;  // this word's grammar slot
        t.readCursor = start + static_cast<int32_t>(word.first);
        const SYMBOL first = t.at(t.readCursor);
        const int r = runPass(t, g, word.count, 0);
        // A last rule that wrote nothing leaves the word as untagged as no rule does.
        if (r == 1 && g.writeCursor > b) {
            g.ruleOutputEnd() = g.writeCursor;
        } else if (g.reserve(1)) {
            if (g.ruleOutputEnd() > g.writeCursor) {
                // The second symbol of the previous word's rule becomes this word's tag.
                ++g.count;
                ++g.writeCursor;
            } else {
                g.emit("-", first.voice, 0, first.changeBits, first.markCount, 1);
                g.ruleOutputEnd() = g.writeCursor;
            }
        } else {
            continue;  // out of memory: g was emptied
        }
        // Each word keeps one grammar symbol; the count is not reduced.
        g.writeCursor = b + 1;
    }

    g.reserve(3);
    if (g.count == 0 || !endsClause(g.at(int64_t{g.writeCursor} - 1).code))
        g.put(newlineSymbol(g.mode()));
    if (g.writeCursor >= 0 && uint32_t(g.writeCursor) + 1 < g.slots()) {
        SYMBOL space{};
        space.code = space.value = 32;
        space.label = 32;
        g.slot(g.writeCursor) = space;
        g.slot(g.writeCursor + 1) = endSymbol();
    }

    t.grammarCursor() = t.readCursor;
    t.readCursor = savedRead;
    t.count = savedCount;
}

void mergeTags(GRAMMAR& g, TEXTS& t)
{
    const int32_t start = t.tagCursor();
    const int32_t savedRead = g.readCursor;
    g.readCursor = g.mergeCursor();
    t.segmentWords(start, WordMask, span(t, start));

    int32_t p = start;
    if (g.count) {
        uint32_t w = 0;
        for (uint32_t k = 0; k < g.count; ++k) {
            // Phrase marks go to the space in front of the next word.
            while (!isEnd(g.at(g.readCursor)) && g.at(g.readCursor).flags == 0) {
                if (t.at(int64_t{p} - 1).flags == textflag::Space)
                    setTag(t, int64_t{p} - 1, g.at(g.readCursor).value);
                ++g.readCursor;
            }
            const SYMBOL tag = g.at(g.readCursor);
            if (tag.flags == 0)
                continue;  // END
            if (t.words && t.words[w].count) {
                const WordEntry word = t.words[w++];
                const int32_t first = start + static_cast<int32_t>(word.first);
                for (uint32_t j = 0; j < word.count; ++j)
                    setTag(t, int64_t{first} + j, tag.value);
                p = first + static_cast<int32_t>(word.count);
            }
            ++g.readCursor;
        }
    }
    setTag(t, p, Untagged);
    t.tagCursor() = p;
    g.mergeCursor() = g.readCursor;
    g.readCursor = savedRead;
}

}  // namespace qen
