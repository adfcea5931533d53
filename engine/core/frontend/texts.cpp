#include "frontend/texts.h"

namespace qen {

const LANGDATA* currentLanguage = nullptr;
const VOICEDATA* currentVoice = nullptr;
uint32_t currentVoiceId = 0;

void useFrontEndVoice(const VOICEREC& record)
{
    currentLanguage = record.lang;
    currentVoice = record.voice;
    currentVoiceId = record.id;
    if (record.lang) {
        for (int k = 0; k < TableKinds; ++k)
            currentTables[k] = &record.lang->tables[k];
    }
}

void clearFrontEndVoice()
{
    currentLanguage = nullptr;
    currentVoice = nullptr;
    currentVoiceId = 0;
    for (const CHARTABLE*& t : currentTables)
        t = nullptr;
}

uint16_t charSetMask(uint32_t charClass)
{
    uint16_t mask = 0;
    if (charClass & 1)
        mask |= textflag::Letter;
    if (charClass & 2)
        mask |= textflag::Space;
    if (charClass & 4)
        mask |= textflag::Symbol;
    if (charClass & 8)
        mask |= textflag::Digit;
    return mask;
}

int spellingBit(uint16_t flags)
{
    if (flags == 0 || (flags & textflag::Space))
        return 2;
    if (flags & textflag::Symbol)
        return 3;
    if (flags & textflag::Digit)
        return 1;
    if (flags & textflag::Letter)
        return 0;
    return -1;
}

namespace {

// Change bits of a voice or language mark: all five low bits.
constexpr uint16_t VoiceChange = 0x1F;

// Skim thresholds per Skim Reading Level: words of at most this importance are skipped.
constexpr uint32_t SkimThreshold[9] = {0, 1, 8, 16, 24, 32, 40, 48, 56};

// The flag tests of the classes that take a whole run of symbols.
bool isLetter(const SYMBOL& s)
{
    return (s.flags & 0x0040) != 0;
}
bool isDigit(const SYMBOL& s)
{
    return (s.flags & 0x0100) != 0;
}
bool hasFlag4(const SYMBOL& s)
{
    return (s.flags & 0x0004) != 0;
}

}  // namespace

TEXTS::~TEXTS()
{
    destroy();
}

bool TEXTS::construct(const PARAMS& parameters, VoiceSelector& voices)
{
    voices_ = &voices;
    params = &parameters;
    bool ok = ISYMBOL::construct(&currentTables[TableText], initialVoiceId(voices), true);
    ok = queue_.construct(10, 100, sizeof(ParamChange)) && ok;
    markQueue = &queue_;
    PARAMS::copyDefaults(values_);
    paramCopy = values_;
    reselectFromParameters();
    return ok;
}

void TEXTS::destroy()
{
    queue_.destroy();
    markQueue = nullptr;
    paramCopy = nullptr;
    ISYMBOL::destroy();
}

// ---- Voices and marks

void TEXTS::useRecord(const VOICEREC* record)
{
    if (!record)
        return;
    useFrontEndVoice(*record);
    voiceId = record->id;
}

void TEXTS::selectVoice(int32_t languageIndex, int32_t voiceNumber)
{
    if (voices_)
        useRecord(voices_->selectNth(languageIndex, voiceNumber, SelectedByText));
}

void TEXTS::reselectFromParameters()
{
    if (params)
        params->getValues(values_);
    selectVoice(values_[param::LanguageId], values_[param::Voice]);
}

void TEXTS::resetMarks()
{
    if (params)
        params->getValues(values_);
    queue_.clear();
}

void TEXTS::queueMarks(const TtsMark* marks, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) {
        const ParamChange change{marks[i].param, marks[i].value};
        queue_.push(&change);
    }
}

void TEXTS::applyReadMarks(ISYMBOL& destination)
{
    if (readCursor < 0 || uint32_t(readCursor) >= slots())
        return;
    SYMBOL& s = symbols[readCursor];
    const uint16_t to = destination.mode();
    if (to != layout::chartable::ModeGrammar && params) {
        for (uint16_t i = 0; i < s.markCount; ++i) {
            ParamChange change;
            if (!queue_.pop(&change))
                break;
            params->setParam(values_, change.param, change.value);
        }
    }
    if (mode() == layout::chartable::ModeText) {
        if (to == layout::chartable::ModeText)
            s.changeBits &= static_cast<uint16_t>(~0x0301u);
        else if (to == layout::chartable::ModePhoneme)
            s.changeBits &= static_cast<uint16_t>(~0x0004u);
    }
}

