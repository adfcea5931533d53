#include "stringroutines.h"

#include "cpu/cpu.h"
#include "isa/handlers/widths.h"

namespace {

// The index registers and the counter at an address size.
template <bool address16> struct Indexes {
    static U32 get(const CPU* cpu, U32 r) { return address16 ? U16(cpu->regs[r]) : cpu->regs[r]; }
    static void set(CPU* cpu, U32 r, U32 value)
    {
        if (address16)
            cpu->regs[r] = (cpu->regs[r] & 0xFFFF0000) | U16(value);
        else
            cpu->regs[r] = value;
    }
    static void advance(CPU* cpu, U32 r, U32 step) { set(cpu, r, get(cpu, r) + step); }
};

template <typename T> U32 stepOf(const CPU* cpu)
{
    return (cpu->flags & DF) ? U32(0 - sizeof(T)) : U32(sizeof(T));
}

template <typename T> void recordCompare(CPU* cpu, T dst, T src)
{
    cpu->dst = dst;
    cpu->src = src;
    cpu->result = T(dst - src);
    cpu->lazyKind = U8(FLAGS_SUB8 + OperandWidth<T>::kindOffset);
}

// ---- one element each; the caller has the step

template <typename T, bool a16> void movsElement(CPU* cpu, U32 srcBase, U32 dstBase, U32 step)
{
    using I = Indexes<a16>;
    const T value = OperandWidth<T>::read(cpu, srcBase + I::get(cpu, ESI));
    OperandWidth<T>::write(cpu, dstBase + I::get(cpu, EDI), value);
    I::advance(cpu, ESI, step);
    I::advance(cpu, EDI, step);
}

// Gives whether the elements were equal; the operands are left in dst and src for the
// record.
template <typename T, bool a16>
bool cmpsElement(CPU* cpu, U32 srcBase, U32 dstBase, U32 step, T& dst, T& src)
{
    using I = Indexes<a16>;
    src = OperandWidth<T>::read(cpu, dstBase + I::get(cpu, EDI));
    dst = OperandWidth<T>::read(cpu, srcBase + I::get(cpu, ESI));
    I::advance(cpu, ESI, step);
    I::advance(cpu, EDI, step);
    return dst == src;
}

template <typename T, bool a16> void stosElement(CPU* cpu, U32 dstBase, U32 step)
{
    using I = Indexes<a16>;
    OperandWidth<T>::write(cpu, dstBase + I::get(cpu, EDI), OperandWidth<T>::reg(cpu, EAX));
    I::advance(cpu, EDI, step);
}

template <typename T, bool a16> void lodsElement(CPU* cpu, U32 srcBase, U32 step)
{
    using I = Indexes<a16>;
    const T value = OperandWidth<T>::read(cpu, srcBase + I::get(cpu, ESI));
    OperandWidth<T>::setReg(cpu, EAX, value);
    I::advance(cpu, ESI, step);
}

template <typename T, bool a16> bool scasElement(CPU* cpu, U32 dstBase, U32 step, T& src)
{
    using I = Indexes<a16>;
    src = OperandWidth<T>::read(cpu, dstBase + I::get(cpu, EDI));
    I::advance(cpu, EDI, step);
    return OperandWidth<T>::reg(cpu, EAX) == src;
}

// ---- the routines

template <typename T, bool a16> void movs(CPU* cpu, U32 seg)
{
    movsElement<T, a16>(cpu, cpu->segs[seg].base, cpu->segs[ES].base, stepOf<T>(cpu));
}

template <typename T, bool a16> void movsRepeated(CPU* cpu, U32 seg)
{
    using I = Indexes<a16>;
    U32 count = I::get(cpu, ECX);
    if (count == 0)
        return;
    const U32 srcBase = cpu->segs[seg].base, dstBase = cpu->segs[ES].base;
    const U32 step = stepOf<T>(cpu);
    do {
        movsElement<T, a16>(cpu, srcBase, dstBase, step);
        I::set(cpu, ECX, --count);
    } while (count != 0);
}

template <typename T, bool a16> void cmps(CPU* cpu, U32, U32 seg)
{
    T dst, src;
    cmpsElement<T, a16>(cpu, cpu->segs[seg].base, cpu->segs[ES].base, stepOf<T>(cpu), dst, src);
    recordCompare<T>(cpu, dst, src);
}

template <typename T, bool a16> void cmpsRepeated(CPU* cpu, U32 repeatZero, U32 seg)
{
    using I = Indexes<a16>;
    U32 count = I::get(cpu, ECX);
    if (count == 0)
        return;
    const U32 srcBase = cpu->segs[seg].base, dstBase = cpu->segs[ES].base;
    const U32 step = stepOf<T>(cpu);
    T dst, src;
    bool equal;
    do {
        equal = cmpsElement<T, a16>(cpu, srcBase, dstBase, step, dst, src);
        I::set(cpu, ECX, --count);
    } while (count != 0 && equal == (repeatZero != 0));
    recordCompare<T>(cpu, dst, src);
}

template <typename T, bool a16> void stos(CPU* cpu)
{
    stosElement<T, a16>(cpu, cpu->segs[ES].base, stepOf<T>(cpu));
}

template <typename T, bool a16> void stosRepeated(CPU* cpu)
{
    using I = Indexes<a16>;
    U32 count = I::get(cpu, ECX);
    if (count == 0)
        return;
    const U32 dstBase = cpu->segs[ES].base;
    const U32 step = stepOf<T>(cpu);
    do {
        stosElement<T, a16>(cpu, dstBase, step);
        I::set(cpu, ECX, --count);
    } while (count != 0);
}

template <typename T, bool a16> void lods(CPU* cpu, U32 seg)
{
    lodsElement<T, a16>(cpu, cpu->segs[seg].base, stepOf<T>(cpu));
}

template <typename T, bool a16> void lodsRepeated(CPU* cpu, U32 seg)
{
    using I = Indexes<a16>;
    U32 count = I::get(cpu, ECX);
    if (count == 0)
        return;
    const U32 srcBase = cpu->segs[seg].base;
    const U32 step = stepOf<T>(cpu);
    do {
        lodsElement<T, a16>(cpu, srcBase, step);
        I::set(cpu, ECX, --count);
    } while (count != 0);
}

template <typename T, bool a16> void scas(CPU* cpu, U32)
{
    T src;
    scasElement<T, a16>(cpu, cpu->segs[ES].base, stepOf<T>(cpu), src);
    recordCompare<T>(cpu, OperandWidth<T>::reg(cpu, EAX), src);
}

template <typename T, bool a16> void scasRepeated(CPU* cpu, U32 repeatZero)
{
    using I = Indexes<a16>;
    U32 count = I::get(cpu, ECX);
    if (count == 0)
        return;
    const U32 dstBase = cpu->segs[ES].base;
    const U32 step = stepOf<T>(cpu);
    T src;
    bool equal;
    do {
        equal = scasElement<T, a16>(cpu, dstBase, step, src);
        I::set(cpu, ECX, --count);
    } while (count != 0 && equal == (repeatZero != 0));
    recordCompare<T>(cpu, OperandWidth<T>::reg(cpu, EAX), src);
}

}  // namespace

