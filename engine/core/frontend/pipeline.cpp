#include "frontend/pipeline.h"

#include "frontend/rulepass.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace qen {

namespace {

namespace pf = passflag;

// Rule-set slots of the language data and the voice data.
enum LanguageRules {
    STAN = 0,
    STGR = 1,
    STTP = 2,
    STSY = 3,
    STPP = 4,
    STPR = 5,
    STBN = 6,
    STAC = 7
};

const RULESET NoRules{};

const RULESET* languageRules(int slot)
{
    return currentLanguage ? &currentLanguage->ruleSets[slot] : &NoRules;
}

const RULESET* voiceRules(int slot)
{
    return currentVoice ? &currentVoice->ruleSets[slot] : &NoRules;
}

// The destination closes with the marks of the source's read symbol: the end symbol that
// carries the marks at the end of the data.
void closeFrom(ISYMBOL& source, ISYMBOL& destination)
{
    const SYMBOL& s = source.at(source.readCursor);
    destination.close(s.changeBits, s.markCount);
}

// A plain pass over the source's whole count, then close.
void plainPass(ISYMBOL& source, const RULESET* rules, ISYMBOL& destination, uint32_t flags)
{
    source.ruleSet = rules;
    runPass(source, destination, source.count, flags);
    closeFrom(source, destination);
}

}  // namespace

bool PIPELINE::construct(const PARAMS& params, VoiceSelector& voices)
{
    const uint32_t voice = initialVoiceId(voices);
    bool ok = true;
    for (TEXTS* t : {&text1, &text2, &text3, &text4})
        ok = t->construct(params, voices) && ok;
    for (GRAMMAR* g : {&grammar1, &grammar2, &grammar3})
        ok = g->construct(voice) && ok;
    for (PHONEME* p : {&phoneme1, &phoneme2, &phoneme3, &phonemeOut})
        ok = p->construct(voice) && ok;
    for (PROSODY* r : {&prosody1, &prosody2})
        ok = r->construct(voice) && ok;
    pending = 0;
    text1.shrink();
    resetAll();
    busy = complete = false;
    return ok;
}

void PIPELINE::destroy()
{
    for (TEXTS* t : {&text1, &text2, &text3, &text4})
        t->destroy();
    for (ISYMBOL* s :
         std::initializer_list<ISYMBOL*>{&grammar1, &grammar2, &phoneme1, &phoneme2, &phoneme3,
                                         &prosody1, &phonemeOut, &grammar3, &prosody2})
        s->destroy();
}

void PIPELINE::reset()
{
    pending = 0;
    moreText = starved = false;
    afterPhraseEnd_ = false;
    text1.shrink();
    resetAll();
}

void PIPELINE::resetAll()
{
    ISYMBOL* const order[] = {&text2,    &text3,    &text4,    &grammar1,   &grammar2, &grammar3,
                              &phoneme1, &phoneme2, &phoneme3, &phonemeOut, &prosody1, &prosody2};
    for (ISYMBOL* s : order)
        s->shrink();
    for (ISYMBOL* s : order)
        if (s != &prosody1 && s != &prosody2)
            s->resetCursors();
}

void PIPELINE::resetMarks()
{
    for (TEXTS* t : {&text1, &text2, &text3, &text4})
        t->resetMarks();
}

void PIPELINE::queueMarks(const TtsMark* marks, uint32_t n)
{
    for (TEXTS* t : {&text1, &text2, &text3, &text4})
        t->queueMarks(marks, n);
}

void PIPELINE::reselect()
{
    text1.reselectFromParameters();
}

bool PIPELINE::copyIn(TEXTS& input)
{
    if (!text1.copyIn(input))
        return false;
    pending = text1.count;
    return true;
}

namespace {

// Symbols kept before the first stage's read cursor when the run ones are dropped (the
// rules' left context reaches a few symbols back), the least run symbols worth a move,
// and how near the end of what the first stage holds a sentence may end while its text
// goes on (the rules' right context).
constexpr int32_t KeptBehind = 1024;
constexpr int32_t DropAtLeast = 512;
constexpr int32_t AheadNeeded = 512;

}  // namespace

uint32_t PIPELINE::unread() const
{
    return static_cast<uint32_t>(std::max(0, text1.writeCursor - text1.readCursor));
}

