// Unit selection: a beam search over the candidate lists the unit rules name, scoring
// each candidate by its prosodic target cost, its phonetic context costs and the join
// cost against every surviving predecessor.
#include "base/lebytes.h"
#include "data/datalayout.h"
#include "data/voicedata.h"
#include "units/unitpath.h"

#include <algorithm>
#include <cstring>

namespace qen {

namespace {

namespace us = layout::unitspec;
namespace uh = layout::unitheader;

constexpr uint16_t End = 0xE7FF;
constexpr uint32_t Beam = 20;
constexpr uint32_t KeptEvery = 10;

uint32_t weighted(const VOICEDATA& v, const uint8_t* a, const uint8_t* b, const uint16_t* w,
                  uint32_t n)
{
    const uint32_t s = v.weightSum;
    if (s == 0)
        return 0;
    uint32_t sum = 0;
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t x = rd16(a + 2 * k), y = rd16(b + 2 * k);
        if (x != y)
            sum += (x > y ? x - y : y - x) * uint32_t{w[k]};
    }
    return (sum + s / 2) / s;
}

const uint8_t* bytesOf(const SEGMENT& s, uint32_t offset)
{
    return reinterpret_cast<const uint8_t*>(&s) + offset;
}

struct Header {
    int32_t span;
    uint32_t first;
};

Header headerOf(const VOICEDATA& v, uint32_t unit)
{
    if (unit >= v.unitHeaderCount || !v.unitHeaders)
        return {1, NoUnit};
    const uint8_t* h = v.unitHeaders + uint64_t{unit} * uh::Size;
    return {get(h, uh::span), get(h, uh::firstSpec)};
}

int16_t periodsOf(const uint8_t* spec)
{
    return get(spec, us::periodCount);
}

// The last analysis period of a specification, NoUnit (the default period) for none.
uint32_t lastPeriodOf(const uint8_t* spec)
{
    const uint32_t first = get(spec, us::firstPeriod);
    const int16_t n = periodsOf(spec);
    return first == NoUnit || n <= 0 ? NoUnit : first + static_cast<uint32_t>(n) - 1;
}

}  // namespace

uint32_t prosodicCost(const VOICEDATA& v, const uint8_t* a, const uint8_t* b)
{
    return weighted(v, a, b, v.prosodicWeights, layout::voice::ProsodicWeights);
}

uint32_t phoneticCost(const VOICEDATA& v, const uint8_t* a, const uint8_t* b)
{
    return weighted(v, a, b, v.phoneticWeights, layout::voice::PhoneticWeights);
}

uint32_t analysisCost(const VOICEDATA& v, const uint8_t* p, const uint8_t* q, const uint16_t* w)
{
    return weighted(v, p, q, w, 16);
}

// ---- The lattice

uint32_t UNITSEARCH::make(uint32_t back)
{
    uint32_t n;
    if (!freeNodes.empty()) {
        n = freeNodes.back();
        freeNodes.pop_back();
    } else {
        n = static_cast<uint32_t>(nodes.size());
        nodes.emplace_back();
    }
    nodes[n] = {0, 0, 0, 0, 0, NoUnit, back, 0};
    if (back != NoUnit)
        ++nodes[back].children;
    return n;
}

void UNITSEARCH::remove(uint32_t node)
{
    while (node != NoUnit) {
        const uint32_t back = nodes[node].back;
        freeNodes.push_back(node);
        if (back == NoUnit || --nodes[back].children > 0)
            return;
        node = back;
    }
}

void UNITSEARCH::drop(uint32_t node)
{
    freeNodes.push_back(node);
    if (nodes[node].back != NoUnit)
        --nodes[nodes[node].back].children;
}

uint32_t UNITSEARCH::keepBest(uint32_t k)
{
    std::vector<uint32_t> kept;
    for (uint32_t n : layer) {
        const uint32_t t = nodes[n].total;
        // Taken while there is room, or when below the highest total kept: of equal
        // totals the one earlier in the list (made later) stays.
        if (kept.size() < k || t < nodes[kept.back()].total) {
            auto at = std::find_if(kept.begin(), kept.end(),
                                   [&](uint32_t x) { return nodes[x].total >= t; });
            kept.insert(at, n);
            if (kept.size() > k) {
                remove(kept.back());
                kept.pop_back();
            }
        } else {
            remove(n);
        }
    }
    layer = kept;
    return kept.empty() ? NoUnit : kept.front();
}

