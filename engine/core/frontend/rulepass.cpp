#include "frontend/rulepass.h"

#include <algorithm>

namespace qen {

namespace {

// One rule character forwards: END fails; a class code asks the stage; any other
// character matches the symbol's value when the symbol has none of the change bits
// given, and the cursor moves on either way.
int matchForward(ISYMBOL& s, int32_t& cursor, uint16_t c, uint32_t bits)
{
    const SYMBOL& sym = s.at(cursor);
    if (isEnd(sym))
        return 0;
    if (isClassCode(c))
        return s.matchClass(cursor, c, +1);
    ++cursor;
    return sym.value == c && !(sym.changeBits & bits) ? 1 : 0;
}

int matchBackward(ISYMBOL& s, int32_t& cursor, uint16_t c)
{
    const SYMBOL& sym = s.at(cursor);
    if (isEnd(sym))
        return 0;
    if (isClassCode(c))
        return s.matchClass(cursor, c, -1);
    --cursor;
    return sym.value == c ? 1 : 0;
}

void addPending(ISYMBOL& d, const SYMBOL& src)
{
    d.pendingBits |= src.changeBits;
    d.pendingCount = static_cast<uint16_t>(d.pendingCount + src.markCount);
    d.pendingLabel = src.label;
    d.voiceId = src.voice;
}

// Tries the rules of one list in stored order; applies the first that matches and gives
// the number of source symbols it stands for (0 when none matched).
uint32_t tryList(ISYMBOL& s, ISYMBOL& d, const uint8_t* list, uint32_t keyLength, uint32_t flags)
{
    RULE rule;
    for (const uint8_t* p = list; p && decodeRule(p, rule); p = rule.next) {
        if (tryRule(s, rule, keyLength, flags)) {
            applyRule(d, s, rule, keyLength);
            return keyLength + rule.n;
        }
    }
    return 0;
}

}  // namespace

int tryRule(ISYMBOL& s, const RULE& rule, uint32_t keyLength, uint32_t flags)
{
    const int32_t read = s.readCursor;
    const uint16_t tag = s.at(read).tag;
    // Skim reading decides by the tag of the word at the read symbol, not by a tag that
    // an earlier rule's context left behind.
    s.currentTag = tag;
    if (s.suppressRules(0))
        return 0;

    int32_t cursor = read + static_cast<int32_t>(keyLength);
    for (uint32_t i = 0; i < rule.n; ++i)
        if (!matchForward(s, cursor, rule.focusAt(i), flags))
            return 0;

    s.currentTag = tag;
    cursor = read - 1;
    for (uint32_t i = 0; i < rule.leftCount; ++i)
        if (!matchBackward(s, cursor, rule.leftAt(i)))
            return 0;

    s.currentTag = tag;
    cursor = read + static_cast<int32_t>(keyLength + rule.n);
    for (uint32_t i = 0; i < rule.rightCount; ++i)
        if (!matchForward(s, cursor, rule.rightAt(i), 0))
            return 0;

    for (uint32_t k = 0; k < keyLength; ++k)
        if (s.at(read + k).changeBits & flags)
            return 0;
    return 1;
}

void applyRule(ISYMBOL& d, ISYMBOL& s, const RULE& rule, uint32_t keyLength)
{
    const uint32_t k = keyLength + rule.n;
    const uint32_t m = rule.m;
    if (!d.reserve(m))
        return;
    const int32_t read = s.readCursor;
    // A focus of classes that match without moving can claim symbols past END: the
    // consumed run stops before END, and later sources stand for the last one before it.
    uint32_t avail = 0;
    while (avail < k && !isEnd(s.at(read + avail)))
        ++avail;
    auto source = [&](uint32_t j) -> const SYMBOL& {
        return s.at(read + std::min(j, avail ? avail - 1 : 0));
    };

    if (m == 0) {
        for (uint32_t j = 0; j < avail; ++j)
            addPending(d, source(j));
    } else {
        uint32_t accounted = 0;
        for (uint32_t i = 0; i < m; ++i) {
            uint32_t j = m == 1 ? k - 1 : static_cast<uint32_t>(uint64_t{i} * (k - 1) / (m - 1));
            j = std::min(j, k - 1);
            for (; accounted <= j; ++accounted)
                if (accounted < avail)
                    addPending(d, source(accounted));
            SYMBOL out{};
            buildSymbol(out, rule.replacementAt(i), d.table());
            out.tag = source(j).tag;
            out.changeBits = d.pendingBits;
            out.markCount = d.pendingCount;
            out.label = d.pendingLabel;
            out.voice = d.voiceId;
            d.pendingBits = 0;
            d.pendingCount = 0;
            d.put(out);
        }
    }

    if (avail == 0)
        return;
    ++s.readCursor;
    for (uint32_t j = 1; j < avail; ++j) {
        s.applyReadMarks(d);
        ++s.readCursor;
    }
}

// Positions of a pass between two looks at the stop request.
constexpr uint32_t StopSlice = 1024;

int runPass(ISYMBOL& s, ISYMBOL& d, uint32_t n, uint32_t flags)
{
    int result = 0;
    const int32_t start = s.readCursor;
    const RULESET* set = s.ruleSet;
    // The source's symbols stay as they are through the pass: the runs its classes take
    // are found once each.
    s.beginRuns();
    uint32_t slice = 0;
    while (n > 0 && !isEnd(s.at(s.readCursor))) {
        if (++slice == StopSlice) {
            slice = 0;
            if (s.stopRequested())
                break;
        }
        s.currentTag = s.at(s.readCursor).tag;
        s.applyReadMarks(d);

        bool pairs = true;
        bool singles = true;
        if (s.paramCopy && s.mode() == layout::chartable::ModeText) {
            const int32_t spelling = s.paramCopy[param::Spelling];
            const bool exceptions = s.paramCopy[param::Exceptions] == 1;
            const bool anomalies = s.paramCopy[param::Anomalies] == 1;
            if ((spelling & 1) && (flags & passflag::SingleWhileSpellingOdd))
                pairs = false;
            else if ((spelling != 0 && (flags & passflag::SkipWhileSpelling)) ||
                     (!exceptions && (flags & passflag::Exceptions)) ||
                     (!anomalies && (flags & passflag::Anomalies)))
                pairs = singles = false;
        }

        const SYMBOL& key = s.at(s.readCursor);
        uint32_t used = 0;
        if (set && pairs) {
            // END is never the second half of a pair key: no rule may reach past it.
            const SYMBOL& next = s.at(s.readCursor + 1);
            const uint8_t* list;
            if (!isEnd(next) && pairKeyRules(*set, key.value, next.value, list))
                used = tryList(s, d, list, 2, flags);
        }
        if (!used && set && singles)
            used = tryList(s, d, singleKeyRules(*set, key.value), 1, flags);
        if (used) {
            n -= std::min(n, used);
            result = 1;
        } else {
            d.passThrough(s);
            --n;
            result = 0;
        }
    }
    s.endRuns();
    const uint32_t passed = static_cast<uint32_t>(std::max(0, s.readCursor - start));
    if (passed) {
        s.count -= std::min(s.count, passed);
        if (s.count == 0)
            s.applyReadMarks(d);
    }
    return result;
}

}  // namespace qen