void PIPELINE::dropRun()
{
    const int32_t drop = text1.readCursor - KeptBehind - static_cast<int32_t>(ISYMBOL::FirstData);
    if (drop < DropAtLeast || !text1.symbols)
        return;
    // The symbols from the kept ones to the two after the write cursor (the provisional
    // space and the end) move down.
    const int32_t from = static_cast<int32_t>(ISYMBOL::FirstData) + drop;
    const int32_t end = std::min<int32_t>(text1.writeCursor + 2, static_cast<int32_t>(text1.slots()));
    std::memmove(&text1.symbols[ISYMBOL::FirstData], &text1.symbols[from],
                 static_cast<size_t>(end - from) * sizeof(SYMBOL));
    text1.readCursor -= drop;
    text1.writeCursor -= drop;
    for (int32_t& c : text1.extraCursor)
        c = std::max<int32_t>(static_cast<int32_t>(ISYMBOL::FirstData), c - drop);
    text1.reserved -= std::min(text1.reserved, static_cast<uint32_t>(drop));
}

bool PIPELINE::feed(TEXTS& input, bool last)
{
    dropRun();
    const uint32_t before = text1.count;
    if (last) {
        if (!text1.copyIn(input))
            return false;
    } else {
        if (!text1.reserve(input.count))
            return false;
        text1.ISYMBOL::copyIn(input, input.count);
        // The provisional space and the end after what is held, as an append leaves them.
        if (uint32_t(text1.writeCursor) + 1 < text1.slots()) {
            text1.symbols[text1.writeCursor] = spaceSymbol();
            text1.symbols[text1.writeCursor + 1] = endSymbol();
        }
    }
    moreText = !last;
    pending += text1.count - before;
    const uint16_t bits = input.endBits, marks = input.endMarkCount;
    input.shrink();
    if (!last) {
        input.endBits = bits;
        input.endMarkCount = marks;
    }
    return true;
}

void PIPELINE::passes(uint32_t n)
{
    // 1. Exceptions, over this sentence only.
    text1.ruleSet = languageRules(ExceptionsRuleSet);
    runPass(text1, text2, n, pf::Exceptions | pf::SkipWhileSpelling);
    if (text1.count)
        text2.close(0, 0);
    else
        closeFrom(text1, text2);
    // 2-5. Grammar: tags per word, phrase breaks, accents, and the tags back into text2.
    text2.ruleSet = languageRules(STGR);
    tagWords(text2, grammar1);
    plainPass(grammar1, languageRules(STBN), grammar2, 0);
    plainPass(grammar2, languageRules(STAC), grammar3, 0);
    mergeTags(grammar3, text2);
    // 6-8. Anomalies, the voice's text rules, letters to phonemes.
    plainPass(text2, languageRules(STAN), text3, pf::Anomalies | pf::SkipWhileSpelling);
    plainPass(text3, voiceRules(VoiceRuleSetSTVA), text4, pf::SkipWhileSpelling);
    plainPass(text4, languageRules(STTP), phoneme1, pf::SingleWhileSpellingOdd);
    // 9-10. Syllables and phoneme rules.
    plainPass(phoneme1, languageRules(STSY), phoneme2, 0);
    plainPass(phoneme2, languageRules(STPP), phoneme3, 0);
    // 11-13. Prosody: the syllable string, its labels, and the labels onto the phonemes.
    toProsody(phoneme3, prosody1);
    plainPass(prosody1, languageRules(STPR), prosody2, 0);
    const uint32_t first = static_cast<uint32_t>(phoneme3.dataStart());
    const uint32_t read = static_cast<uint32_t>(prosody2.readCursor);
    if (first < phoneme3.slots() && read < prosody2.slots())
        alignProsody(&phoneme3.slot(first), &prosody2.slot(read),
                     std::min(phoneme3.count, phoneme3.slots() - first),
                     std::min(prosody2.count, prosody2.slots() - read));
    // 14. The voice's phoneme rules.
    plainPass(phoneme3, voiceRules(VoiceRuleSetSTVP), phonemeOut, 0);
}

