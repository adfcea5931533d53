#include "lazyflags.h"

#include "cpu.h"

#include <type_traits>

namespace {

constexpr U32 RESULT_FLAGS = SF | ZF | PF;

// Width traits: T is the unsigned type of the operand width.
template <typename T> constexpr U32 widthOf = sizeof(T) * 8;
template <typename T> constexpr T signOf = T(T(1) << (widthOf<T> - 1));
template <typename T> using Signed = std::make_signed_t<T>;

// Flags complete in FLAGS.
class LazyFlagsNone final : public LazyFlags {
public:
    U32 getCF(const CPU* cpu) const override { return cpu->flags & CF; }
    U32 getSF(const CPU* cpu) const override { return cpu->flags & SF; }
    U32 getZF(const CPU* cpu) const override { return cpu->flags & ZF; }
    U32 getOF(const CPU* cpu) const override { return cpu->flags & OF; }
    U32 getAF(const CPU* cpu) const override { return cpu->flags & AF; }
    U32 getPF(const CPU* cpu) const override { return cpu->flags & PF; }
    bool usesResult(U32) const override { return false; }
    bool usesSrc(U32) const override { return false; }
    bool usesDst(U32) const override { return false; }
    bool usesOldCF(U32) const override { return false; }
};

// CF and OF in FLAGS; SF, ZF, AF and PF still from the operation before.
class LazyFlagsCFOF final : public LazyFlags {
public:
    U32 getCF(const CPU* cpu) const override { return cpu->flags & CF; }
    U32 getSF(const CPU* cpu) const override { return previous(cpu)->getSF(cpu); }
    U32 getZF(const CPU* cpu) const override { return previous(cpu)->getZF(cpu); }
    U32 getOF(const CPU* cpu) const override { return cpu->flags & OF; }
    U32 getAF(const CPU* cpu) const override { return previous(cpu)->getAF(cpu); }
    U32 getPF(const CPU* cpu) const override { return previous(cpu)->getPF(cpu); }
    // What the earlier operation needs depends on its kind, which is per CPU.
    bool usesResult(U32 mask) const override { return mask & (SF | ZF | AF | PF); }
    bool usesSrc(U32 mask) const override { return mask & AF; }
    bool usesDst(U32 mask) const override { return mask & AF; }
    bool usesOldCF(U32) const override { return false; }

private:
    static const LazyFlags* previous(const CPU* cpu) { return lazyFlags[cpu->previousLazyKind]; }
};

// PF from the result.
class LazyFlagsDefault : public LazyFlags {
public:
    U32 getPF(const CPU* cpu) const override { return parity_lookup[cpu->result & 0xFF]; }
};

// SF and ZF from the result, at the operand width.
template <typename T> class LazyFlagsDefaultOf : public LazyFlagsDefault {
public:
    U32 getSF(const CPU* cpu) const override { return T(cpu->result) & signOf<T>; }
    U32 getZF(const CPU* cpu) const override { return T(cpu->result) == 0; }

protected:
    static T dst(const CPU* cpu) { return T(cpu->dst); }
    static T src(const CPU* cpu) { return T(cpu->src); }
    static T result(const CPU* cpu) { return T(cpu->result); }
    static U32 auxCarry(const CPU* cpu) { return (cpu->dst ^ cpu->src ^ cpu->result) & 0x10; }
};

using LazyFlagsDefault8 = LazyFlagsDefaultOf<U8>;
using LazyFlagsDefault16 = LazyFlagsDefaultOf<U16>;
using LazyFlagsDefault32 = LazyFlagsDefaultOf<U32>;

// One evaluator per operation: the base supplies SF, ZF and PF; Uses lists the record
// fields that each of CF, OF and AF needs.
struct Uses {
    bool cfDst, cfSrc, cfResult, cfOld;
    bool ofDst, ofSrc, ofResult;
    bool afDst, afSrc, afResult;
};

template <typename T, Uses uses> class LazyFlagsOp : public LazyFlagsDefaultOf<T> {
public:
    bool usesResult(U32 mask) const override
    {
        return (mask & RESULT_FLAGS) || ((mask & CF) && uses.cfResult) ||
               ((mask & OF) && uses.ofResult) || ((mask & AF) && uses.afResult);
    }
    bool usesSrc(U32 mask) const override
    {
        return ((mask & CF) && uses.cfSrc) || ((mask & OF) && uses.ofSrc) ||
               ((mask & AF) && uses.afSrc);
    }
    bool usesDst(U32 mask) const override
    {
        return ((mask & CF) && uses.cfDst) || ((mask & OF) && uses.ofDst) ||
               ((mask & AF) && uses.afDst);
    }
    bool usesOldCF(U32 mask) const override { return (mask & CF) && uses.cfOld; }
};

constexpr Uses ADD_USES{true, false, true, false, true, true, true, true, true, true};
constexpr Uses ADC_USES{true, false, true, true, true, true, true, true, true, true};
constexpr Uses SUB_USES{true, true, false, false, true, true, true, true, true, true};
constexpr Uses SBB_USES{true, true, true, true, true, true, true, true, true, true};
constexpr Uses ZERO_USES{};
constexpr Uses INC_USES{false, false, false, true, false, false, true, false, false, true};
constexpr Uses NEG_USES{false, true, false, false, false, true, false, false, true, false};
constexpr Uses SHL_USES{true, true, false, false, true, false, true, false, true, false};
constexpr Uses SHR_USES{true, true, false, false, true, true, false, false, true, false};
constexpr Uses SAR_USES{true, true, false, false, false, false, false, false, true, false};
constexpr Uses DSH_USES{true, true, false, false, true, false, true, false, false, false};

template <typename T> class LazyFlagsAdd final : public LazyFlagsOp<T, ADD_USES> {
    using B = LazyFlagsDefaultOf<T>;

public:
    U32 getCF(const CPU* cpu) const override { return B::result(cpu) < B::dst(cpu); }
    U32 getOF(const CPU* cpu) const override
    {
        return T((B::result(cpu) ^ B::src(cpu)) & ~(B::dst(cpu) ^ B::src(cpu))) & signOf<T>;
    }
    U32 getAF(const CPU* cpu) const override { return B::auxCarry(cpu); }
};

template <typename T> class LazyFlagsAdc final : public LazyFlagsOp<T, ADC_USES> {
    using B = LazyFlagsDefaultOf<T>;

public:
    U32 getCF(const CPU* cpu) const override
    {
        return B::result(cpu) < B::dst(cpu) || (cpu->oldCF && B::result(cpu) == B::dst(cpu));
    }
    U32 getOF(const CPU* cpu) const override
    {
        return T((B::result(cpu) ^ B::src(cpu)) & ~(B::dst(cpu) ^ B::src(cpu))) & signOf<T>;
    }
    U32 getAF(const CPU* cpu) const override { return B::auxCarry(cpu); }
};

template <typename T> class LazyFlagsSub final : public LazyFlagsOp<T, SUB_USES> {
    using B = LazyFlagsDefaultOf<T>;

public:
    U32 getCF(const CPU* cpu) const override { return B::dst(cpu) < B::src(cpu); }
    U32 getOF(const CPU* cpu) const override
    {
        return T((B::dst(cpu) ^ B::src(cpu)) & (B::dst(cpu) ^ B::result(cpu))) & signOf<T>;
    }
    U32 getAF(const CPU* cpu) const override { return B::auxCarry(cpu); }
};

template <typename T> class LazyFlagsSbb final : public LazyFlagsOp<T, SBB_USES> {
    using B = LazyFlagsDefaultOf<T>;

public:
    U32 getCF(const CPU* cpu) const override
    {
        return B::dst(cpu) < B::result(cpu) || (cpu->oldCF && B::src(cpu) == T(~T(0)));
    }
    U32 getOF(const CPU* cpu) const override
    {
        return T((B::dst(cpu) ^ B::src(cpu)) & (B::dst(cpu) ^ B::result(cpu))) & signOf<T>;
    }
    U32 getAF(const CPU* cpu) const override { return B::auxCarry(cpu); }
};

// OR, AND, XOR and TEST: CF, OF and AF clear.
template <typename T> class LazyFlagsZero final : public LazyFlagsOp<T, ZERO_USES> {
public:
    U32 getCF(const CPU*) const override { return 0; }
    U32 getOF(const CPU*) const override { return 0; }
    U32 getAF(const CPU*) const override { return 0; }
};

using LazyFlagsZero8 = LazyFlagsZero<U8>;
using LazyFlagsZero16 = LazyFlagsZero<U16>;
using LazyFlagsZero32 = LazyFlagsZero<U32>;

template <typename T> class LazyFlagsInc final : public LazyFlagsOp<T, INC_USES> {
    using B = LazyFlagsDefaultOf<T>;

public:
    U32 getCF(const CPU* cpu) const override { return cpu->oldCF; }
    U32 getOF(const CPU* cpu) const override { return B::result(cpu) == signOf<T>; }
    U32 getAF(const CPU* cpu) const override { return (cpu->result & 0xF) == 0; }
};

template <typename T> class LazyFlagsDec final : public LazyFlagsOp<T, INC_USES> {
    using B = LazyFlagsDefaultOf<T>;

public:
    U32 getCF(const CPU* cpu) const override { return cpu->oldCF; }
    U32 getOF(const CPU* cpu) const override { return B::result(cpu) == T(signOf<T> - 1); }
    U32 getAF(const CPU* cpu) const override { return (cpu->result & 0xF) == 0xF; }
};

template <typename T> class LazyFlagsNeg final : public LazyFlagsOp<T, NEG_USES> {
    using B = LazyFlagsDefaultOf<T>;

public:
    U32 getCF(const CPU* cpu) const override { return B::src(cpu) != 0; }
    U32 getOF(const CPU* cpu) const override { return B::src(cpu) == signOf<T>; }
    U32 getAF(const CPU* cpu) const override { return (cpu->src & 0xF) != 0; }
};

// The shift carries are taken in 64 bits, so that a count above the width, which shifts
// every bit of the operand out, reads the zeros beyond it rather than a bit at a negative
// position. Counts are 1 to 31: a count of 0 leaves the record alone.

// The last bit shifted out to the left: bit (width - count) of dst.
template <typename T> U32 carryOutLeft(const CPU* cpu)
{
    return U32((U64(T(cpu->dst)) << (cpu->src & 31)) >> widthOf<T>) & 1;
}

// The last bit shifted out to the right: bit (count - 1) of dst.
U32 carryOutRight(U64 value, U32 count)
{
    return count ? U32(value >> ((count - 1) & 63)) & 1 : 0;
}

template <typename T> class LazyFlagsShl final : public LazyFlagsOp<T, SHL_USES> {
    using B = LazyFlagsDefaultOf<T>;

public:
    U32 getCF(const CPU* cpu) const override { return carryOutLeft<T>(cpu); }
    U32 getOF(const CPU* cpu) const override { return T(B::dst(cpu) ^ B::result(cpu)) & signOf<T>; }
    U32 getAF(const CPU* cpu) const override { return (cpu->src & 0x1F) != 0; }
};

template <typename T> class LazyFlagsShr final : public LazyFlagsOp<T, SHR_USES> {
    using B = LazyFlagsDefaultOf<T>;

public:
    U32 getCF(const CPU* cpu) const override { return carryOutRight(B::dst(cpu), cpu->src & 31); }
    U32 getOF(const CPU* cpu) const override
    {
        return (cpu->src & 0x1F) == 1 ? (B::dst(cpu) & signOf<T>) != 0 : 0;
    }
    U32 getAF(const CPU* cpu) const override { return (cpu->src & 0x1F) != 0; }
};

template <typename T> class LazyFlagsSar final : public LazyFlagsOp<T, SAR_USES> {
    using B = LazyFlagsDefaultOf<T>;

public:
    U32 getCF(const CPU* cpu) const override
    {
        // Sign-extended, so the bits beyond the width are copies of the sign.
        return carryOutRight(U64(S64(Signed<T>(B::dst(cpu)))), cpu->src & 31);
    }
    U32 getOF(const CPU*) const override { return 0; }
    U32 getAF(const CPU* cpu) const override { return (cpu->src & 0x1F) != 0; }
};

// SHLD: the carry is the last bit of dst shifted out to the left.
template <typename T> class LazyFlagsDshl final : public LazyFlagsOp<T, DSH_USES> {
    using B = LazyFlagsDefaultOf<T>;

public:
    U32 getCF(const CPU* cpu) const override { return carryOutLeft<T>(cpu); }
    U32 getOF(const CPU* cpu) const override { return T(B::dst(cpu) ^ B::result(cpu)) & signOf<T>; }
    U32 getAF(const CPU*) const override { return 0; }
};

// SHRD: the 16-bit record keeps the 32-bit source:destination concatenation in dst, so that
// counts above 16 carry out of the source half.
template <typename T> class LazyFlagsDshr final : public LazyFlagsOp<T, DSH_USES> {
    using B = LazyFlagsDefaultOf<T>;

public:
    U32 getCF(const CPU* cpu) const override { return carryOutRight(cpu->dst, cpu->src & 31); }
    U32 getOF(const CPU* cpu) const override { return T(B::dst(cpu) ^ B::result(cpu)) & signOf<T>; }
    U32 getAF(const CPU*) const override { return 0; }
};

const LazyFlagsNone flagsNone;
const LazyFlagsCFOF flagsCFOF;
const LazyFlagsAdd<U8> flagsAdd8;
const LazyFlagsAdd<U16> flagsAdd16;
const LazyFlagsAdd<U32> flagsAdd32;
const LazyFlagsZero8 flags0_8;
const LazyFlagsZero16 flags0_16;
const LazyFlagsZero32 flags0_r32;
const LazyFlagsAdc<U8> flagsAdc8;
const LazyFlagsAdc<U16> flagsAdc16;
const LazyFlagsAdc<U32> flagsAdc32;
const LazyFlagsSbb<U8> flagsSbb8;
const LazyFlagsSbb<U16> flagsSbb16;
const LazyFlagsSbb<U32> flagsSbb32;
const LazyFlagsSub<U8> flagsSub8;
const LazyFlagsSub<U16> flagsSub16;
const LazyFlagsSub<U32> flagsSub32;
const LazyFlagsInc<U8> flagsInc8;
const LazyFlagsInc<U16> flagsInc16;
const LazyFlagsInc<U32> flagsInc32;
const LazyFlagsDec<U8> flagsDec8;
const LazyFlagsDec<U16> flagsDec16;
const LazyFlagsDec<U32> flagsDec32;
const LazyFlagsShl<U8> flagsShl8;
const LazyFlagsShl<U16> flagsShl16;
const LazyFlagsShl<U32> flagsShl32;
const LazyFlagsShr<U8> flagsShr8;
const LazyFlagsShr<U16> flagsShr16;
const LazyFlagsShr<U32> flagsShr32;
const LazyFlagsSar<U8> flagsSar8;
const LazyFlagsSar<U16> flagsSar16;
const LazyFlagsSar<U32> flagsSar32;
const LazyFlagsDshl<U16> flagsDshl16;
const LazyFlagsDshl<U32> flagsDshl32;
const LazyFlagsDshr<U16> flagsDshr16;
const LazyFlagsDshr<U32> flagsDshr32;
const LazyFlagsNeg<U8> flagsNeg8;
const LazyFlagsNeg<U16> flagsNeg16;
const LazyFlagsNeg<U32> flagsNeg32;

constexpr U8 parityOf(U32 byte)
{
    U32 bits = 0;
    for (U32 i = 0; i < 8; ++i)
        bits += (byte >> i) & 1;
    return (bits & 1) ? 0 : 1;
}

}  // namespace

