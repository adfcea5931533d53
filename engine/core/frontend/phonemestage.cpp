#include "frontend/phonemestage.h"

namespace qen {

namespace {

bool consonantLike(uint16_t f)
{
    return (f & 0x0780) && !(f & 0x0040);
}

// The flag tests of the classes that take a whole run of symbols.
bool consonantRun(const SYMBOL& s)
{
    return consonantLike(s.flags);
}
bool stressable(const SYMBOL& s)
{
    return (s.flags & phonemeflag::Stressable) != 0;
}
bool boundaryRun(const SYMBOL& s)
{
    return (s.flags & 0xC000) != 0;
}
bool flag800Run(const SYMBOL& s)
{
    return (s.flags & 0x0800) != 0;
}
bool flag850Run(const SYMBOL& s)
{
    return (s.flags & 0x0850) != 0;
}

}  // namespace

bool PHONEME::construct(uint32_t voice)
{
    return ISYMBOL::construct(&currentTables[TablePhoneme], voice, false);
}

int PHONEME::matchClass(int32_t& cursor, uint16_t code, int step)
{
    auto flags = [&](int64_t i) { return at(i).flags; };
    // Moves over the run of symbols the test accepts; true when it moved at all.
    auto run = [&](RunTest accepts) {
        const int32_t from = cursor;
        cursor = runEnd(cursor, step, accepts);
        return cursor != from;
    };
    // Moves one symbol when the test accepts the one under the cursor.
    auto one = [&](bool accepted) {
        if (accepted)
            cursor += step;
        return accepted;
    };
    const uint16_t f = flags(cursor);
    if (code >= 0xE730 && code <= 0xE739) {
        // Stress digit of the nearest vowel-like symbol, looking back over a run of them.
        if (step < 0 && f != 0)
            cursor = runEnd(cursor - 1, -1, stressable) + 1;
        const uint16_t g = flags(cursor);
        if ((g & phonemeflag::Stressable) && (g & 0xF) == code - 0xE730)
            return 1;
        return classListMatch(cursor, code, step);
    }
    bool matched = false;
    switch (code) {
    case 0xE720: {
        matched = run(boundaryRun);
        currentTag = at(cursor).tag;
        break;
    }
    case 0xE721:
        matched = one(consonantLike(f));
        break;
    case 0xE723:
        matched = run(flag800Run);
        break;
    case 0xE724:
        matched = run(flag850Run);
        break;
    case 0xE72E:
        matched = one((f & 0x0400) != 0);
        break;
    case 0xE73A:
        run(consonantRun);
        return 1;
    case 0xE73C:
        matched = one(consonantLike(f) && (f & 0x0020));
        break;
    case 0xE75E:
        matched = one((f & 0x0050) != 0);
        break;
    default:
        matched = (currentTag | 0x20) == (code | 0x20);
        break;
    }
    return matched ? 1 : classListMatch(cursor, code, step);
}

void PHONEME::passThrough(ISYMBOL& source)
{
    if (source.mode() != layout::chartable::ModeText) {
        ISYMBOL::passThrough(source);
        return;
    }
    const SYMBOL s = source.at(source.readCursor);
    ++source.readCursor;
    pendingBits |= s.changeBits;
    pendingCount = static_cast<uint16_t>(pendingCount + s.markCount);
    voiceId = s.voice;
    uint16_t flags = 0;
    if (s.value == 10)
        flags = phonemeflag::Boundary;
    else if (s.value == 0 && pendingCount)
        flags = phonemeflag::Pause;
    else
        return;
    if (reserve(1)) {
        SYMBOL out{};
        out.code = out.value = s.value;
        out.flags = flags;
        out.tag = s.tag;
        out.label = s.label;
        out.changeBits = pendingBits;
        out.markCount = pendingCount;
        out.voice = voiceId;
        put(out);
    }
    // Written, or dropped with the buffer when it could not grow.
    pendingBits = 0;
    pendingCount = 0;
}

}  // namespace qen
