#include "data/ruleset.h"

#include <cstring>
#include <vector>

namespace qen {

namespace rs = layout::ruleset;

namespace {

// Validates the parts of one rule set against its base. Every position that a walk has
// proved to start a well-formed remainder (of a rule list, or of a class list) is
// remembered, so that shared or overlapping lists are walked once: validation stays
// linear in the size of the base whatever the indexes point at.
class Checker {
public:
    Checker(const uint8_t* base, uint64_t size, uint32_t tag, uint64_t baseOffset, DataError& error)
        : base_(base), size_(size), tag_(tag), baseOffset_(baseOffset), error_(error)
    {
    }

    bool fail(uint64_t at, const char* what) { return error_.fail(tag_, baseOffset_ + at, what); }

    bool fits(uint64_t at, uint64_t bytes) const { return at <= size_ && bytes <= size_ - at; }

    // A u32 count at `at`, then a u16 array of that many padded to whole words, then
    // count (or count squared) u32 offsets. Keys must ascend strictly.
    bool checkIndex(uint64_t at, bool square, bool ascending, uint32_t& count, uint64_t& codesAt,
                    uint64_t& offsetsAt, uint64_t& endAt)
    {
        if (!fits(at, 4))
            return fail(at, "index count past the end");
        count = rd32(base_ + at);
        codesAt = at + 4;
        if (!fits(codesAt, rs::keyArrayBytes(count)))
            return fail(at, "index codes run past the end");
        offsetsAt = codesAt + rs::keyArrayBytes(count);
        const uint64_t entries = square ? uint64_t{count} * count : count;
        if (count > 0x10000 || !fits(offsetsAt, entries * 4))
            return fail(at, "index offsets run past the end");
        endAt = offsetsAt + entries * 4;
        if (ascending) {
            for (uint32_t i = 1; i < count; ++i)
                if (rd16(base_ + codesAt + 2 * i) <= rd16(base_ + codesAt + 2 * (i - 1)))
                    return fail(codesAt + 2 * i, "index keys not in ascending order");
        }
        return true;
    }

    // Every rule of the list at `at` decodes inside the base, and the list ends with the
    // end code.
    bool checkRuleList(uint64_t at)
    {
        std::vector<uint64_t> visited;
        uint64_t p = at;
        for (;;) {
            if (known(ruleStarts_, p))
                break;
            visited.push_back(p);
            if (!fits(p, 2))
                return fail(at, "rule list not terminated");
            if (rd16(base_ + p) == rs::End)
                break;
            if (!skipRun(p) || !skipCounted(p) || !skipRun(p) || !skipCounted(p))
                return fail(at, "rule runs past the end");
        }
        remember(ruleStarts_, visited);
        return true;
    }

    // A class list: a u16 0, then zero-terminated strings, ended by an empty string.
    bool checkClassList(uint64_t at)
    {
        if (!fits(at, 2) || rd16(base_ + at) != 0)
            return fail(at, "class list does not start with 0");
        std::vector<uint64_t> visited;
        uint64_t p = at + 2;
        for (;;) {
            if (known(stringStarts_, p))
                break;
            visited.push_back(p);
            const uint64_t start = p;
            while (fits(p, 2) && rd16(base_ + p) != 0)
                p += 2;
            if (!fits(p, 2))
                return fail(at, "class list not terminated");
            p += 2;
            if (p == start + 2)
                break;  // the empty string ends the list
        }
        remember(stringStarts_, visited);
        return true;
    }

private:
    // Characters below 0xE800 up to a length marker (the marker not consumed).
    bool skipRun(uint64_t& p) const
    {
        while (fits(p, 2) && rd16(base_ + p) < rs::LengthBase)
            p += 2;
        return fits(p, 2);
    }

    // A length marker 0xE800 + n and its n characters.
    bool skipCounted(uint64_t& p) const
    {
        const uint64_t n = rd16(base_ + p) - rs::LengthBase;
        p += 2;
        if (!fits(p, 2 * n))
            return false;
        p += 2 * n;
        return true;
    }

    bool known(const std::vector<bool>& set, uint64_t p) const { return p < set.size() && set[p]; }

    void remember(std::vector<bool>& set, const std::vector<uint64_t>& positions)
    {
        if (set.empty())
            set.assign(static_cast<size_t>(size_ + 1), false);
        for (uint64_t p : positions)
            set[static_cast<size_t>(p)] = true;
    }