const LazyFlags* const lazyFlags[LAZY_KIND_COUNT] = {
    &flagsNone,                               // 0
    &flagsAdd8,   &flagsAdd16,  &flagsAdd32,  // 1 ADD
    &flags0_8,    &flags0_16,   &flags0_r32,  // 4 OR
    &flagsAdc8,   &flagsAdc16,  &flagsAdc32,  // 7 ADC
    &flagsSbb8,   &flagsSbb16,  &flagsSbb32,  // 10 SBB
    &flags0_8,    &flags0_16,   &flags0_r32,  // 13 AND
    &flagsSub8,   &flagsSub16,  &flagsSub32,  // 16 SUB
    &flags0_8,    &flags0_16,   &flags0_r32,  // 19 XOR
    &flagsInc8,   &flagsInc16,  &flagsInc32,  // 22 INC
    &flagsDec8,   &flagsDec16,  &flagsDec32,  // 25 DEC
    &flagsShl8,   &flagsShl16,  &flagsShl32,  // 28 SHL
    &flagsShr8,   &flagsShr16,  &flagsShr32,  // 31 SHR
    &flagsSar8,   &flagsSar16,  &flagsSar32,  // 34 SAR
    &flagsSub8,   &flagsSub16,  &flagsSub32,  // 37 CMP
    &flags0_8,    &flags0_16,   &flags0_r32,  // 40 TEST
    &flagsDshl16, &flagsDshl32,               // 43 SHLD
    &flagsDshr16, &flagsDshr32,               // 45 SHRD
    &flagsNeg8,   &flagsNeg16,  &flagsNeg32,  // 47 NEG
    &flagsCFOF,                               // 50
};

const U8 parity_lookup[256] = {
#define P4(n) parityOf(n), parityOf(n + 1), parityOf(n + 2), parityOf(n + 3)
#define P16(n) P4(n), P4(n + 4), P4(n + 8), P4(n + 12)
#define P64(n) P16(n), P16(n + 16), P16(n + 32), P16(n + 48)
    P64(0),
    P64(64),
    P64(128),
    P64(192),
#undef P64
#undef P16
#undef P4
};