bool TEXTS::noteVoiceMark(uint32_t number, int32_t value)
{
    if (number != param::LanguageId && number != param::Voice)
        return false;
    if (params)
        params->setParam(values_, number, value);
    return true;
}

// ---- Input

bool TEXTS::appendText(const char16_t* text, uint32_t n, const TtsMark* marks, uint32_t markCount)
{
    if (!reserve(n))
        return false;
    uint32_t m = 0;
    // Records a mark on a symbol's bits and count; true for a voice or language mark.
    auto take = [&](const TtsMark& mark, uint16_t& bits, uint16_t& marksHere) {
        bits |= static_cast<uint16_t>(PARAMS::changeFlag(mark));
        ++marksHere;
        return noteVoiceMark(mark.param, mark.value);
    };
    // The voice id follows the voice and language marks, without loading anything.
    auto follow = [&] {
        const VOICEREC* record =
            voices_ ? voices_->findNth(values_[param::LanguageId], values_[param::Voice]) : nullptr;
        if (record)
            voiceId = record->id;
    };

    for (uint32_t i = 0; i < n; ++i) {
        SYMBOL s{};
        s.changeBits = endBits;
        s.markCount = endMarkCount;
        endBits = endMarkCount = 0;
        bool voiceMark = false;
        for (; m < markCount && marks[m].textPos == i; ++m)
            voiceMark |= take(marks[m], s.changeBits, s.markCount);
        if (voiceMark)
            follow();
        s.code = s.value = text[i];
        s.voice = voiceId;
        s.label = 32;
        put(s);
    }
    if (uint32_t(writeCursor) + 1 < slots()) {
        symbols[writeCursor] = spaceSymbol();
        symbols[writeCursor + 1] = endSymbol();
    }

    bool voiceMark = false;
    for (; m < markCount; ++m)
        voiceMark |= take(marks[m], endBits, endMarkCount);
    if (voiceMark)
        follow();
    return true;
}

bool endsClause(uint16_t c)
{
    switch (c) {
    case 10:
    case 13:
    case '!':
    case ',':
    case '.':
    case ':':
    case ';':
    case '?':
        return true;
    default:
        return false;
    }
}

bool TEXTS::copyIn(TEXTS& input)
{
    if (!reserve(input.count + 3))
        return false;
    ISYMBOL::copyIn(input, input.count);
    if (count == 0 || !endsClause(at(writeCursor - 1).code))
        put(newlineSymbol(mode()));
    close(input.endBits, input.endMarkCount);
    return true;
}

// ---- Sentences and words

uint32_t TEXTS::splitSentence(bool& complete)
{
    complete = true;
    uint32_t n = 0;
    bool reachedEnd = true;
    for (int32_t i = readCursor; i >= 0 && uint32_t(i) < slots() && !isEnd(symbols[i]); ++i) {
        SYMBOL& s = symbols[i];
        if ((s.changeBits & VoiceChange) == VoiceChange && voices_)
            useRecord(voices_->selectById(s.voice, SelectedByText));
        buildSymbol(s, s.code, table());
        ++n;
        const SYMBOL& next = at(int64_t{i} + 1);
        const bool clauseEnd =
            (s.flags & textflag::Clause) && (next.value == 32 || next.value == 13 || isEnd(next));
        if (clauseEnd && (next.changeBits & VoiceChange) != VoiceChange) {
            // A run of punctuation right after the end (". . . .", "!!!?") belongs to
            // this sentence, up to its last mark: a reader pauses once for it, and each
            // mark a sentence of its own would be a pause and a worker tick each.
            int64_t last = i;
            for (int64_t j = int64_t{i} + 1;; ++j) {
                const SYMBOL& t = at(j);
                if (isEnd(t) || isEnd(at(j + 1)) || (t.changeBits & VoiceChange) == VoiceChange)
                    break;
                SYMBOL shape = t;
                buildSymbol(shape, shape.code, table());
                if (shape.flags & (textflag::Letter | textflag::Digit))
                    break;
                if (shape.flags & (textflag::Symbol | textflag::Clause))
                    last = j;
            }
            for (int64_t j = int64_t{i} + 1; j <= last; ++j) {
                buildSymbol(symbols[j], symbols[j].code, table());
                ++n;
            }
        }
        if (clauseEnd || (next.changeBits & VoiceChange) == VoiceChange) {
            reachedEnd = false;
            break;
        }
    }
    // The provisional space is not part of the sentence.
    if (reachedEnd && n)
        --n;
    return n;
}

