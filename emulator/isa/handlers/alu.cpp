// The integer arithmetic and logic group: ADD, OR, ADC, SBB, AND, SUB, XOR, CMP and TEST,
// and the one-operand NOT, NEG, INC and DEC, in every width and operand form: the table's
// bindings, the fused compare-and-branch handlers and the passes. The forms themselves, one
// template per operand form instantiated per operation and width, are in alu_forms.h.
#include "alu_forms.h"

#include <array>
#include <utility>

namespace {

using namespace forms;

// e W: memory.
template <typename Op, typename T> void unaryMem(CPU* cpu, DecodedOp* op)
{
    const U32 address = effectiveAddress(cpu, op);
    const U32 carry = carryKept<Op>(cpu);
    const T value = Width<T>::read(cpu, address);
    const T result = T(Op::apply(value));
    Width<T>::write(cpu, address, result);
    commitUnary<Op, T>(cpu, value, result, carry);
    return continueChain(cpu, op);
}

// NOT and NEG ids: r8, e8, r16, e16, r32, e32 from `first`.
template <typename Op> void bindUnary(OpHandler* table, U32 first)
{
    table[first + 0] = unaryReg<Op, U8>;
    table[first + 1] = unaryMem<Op, U8>;
    table[first + 2] = unaryReg<Op, U16>;
    table[first + 3] = unaryMem<Op, U16>;
    table[first + 4] = unaryReg<Op, U32>;
    table[first + 5] = unaryMem<Op, U32>;
}

// The TEST ids of one width: e W r W, r W r W, W _reg, W _mem.
template <typename T> void bindTestWidth(OpHandler* table, U32 first)
{
    table[first + 0] = aluMemReg<Test, T>;
    table[first + 1] = aluRegReg<Test, T>;
    table[first + 2] = aluRegImm<Test, T>;
    table[first + 3] = aluMemImm<Test, T>;
}

// The fifteen ids of one operation, from `first` (its r8e8 form): per width r W e W,
// e W r W, r W r W, W _reg, W _mem, widths 8, 16, 32.
template <typename Op, typename T> void bindWidth(OpHandler* table, U32 first)
{
    table[first + 0] = aluRegMem<Op, T>;
    table[first + 1] = aluMemReg<Op, T>;
    table[first + 2] = aluRegReg<Op, T>;
    table[first + 3] = aluRegImm<Op, T>;
    table[first + 4] = aluMemImm<Op, T>;
}

template <typename Op> void bindOperation(OpHandler* table, U32 first)
{
    bindWidth<Op, U8>(table, first);
    bindWidth<Op, U16>(table, first + 5);
    bindWidth<Op, U32>(table, first + 10);
}

// The sixteen fused handlers of one form, by condition, in pass P.
template <template <typename> class Form, Pass P, size_t... cc>
constexpr std::array<OpHandler, 16> fusedRow(std::index_sequence<cc...>)
{
    return {Form<FusedBranch<cc, P>>::handler...};
}

#define FUSED_FORM(name, form, Op, T)                                                  \
    template <typename F> struct name {                                                \
        static constexpr OpHandler handler = form<Op, T, F>;                           \
    }

FUSED_FORM(CmpRegMem8, aluRegMem, Cmp, U8);
FUSED_FORM(CmpMemReg8, aluMemReg, Cmp, U8);
FUSED_FORM(CmpRegReg8, aluRegReg, Cmp, U8);
FUSED_FORM(CmpRegImm8, aluRegImm, Cmp, U8);
FUSED_FORM(CmpMemImm8, aluMemImm, Cmp, U8);
FUSED_FORM(CmpRegMem32, aluRegMem, Cmp, U32);
FUSED_FORM(CmpMemReg32, aluMemReg, Cmp, U32);
FUSED_FORM(CmpRegReg32, aluRegReg, Cmp, U32);
FUSED_FORM(CmpRegImm32, aluRegImm, Cmp, U32);
FUSED_FORM(CmpMemImm32, aluMemImm, Cmp, U32);
FUSED_FORM(TestMemReg8, aluMemReg, Test, U8);
FUSED_FORM(TestRegReg8, aluRegReg, Test, U8);
FUSED_FORM(TestRegImm8, aluRegImm, Test, U8);
FUSED_FORM(TestMemImm8, aluMemImm, Test, U8);
FUSED_FORM(TestMemReg32, aluMemReg, Test, U32);
FUSED_FORM(TestRegReg32, aluRegReg, Test, U32);
FUSED_FORM(TestRegImm32, aluRegImm, Test, U32);
FUSED_FORM(TestMemImm32, aluMemImm, Test, U32);
FUSED_FORM(AddRegReg32, aluRegReg, Add, U32);
FUSED_FORM(AddRegImm32, aluRegImm, Add, U32);
FUSED_FORM(SubRegReg32, aluRegReg, Sub, U32);
FUSED_FORM(SubRegImm32, aluRegImm, Sub, U32);
FUSED_FORM(AndRegReg32, aluRegReg, And, U32);
FUSED_FORM(AndRegImm32, aluRegImm, And, U32);
FUSED_FORM(OrRegReg32, aluRegReg, Or, U32);
FUSED_FORM(OrRegImm32, aluRegImm, Or, U32);
FUSED_FORM(XorRegReg32, aluRegReg, Xor, U32);
FUSED_FORM(XorRegImm32, aluRegImm, Xor, U32);
FUSED_FORM(IncReg32, unaryReg, Inc, U32);
FUSED_FORM(DecReg32, unaryReg, Dec, U32);
#undef FUSED_FORM

// The Step handlers the table binds, and their Land twins, which may follow a glide.
struct FusedForms {
    U16 inst;
    std::array<OpHandler, 16> handlers;
    std::array<OpHandler, 16> lands;
};

template <template <typename> class Form> constexpr FusedForms fused(U16 id)
{
    return {id, fusedRow<Form, Pass::Step>(std::make_index_sequence<16>()),
            fusedRow<Form, Pass::Land>(std::make_index_sequence<16>())};
}

const FusedForms fusedForms[] = {
    fused<CmpRegMem8>(inst::cmpr8e8),     fused<CmpMemReg8>(inst::cmpe8r8),
    fused<CmpRegReg8>(inst::cmpr8r8),     fused<CmpRegImm8>(inst::cmp8_reg),
    fused<CmpMemImm8>(inst::cmp8_mem),    fused<CmpRegMem32>(inst::cmpr32e32),
    fused<CmpMemReg32>(inst::cmpe32r32),  fused<CmpRegReg32>(inst::cmpr32r32),
    fused<CmpRegImm32>(inst::cmp32_reg),  fused<CmpMemImm32>(inst::cmp32_mem),
    fused<TestMemReg8>(inst::teste8r8),   fused<TestRegReg8>(inst::testr8r8),
    fused<TestRegImm8>(inst::test8_reg),  fused<TestMemImm8>(inst::test8_mem),
    fused<TestMemReg32>(inst::teste32r32), fused<TestRegReg32>(inst::testr32r32),
    fused<TestRegImm32>(inst::test32_reg), fused<TestMemImm32>(inst::test32_mem),
    fused<AddRegReg32>(inst::addr32r32),  fused<AddRegImm32>(inst::add32_reg),
    fused<SubRegReg32>(inst::subr32r32),  fused<SubRegImm32>(inst::sub32_reg),
    fused<AndRegReg32>(inst::andr32r32),  fused<AndRegImm32>(inst::and32_reg),
    fused<OrRegReg32>(inst::orr32r32),    fused<OrRegImm32>(inst::or32_reg),
    fused<XorRegReg32>(inst::xorr32r32),  fused<XorRegImm32>(inst::xor32_reg),
    fused<IncReg32>(inst::inc32_reg),     fused<DecReg32>(inst::dec32_reg),
};

// A form of one operation at width T in its three passes: the register forms, and the
// memory forms (whose Slow twins make EIP exact).
template <template <typename, typename, typename> class Form, typename Op, typename T>
void registerPasses()
{
    registerEipPasses(Form<Op, T, ContinueAs<Pass::Step>>::handler,
                      Form<Op, T, ContinueAs<Pass::Glide>>::handler,
                      Form<Op, T, ContinueAs<Pass::Land>>::handler);
}

// The twins of a form's glide and land that leave the flags alone (bindDeadFlags).
template <template <typename, typename, typename> class Form, typename Op, typename T>
void registerFlagsDeadTwins()
{
    registerFlagsDeadTwin(Form<Op, T, ContinueAs<Pass::Glide>>::handler,
                          Form<Op, T, ContinueAs<Pass::GlideFlagsDead>>::handler);
    registerFlagsDeadTwin(Form<Op, T, ContinueAs<Pass::Land>>::handler,
                          Form<Op, T, ContinueAs<Pass::LandFlagsDead>>::handler);
}

// The handler templates above as class templates, which registerPasses can take.
#define HANDLER_FORM(name, form)                                                                   \
    template <typename Op, typename T, typename F> struct name {                                   \
        static constexpr OpHandler handler = form<Op, T, F>;                                       \
    }

HANDLER_FORM(RegRegForm, aluRegReg);
HANDLER_FORM(RegImmForm, aluRegImm);
HANDLER_FORM(RegMemForm, aluRegMem);
HANDLER_FORM(MemRegForm, aluMemReg);
HANDLER_FORM(MemImmForm, aluMemImm);
HANDLER_FORM(UnaryRegForm, unaryReg);
#undef HANDLER_FORM

template <typename... Ops> void registerAluPasses()
{
    (registerPasses<RegRegForm, Ops, U32>(), ...);
    (registerPasses<RegImmForm, Ops, U32>(), ...);
    (registerPasses<RegRegForm, Ops, U8>(), ...);
    (registerPasses<RegImmForm, Ops, U8>(), ...);
}

template <typename... Ops> void registerMemoryPasses()
{
    (registerPasses<RegMemForm, Ops, U32>(), ...);
    (registerPasses<MemRegForm, Ops, U32>(), ...);
    (registerPasses<MemImmForm, Ops, U32>(), ...);
}

// The flagsDead twins of the operations that write their destination: INC and DEC, and
// every form but the 16-bit ones of the others.
template <typename... Ops> void registerDeadFlagsTwinsOf()
{
    (registerFlagsDeadTwins<RegRegForm, Ops, U32>(), ...);
    (registerFlagsDeadTwins<RegImmForm, Ops, U32>(), ...);
    (registerFlagsDeadTwins<RegRegForm, Ops, U8>(), ...);
    (registerFlagsDeadTwins<RegImmForm, Ops, U8>(), ...);
    (registerFlagsDeadTwins<RegMemForm, Ops, U32>(), ...);
    (registerFlagsDeadTwins<MemRegForm, Ops, U32>(), ...);
    (registerFlagsDeadTwins<MemImmForm, Ops, U32>(), ...);
}

}  // namespace

