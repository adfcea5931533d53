// GRAMMAR: the stage kind that holds one grammar tag per word, and the two passes that
// tie it to the text: word tagging (text to grammar) and tag merging (grammar back into
// the text symbols' tags).
//
// Grammar-table flags: non-zero for a word's tag, 0 for a phrase mark between words
// (such as "|"); the high byte of a tag's flags is the word's importance, which skim
// reading compares with its threshold (texts.h).
#pragma once

#include "frontend/stage.h"
#include "frontend/texts.h"

#include <cstdint>

namespace qen {

class GRAMMAR : public ISYMBOL {
public:
    // Buffers at 256 on the current grammar table; false when out of memory.
    bool construct(uint32_t voiceId);

    int matchClass(int32_t& cursor, uint16_t code, int step) override;
    // Text symbols that no grammar rule took are dropped; others are copied.
    void passThrough(ISYMBOL& source) override;

    int32_t& mergeCursor() { return extraCursor[0]; }    // first symbol not yet merged
    int32_t& ruleOutputEnd() { return extraCursor[1]; }  // just after the last rule output
};

// Word tagging: runs the text stage's current rule set (the grammar rules) word by word
// from its grammar cursor into g, so that every word leaves exactly one grammar symbol
// (the first its rules wrote, else "-"), then ends g with a newline unless it already
// ends in punctuation, and a space and END. The text stage's read cursor and count are
// kept.
void tagWords(TEXTS& t, GRAMMAR& g);

// Writes the tags of g (from its merge cursor) into the words of t (from its tag cursor):
// a tag symbol tags every symbol of the next word; a phrase mark (flags 0) tags the space
// in front of the next word. The first symbol after the last tagged word gets the tag
// 0xE7FF.
void mergeTags(GRAMMAR& g, TEXTS& t);

}  // namespace qen