#define STRING_ROUTINES(size, T, a, a16)                                                           \
    void movs##size##a(CPU* cpu, U32 seg)                                                          \
    {                                                                                              \
        movs<T, a16>(cpu, seg);                                                                    \
    }                                                                                              \
    void movs##size##a##r(CPU* cpu, U32 seg)                                                       \
    {                                                                                              \
        movsRepeated<T, a16>(cpu, seg);                                                            \
    }                                                                                              \
    void cmps##size##a(CPU* cpu, U32 repeatZero, U32 seg)                                          \
    {                                                                                              \
        cmps<T, a16>(cpu, repeatZero, seg);                                                        \
    }                                                                                              \
    void cmps##size##a##r(CPU* cpu, U32 repeatZero, U32 seg)                                       \
    {                                                                                              \
        cmpsRepeated<T, a16>(cpu, repeatZero, seg);                                                \
    }                                                                                              \
    void stos##size##a(CPU* cpu)                                                                   \
    {                                                                                              \
        stos<T, a16>(cpu);                                                                         \
    }                                                                                              \
    void stos##size##a##r(CPU* cpu)                                                                \
    {                                                                                              \
        stosRepeated<T, a16>(cpu);                                                                 \
    }                                                                                              \
    void lods##size##a(CPU* cpu, U32 seg)                                                          \
    {                                                                                              \
        lods<T, a16>(cpu, seg);                                                                    \
    }                                                                                              \
    void lods##size##a##r(CPU* cpu, U32 seg)                                                       \
    {                                                                                              \
        lodsRepeated<T, a16>(cpu, seg);                                                            \
    }                                                                                              \
    void scas##size##a(CPU* cpu, U32 repeatZero)                                                   \
    {                                                                                              \
        scas<T, a16>(cpu, repeatZero);                                                             \
    }                                                                                              \
    void scas##size##a##r(CPU* cpu, U32 repeatZero)                                                \
    {                                                                                              \
        scasRepeated<T, a16>(cpu, repeatZero);                                                     \
    }

STRING_ROUTINES(b, U8, 16, true)
STRING_ROUTINES(b, U8, 32, false)
STRING_ROUTINES(w, U16, 16, true)
STRING_ROUTINES(w, U16, 32, false)
STRING_ROUTINES(d, U32, 16, true)
STRING_ROUTINES(d, U32, 32, false)