void TEXTS::segmentWords(int32_t start, uint16_t mask, uint32_t n)
{
    uint32_t entries = 0;
    auto append = [&](uint32_t first, uint32_t length) {
        WordEntry* list =
            static_cast<WordEntry*>(wordList.reserve(static_cast<uint32_t>(headroom(entries + 2))));
        if (!list)
            return false;
        words = list;
        words[entries++] = {first, length};
        words[entries] = {0, 0};
        return true;
    };
    auto inside = [&](uint32_t i) { return i < n && !isEnd(at(int64_t{start} + i)); };
    auto marked = [&](uint32_t i) { return (at(int64_t{start} + i).flags & mask) != 0; };

    if (words)
        words[0] = {0, 0};
    uint32_t i = 0;
    while (inside(i) && !marked(i))
        ++i;
    while (inside(i)) {
        const uint32_t first = i;
        while (inside(i) && marked(i))
            ++i;
        while (inside(i) && !marked(i))
            ++i;
        if (!append(first, i - first))
            break;
    }
}

// ---- Stage operations

int TEXTS::matchClass(int32_t& cursor, uint16_t code, int step)
{
    auto flags = [&](int64_t at_) { return at(at_).flags; };
    const uint16_t f = flags(cursor);
    switch (code) {
    case 0xE720: {
        const bool boundary = (f & 0x0201) != 0;
        if (boundary)
            cursor += step;
        currentTag = at(cursor).tag;
        if (boundary)
            return 1;
        break;
    }
    case 0xE721:
        if (f & 0x0004) {
            cursor += step;
            return 1;
        }
        break;
    case 0xE723:
        if (f & 0x0040) {
            cursor = runEnd(cursor, step, isLetter);
            return 1;
        }
        break;
    case 0xE724:
        if (f & 0x0100) {
            const uint16_t value = at(cursor).value;
            cursor += step;
            if (value != '0')
                return 1;
        }
        break;
    case 0xE72A:
        cursor = runEnd(cursor, step, isDigit);
        return 1;
    case 0xE72B:
        if (f & 0x0020) {
            cursor += step;
            return 1;
        }
        break;
    case 0xE72E:
        if (f & 0x0008) {
            cursor += step;
            return 1;
        }
        break;
    case 0xE72F:
        // Whether the Spelling parameter spells the class of the symbol after the cursor.
        if (paramCopy) {
            const int bit = spellingBit(flags(int64_t{cursor} + 1));
            if (bit >= 0 && ((paramCopy[param::Spelling] >> bit) & 1))
                return 1;
        }
        break;
    case 0xE73A:
        cursor = runEnd(cursor, step, hasFlag4);
        return 1;
    case 0xE73C:
        if ((f & 0x0100) && (flags(int64_t{cursor} + step) & 0x0100) &&
            (flags(int64_t{cursor} + 2 * step) & 0x0100)) {
            cursor += 3 * step;
            return 1;
        }
        break;
    case 0xE73F:
        if (f & 0x0100) {
            cursor += step;
            return 1;
        }
        break;
    case 0xE75E:
        // Over a run of digits, stopping on its last one.
        if (f & 0x0100)
            cursor = runEnd(cursor, step, isDigit) - step;
        return 1;
    default:
        // The word's grammar tag, compared without regard to case.
        if ((currentTag | 0x20) == (((code & 0xDF) & 0xFF) | 0x20))
            return 1;
        break;
    }
    return classListMatch(cursor, code, step);
}

bool TEXTS::suppressRules(int)
{
    if (!paramCopy || !ruleSet || (ruleSet->kind >> 16) != 1)
        return false;
    const CHARTABLE* grammar = currentTables[TableGrammar];
    const int row = grammar ? grammar->find(currentTag) : -1;
    const uint16_t f = row >= 0 ? grammar->flags(row) : 0;
    if (paramCopy[param::OverrideSkim] == -1)
        return true;
    if (paramCopy[param::OverrideSkim] == 1)
        return false;
    int32_t level = paramCopy[param::SkimLevel];
    level = level < 0 ? 0 : level > 8 ? 8 : level;
    const uint32_t importance = f >> 8;
    if (importance == 0)
        return level != 0 && (f & 0x0002);
    return importance <= SkimThreshold[level];
}

}  // namespace qen
