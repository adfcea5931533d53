// The text path: SyndAppend, SyndSpeak, SyndMute and SyndIndex. The manager's text and
// parameter values become the engine's UTF-16 text and TtsMark records, gathered in the
// fixed buffers and handed to TTS_Append in as few calls as the buffers allow.
#include "synthesiser.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace kestzil {

namespace {

// The engine's parameters the text path sends beside the rows' own.
constexpr uint32_t SpellingParam = 2;
constexpr uint32_t PauseParam = 4;
constexpr uint32_t SoundEffectParam = 13;
constexpr uint32_t IndexParam = 14;
constexpr int32_t SpellingPlain = 0;
constexpr int32_t SpellingSpelled = 12;
constexpr int32_t SpellingLetters = 15;

// Flags of SyndAppend.
constexpr uint32_t InTextControls = 1;
constexpr uint32_t Spell = 2;

bool isBlank(char16_t c)
{
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

bool endsUtterance(char16_t c)
{
    return c == u'\r' || std::u16string_view(u".,:;!?").find(c) != std::u16string_view::npos;
}

bool contains(const std::u16string& set, char16_t c)
{
    return set.find(c) != std::u16string::npos;
}

}  // namespace

// The caller's text, read through the host's guarded copy a window at a time. After a
// fault every character reads as 0 and faulted() is true.
class ZilSynthesiser::CallerText {
public:
    CallerText(DriverHost& host, const char16_t* text)
        : host_(host), address_(reinterpret_cast<uintptr_t>(text))
    {
    }

    // The length up to the terminator, read one character at a time: nothing beyond
    // the terminator is touched.
    bool measure(uint32_t& length)
    {
        for (uint32_t n = 0; n < std::numeric_limits<uint32_t>::max(); ++n) {
            char16_t c = 0;
            const uintptr_t at = address_ + uintptr_t{n} * sizeof(char16_t);
            if (!host_.readCaller(&c, reinterpret_cast<const void*>(at), sizeof c)) {
                fault_ = true;
                return false;
            }
            if (c == 0) {
                length = n;
                return true;
            }
        }
        length = std::numeric_limits<uint32_t>::max();
        return true;
    }

    void limit(uint32_t length)
    {
        length_ = length;
        count_ = 0;
    }

    char16_t at(uint32_t i)
    {
        if (fault_ || i >= length_)
            return 0;
        if (i < base_ || i - base_ >= count_) {
            base_ = i;
            count_ = std::min(Window, length_ - i);
            const uintptr_t from = address_ + uintptr_t{i} * sizeof(char16_t);
            if (!host_.readCaller(window_, reinterpret_cast<const void*>(from),
                                  count_ * sizeof(char16_t))) {
                fault_ = true;
                count_ = 0;
                return 0;
            }
        }
        return window_[i - base_];
    }

    bool faulted() const { return fault_; }

private:
    static constexpr uint32_t Window = 256;