    const uint8_t* base_;
    uint64_t size_;
    uint32_t tag_;
    uint64_t baseOffset_;
    DataError& error_;
    std::vector<bool> ruleStarts_;
    std::vector<bool> stringStarts_;
};

// The offset named by a descriptor field: 0 for absent; false when it is past the base.
bool partAt(Checker& c, const uint8_t* descriptor, uint64_t descriptorAt, Field<uint32_t> f,
            uint64_t baseSize, uint32_t& offset)
{
    offset = get(descriptor, f);
    if (offset != 0 && offset >= baseSize)
        return c.fail(descriptorAt + f.offset, "rule-set offset past the end");
    return true;
}

}  // namespace

bool readRuleSet(const uint8_t* descriptor, const uint8_t* base, uint64_t baseSize, RULESET& out,
                 uint32_t tag, uint64_t baseOffset, DataError& error)
{
    std::memset(&out, 0, sizeof out);
    if (!descriptor)
        return true;
    Checker c(base, baseSize, tag, baseOffset, error);
    RULESET r{};
    r.kind = get(descriptor, rs::kind);
    // The descriptor lies inside the base for every caller.
    const uint64_t d = static_cast<uint64_t>(descriptor - base);
    uint32_t classAt, singleAt, pairAt, singleAreaAt, pairAreaAt;
    if (!partAt(c, descriptor, d, rs::classTable, baseSize, classAt) ||
        !partAt(c, descriptor, d, rs::singleIndex, baseSize, singleAt) ||
        !partAt(c, descriptor, d, rs::pairIndex, baseSize, pairAt) ||
        !partAt(c, descriptor, d, rs::singleArea, baseSize, singleAreaAt) ||
        !partAt(c, descriptor, d, rs::pairArea, baseSize, pairAreaAt))
        return false;
    r.classTable = classAt ? base + classAt : nullptr;
    r.singleIndex = singleAt ? base + singleAt : nullptr;
    r.pairIndex = pairAt ? base + pairAt : nullptr;
    r.singleArea = singleAreaAt ? base + singleAreaAt : nullptr;
    r.pairArea = pairAreaAt ? base + pairAreaAt : nullptr;

    uint32_t n;
    uint64_t codesAt, offsetsAt, endAt;
    if (classAt) {
        if (!c.checkIndex(classAt, false, false, n, codesAt, offsetsAt, endAt))
            return false;
        if (n) {
            r.classCount = n;
            r.classCodes = base + codesAt;
            r.classOffsets = base + offsetsAt;
            r.classStrings = base + endAt;
            for (uint32_t i = 0; i < n; ++i)
                if (!c.checkClassList(endAt + rd32(base + offsetsAt + 4 * uint64_t{i})))
                    return false;
        }
    }
    struct Keyed {
        uint32_t at;
        uint32_t areaAt;
        bool square;
        uint32_t* count;
        const uint8_t** keys;
        const uint8_t** offsets;
    };
    const Keyed indexes[] = {
        {singleAt, singleAreaAt, false, &r.singleCount, &r.singleKeys, &r.singleOffsets},
        {pairAt, pairAreaAt, true, &r.pairCount, &r.pairKeys, &r.pairOffsets},
    };
    for (const Keyed& k : indexes) {
        if (!k.at)
            continue;
        if (!c.checkIndex(k.at, k.square, true, n, codesAt, offsetsAt, endAt))
            return false;
        if (!n)
            continue;
        const uint64_t entries = k.square ? uint64_t{n} * n : n;
        for (uint64_t i = 0; i < entries; ++i) {
            const uint32_t off = rd32(base + offsetsAt + 4 * i);
            if (off == rs::NoRules)
                continue;
            if (!k.areaAt)
                return c.fail(offsetsAt + 4 * i, "rule index without a rule area");
            if (!c.checkRuleList(uint64_t{k.areaAt} + off))
                return false;
        }
        *k.count = n;
        *k.keys = base + codesAt;
        *k.offsets = base + offsetsAt;
    }
    out = r;
    return true;
}

bool readExceptionsRuleSet(const DataView& file, RULESET& out)
{
    std::memset(&out, 0, sizeof out);
    if (!file.data)
        return false;
    DataError error;
    DataFileHeader header;
    uint64_t limit;
    bool ok = checkFileHeader(file, layout::header::MagicExceptions, header, limit, error);
    if (ok && limit < layout::exceptions::IndexOffset)
        ok = error.fail(DataError::RuleSetPart, limit, "too short for the rule-set descriptor");
    if (ok)
        ok = readRuleSet(file.data + layout::exceptions::DescriptorOffset, file.data, limit, out,
                         DataError::RuleSetPart, 0, error);
    if (!ok)
        logDataError(file.path, error);
    return ok;
}

bool decodeRule(const uint8_t* p, RULE& r)
{
    if (rd16(p) == rs::End)
        return false;
    r.start = p;
    while (rd16(p) < rs::LengthBase)
        p += 2;
    r.leftCount = static_cast<uint32_t>((p - r.start) / 2);
    r.n = rd16(p) - rs::LengthBase;
    r.focus = p + 2;
    p = r.focus + 2 * r.n;
    r.right = p;
    while (rd16(p) < rs::LengthBase)
        p += 2;
    r.rightCount = static_cast<uint32_t>((p - r.right) / 2);
    r.m = rd16(p) - rs::LengthBase;
    r.replacement = p + 2;
    r.next = r.replacement + 2 * r.m;
    return true;
}

const uint8_t* singleKeyRules(const RULESET& set, uint16_t key)
{
    const int i = searchLe16(set.singleKeys, set.singleCount, 2, key);
    if (i < 0)
        return nullptr;
    const uint32_t off = rd32(set.singleOffsets + 4 * i);
    return off == rs::NoRules ? nullptr : set.singleArea + off;
}

bool pairKeyRules(const RULESET& set, uint16_t first, uint16_t second, const uint8_t*& list)
{
    list = nullptr;
    const int i = searchLe16(set.pairKeys, set.pairCount, 2, first);
    if (i < 0)
        return false;
    const int j = searchLe16(set.pairKeys, set.pairCount, 2, second);
    if (j < 0)
        return false;
    const uint32_t off = rd32(set.pairOffsets + 4 * (uint64_t{uint32_t(i)} * set.pairCount + j));
    if (off != rs::NoRules)
        list = set.pairArea + off;
    return true;
}

const uint8_t* classList(const RULESET& set, uint16_t code)
{
    for (uint32_t i = 0; i < set.classCount; ++i)
        if (rd16(set.classCodes + 2 * i) == code)
            return set.classStrings + rd32(set.classOffsets + 4 * i);
    return nullptr;
}

}  // namespace qen