bool UNITPATH::isUsableUnit(const SYNTH& synth, uint32_t unit) const
{
    const VOICEDATA* v = synth.voiceData();
    return v && unit != NoUnit && unit < v->unitSpecCount &&
           periodsOf(unitSpecOrDefault(*v, unit)) != 0;
}

void UNITPATH::expandEmpty(SYNTH& synth, uint32_t i)
{
    SEGMENT& s = synth.segment(i);
    std::memcpy(s.phonetic, defaultUnitSpec() + 4, sizeof s.phonetic);
    s.unitClass = 2;
    search.previous.swap(search.layer);
    search.layer.clear();
    for (uint32_t n : search.previous)
        search.layer.insert(search.layer.begin(), search.make(n));
    search.previous.clear();
}

void UNITPATH::expand(SYNTH& synth, uint32_t list, uint32_t i, uint32_t last)
{
    const VOICEDATA& v = *synth.voiceData();
    uint32_t count = 0;
    const uint8_t* candidates = candidateList(v, list, count);
    if (!candidates || count == 0) {
        expandEmpty(synth, i);
        return;
    }
    search.previous.swap(search.layer);
    search.layer.clear();
    uint32_t worstTotal = 0x7FFFFFFF;
    size_t worstAt = 0;
    auto rescan = [&] {
        worstTotal = 0;
        for (size_t k = 0; k < search.layer.size(); ++k)
            if (search.nodes[search.layer[k]].total > worstTotal || k == 0) {
                worstTotal = search.nodes[search.layer[k]].total;
                worstAt = k;
            }
    };
    auto segmentAt = [&](uint32_t k) -> const SEGMENT& { return synth.segment(std::min(k, last)); };

    for (uint32_t j = 0; j < count; ++j) {
        const uint32_t c = rd32(candidates + 4 * j);
        const Header h = headerOf(v, c);
        const uint32_t m = static_cast<uint32_t>(std::max(h.span, 1));
        const uint32_t f = h.first;

        uint32_t target = 0;
        for (uint32_t k = 0; k < m; ++k)
            target +=
                prosodicCost(v, bytesOf(segmentAt(i + k), 6), unitSpecOrDefault(v, f + k) + 28);

        // Context: two steps out from the unit's ends, weighted 66 and 33.
        uint32_t left = 0, right = 0;
        uint32_t leftSeg = i, rightSeg = std::min(i + m - 1, last);
        bool leftDefault = false, rightDefault = false;
        uint32_t leftRec = f, rightRec = f + m - 1;
        const uint32_t weights[2] = {200 / 3, 100 / 3};
        for (uint32_t step = 1; step <= 2; ++step) {
            if (synth.segment(leftSeg).value != End && leftSeg > 0)
                --leftSeg;
            if (synth.segment(rightSeg).value != End && rightSeg + 1 < SYNTH::TableSegments)
                ++rightSeg;
            if (!leftDefault) {
                if (f < step || leftRec == 0 || periodsOf(unitSpecOrDefault(v, leftRec - 1)) == 0 ||
                    leftRec - 1 >= v.unitSpecCount)
                    leftDefault = true;
                else
                    --leftRec;
            }
            if (!rightDefault) {
                if (rightRec + 1 >= v.unitSpecCount ||
                    periodsOf(unitSpecOrDefault(v, rightRec + 1)) == 0)
                    rightDefault = true;
                else
                    ++rightRec;
            }
            const uint8_t* lr = leftDefault ? defaultUnitSpec() : unitSpecOrDefault(v, leftRec);
            const uint8_t* rr = rightDefault ? defaultUnitSpec() : unitSpecOrDefault(v, rightRec);
            left +=
                phoneticCost(v, bytesOf(synth.segment(leftSeg), 136), lr + 4) * weights[step - 1];
            right +=
                phoneticCost(v, bytesOf(synth.segment(rightSeg), 136), rr + 4) * weights[step - 1];
        }
        const uint32_t local = target + left + right;
        const uint8_t* natural =
            f == 0 || f == NoUnit ? defaultUnitSpec() : unitSpecOrDefault(v, f - 1);

        for (uint32_t parent : search.previous) {
            const LatticeNode& p = search.nodes[parent];
            const Header hp = headerOf(v, p.unit);
            const uint8_t* q =
                p.unit == NoUnit ? defaultUnitSpec() : unitSpecOrDefault(v, hp.first);
            const int32_t shorter = std::min<int32_t>(periodsOf(q), periodsOf(natural));
            const uint32_t steps = static_cast<uint32_t>(std::max(1, shorter / 4));
            uint32_t a = lastPeriodOf(q), b = lastPeriodOf(natural);
            uint32_t join = 0;
            for (uint32_t k = 0; k < steps; ++k) {
                join += analysisCost(v, periodOrDefault(v, a), periodOrDefault(v, b),
                                     v.analysisWeights);
                if (a != NoUnit && a > 0)
                    --a;
                if (b != NoUnit && b > 0)
                    --b;
            }
            join = (join + steps / 2) / steps;
            uint32_t cost = local + join;
            // A candidate that continues its predecessor's unit in the recording joins
            // seamlessly. A predecessor without a unit is continued by nothing.
            if (p.unit != NoUnit && f == hp.first + static_cast<uint32_t>(hp.span))
                cost >>= 1;
            if (parent != root_) {
                const uint32_t sum = cost + p.total;
                if (sum >= cost)
                    cost = sum;
            }
            if (search.layer.size() >= Beam) {
                if (cost >= worstTotal)
                    continue;
                const uint32_t worst = search.layer[worstAt];
                search.layer.erase(search.layer.begin() + static_cast<ptrdiff_t>(worstAt));
                search.drop(worst);
            }
            const uint32_t n = search.make(parent);
            search.nodes[n].total = cost;
            search.nodes[n].target = target;
            search.nodes[n].left = left;
            search.nodes[n].right = right;
            search.nodes[n].join = join;
            search.nodes[n].unit = c;
            search.layer.insert(search.layer.begin(), n);
            rescan();
        }
    }
    for (uint32_t parent : search.previous)
        if (search.nodes[parent].children == 0)
            search.remove(parent);
    search.previous.clear();
}

