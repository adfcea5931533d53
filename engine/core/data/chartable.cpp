#include "data/chartable.h"

#include "data/symbol.h"

namespace qen {

namespace ct = layout::chartable;

const CHARTABLE* currentTables[TableKinds] = {};

int CHARTABLE::find(uint16_t c) const
{
    return rows ? searchLe16(rows, count, ct::RowSize, c) : -1;
}

bool readCharTable(const uint8_t* chunk, uint64_t size, CHARTABLE& out, uint32_t tag,
                   uint64_t fileOffset, DataError& error)
{
    out = {};
    if (size < ct::HeaderSize)
        return error.fail(tag, fileOffset, "character table shorter than its 8-byte header");
    const uint32_t count = get(chunk, ct::count);
    if (count == 0)
        return true;
    if (ct::HeaderSize + uint64_t{count} * ct::RowSize > size)
        return error.fail(tag, fileOffset + 4, "character table rows run past the chunk");
    const uint8_t* rows = chunk + ct::HeaderSize;
    for (uint32_t i = 1; i < count; ++i) {
        if (rd16(rows + 6 * i) <= rd16(rows + 6 * (i - 1)))
            return error.fail(tag, fileOffset + ct::HeaderSize + 6 * uint64_t{i},
                              "character table rows not in ascending order");
    }
    // The phoneme and prosody stages emit 8-bit codes: a wider code would lose its high
    // byte on the way to the synthesiser.
    if (tag == tag4("DFPH") || tag == tag4("DFPR")) {
        for (uint32_t i = 0; i < count; ++i)
            if (rd16(rows + 6 * i) >= 0x100 || rd16(rows + 6 * i + 2) >= 0x100)
                return error.fail(tag, fileOffset + ct::HeaderSize + 6 * uint64_t{i},
                                  "phoneme and prosody codes lie below 0x100");
    }
    out.mode = get(chunk, ct::mode);
    out.count = count;
    out.rows = rows;
    return true;
}

// ---- Symbols

SYMBOL endSymbol()
{
    SYMBOL s{};
    s.code = s.value = SymbolEnd;
    s.label = 32;
    return s;
}

SYMBOL spaceSymbol()
{
    SYMBOL s{};
    s.code = s.value = 32;
    s.flags = 0x0200;
    s.label = 32;
    return s;
}

SYMBOL newlineSymbol(uint16_t mode)
{
    SYMBOL s{};
    s.code = s.value = s.label = 10;
    s.flags = mode == ct::ModeText ? 0x8200 : mode == ct::ModePhoneme ? 0x4000 : 0;
    return s;
}

void buildSymbol(SYMBOL& s, uint16_t c, const CHARTABLE* t)
{
    if (c == 10) {
        const SYMBOL n = newlineSymbol(tableMode(t));
        s.code = n.code;
        s.value = n.value;
        s.flags = n.flags;
        s.label = n.label;
        return;
    }
    s.code = c;
    const int row = t ? t->find(c) : -1;
    if (row >= 0) {
        s.value = t->mapped(row);
        s.flags = t->flags(row);
        return;
    }
    const int space = t ? t->find(32) : -1;
    s.value = 32;
    s.flags = space >= 0 ? t->flags(space) : 0;
}

SYMBOL symbolFromCode(uint16_t c, const CHARTABLE* t)
{
    SYMBOL s{};
    if (c == 10) {
        buildSymbol(s, c, t);
    } else {
        s.code = s.value = c;
        const int row = t ? t->find(c) : -1;
        if (row >= 0) {
            s.value = t->mapped(row);
            s.flags = t->flags(row);
        }
    }
    s.label = 32;
    return s;
}

}  // namespace qen
