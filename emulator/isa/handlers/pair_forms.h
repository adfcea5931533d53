// The forms that pairs of handlers are built from (pairs.cpp, arithmetic_pairs.cpp): the
// commonest straight-line handlers of 32-bit code, each in any pass, and the compare and
// test forms fused with a Jcc, which may end a pair as their Land twins.
#pragma once

#include "alu_forms.h"
#include "handlers.h"
#include "move_forms.h"
#include "multiply_forms.h"
#include "shift_forms.h"
#include "stack_forms.h"

namespace pair_forms {

using namespace forms;

// A form of the list: its handler in pass P; whether it has flagsDead twins (an arithmetic form
// that writes its destination), and whether it replaces the flags unread (replacesFlags), so
// that a form with such twins before it may leave its flags alone (bindDeadFlags).
#define PAIR_FORM_OF(name, flagsDeadTwins, replaces, ...)                                          \
    struct name {                                                                                  \
        static constexpr bool hasFlagsDeadTwins = flagsDeadTwins, replacesFlags = replaces;        \
        template <Pass P> static constexpr OpHandler at = &__VA_ARGS__;                            \
    }
#define PAIR_FORM(name, ...) PAIR_FORM_OF(name, false, false, __VA_ARGS__)
#define ALU_PAIR_FORM(name, ...) PAIR_FORM_OF(name, true, true, __VA_ARGS__)
#define MULTIPLY_PAIR_FORM(name, ...) PAIR_FORM_OF(name, false, true, __VA_ARGS__)

PAIR_FORM(MovRegReg, movRegReg<U32, P>);
PAIR_FORM(MovRegImm, movRegImm<U32, P>);
PAIR_FORM(MovRegMem, movRegMem<U32, false, P>);
PAIR_FORM(MovRegMemShaped, movRegMem<U32, true, P>);
PAIR_FORM(MovMemReg, movMemReg<U32, false, P>);
PAIR_FORM(MovMemRegShaped, movMemReg<U32, true, P>);
PAIR_FORM(MovRegMemByte, movRegMem<U8, false, P>);
PAIR_FORM(MovMemRegByte, movMemReg<U8, false, P>);
PAIR_FORM(MovRegMemByteShaped, movRegMem<U8, true, P>);
PAIR_FORM(MovMemRegByteShaped, movMemReg<U8, true, P>);
PAIR_FORM(MovMemImm, movMemImm<U32, false, P>);
PAIR_FORM(MovMemImmShaped, movMemImm<U32, true, P>);
PAIR_FORM(MovMemImmByte, movMemImm<U8, false, P>);
PAIR_FORM(MovMemImmByteShaped, movMemImm<U8, true, P>);
PAIR_FORM(MovzxByte, extendMem<U32, U8, false, false, P>);
PAIR_FORM(MovzxByteShaped, extendMem<U32, U8, false, true, P>);
PAIR_FORM(PushReg, pushReg32<P>);
PAIR_FORM(PopReg, popReg32<P>);
PAIR_FORM(Lea, lea<U32, false, P>);
PAIR_FORM(LeaShaped, lea<U32, true, P>);
ALU_PAIR_FORM(AddRegReg, aluRegReg<Add, U32, ContinueAs<P>>);
ALU_PAIR_FORM(SubRegReg, aluRegReg<Sub, U32, ContinueAs<P>>);
ALU_PAIR_FORM(AndRegReg, aluRegReg<And, U32, ContinueAs<P>>);
ALU_PAIR_FORM(OrRegReg, aluRegReg<Or, U32, ContinueAs<P>>);
ALU_PAIR_FORM(XorRegReg, aluRegReg<Xor, U32, ContinueAs<P>>);
ALU_PAIR_FORM(AddRegImm, aluRegImm<Add, U32, ContinueAs<P>>);
ALU_PAIR_FORM(SubRegImm, aluRegImm<Sub, U32, ContinueAs<P>>);
ALU_PAIR_FORM(AndRegImm, aluRegImm<And, U32, ContinueAs<P>>);
ALU_PAIR_FORM(OrRegImm, aluRegImm<Or, U32, ContinueAs<P>>);
ALU_PAIR_FORM(XorRegImm, aluRegImm<Xor, U32, ContinueAs<P>>);
PAIR_FORM_OF(IncReg, true, false, unaryReg<Inc, U32, ContinueAs<P>>);
PAIR_FORM_OF(DecReg, true, false, unaryReg<Dec, U32, ContinueAs<P>>);
PAIR_FORM_OF(ShlRegImm, true, false, shiftRegImm<shl32_reg, shl32_regValue, P>);
PAIR_FORM_OF(ShrRegImm, true, false, shiftRegImm<shr32_reg, shr32_regValue, P>);
PAIR_FORM_OF(SarRegImm, true, false, shiftRegImm<sar32_reg, sar32_regValue, P>);
PAIR_FORM_OF(RolRegImm, true, false, shiftRegImm<rol32_reg, rol32_regValue, P>);
PAIR_FORM_OF(RorRegImm, true, false, shiftRegImm<ror32_reg, ror32_regValue, P>);
MULTIPLY_PAIR_FORM(MulReg, multiplyReg<U32, common_mul32, P>);
MULTIPLY_PAIR_FORM(ImulReg, multiplyReg<U32, common_imul32, P>);
MULTIPLY_PAIR_FORM(ImulRegReg, dimulRegReg<U32, common_dimul32, P>);
MULTIPLY_PAIR_FORM(ImulRegImm, dimulImmReg<U32, common_dimul32, P>);
#undef PAIR_FORM
#undef ALU_PAIR_FORM
#undef MULTIPLY_PAIR_FORM
#undef PAIR_FORM_OF

template <typename... Forms> struct FormList {
};

// The moves and stack forms, and the arithmetic ones: each half heads its pairs in a file of
// its own (pairs.cpp, arithmetic_pairs.cpp), so that the two compile side by side. The
// sanitizer builds, which need the pairs to be checked rather than fast and compile each
// one many times slower, take a few forms of each kind.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TESSERA_FEW_PAIRS 1
#endif

#ifdef TESSERA_FEW_PAIRS
using MovePairForms = FormList<MovRegReg, MovRegImm, MovRegMem, MovRegMemShaped, MovMemReg,
                               MovMemRegShaped, MovzxByte, Lea, PushReg, PopReg>;
using ArithmeticPairForms = FormList<AddRegReg, AddRegImm, SubRegImm, XorRegReg, ShrRegImm>;
#else
using MovePairForms =
    FormList<MovRegReg, MovRegImm, MovRegMem, MovRegMemShaped, MovMemReg, MovMemRegShaped,
             MovRegMemByte, MovMemRegByte, MovRegMemByteShaped, MovMemRegByteShaped, MovMemImm,
             MovMemImmShaped, MovMemImmByte, MovMemImmByteShaped, MovzxByte, MovzxByteShaped, Lea,
             LeaShaped, PushReg, PopReg>;
using ArithmeticPairForms =
    FormList<AddRegReg, SubRegReg, AndRegReg, OrRegReg, XorRegReg, AddRegImm, SubRegImm, AndRegImm,
             OrRegImm, XorRegImm, IncReg, DecReg, ShlRegImm, ShrRegImm, SarRegImm, RolRegImm,
             RorRegImm, MulReg, ImulReg, ImulRegReg, ImulRegImm>;
#endif

// The compare, test and count forms fused with the Jcc after them, in the conditions that
// loops and comparisons mostly end with; they follow a glide as their Land twins.
// The register forms replace the flags unread; a memory form may fault first, and DEC keeps
// CF.
#define BRANCH_FORM(name, replaces, ...)                                                           \
    template <U32 cc> struct name {                                                                \
        static constexpr bool hasFlagsDeadTwins = false, replacesFlags = replaces;                 \
        template <Pass P> static constexpr OpHandler at = &__VA_ARGS__;                            \
    }

BRANCH_FORM(CmpRegRegBranch, true, aluRegReg<Cmp, U32, FusedBranch<cc, P>>);
BRANCH_FORM(CmpRegImmBranch, true, aluRegImm<Cmp, U32, FusedBranch<cc, P>>);
BRANCH_FORM(CmpRegMemBranch, false, aluRegMem<Cmp, U32, FusedBranch<cc, P>>);
BRANCH_FORM(TestRegRegBranch, true, aluRegReg<Test, U32, FusedBranch<cc, P>>);
BRANCH_FORM(CmpMemImmBranch, false, aluMemImm<Cmp, U32, FusedBranch<cc, P>>);
BRANCH_FORM(DecRegBranch, false, unaryReg<Dec, U32, FusedBranch<cc, P>>);
BRANCH_FORM(CmpMemImmByteBranch, false, aluMemImm<Cmp, U8, FusedBranch<cc, P>>);
#undef BRANCH_FORM

template <template <U32> class Form>
using BranchConditions = FormList<Form<0x2>, Form<0x3>, Form<0x4>, Form<0x5>, Form<0x6>, Form<0x7>,
                                  Form<0xC>, Form<0xD>, Form<0xE>, Form<0xF>>;

template <typename... Lists> struct Concat;
template <typename... A> struct Concat<FormList<A...>> {
    using type = FormList<A...>;
};
template <typename... A, typename... B, typename... Rest>
struct Concat<FormList<A...>, FormList<B...>, Rest...> {
    using type = typename Concat<FormList<A..., B...>, Rest...>::type;
};

#ifdef TESSERA_FEW_PAIRS
using BranchForms = FormList<CmpRegRegBranch<0x4>, CmpRegRegBranch<0x5>, CmpRegImmBranch<0x5>,
                             CmpRegImmBranch<0xC>, DecRegBranch<0x5>>;
#else
using BranchForms =
    typename Concat<BranchConditions<CmpRegRegBranch>, BranchConditions<CmpRegImmBranch>,
                    BranchConditions<CmpRegMemBranch>, BranchConditions<TestRegRegBranch>,
                    BranchConditions<CmpMemImmBranch>, BranchConditions<CmpMemImmByteBranch>,
                    FormList<DecRegBranch<0x4>, DecRegBranch<0x5>>>::type;
#endif
#undef TESSERA_FEW_PAIRS

// First in glide pass G followed by Second in pass P.
template <typename First, Pass G, typename Second, Pass P> inline void registerPairIn()
{
    registerPair(First::template at<G>, Second::template at<P>,
                 First::template at<pairedWith(G, &Second::template at<P>)>,
                 First::template at<Pass::Step>);
}

// First's glide followed by Second in pass P; and either with its flags dead where it has such
// twins (the head only before a form that replaces its flags).
template <typename First, typename Second, Pass P> inline void registerPairOf()
{
    constexpr bool headDies = First::hasFlagsDeadTwins && Second::replacesFlags;
    registerPairIn<First, Pass::Glide, Second, P>();
    if constexpr (headDies)
        registerPairIn<First, Pass::GlideFlagsDead, Second, P>();
    if constexpr (Second::hasFlagsDeadTwins) {
        constexpr Pass dead =
            P.kind == Pass::GlideKind ? Pass::GlideFlagsDead : Pass::LandFlagsDead;
        registerPairIn<First, Pass::Glide, Second, dead>();
        if constexpr (headDies)
            registerPairIn<First, Pass::GlideFlagsDead, Second, dead>();
    }
}

template <typename First, typename... Seconds> void registerPairsOf(FormList<Seconds...>)
{
    (registerPairOf<First, Seconds, Pass::Glide>(), ...);
    (registerPairOf<First, Seconds, Pass::Land>(), ...);
}

template <typename First, typename... Seconds> void registerBranchPairsOf(FormList<Seconds...>)
{
    (registerPairOf<First, Seconds, Pass::Land>(), ...);
}

// The pairs headed by each of Firsts: with each form in its two passes, and with each fused
// compare and branch as its Land twin.
template <typename... Firsts> void registerPairsHeadedBy(FormList<Firsts...>)
{
    (registerPairsOf<Firsts>(MovePairForms()), ...);
    (registerPairsOf<Firsts>(ArithmeticPairForms()), ...);
    (registerBranchPairsOf<Firsts>(BranchForms()), ...);
}

}  // namespace pair_forms