uint32_t PIPELINE::run(BLOCKQUEUE* queue)
{
    starved = false;
    if (busy)
        return pending;
    if (pending == 0 && text1.at(text1.readCursor).markCount == 0)
        return 0;
    busy = true;
    const uint32_t n = text1.splitSentence(complete);
    starved = moreText && int64_t{text1.readCursor} + n + AheadNeeded >= text1.writeCursor;
    if (starved) {
        busy = false;
        return pending;
    }
    passes(n);
    // A sentence of nothing means the first stage holds no more text, even when rules
    // reached past a sentence's end and consumed more than its count.
    pending = n && n <= pending ? pending - n : 0;
    if (queue) {
        if (complete && !text1.stopRequested()) {
            for (uint32_t i = 0; i < phonemeOut.count; ++i) {
                const SYMBOL& s = phonemeOut.at(ISYMBOL::FirstData + i);
                // A run of phrase ends with nothing spoken between them (pauses aside)
                // is one phrase end, as a reader makes it one pause: the first of the
                // run goes to the synthesiser, the rest (unless they carry marks, which
                // it must see) do not, so 200 KB of punctuation is neither hours of
                // silence nor a phrase per mark.
                const bool phraseEnd = (s.flags & phonemeflag::Boundary) != 0;
                if (phraseEnd && afterPhraseEnd_ && s.markCount == 0)
                    continue;
                if (phraseEnd)
                    afterPhraseEnd_ = true;
                else if (!(s.flags & phonemeflag::Pause))
                    afterPhraseEnd_ = false;
                queue->push(&s);
            }
            // Marks past the last character reach the synthesiser's change queue too, so
            // that it stays in step with the marks it was given.
            const SYMBOL& end = phonemeOut.at(phonemeOut.writeCursor);
            if (end.markCount && !isEnd(end))
                queue->push(&end);
        }
        if (pending == 0)
            text1.shrink();
        resetAll();
    }
    busy = false;
    return pending;
}

void PIPELINE::setStop(const std::atomic<bool>* stop)
{
    for (ISYMBOL* s : std::initializer_list<ISYMBOL*>{
             &text1, &text2, &text3, &text4, &grammar1, &grammar2, &phoneme1, &phoneme2,
             &phoneme3, &prosody1, &phonemeOut, &grammar3, &prosody2})
        s->stop = stop;
}

// ---- Analysis

bool PIPELINE::appendForAnalysis(const char16_t* text, uint32_t n, const TtsMark* marks,
                                 uint32_t markCount)
{
    if (!text1.appendText(text, n, marks, markCount))
        return false;
    pending = text1.count;
    return true;
}

void PIPELINE::resultCounts(uint32_t out[3]) const
{
    out[0] = phonemeOut.count;
    out[1] = grammar3.count;
    out[2] = prosody2.count;
}

void PIPELINE::resultValues(uint16_t* phonemes, uint16_t* grammar, uint16_t* prosody) const
{
    auto values = [](const ISYMBOL& s, uint16_t* out) {
        for (uint32_t i = 0; i < s.count; ++i)
            out[i] = s.at(ISYMBOL::FirstData + i).value;
        out[s.count] = 0;
    };
    values(phonemeOut, phonemes);
    values(grammar3, grammar);
    values(prosody2, prosody);
}

AnalysisResult analyseText(PIPELINE& p, PARAMS& params, const TtsMark* marks, uint32_t markCount,
                           const char16_t* text, uint32_t n, GROWARRAY& phonemes,
                           GROWARRAY& grammar, GROWARRAY& prosody)
{
    GROWARRAY* const results[3] = {&phonemes, &grammar, &prosody};
    uint32_t used[3] = {};
    for (GROWARRAY* r : results)
        if (!r->reserve(1))
            return AnalysisResult::OutOfMemory;

    p.resetMarks();
    if (markCount) {
        params.applyMarks(marks, markCount);
        p.queueMarks(marks, markCount);
    }
    p.reset();
    if (!p.appendForAnalysis(text, n, marks, markCount)) {
        p.reset();
        for (GROWARRAY* r : results)
            *static_cast<uint16_t*>(r->data) = 0;
        return AnalysisResult::Refused;
    }
    AnalysisResult result = AnalysisResult::Done;
    do {
        p.run(nullptr);
        uint32_t counts[3];
        p.resultCounts(counts);
        uint16_t* out[3];
        for (int k = 0; k < 3; ++k) {
            out[k] = static_cast<uint16_t*>(results[k]->reserve(used[k] + counts[k] + 1));
            if (!out[k])
                result = AnalysisResult::OutOfMemory;
        }
        if (result != AnalysisResult::Done)
            break;
        p.resultValues(out[0] + used[0], out[1] + used[1], out[2] + used[2]);
        for (int k = 0; k < 3; ++k)
            used[k] += counts[k];
        p.resetAll();
    } while (p.pending);
    p.reset();
    if (result != AnalysisResult::Done) {
        for (GROWARRAY* r : results)
            r->free();
    }
    return result;
}

}  // namespace qen
