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

// A form of the list: its handler in pass P.
#define PAIR_FORM(name, ...)                                                                       \
    struct name {                                                                                  \
        template <Pass P> static constexpr OpHandler at = &__VA_ARGS__;                            \
    }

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
PAIR_FORM(AddRegReg, aluRegReg<Add, U32, ContinueAs<P>>);
PAIR_FORM(SubRegReg, aluRegReg<Sub, U32, ContinueAs<P>>);
PAIR_FORM(AndRegReg, aluRegReg<And, U32, ContinueAs<P>>);
PAIR_FORM(OrRegReg, aluRegReg<Or, U32, ContinueAs<P>>);
PAIR_FORM(XorRegReg, aluRegReg<Xor, U32, ContinueAs<P>>);
PAIR_FORM(AddRegImm, aluRegImm<Add, U32, ContinueAs<P>>);
PAIR_FORM(SubRegImm, aluRegImm<Sub, U32, ContinueAs<P>>);
PAIR_FORM(AndRegImm, aluRegImm<And, U32, ContinueAs<P>>);
PAIR_FORM(OrRegImm, aluRegImm<Or, U32, ContinueAs<P>>);
PAIR_FORM(XorRegImm, aluRegImm<Xor, U32, ContinueAs<P>>);
PAIR_FORM(IncReg, unaryReg<Inc, U32, ContinueAs<P>>);
PAIR_FORM(DecReg, unaryReg<Dec, U32, ContinueAs<P>>);
PAIR_FORM(ShlRegImm, shiftRegImm<shl32_reg, P>);
PAIR_FORM(ShrRegImm, shiftRegImm<shr32_reg, P>);
PAIR_FORM(SarRegImm, shiftRegImm<sar32_reg, P>);
PAIR_FORM(RolRegImm, shiftRegImm<rol32_reg, P>);
PAIR_FORM(RorRegImm, shiftRegImm<ror32_reg, P>);
PAIR_FORM(MulReg, multiplyReg<U32, common_mul32, P>);
PAIR_FORM(ImulReg, multiplyReg<U32, common_imul32, P>);
PAIR_FORM(ImulRegReg, dimulRegReg<U32, common_dimul32, P>);
PAIR_FORM(ImulRegImm, dimulImmReg<U32, common_dimul32, P>);
#undef PAIR_FORM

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
#define BRANCH_FORM(name, ...)                                                                     \
    template <U32 cc> struct name {                                                                \
        template <Pass P> static constexpr OpHandler at = &__VA_ARGS__;                            \
    }

BRANCH_FORM(CmpRegRegBranch, aluRegReg<Cmp, U32, FusedBranch<cc, P>>);
BRANCH_FORM(CmpRegImmBranch, aluRegImm<Cmp, U32, FusedBranch<cc, P>>);
BRANCH_FORM(CmpRegMemBranch, aluRegMem<Cmp, U32, FusedBranch<cc, P>>);
BRANCH_FORM(TestRegRegBranch, aluRegReg<Test, U32, FusedBranch<cc, P>>);
BRANCH_FORM(CmpMemImmBranch, aluMemImm<Cmp, U32, FusedBranch<cc, P>>);
BRANCH_FORM(DecRegBranch, unaryReg<Dec, U32, FusedBranch<cc, P>>);
BRANCH_FORM(CmpMemImmByteBranch, aluMemImm<Cmp, U8, FusedBranch<cc, P>>);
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

// First's glide followed by Second in pass P.
template <typename First, typename Second, Pass P> inline void registerPairOf()
{
    registerPair(First::template at<Pass::Glide>, Second::template at<P>,
                 First::template at<Pass{Pass::GlideKind, &Second::template at<P>, true}>,
                 First::template at<Pass::Step>);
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
