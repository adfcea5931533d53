#include "frontend/stage.h"

namespace qen {

const SYMBOL ISYMBOL::outside_ = endSymbol();

ISYMBOL::~ISYMBOL()
{
    destroy();
}

bool ISYMBOL::construct(const CHARTABLE* const* table, uint32_t voice, bool textSpace)
{
    symbolBuffer.init(Granule, sizeof(SYMBOL));
    wordList.init(Granule, sizeof(WordEntry));
    tableRef = table;
    voiceId = voice;
    textSpace_ = textSpace;
    currentTag = '-';
    pendingBits = pendingCount = 0;
    pendingLabel = 32;
    endMarkCount = endBits = 0;
    return initBuffers();
}

bool ISYMBOL::initBuffers()
{
    symbols = static_cast<SYMBOL*>(symbolBuffer.reserve(Granule));
    words = static_cast<WordEntry*>(wordList.reserve(Granule));
    refreshSlots();
    readCursor = writeCursor = extraCursor[0] = extraCursor[1] = FirstData;
    reserved = count = 0;
    if (!symbols || !words)
        return false;
    symbols[0] = endSymbol();
    if (textSpace_) {
        symbols[1] = spaceSymbol();
    } else {
        writeCursor = 1;
        emit(" ", voiceId, 0, 0, 0, 1);
        writeCursor = FirstData;
        count = 0;
    }
    symbols[FirstData] = endSymbol();
    words[0] = {0, 0};
    return true;
}

void ISYMBOL::destroy()
{
    symbolBuffer.free();
    wordList.free();
    symbols = nullptr;
    words = nullptr;
    slots_ = 0;
}

bool ISYMBOL::isFlagless() const
{
    return at(readCursor).flags == 0;
}

void ISYMBOL::resetCursors()
{
    readCursor = writeCursor = extraCursor[0] = extraCursor[1] = FirstData;
    reserved = 0;
    count = 0;
    if (slots_ > FirstData)
        symbols[FirstData].markCount = 0;
}

bool ISYMBOL::suppressRules(int)
{
    return false;
}

uint64_t ISYMBOL::headroom(uint64_t count)
{
    uint64_t room = 16 * Granule;
    if (count <= room)
        return count;
    while (room < count)
        room <<= 1;
    return room;
}

bool ISYMBOL::reserve(uint32_t n)
{
    const uint64_t want = uint64_t{reserved} + n;
    const uint64_t room = want + Spare <= UINT32_MAX ? headroom(want + Spare) : want + Spare;
    void* block = room <= UINT32_MAX ? symbolBuffer.reserve(static_cast<uint32_t>(room))
                                     : nullptr;
    if (block) {
        reserved = static_cast<uint32_t>(want);
        symbols = static_cast<SYMBOL*>(block);
        refreshSlots();
        return true;
    }
    // Out of memory: start again empty at the initial size.
    symbolBuffer.free();
    wordList.free();
    endMarkCount = endBits = 0;
    initBuffers();
    return false;
}

void ISYMBOL::put(const SYMBOL& s)
{
    if (writeCursor < 0 || uint32_t(writeCursor) >= slots_)
        return;
    symbols[writeCursor] = s;
    ++writeCursor;
    ++count;
}

void ISYMBOL::close(uint16_t bits, uint16_t n)
{
    emit(" ", voiceId, 0, bits, n, 1);
    if (count)
        --count;
    if (writeCursor > 0)
        --writeCursor;
    if (uint32_t(writeCursor) + 1 < slots_)
        symbols[writeCursor + 1] = endSymbol();
}

void ISYMBOL::emit(const char* chars, uint32_t voice, uint16_t tag, uint16_t bits, uint16_t n,
                   uint32_t length)
{
    for (uint32_t i = 0; i < length; ++i) {
        SYMBOL s{};
        buildSymbol(s, static_cast<uint8_t>(chars[i]), table());
        s.tag = tag;
        s.changeBits = bits;
        s.markCount = n;
        s.voice = voice;
        s.label = 0;
        put(s);
    }
}

void ISYMBOL::passThrough(ISYMBOL& source)
{
    if (reserve(1))
        copyIn(source, 1);
    else
        ++source.readCursor;
}

void ISYMBOL::applyReadMarks(ISYMBOL&) {}

void ISYMBOL::shrink()
{
    symbols = static_cast<SYMBOL*>(symbolBuffer.reserve(Granule));
    words = static_cast<WordEntry*>(wordList.reserve(Granule));
    refreshSlots();
    endMarkCount = endBits = 0;
    if (symbols)
        resetCursors();
}

void ISYMBOL::copyIn(ISYMBOL& source, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) {
        SYMBOL s = source.at(source.readCursor);
        s.code = s.value;
        put(s);
        ++source.readCursor;
    }
}

int32_t ISYMBOL::runEnd(int32_t cursor, int step, RunTest test)
{
    if (!test(at(cursor)))
        return cursor;
    for (uint32_t i = 0; i < runCount_; ++i) {
        const Run& r = runs_[i];
        if (r.test == test && cursor >= r.first && cursor <= r.last)
            return step > 0 ? r.last + 1 : r.first - 1;
    }
    // Slots outside the buffer read as END, which no test passes, so both walks end.
    int32_t first = cursor, last = cursor;
    if (keepRuns_ || step > 0)
        while (test(at(int64_t{last} + 1)))
            ++last;
    if (keepRuns_ || step < 0)
        while (test(at(int64_t{first} - 1)))
            --first;
    if (keepRuns_) {
        runs_[nextRun_] = {test, first, last};
        nextRun_ = (nextRun_ + 1) % RunMemory;
        runCount_ = runCount_ < RunMemory ? runCount_ + 1 : RunMemory;
    }
    return step > 0 ? last + 1 : first - 1;
}

void ISYMBOL::beginRuns()
{
    keepRuns_ = true;
    runCount_ = nextRun_ = 0;
}

void ISYMBOL::endRuns()
{
    keepRuns_ = false;
    runCount_ = nextRun_ = 0;
}

int ISYMBOL::classListMatch(int32_t& cursor, uint16_t code, int step) const
{
    const uint8_t* list = ruleSet ? classList(*ruleSet, code) : nullptr;
    if (!list)
        return 0;
    const uint8_t* p = list + 2;
    if (rd16(p) == 0)
        return 1;
    while (rd16(p) != 0) {
        int32_t len = 0;
        while (rd16(p + 2 * len) != 0)
            ++len;
        bool whole = true;
        for (int32_t i = 0; i < len && whole; ++i) {
            const SYMBOL& s = at(int64_t{cursor} + int64_t{step} * i);
            const uint16_t c = rd16(p + 2 * (step > 0 ? i : len - 1 - i));
            whole = !isEnd(s) && (c == 32 ? s.flags < 0x80 : s.value == c);
        }
        if (whole) {
            cursor += step * len;
            return 1;
        }
        p += 2 * (len + 1);
    }
    return 0;
}

}  // namespace qen
