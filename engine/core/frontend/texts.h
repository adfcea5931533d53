// TEXTS: the stage kind that holds text.
//
// The engine instance's input buffer and the first four stages of each pipeline are text
// stages. Only they carry a parameter copy and a mark queue, so only they know, symbol by
// symbol, which speech parameters are in force: this drives voice and language switching,
// sentence splitting, spelling, skim reading and the exceptions and anomalies switches.
//
// Language and voice selection is process-wide: the current language data, voice data and
// voice id below, and the four current character tables (chartable.h). A selection made
// by any text stage is seen by every stage of every pipeline at once.
#pragma once

#include "data/langdata.h"
#include "data/voicedata.h"
#include "data/voicerec.h"
#include "frontend/stage.h"

#include <cstdint>

namespace qen {

// The selection the text front end made last (null / 0 before any).
extern const LANGDATA* currentLanguage;
extern const VOICEDATA* currentVoice;
extern uint32_t currentVoiceId;

// Makes the record's data current: language data, voice data and voice id and, when the
// record has language data, the four character tables of its language.
void useFrontEndVoice(const VOICEREC& record);

// Forgets the selection and empties the table slots (the voice data is about to go).
void clearFrontEndVoice();

// Class bits of the text table that the text stage and the character-set query test.
namespace textflag {
inline constexpr uint16_t Symbol = 0x0001;  // punctuation and other symbols
inline constexpr uint16_t Letter = 0x0080;
inline constexpr uint16_t Digit = 0x0100;
inline constexpr uint16_t Space = 0x0200;
inline constexpr uint16_t Clause = 0x8000;  // may end a sentence
}  // namespace textflag

// The text-table flags that a character-set query for charClass collects: class bit 1
// letters, 2 spaces, 4 symbols, 8 digits.
uint16_t charSetMask(uint32_t charClass);

// Which bit of the Spelling parameter decides whether a symbol with these text-table
// flags is spelled: 2 for flags 0 or a space, else 3 for a symbol, 1 for a digit, 0 for a
// letter; -1 for anything else. (The order differs from the character-set query's.)
int spellingBit(uint16_t flags);

// Characters after which a sentence or a word list needs no newline of its own: line
// feed, carriage return and ! , . : ; ?
bool endsClause(uint16_t c);

// The voice id a stage starts with: that of the table's most recently selected voice.
inline uint32_t initialVoiceId(const VoiceSelector& voices)
{
    const VOICEREC* recent = voices.findMostRecent();
    return recent ? recent->id : 0;
}

class TEXTS : public ISYMBOL {
public:
    TEXTS() = default;
    ~TEXTS() override;

    // Buffers, mark queue and parameter copy (the engine defaults, then the current values
    // of params), and the voice of parameters 12 and 7 selected. The stage's voice id
    // starts as the most recently selected voice of the table. False when out of memory.
    bool construct(const PARAMS& params, VoiceSelector& voices);
    void destroy();

    // ---- Input

    // Appends n characters with their marks (ascending by text position; a mark whose
    // position has already been passed counts with the end marks). Marks at or past n
    // are kept as end marks for the next append or for copyIn. False when the buffer
    // cannot grow; nothing is appended then.
    bool appendText(const char16_t* text, uint32_t n, const TtsMark* marks, uint32_t markCount);

    // The first stage of a pipeline takes over the input stage's symbols, ends them with
    // a newline unless they end in punctuation, and closes with the input's end marks.
    // False, with nothing copied, when the buffer cannot grow.
    using ISYMBOL::copyIn;
    bool copyIn(TEXTS& input);

    // ---- Voices and marks

    // Selects the voice (language index, voice number) for the text front end and makes it
    // current; nothing changes when the table has no such voice.
    void selectVoice(int32_t languageIndex, int32_t voiceNumber);
    // Parameter copy from PARAMS, then the voice of parameters 12 and 7.
    void reselectFromParameters();
    // Parameter copy from PARAMS; the mark queue emptied.
    void resetMarks();
    // Queues the parameter and value of each mark, in the given order.
    void queueMarks(const TtsMark* marks, uint32_t n);
    // Pops the read symbol's marks into the parameter copy (unless the destination is a
    // grammar stage, mode 3) and clears the change bits that would stop a rule starting
    // here: 0x0301 toward a text stage, 0x0004 toward a phoneme stage.
    void applyReadMarks(ISYMBOL& destination) override;

    // ---- Sentences and words

    // The number of symbols of the next sentence from the read cursor (which stays),
    // selecting the voice of voice and language marks on the way and rebuilding each
    // symbol from the current text table. complete is always set.
    uint32_t splitSentence(bool& complete);

    // Fills the word list with {first, count} entries relative to start, ended by {0, 0}:
    // each word is a run of symbols with a mask bit and the run without one that follows.
    // At most n symbols are looked at.
    void segmentWords(int32_t start, uint16_t mask, uint32_t n);

    // ---- Stage operations

    int matchClass(int32_t& cursor, uint16_t code, int step) override;
    bool suppressRules(int row) override;

    // The extra cursors of a text stage.
    int32_t& grammarCursor() { return extraCursor[0]; }  // where word tagging resumes
    int32_t& tagCursor() { return extraCursor[1]; }      // first symbol without a known tag

    VoiceSelector* voices() const { return voices_; }
    const int32_t* parameters() const { return values_; }

private:
    // Stores a voice or language mark in the parameter copy; false for other marks.
    bool noteVoiceMark(uint32_t number, int32_t value);
    void useRecord(const VOICEREC* record);

    VoiceSelector* voices_ = nullptr;
    BLOCKQUEUE queue_;
    int32_t values_[param::Count] = {};
};

}  // namespace qen
