// PIPELINE: the front end's thirteen stages and the fourteen passes that turn one
// sentence of text at a time into the phoneme string the synthesiser reads.
//
// The engine instance owns two: the speech pipeline, filled from the input stage when
// speaking starts and run by the worker's tick, which pushes every finished sentence onto
// the symbol queue; and the analysis pipeline of the text-to-phoneme export, which is
// filled directly, runs without a queue and hands out the phoneme, grammar and prosody
// strings of its output stages.
//
// Rule sets come from the current language (STAN, STGR, STTP, STSY, STPP, STPR, STBN,
// STAC and the user's exceptions) and the current voice (STVA, STVP); a text stage's
// voice or language mark changes them for every pipeline at once (texts.h).
#pragma once

#include "base/blockqueue.h"
#include "base/growarray.h"
#include "base/params.h"
#include "data/voicerec.h"
#include "frontend/grammar.h"
#include "frontend/phonemestage.h"
#include "frontend/prosodystage.h"
#include "frontend/texts.h"

#include <cstdint>

namespace qen {

class PIPELINE {
public:
    PIPELINE() = default;
    PIPELINE(const PIPELINE&) = delete;
    PIPELINE& operator=(const PIPELINE&) = delete;

    // Creates the stages (the four text stages with the parameters and the voice table),
    // empty and idle. False when out of memory.
    bool construct(const PARAMS& params, VoiceSelector& voices);
    void destroy();

    // Back to idle: nothing pending, every stage emptied.
    void reset();
    // Empties every stage but the first.
    void resetAll();
    // The text stages' parameter copies from PARAMS, their mark queues emptied.
    void resetMarks();
    // The marks' parameters and values queued at the four text stages.
    void queueMarks(const TtsMark* marks, uint32_t n);
    // The first stage selects the voice of the current parameters (engine start).
    void reselect();

    // Speaking starts: the input stage's symbols become the first stage's, which sets
    // the pending count. False, with nothing changed, when out of memory.
    bool copyIn(TEXTS& input);

    // Text taken in as the pipeline needs it: the input stage's symbols so far are added
    // to the first stage's, and the input stage is emptied (keeping the marks that lie
    // past its text). last: they end a spoken text, which the first stage closes as
    // copyIn does; otherwise more of the same text follows, and run leaves alone a
    // sentence that reaches near the end of what the first stage holds (starved is then
    // set), since more text may lengthen it or change what its rules see after it.
    // Symbols already run are dropped from the first stage, but for enough of them to
    // serve as left context. False, with the input kept, when out of memory.
    bool feed(TEXTS& input, bool last);
    // The first stage's symbols not yet run (what it holds, pending or not).
    uint32_t unread() const;
    bool moreText = false;  // the first stage's text goes on beyond what it holds
    bool starved = false;   // the last run left a sentence for want of more text

    // Runs the passes over the next sentence of the first stage and returns the symbols
    // still pending. With a queue the finished phonemes are pushed onto it (each a
    // SYMBOL), followed by the end symbol when it carries the marks that lay past the
    // last character, and the stages are emptied; without one the three result stages
    // keep their symbols for resultCounts and resultValues.
    uint32_t run(BLOCKQUEUE* queue);

    // The worker's stop request (null: none). While it is set the passes give up early and
    // run pushes nothing: the stop that follows empties every stage.
    void setStop(const std::atomic<bool>* stop);

    // ---- Analysis

    // Appends text with its marks to the first stage; false when it is refused.
    bool appendForAnalysis(const char16_t* text, uint32_t n, const TtsMark* marks,
                           uint32_t markCount);
    // The symbol counts of the phoneme, grammar and prosody results, in that order.
    void resultCounts(uint32_t out[3]) const;
    // Writes the values of each result stage's symbols, each list followed by a 0; the
    // buffers hold at least the counts of resultCounts plus one.
    void resultValues(uint16_t* phonemes, uint16_t* grammar, uint16_t* prosody) const;

    uint32_t pending = 0;   // symbols of the first stage not yet run
    bool busy = false;      // a run is in progress
    bool complete = false;  // the last sentence split was complete

    TEXTS text1;         // the sentence input
    TEXTS text2;         // after the exceptions; receives the grammar tags
    TEXTS text3;         // after the anomalies
    TEXTS text4;         // after the voice's text rules
    GRAMMAR grammar1;    // one tag per word
    GRAMMAR grammar2;    // after STBN
    PHONEME phoneme1;    // letters to phonemes
    PHONEME phoneme2;    // after STSY
    PHONEME phoneme3;    // after STPP; receives the prosodic labels
    PROSODY prosody1;    // syllables of phoneme3
    PHONEME phonemeOut;  // after the voice's phoneme rules: the output
    GRAMMAR grammar3;    // after STAC
    PROSODY prosody2;    // after STPR

private:
    void passes(uint32_t n);
    void dropRun();

    // The last symbol queued ended a phrase, and only pauses followed it.
    bool afterPhraseEnd_ = false;
};

// What the text-to-phoneme analysis reports.
enum class AnalysisResult {
    Done,
    Refused,      // the first stage refused the text
    OutOfMemory,  // a result could not grow
};

// The text-to-phoneme analysis as the export runs it, on the analysis pipeline: the
// marks are applied to PARAMS and queued, the text appended, and each sentence's
// phoneme, grammar and prosody values are appended to the three results (arrays of u16,
// each zero-terminated at the end; GROWARRAYs initialised for 2-byte elements). The
// pipeline is reset afterwards. On OutOfMemory the three results are freed.
AnalysisResult analyseText(PIPELINE& pipeline, PARAMS& params, const TtsMark* marks,
                           uint32_t markCount, const char16_t* text, uint32_t n,
                           GROWARRAY& phonemes, GROWARRAY& grammar, GROWARRAY& prosody);

}  // namespace qen
