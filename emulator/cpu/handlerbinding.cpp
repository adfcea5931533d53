// The registry of the handlers' variants that the interpreter binds by a block's shape: the
// EIP passes of each Step handler, the pairs, the flagsDead twins, and the rebinding that
// turns each back into its checked form. The instruction set registers its variants at
// start-up; the decoder's block builder binds them.
#include "cpu/handler.h"
#include "cpu/instructions.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

namespace {

struct EipPasses {
    OpHandler glide, land;
};

// Filled while the table is bound, read only afterwards: the passes by Step handler, and the
// Step handler by pass.
std::unordered_map<uintptr_t, EipPasses>& eipPasses()
{
    static std::unordered_map<uintptr_t, EipPasses> passes;
    return passes;
}

std::unordered_map<uintptr_t, OpHandler>& stepHandlers()
{
    static std::unordered_map<uintptr_t, OpHandler> steps;
    return steps;
}

// The pairs by their two handlers.
struct PairKey {
    uintptr_t first, second;
    bool operator==(const PairKey&) const = default;
};
struct PairKeyHash {
    size_t operator()(const PairKey& key) const
    {
        return std::hash<uintptr_t>()(key.first) ^
               (std::hash<uintptr_t>()(key.second) * 0x9E3779B97F4A7C15ull);
    }
};

std::unordered_map<PairKey, OpHandler, PairKeyHash>& pairs()
{
    static std::unordered_map<PairKey, OpHandler, PairKeyHash> registered;
    return registered;
}

// The flagsDead twins by the handler they stand in for.
std::unordered_map<uintptr_t, OpHandler>& flagsDeadTwins()
{
    static std::unordered_map<uintptr_t, OpHandler> twins;
    return twins;
}

// Whether one of the map's values is handler (a query of the tests, not of the binding).
template <typename Map> bool holdsHandler(const Map& map, OpHandler handler)
{
    return std::any_of(map.begin(), map.end(),
                       [&](const auto& entry) { return entry.second == handler; });
}

const EipPasses* eipPassesOf(OpHandler step)
{
    const auto found = eipPasses().find(reinterpret_cast<uintptr_t>(step));
    return found == eipPasses().end() ? nullptr : &found->second;
}

}  // namespace

void registerEipPasses(OpHandler step, OpHandler glide, OpHandler land)
{
    eipPasses()[reinterpret_cast<uintptr_t>(step)] = {glide, land};
    stepHandlers()[reinterpret_cast<uintptr_t>(glide)] = step;
    stepHandlers()[reinterpret_cast<uintptr_t>(land)] = step;
}

void registerPair(OpHandler first, OpHandler second, OpHandler pair, OpHandler step)
{
    pairs()[{reinterpret_cast<uintptr_t>(first), reinterpret_cast<uintptr_t>(second)}] = pair;
    stepHandlers()[reinterpret_cast<uintptr_t>(pair)] = step;
}

bool isPairHandler(OpHandler handler)
{
    return holdsHandler(pairs(), handler);
}

OpHandler stepHandlerOf(OpHandler handler)
{
    const auto found = stepHandlers().find(reinterpret_cast<uintptr_t>(handler));
    return found == stepHandlers().end() ? handler : found->second;
}

OpHandler checkedHandlerOf(OpHandler handler)
{
    const OpHandler step = stepHandlerOf(handler);
    if (step == handler)
        return handler;
    const EipPasses* const passes = eipPassesOf(step);
    return passes ? passes->land : step;
}

void bindEipPasses(DecodedOp* first, U32 count)
{
    bool afterGlide = false;
    DecodedOp* op = first;
    for (U32 i = 0; i < count; ++i, op = op->next) {
        const EipPasses* const passes = eipPassesOf(op->handler);
        if (!passes) {
            afterGlide = false;  // never after a glide: only ops with passes follow one
            continue;
        }
        const bool glides = i + 1 < count && op->next == op + 1 && eipPassesOf(op->next->handler);
        if (glides)
            op->handler = passes->glide;
        else if (afterGlide)
            op->handler = passes->land;
        afterGlide = glides;
    }
}

void bindPairs(DecodedOp* first, U32 count)
{
    DecodedOp* op = first;
    for (U32 i = 0; i + 1 < count; ++i, op = op->next) {
        DecodedOp* const next = op->next;
        if (next != op + 1)
            continue;
        const auto found = pairs().find(
            {reinterpret_cast<uintptr_t>(op->handler), reinterpret_cast<uintptr_t>(next->handler)});
        if (found == pairs().end())
            continue;
        op->handler = found->second;
        ++i;  // the successor ends this pair and heads none
        op = next;
    }
}

void registerFlagsDeadTwin(OpHandler handler, OpHandler twin)
{
    flagsDeadTwins()[reinterpret_cast<uintptr_t>(handler)] = twin;
    stepHandlers()[reinterpret_cast<uintptr_t>(twin)] = stepHandlerOf(handler);
}

bool leavesFlagsAlone(OpHandler handler)
{
    return holdsHandler(flagsDeadTwins(), handler);
}

bool replacesFlags(U32 id)
{
    // The multiplications drop the pending record unread and set CF and OF outright.
    static constexpr U16 replacing[] = {
        inst::addr8r8,     inst::add8_reg,    inst::addr16r16,    inst::add16_reg,
        inst::addr32r32,   inst::add32_reg,   inst::orr8r8,       inst::or8_reg,
        inst::orr16r16,    inst::or16_reg,    inst::orr32r32,     inst::or32_reg,
        inst::andr8r8,     inst::and8_reg,    inst::andr16r16,    inst::and16_reg,
        inst::andr32r32,   inst::and32_reg,   inst::subr8r8,      inst::sub8_reg,
        inst::subr16r16,   inst::sub16_reg,   inst::subr32r32,    inst::sub32_reg,
        inst::xorr8r8,     inst::xor8_reg,    inst::xorr16r16,    inst::xor16_reg,
        inst::xorr32r32,   inst::xor32_reg,   inst::cmpr8r8,      inst::cmp8_reg,
        inst::cmpr16r16,   inst::cmp16_reg,   inst::cmpr32r32,    inst::cmp32_reg,
        inst::testr8r8,    inst::test8_reg,   inst::testr16r16,   inst::test16_reg,
        inst::testr32r32,  inst::test32_reg,  inst::mulR8,        inst::mulR16,
        inst::mulR32,      inst::imulR8,      inst::imulR16,      inst::imulR32,
        inst::dimulr16r16, inst::dimulr32r32, inst::dimulcr16r16, inst::dimulcr32r32};
    return std::find(std::begin(replacing), std::end(replacing), id) != std::end(replacing);
}

void bindDeadFlags(DecodedOp* first, U32 count)
{
    if constexpr (!uncheckedGlides)
        return;
    DecodedOp* op = first;
    for (U32 i = 0; i + 1 < count; ++i, op = op->next) {
        DecodedOp* const next = op->next;
        if (next != op + 1 || !replacesFlags(next->inst))
            continue;
        const auto found = flagsDeadTwins().find(reinterpret_cast<uintptr_t>(op->handler));
        if (found != flagsDeadTwins().end())
            op->handler = found->second;
    }
}