OpHandler fusedBranchHandler(U32 flagsInst, U32 branchInst)
{
    if (branchInst < inst::jumpO || branchInst > inst::jumpO + 15)
        return nullptr;
    for (const FusedForms& forms : fusedForms) {
        if (forms.inst == flagsInst)
            return forms.handlers[branchInst - inst::jumpO];
    }
    return nullptr;
}

void bindAluHandlers(OpHandler* table)
{
    registerAluPasses<Add, Or, Adc, Sbb, And, Sub, Xor, Cmp, Test>();
    registerMemoryPasses<Add, Or, Adc, Sbb, And, Sub, Xor, Cmp>();
    registerPasses<MemRegForm, Test, U32>();
    registerPasses<MemImmForm, Test, U32>();
    registerPasses<UnaryRegForm, Not, U32>();
    registerPasses<UnaryRegForm, Neg, U32>();
    registerPasses<UnaryRegForm, Inc, U32>();
    registerPasses<UnaryRegForm, Dec, U32>();
    registerDeadFlagsTwinsOf<Add, Or, And, Sub, Xor>();
    registerFlagsDeadTwins<UnaryRegForm, Inc, U32>();
    registerFlagsDeadTwins<UnaryRegForm, Dec, U32>();
    // A fused op never glides (a Jcc, which has no passes, follows it): it may only land.
    for (const FusedForms& forms : fusedForms) {
        for (size_t cc = 0; cc < 16; ++cc)
            registerEipPasses(forms.handlers[cc], forms.lands[cc], forms.lands[cc]);
    }
    bindOperation<Add>(table, inst::addr8e8);
    bindOperation<Or>(table, inst::orr8e8);
    bindOperation<Adc>(table, inst::adcr8e8);
    bindOperation<Sbb>(table, inst::sbbr8e8);
    bindOperation<And>(table, inst::andr8e8);
    bindOperation<Sub>(table, inst::subr8e8);
    bindOperation<Xor>(table, inst::xorr8e8);
    bindOperation<Cmp>(table, inst::cmpr8e8);
    bindTestWidth<U8>(table, inst::teste8r8);
    bindTestWidth<U16>(table, inst::teste16r16);
    bindTestWidth<U32>(table, inst::teste32r32);
    bindUnary<Not>(table, inst::notr8);
    bindUnary<Neg>(table, inst::negr8);

    table[inst::inc8_reg] = unaryReg<Inc, U8>;
    table[inst::inc16_reg] = unaryReg<Inc, U16>;
    table[inst::inc32_reg] = unaryReg<Inc, U32>;
    table[inst::inc8_mem8] = unaryMem<Inc, U8>;
    table[inst::inc16_mem16] = unaryMem<Inc, U16>;
    table[inst::inc32_mem32] = unaryMem<Inc, U32>;
    table[inst::dec8_reg] = unaryReg<Dec, U8>;
    table[inst::dec16_reg] = unaryReg<Dec, U16>;
    table[inst::dec32_reg] = unaryReg<Dec, U32>;
    table[inst::dec8_mem8] = unaryMem<Dec, U8>;
    table[inst::dec16_mem16] = unaryMem<Dec, U16>;
    table[inst::dec32_mem32] = unaryMem<Dec, U32>;
}
