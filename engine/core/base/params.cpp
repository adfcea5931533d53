#include "base/params.h"

#include <cstring>

namespace qen {

namespace {

struct ParamRow {
    const char16_t* name;
    ParamKind kind;
    int32_t minimum;
    int32_t maximum;
    int32_t defaultValue;
    int32_t changeFlag;
};

// The parameter table. The maxima of Language ID and Sound Effect Index are set at
// initialisation; Index Value's maximum is all bits. The names of 15 and 16 end in a space.
constexpr ParamRow kParams[param::Count] = {
    {u"Speed (wpm)", ParamRange, 10, 700, 100, 0},
    {u"Pitch Base (Hz)", ParamRange, 50, 500, 100, 0x400},
    {u"Spelling", ParamRange, 0, 15, 0, 0x5},
    {u"Skim Reading Level", ParamRange, 0, 8, 0, 0x4},
    {u"Pause (ms)", ParamRange, 0, 100, 10, 0x80},
    {u"Word Pause (ms)", ParamRange, 0, 1000, 0, 0},
    {u"Phrase Pause (ms)", ParamRange, 0, 2000, 250, 0},
    {u"Voice", ParamRange, 0, 63, 0, 0x1F},
    {u"Volume (%)", ParamRange, 0, 100, 100, 0},
    {u"Balance (%)", ParamRange, -100, 100, 0, 0x40},
    {u"Bass Lift (%)", ParamRange, -100, 100, 0, 0},
    {u"High Lift (%)", ParamRange, -100, 100, 0, 0},
    {u"Language ID", ParamFree, 0, 0, 0, 0x1F},
    {u"Sound Effect Index", ParamFree, 0, 0, 0, 0x80},
    {u"Index Value", ParamFree32, 0, -1, 0, 0x20},
    {u"Exceptions ", ParamRange, 0, 1, 1, 0x100},
    {u"Anomalies ", ParamRange, 0, 1, 1, 0x200},
    {u"Interpolation Speed (wpm)", ParamRange, 10, 700, 100, 0},
    {u"Override Skim Level", ParamRange, -1, 1, 0, 0x4},
};

}  // namespace

void PARAMS::construct()
{
    for (uint32_t i = 0; i < param::Count; ++i) {
        const ParamRow& row = kParams[i];
        int n = 0;
        for (; n < NameUnits - 1 && row.name[n]; ++n)
            names_[i][n] = row.name[n];
        std::memset(&names_[i][n], 0, sizeof(char16_t) * (NameUnits - n));
        descriptors_[i] = {row.kind, row.minimum, row.maximum, names_[i]};
        values_[i] = row.defaultValue;
    }
}

void PARAMS::copyDefaults(int32_t out[param::Count])
{
    for (uint32_t i = 0; i < param::Count; ++i)
        out[i] = kParams[i].defaultValue;
}

void PARAMS::getValues(int32_t out[param::Count]) const
{
    copyValues(out, values_, param::Count);
}

void PARAMS::setMaximum(uint32_t number, int32_t maximum)
{
    if (number < param::Count)
        descriptors_[number].maximum = maximum;
}

bool PARAMS::setParam(int32_t values[param::Count], uint32_t number, int32_t value) const
{
    if (number >= param::Count)
        return false;
    const ParamDescriptor& d = descriptors_[number];
    if (number == param::LanguageId) {
        if (value >= d.minimum && value <= d.maximum)
            values[number] = value;
        return true;
    }
    if (number == param::IndexValue) {
        values[number] = value;
        return true;
    }
    values[number] = value < d.minimum ? d.minimum : value > d.maximum ? d.maximum : value;
    return true;
}

bool PARAMS::clampValue(uint32_t number, int32_t& value) const
{
    if (number >= param::Count)
        return false;
    const ParamDescriptor& d = descriptors_[number];
    if (d.kind == ParamFree32)
        return true;
    if (value < d.minimum)
        value = d.minimum;
    else if (value > d.maximum)
        value = d.maximum;
    return true;
}

void PARAMS::applyMarks(const TtsMark* marks, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        setParam(values_, marks[i].param, marks[i].value);
}

int32_t PARAMS::changeFlag(uint32_t number)
{
    // Marks come from callers: a number past the table changes nothing.
    return number < param::Count ? kParams[number].changeFlag : 0;
}

int32_t PARAMS::changeFlag(const TtsMark& mark)
{
    return changeFlag(mark.param);
}

bool PARAMS::applyQueued(BLOCKQUEUE& queue, int32_t values[param::Count], bool all) const
{
    ParamChange change;
    while (queue.pop(&change)) {
        setParam(values, change.param, change.value);
        if (!all)
            break;
    }
    return true;
}

void PARAMS::copyValues(int32_t* out, const int32_t* in, uint32_t n)
{
    std::memmove(out, in, sizeof(int32_t) * n);
}

}  // namespace qen
