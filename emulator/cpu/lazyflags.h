// Lazy flags: a flag-setting instruction stores its operands, its result and a one-byte kind
// in the CPU, and the six arithmetic flags are computed only when something reads them.
//
// Each kind names an evaluator; one constant instance per evaluator class is shared by all
// CPUs. For 8- and 16-bit kinds only the low 8 or 16 bits of dst, src and result count.
#pragma once

#include "base/types.h"

class CPU;

// Kinds of lazy flags: the index of the evaluator in lazyFlags.
enum LazyKind : U8 {
    FLAGS_NONE = 0,  // FLAGS holds every flag
    FLAGS_ADD8 = 1,
    FLAGS_ADD16 = 2,
    FLAGS_ADD32 = 3,
    FLAGS_OR8 = 4,
    FLAGS_OR16 = 5,
    FLAGS_OR32 = 6,
    FLAGS_ADC8 = 7,
    FLAGS_ADC16 = 8,
    FLAGS_ADC32 = 9,
    FLAGS_SBB8 = 10,
    FLAGS_SBB16 = 11,
    FLAGS_SBB32 = 12,
    FLAGS_AND8 = 13,
    FLAGS_AND16 = 14,
    FLAGS_AND32 = 15,
    FLAGS_SUB8 = 16,
    FLAGS_SUB16 = 17,
    FLAGS_SUB32 = 18,
    FLAGS_XOR8 = 19,
    FLAGS_XOR16 = 20,
    FLAGS_XOR32 = 21,
    FLAGS_INC8 = 22,
    FLAGS_INC16 = 23,
    FLAGS_INC32 = 24,
    FLAGS_DEC8 = 25,
    FLAGS_DEC16 = 26,
    FLAGS_DEC32 = 27,
    FLAGS_SHL8 = 28,
    FLAGS_SHL16 = 29,
    FLAGS_SHL32 = 30,
    FLAGS_SHR8 = 31,
    FLAGS_SHR16 = 32,
    FLAGS_SHR32 = 33,
    FLAGS_SAR8 = 34,
    FLAGS_SAR16 = 35,
    FLAGS_SAR32 = 36,
    FLAGS_CMP8 = 37,
    FLAGS_CMP16 = 38,
    FLAGS_CMP32 = 39,
    FLAGS_TEST8 = 40,
    FLAGS_TEST16 = 41,
    FLAGS_TEST32 = 42,
    FLAGS_DSHL16 = 43,
    FLAGS_DSHL32 = 44,
    FLAGS_DSHR16 = 45,
    FLAGS_DSHR32 = 46,
    FLAGS_NEG8 = 47,
    FLAGS_NEG16 = 48,
    FLAGS_NEG32 = 49,
    FLAGS_CFOF = 50,  // CF and OF in FLAGS, the others from previousLazyKind
};
constexpr U32 LAZY_KIND_COUNT = 51;

// An evaluator: each get gives non-zero when the flag is set. The uses* queries tell whether
// computing any flag of a FLAGS-bit mask needs that field of the record.
class LazyFlags {
public:
    virtual U32 getCF(const CPU* cpu) const = 0;
    virtual U32 getSF(const CPU* cpu) const = 0;
    virtual U32 getZF(const CPU* cpu) const = 0;
    virtual U32 getOF(const CPU* cpu) const = 0;
    virtual U32 getAF(const CPU* cpu) const = 0;
    virtual U32 getPF(const CPU* cpu) const = 0;
    virtual bool usesResult(U32 mask) const = 0;
    virtual bool usesSrc(U32 mask) const = 0;
    virtual bool usesDst(U32 mask) const = 0;
    virtual bool usesOldCF(U32 mask) const = 0;

protected:
    ~LazyFlags() = default;
};

// The evaluator of each kind.
extern const LazyFlags* const lazyFlags[LAZY_KIND_COUNT];

// What the hot readers (branch conditions, INC and DEC keeping CF) know of each kind
// without calling its evaluator: the result bits at the kind's width (0 for the two kinds
// whose flags are in FLAGS; SF and ZF of every other kind come from the result at that
// width) and how CF and OF are found for the common kinds. The evaluators stay the
// definition; the fast paths in CPU give the same answers.
enum class LazyCarry : U8 { Evaluator, Add, Sub, Clear, Kept };
struct LazyKindInfo {
    U32 resultMask;
    LazyCarry carry;
};
inline constexpr LazyKindInfo lazyKindInfo[LAZY_KIND_COUNT] = {
    {0, LazyCarry::Evaluator},  // NONE
#define LAZY_WIDTHS(carry) {0xFF, carry}, {0xFFFF, carry}, {0xFFFFFFFF, carry}
    LAZY_WIDTHS(LazyCarry::Add),        // ADD
    LAZY_WIDTHS(LazyCarry::Clear),      // OR
    LAZY_WIDTHS(LazyCarry::Evaluator),  // ADC
    LAZY_WIDTHS(LazyCarry::Evaluator),  // SBB
    LAZY_WIDTHS(LazyCarry::Clear),      // AND
    LAZY_WIDTHS(LazyCarry::Sub),        // SUB
    LAZY_WIDTHS(LazyCarry::Clear),      // XOR
    LAZY_WIDTHS(LazyCarry::Kept),       // INC
    LAZY_WIDTHS(LazyCarry::Kept),       // DEC
    LAZY_WIDTHS(LazyCarry::Evaluator),  // SHL
    LAZY_WIDTHS(LazyCarry::Evaluator),  // SHR
    LAZY_WIDTHS(LazyCarry::Evaluator),  // SAR
    LAZY_WIDTHS(LazyCarry::Sub),        // CMP
    LAZY_WIDTHS(LazyCarry::Clear),      // TEST
#undef LAZY_WIDTHS
    {0xFFFF, LazyCarry::Evaluator},     {0xFFFFFFFF, LazyCarry::Evaluator},  // SHLD
    {0xFFFF, LazyCarry::Evaluator},     {0xFFFFFFFF, LazyCarry::Evaluator},  // SHRD
    {0xFF, LazyCarry::Evaluator},       {0xFFFF, LazyCarry::Evaluator},
    {0xFFFFFFFF, LazyCarry::Evaluator},  // NEG
    {0, LazyCarry::Evaluator},           // CFOF
};

// 1 when the byte has an even number of set bits (x86 PF).
extern const U8 parity_lookup[256];
