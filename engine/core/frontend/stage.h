// ISYMBOL: the stage base of the front end.
//
// A stage owns one growable buffer of SYMBOLs. Slot 0 holds END and slot 1 a space, so
// that left-context matching at the first data symbol sees a word boundary and then END;
// data starts at slot 2. After a pass the data is followed by one provisional space
// (carrying the end-of-data change bits and mark count, not counted) and END, and the
// write cursor rests on the provisional space so that the next write replaces it.
//
// The stage kinds (text, grammar, phoneme, prosody) derive from this class and give the
// class predicates; the rule passes that read one stage and write the next are in
// rulepass.h. Cursors are slot indices, so a reallocation keeps them valid.
#pragma once

#include "base/blockqueue.h"
#include "base/growarray.h"
#include "base/params.h"
#include "data/chartable.h"
#include "data/ruleset.h"
#include "data/symbol.h"

#include <atomic>
#include <cstdint>

namespace qen {

// One entry of a stage's word list.
struct WordEntry {
    uint32_t first;  // symbol index
    uint32_t count;
};
static_assert(sizeof(WordEntry) == 8);

class ISYMBOL {
public:
    static constexpr uint32_t Granule = 256;
    static constexpr uint32_t FirstData = 2;
    static constexpr uint32_t Spare = 5;  // slots reserve adds for close and END

    ISYMBOL() = default;
    virtual ~ISYMBOL();
    ISYMBOL(const ISYMBOL&) = delete;
    ISYMBOL& operator=(const ISYMBOL&) = delete;

    // Buffers at 256, slot 0 END, slot 1 a space (through the table unless textSpace, in
    // which case the built-in space shape), write cursor at slot 2, tag '-', pending
    // label 32. table is the address of the current-table slot of the stage's kind.
    bool construct(const CHARTABLE* const* table, uint32_t voiceId, bool textSpace);
    void destroy();

    // 0: true when the symbol at the read cursor has flags 0.
    virtual bool isFlagless() const;
    // 1: the class predicate for rule character code (0xE700..0xE7FF) at the symbol under
    // cursor, moving in direction step (+1 forwards, -1 backwards): 1 matched (the cursor
    // has moved past what matched), 0 no match. Every kind ends with classListMatch.
    virtual int matchClass(int32_t& cursor, uint16_t code, int step) = 0;
    // 2: read, write and extra cursors to the first data slot; counts 0; the markCount of
    // the first data slot cleared.
    virtual void resetCursors();
    // 3: whether rule application is skipped at the read cursor.
    virtual bool suppressRules(int row);
    // 4: makes room for n more symbols (reserved count + 5 slots in all), keeping the
    // cursors' indices. On failure the stage is emptied and false returned.
    virtual bool reserve(uint32_t n);

    // The number of elements to ask of a buffer that must hold count: count itself while
    // the buffer is small, beyond that the next power of two. A buffer that grows a few
    // symbols at a time to the size of a long word is then reallocated a logarithmic
    // number of times, not once per granule (each reallocation moves the whole buffer).
    static uint64_t headroom(uint64_t count);
    // 5: writes one space through emit and takes it back: the provisional space carries
    // bits and count, and END follows it.
    virtual void close(uint16_t bits, uint16_t count);
    // 6: for each of n 8-bit characters a symbol built from the stage's table, with tag,
    // change bits, mark count and voice as given and label 0. Callers reserve first.
    virtual void emit(const char* chars, uint32_t voice, uint16_t tag, uint16_t bits,
                      uint16_t count, uint32_t n);
    // 7: copies the source's read symbol (code and value both the source's value) and
    // advances the source.
    virtual void passThrough(ISYMBOL& source);

    // A test of one symbol that a class accepts a whole run of (letters, digits, ...).
    using RunTest = bool (*)(const SYMBOL&);
    // Where a walk from cursor over the symbols that pass test, in the direction of step,
    // stops: the first slot that fails it (cursor itself when it fails). Between
    // beginRuns and endRuns the runs found are remembered, so that a rule pass asking
    // this at every position of one long word walks the word once, not once per position.
    // Symbols must not change while runs are remembered.
    int32_t runEnd(int32_t cursor, int step, RunTest test);
    void beginRuns();
    void endRuns();

    // A stop asked for while the stage is read: a rule pass over it gives up at the next
    // slice of its symbols, so that a stop does not wait for the end of a long sentence.
    const std::atomic<bool>* stop = nullptr;
    bool stopRequested() const { return stop && stop->load(std::memory_order_acquire); }

    // Applies the marks of the read symbol before it is matched (a stage with a
    // parameter copy pops them from its mark queue); nothing in the base.
    virtual void applyReadMarks(ISYMBOL& destination);

    // Shrinks both buffers back to 256 entries, clears the end counters and resets the
    // cursors.
    void shrink();

    // Copies n symbols from the source's read cursor as passThrough does, without
    // reserving (the caller reserves).
    void copyIn(ISYMBOL& source, uint32_t n);

    // The symbol in slot i; END for any slot outside the buffer, so that no walk leaves it.
    const SYMBOL& at(int64_t i) const
    {
        return i >= 0 && uint64_t(i) < slots_ ? symbols[i] : outside_;
    }
    SYMBOL& slot(uint32_t i) { return symbols[i]; }
    const CHARTABLE* table() const { return tableRef ? *tableRef : nullptr; }
    uint16_t mode() const { return tableMode(table()); }
    uint32_t slots() const { return slots_; }

    // Writes s at the write cursor and advances it and the count; dropped when the
    // buffer has no room (callers reserve first).
    void put(const SYMBOL& s);

    GROWARRAY symbolBuffer;
    GROWARRAY wordList;
    SYMBOL* symbols = nullptr;
    WordEntry* words = nullptr;
    BLOCKQUEUE* markQueue = nullptr;  // text stages only
    int32_t* paramCopy = nullptr;     // text stages only: the 19 parameters at the cursor
    const PARAMS* params = nullptr;   // text stages only
    const RULESET* ruleSet = nullptr;
    const CHARTABLE* const* tableRef = nullptr;
    int32_t readCursor = FirstData;
    int32_t writeCursor = FirstData;
    uint32_t reserved = 0;
    uint32_t count = 0;
    uint16_t currentTag = '-';
    uint16_t pendingBits = 0;
    uint16_t pendingCount = 0;
    uint16_t pendingLabel = 32;
    uint32_t voiceId = 0;
    uint16_t endMarkCount = 0;
    uint16_t endBits = 0;
    int32_t extraCursor[2] = {FirstData, FirstData};  // their use is the kind's

protected:
    // The class-list fallback of every matchClass: the current rule set's list for code,
    // tried string by string from the cursor in the direction of step.
    int classListMatch(int32_t& cursor, uint16_t code, int step) const;

    // Allocates the buffers at 256 and writes slots 0 and 1; false when out of memory.
    bool initBuffers();
    void refreshSlots() { slots_ = symbolBuffer.capacity / sizeof(SYMBOL); }

    bool textSpace_ = false;

private:
    // A run remembered: every slot from first to last passes test, and the slots on
    // either side of it fail it.
    struct Run {
        RunTest test;
        int32_t first;
        int32_t last;
    };
    static constexpr uint32_t RunMemory = 8;

    uint32_t slots_ = 0;
    Run runs_[RunMemory] = {};
    uint32_t runCount_ = 0;
    uint32_t nextRun_ = 0;
    bool keepRuns_ = false;
    static const SYMBOL outside_;
};

}  // namespace qen
