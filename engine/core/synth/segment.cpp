#include "synth/segment.h"

#include "data/symbol.h"

namespace qen {

namespace {

SEGMENT makeGeneric()
{
    SEGMENT s{};
    s.pitch = 0xFFFF;
    s.position = s.groupBoundary = s.groupPosition = 0xFFFF;
    s.pitchCopy = 0xFFFF;
    // The copies of position, boundary and group position.
    s.prosodyCopy[2] = s.prosodyCopy[3] = s.prosodyCopy[4] = 0xFFFF;
    s.elementCount = 1;
    s.element[0] = NoElement;
    s.elementDuration[0] = 20;
    const uint16_t phonetic[10] = {0, 100, 0, 4096, 4096, 4096, 4096, 4096, 4096, 50};
    for (int i = 0; i < 10; ++i)
        s.phonetic[i] = phonetic[i];
    s.unitClass = 2;
    s.unit = s.firstPeriod = s.sampleOffset = NoUnit;
    for (uint32_t& c : s.costs)
        c = 10000;
    return s;
}

SEGMENT withSymbol(uint16_t value, uint16_t flags)
{
    SEGMENT s = makeGeneric();
    s.code = s.value = value;
    s.flags = flags;
    return s;
}

}  // namespace

const SEGMENT& genericSegment()
{
    static const SEGMENT s = makeGeneric();
    return s;
}

const SEGMENT& startMarkerSegment()
{
    static const SEGMENT s = withSymbol(SymbolEnd, 0);
    return s;
}

const SEGMENT& pauseSegment()
{
    static const SEGMENT s = withSymbol(32, segflag::Pause);
    return s;
}

uint16_t elementSum(const SEGMENT& s)
{
    uint32_t sum = 0;
    for (uint32_t i = 0; i < s.elementCount && i < MaxElements; ++i)
        sum += s.elementDuration[i];
    return static_cast<uint16_t>(sum > 0xFFFF ? 0xFFFF : sum);
}

}  // namespace qen