    DriverHost& host_;
    uintptr_t address_;
    uint32_t length_ = 0;
    uint32_t base_ = 0;
    uint32_t count_ = 0;
    bool fault_ = false;
    char16_t window_[Window];
};

namespace {

// A decimal number as "%d" reads it, bounded by end: blanks, a sign, at least one digit.
// Numbers beyond 32 bits saturate.
template <class Text> bool readNumber(Text& text, uint32_t& pos, uint32_t end, int32_t& out)
{
    while (pos < end && isBlank(text.at(pos)))
        ++pos;
    bool negative = false;
    if (pos < end && (text.at(pos) == u'+' || text.at(pos) == u'-'))
        negative = text.at(pos++) == u'-';
    int64_t n = 0;
    uint32_t digits = 0;
    for (; pos < end && text.at(pos) >= u'0' && text.at(pos) <= u'9'; ++pos, ++digits)
        n = std::min<int64_t>(n * 10 + (text.at(pos) - u'0'), int64_t{1} << 32);
    if (digits == 0)
        return false;
    n = negative ? -n : n;
    out = static_cast<int32_t>(std::clamp<int64_t>(n, std::numeric_limits<int32_t>::min(),
                                                   std::numeric_limits<int32_t>::max()));
    return true;
}

}  // namespace

// ---- Buffers

void ZilSynthesiser::appendChar(char16_t c)
{
    if (c == 0)
        return;
    if (textCount_ >= TextCapacity - 1)
        flush();
    text_[textCount_++] = c;
    lastChar_ = c;
}

void ZilSynthesiser::addMark(uint32_t param, int32_t value)
{
    if (markCount_ >= MarkCapacity - 1)
        flush();
    marks_[markCount_++] = {textCount_, 0, param, value};
}

uint32_t ZilSynthesiser::flush()
{
    if (textCount_ == 0 && markCount_ == 0)
        return result::Ok;
    const uint32_t r = engine_.TTS_Append(markCount_, marks_, textCount_, text_);
    textCount_ = markCount_ = 0;
    return r == 0 ? result::Ok : result::Refused;
}

// A character of class k: a change of class first switches the engine's spelling, with a
// space where the words must be kept apart.
void ZilSynthesiser::appendClassified(char16_t c, int k)
{
    if (k != charClass_) {
        switch (k) {
        case ClassPlain:
            addMark(SpellingParam, SpellingPlain);
            if (charClass_ == ClassLetters || charClass_ == ClassNone)
                appendChar(u' ');
            break;
        case ClassSpelled:
            if (charClass_ == ClassNone) {
                addMark(SpellingParam, SpellingPlain);
                appendChar(u' ');
            }
            addMark(SpellingParam, SpellingSpelled);
            break;
        case ClassLetters:
            addMark(SpellingParam, SpellingPlain);
            appendChar(u' ');
            addMark(SpellingParam, SpellingLetters);
            break;
        }
        charClass_ = k;
    }
    appendChar(c);
}

// ---- SyndAppend

uint32_t ZilSynthesiser::checkValues(const int32_t* values, ParamValues& v, uint32_t& mask)
{
    if (!host_.readCaller(v.data(), values, sizeof v))
        return result::Fault;
    for (uint32_t r = 0; r < RowCount; ++r) {
        const ParamEntry& p = params_[r];
        switch (kindOf(p.flags)) {
        case Numeric:
        case Named:
            if (static_cast<uint32_t>(v[r]) >= p.count)
                return result::InvalidValues;
            if (v[r] != lastSent_[r])
                mask |= 1u << r;
            break;
        case Listed: {
            const auto it = std::find(p.values.begin(), p.values.end(), v[r]);
            if (it == p.values.end())
                return result::InvalidValues;
            v[r] = static_cast<int32_t>(it - p.values.begin());
            if (r != row::Voice && v[r] != lastSent_[r])
                mask |= 1u << r;
            break;
        }
        default:
            return result::InvalidValues;
        }
    }

    // The voice must belong to the language given: its position in the voice list
    // becomes its number within its language, or the language's first voice (with that
    // voice's pitch) when it belongs to another.
    const auto voice = static_cast<uint32_t>(v[row::Voice]);
    const auto language = static_cast<uint32_t>(v[row::Language]);
    const EngineLanguage& given = languages_[language];
    if (voice >= given.firstVoice && voice - given.firstVoice < given.voiceCount) {
        v[row::Voice] = static_cast<int32_t>(voice - given.firstVoice);
    } else {
        v[row::Voice] = 0;
        if (given.voiceCount > 0)
            v[row::Pitch] = perVoice_[given.firstVoice][row::Pitch];
    }
    if (v[row::Voice] != lastSent_[row::Voice])
        mask |= 1u << row::Voice;

    enginePosition_ = language;
    driverPosition_ = driverLanguageIndex(static_cast<int32_t>(given.reportedCode)).value_or(0);
    return result::Ok;
}

// In-text controls: @<p=v> sets row p to v (p 0 to 12); any other character, or a control
// that does not read whole, is plain text.
void ZilSynthesiser::parseControls(CallerText& text, uint32_t length)
{
    for (uint32_t b = 0; b < length && !text.faulted();) {
        const char16_t c = text.at(b);
        if (c == u'@' && b + 5 < length && text.at(b + 1) == u'<') {
            uint32_t pos = b + 2;
            int32_t p = 0, v = 0;
            const bool read = readNumber(text, pos, length, p) && pos < length &&
                              text.at(pos++) == u'=' && readNumber(text, pos, length, v) &&
                              pos < length && text.at(pos) == u'>';
            if (read && p >= 0 && p < static_cast<int32_t>(RowCount)) {
                if (p == 0 && (v == 0 || v == 1)) {
                    paramMode_ = v;
                } else if (p == static_cast<int32_t>(row::Language)) {
                    if (const auto e = engineLanguageReporting(static_cast<uint32_t>(v)))
                        addMark(params_[row::Language].engineParam, static_cast<int32_t>(*e));
                } else {
                    addMark(params_[static_cast<uint32_t>(p)].engineParam, v);
                }
                b = pos + 1;
                continue;
            }
        }
        appendClassified(c, ClassPlain);
        ++b;
    }
}

// Plain text: letters, punctuation and symbols of the current language's sets are
// spoken (spelled as the flags ask); special characters become pauses and sound
// effects; everything else is dropped.
void ZilSynthesiser::classifyText(CallerText& text, uint32_t length, uint32_t flags)
{
    const std::array<std::u16string, 3>& sets = charSets_[driverPosition_];
    const bool spell = (flags & Spell) != 0;
    for (uint32_t b = 0; b < length; ++b) {
        const char16_t c = text.at(b);
        if (text.faulted())
            return;
        if (contains(sets[Letters], c)) {
            appendClassified(c, spell ? ClassLetters : ClassPlain);
        } else if (contains(sets[Punctuation], c)) {
            appendClassified(c, spell ? ClassSpelled : ClassPlain);
        } else if (contains(sets[Symbols], c)) {
            appendClassified(c, ClassSpelled);
        } else {
            for (const SpecialChar& s : special_) {
                if (s.character != c)
                    continue;
                const auto value = static_cast<uint32_t>(s.value);
                if (value >= 0x80000000u)
                    addMark(SoundEffectParam, static_cast<int32_t>(value - 0x80000000u));
                else
                    addMark(PauseParam, s.value);
            }
        }
    }
}

uint32_t ZilSynthesiser::append(const char16_t* text, uint32_t length, int32_t index,
                                const int32_t* values, uint32_t flags)
{
    if (!open_)
        return result::NotOpen;
    CallerText caller(host_, text);
    if (length == 0 && !caller.measure(length))
        return result::Fault;

    ParamValues v = lastSent_;
    uint32_t mask = 0;
    if (values)
        if (const uint32_t r = checkValues(values, v, mask); r != result::Ok)
            return r;
    if (length == 0)
        return result::Ok;

    caller.limit(length);
    textCount_ = markCount_ = 0;
    if ((flags & InTextControls) == 0 && paramMode_ == 1) {
        mask |= resendMask_;
        for (uint32_t r = 0; r < RowCount; ++r)
            if (mask & (1u << r))
                addMark(params_[r].engineParam, params_[r].minimum + v[r]);
        lastSent_ = v;
        resendMask_ = 0;
    } else {
        resendMask_ = AllRows;
    }
    addMark(IndexParam, index);

    if (flags & InTextControls)
        parseControls(caller, length);
    else
        classifyText(caller, length, flags);
    if (caller.faulted())
        return result::Fault;
    return flush();
}

// ---- SyndSpeak, SyndMute, SyndIndex

void ZilSynthesiser::updateStatus()
{
    if (!open_)
        return;
    uint32_t status[2] = {};
    if (engine_.TTS_ReadStatus(status) != 0)
        return;
    speaking_ = static_cast<int32_t>(status[0]);
    currentIndex_ = speaking_ ? static_cast<int32_t>(status[1]) : speakIndex_;
}

uint32_t ZilSynthesiser::speak(int32_t index)
{
    if (!open_)
        return result::NotOpen;
    textCount_ = markCount_ = 0;
    // The engine speaks a sentence whole only once it has seen the sentence end.
    if (!endsUtterance(lastChar_))
        appendClassified(u'\r', ClassPlain);
    speakIndex_ = index;
    if (flush() != result::Ok)
        return result::Refused;
    if (engine_.TTS_SpeakAppend() != 0)
        return result::Refused;
    updateStatus();
    return result::Ok;
}

uint32_t ZilSynthesiser::mute()
{
    if (!open_)
        return result::NotOpen;
    updateStatus();
    const uint32_t r = engine_.TTS_Mute(3) == 0 ? result::Ok : result::Refused;
    resendMask_ = AllRows;
    charClass_ = ClassNone;
    currentIndex_ = speakIndex_;
    return r;
}

uint32_t ZilSynthesiser::readIndex(int32_t* index, int32_t* speaking)
{
    updateStatus();
    if (!host_.writeCaller(index, &currentIndex_, sizeof currentIndex_) ||
        !host_.writeCaller(speaking, &speaking_, sizeof speaking_))
        return result::Fault;
    return result::Ok;
}

}  // namespace kestzil
