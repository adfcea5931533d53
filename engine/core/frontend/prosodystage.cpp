#include "frontend/prosodystage.h"

namespace qen {

bool PROSODY::construct(uint32_t voice)
{
    return ISYMBOL::construct(&currentTables[TableProsody], voice, false);
}

int PROSODY::matchClass(int32_t& cursor, uint16_t code, int step)
{
    const SYMBOL& s = at(cursor);
    switch (code) {
    case 0xE720: {
        // A run of fillers, stopping before END.
        const int32_t from = cursor;
        cursor = runEnd(cursor, step, [](const SYMBOL& x) { return !isEnd(x) && x.flags == 0; });
        if (cursor != from)
            return 1;
        break;
    }
    case 0xE723:
        if (s.flags == 0x0002) {
            cursor += step;
            return 1;
        }
        break;
    default:
        if (currentTag == (code & 0xFF))
            return 1;
        break;
    }
    return classListMatch(cursor, code, step);
}

void toProsody(ISYMBOL& p, ISYMBOL& r)
{
    if (!r.reserve(p.count))
        return;
    for (int32_t i = p.readCursor; !isEnd(p.at(i)); ++i) {
        const SYMBOL& s = p.at(i);
        char c;
        switch (s.value) {
        case 32:
            c = s.tag == '|' ? '|' : ' ';
            break;
        case '*':
            c = 'S';
            break;
        case '+':
            c = '1';
            break;
        case '-':
            c = 'u';
            break;
        default:
            if (!(s.flags & phonemeflag::Boundary))
                continue;
            // Phoneme codes are 8-bit: the language loader refuses phoneme tables that map
            // to codes of 0x100 and above, so no code loses bits here.
            c = static_cast<char>(s.value & 0xFF);
            break;
        }
        r.emit(&c, s.voice, s.tag, s.changeBits, s.markCount, 1);
    }
    r.close(0, 0);
}

void alignProsody(SYMBOL* phonemes, const SYMBOL* prosody, uint32_t nPh, uint32_t nPr)
{
    uint16_t label = 32;
    bool atBoundary = true;
    uint32_t next = 0;  // the current prosody symbol
    for (uint32_t i = 0; i < nPh && !isEnd(phonemes[i]); ++i) {
        SYMBOL& ph = phonemes[i];
        if (ph.flags == phonemeflag::Syllable) {
            while (nPr > 0 && prosody[next].flags == 0) {
                ++next;
                --nPr;
            }
            // With the prosody string spent there is no syllable left to label.
            if (nPr > 0) {
                label = prosody[next++].value;
                --nPr;
            } else {
                label = 32;
            }
            ph.value = label == 'A' ? '+' : label == 'u' ? '-' : '*';
        } else if (ph.flags == phonemeflag::Pause) {
            if (!atBoundary) {
                if (nPr > 0 && prosody[next].flags == 0) {
                    label = prosody[next++].value;
                    --nPr;
                } else {
                    label = 32;
                }
            }
        }
        ph.label = label;
        atBoundary = ph.flags == phonemeflag::Pause;
    }
}

}  // namespace qen