void UNITPATH::beginSearch()
{
    search.nodes.clear();
    search.freeNodes.clear();
    search.previous.clear();
    search.nodes.reserve(1000);
    root_ = search.make(NoUnit);
    search.layer.assign(1, root_);
}

void UNITPATH::selectUnits(SYNTH& synth)
{
    const VOICEDATA* v = synth.voiceData();
    if (!v)
        return;
    beginSearch();

    const uint32_t last = synth.segmentCount() + SYNTH::FirstSegment + 1;
    uint32_t i = SYNTH::FirstSegment, counter = 0;
    while (i <= last && synth.segment(i).value != End) {
        const UnitMatch m = lookupUnit(synth, i);
        const uint32_t looked = i;
        if (m.found) {
            expand(synth, m.list, i, last);
            i += m.span;
        } else {
            expandEmpty(synth, i);
            i += 1;
        }
        i = std::min(i, last + 1);
        const uint32_t cls = synth.segment(looked).unitClass;
        if (++counter == KeptEvery || (counter >= 3 && (cls == 1 || cls == 2 || cls == 10))) {
            search.keepBest(KeptEvery);
            counter = 0;
        }
    }
    uint32_t best = search.keepBest(1);
    std::vector<uint32_t> path;
    for (; best != NoUnit; best = search.nodes[best].back)
        path.push_back(best);
    uint32_t out = 1;
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        const LatticeNode& n = search.nodes[*it];
        const Header h = headerOf(*v, n.unit);
        const uint32_t span = n.unit == NoUnit ? 1 : static_cast<uint32_t>(std::max(h.span, 1));
        for (uint32_t k = 0; k < span && out < SYNTH::TableSegments; ++k, ++out) {
            SEGMENT& s = synth.segment(out);
            s.costs[0] = n.target;
            s.costs[1] = n.left;
            s.costs[2] = n.right;
            s.costs[3] = n.join;
            if (n.unit == NoUnit) {
                s.unit = s.firstPeriod = s.sampleOffset = NoUnit;
                s.periodCount = 0;
                continue;
            }
            const uint8_t* spec = unitSpecOrDefault(*v, h.first + k);
            s.unit = h.first + k;
            s.periodCount = static_cast<uint32_t>(std::max<int16_t>(periodsOf(spec), 0));
            s.unitDuration = get(spec, us::duration);
            s.firstPeriod = get(spec, us::firstPeriod);
            s.sampleOffset = get(spec, us::sampleOffset);
        }
    }
    search.nodes.clear();
    search.freeNodes.clear();
    search.layer.clear();
    search.previous.clear();
}

}  // namespace qen
