// Segment loads, far transfers, ENTER and the descriptor tests.
//
// The guest runs at privilege level 3 with flat segments; segment registers other than the
// flat ones come from the thread's local descriptor table (modify_ldt) and its TLS entries
// (set_thread_area), both found at selector >> 3 through the CPU's gate. No privilege
// change is ever made by a far CALL; RET and IRET to an outer level exist for completeness.
//
// Every transfer reads what it needs from the stack first and changes registers only once
// every check passed and every write succeeded, so a refused or faulting transfer leaves
// the CPU as it was.

#include "base/log.h"
#include "cpu/cpugate.h"
#include "cpu.h"

namespace {

constexpr int SEGMENT_NOT_PRESENT = 11;
constexpr int STACK_FAULT = 12;

// FLAGS bits that IRET loads: ID, AC, NT and OF, DF, IF, TF, SF, ZF, AF, PF, CF (IOPL only
// at level 0, IF only with IOPL at or above the level); in virtual-8086 mode a 16-bit IRET
// clears AC and ID; entering virtual-8086 mode loads VM instead of NT.
constexpr U32 IRET_FLAGS = 0x244FD5;
constexpr U32 IRET_FLAGS_16 = 0x4FD5;
constexpr U32 IRET_FLAGS_TO_V86 = 0x260FD5;
// Bit 1 of FLAGS always reads 1.
constexpr U32 FLAGS_RESERVED = 0x2;

bool is32Bit(const KLdtEntry* descriptor)
{
    return (descriptor->flags & LDT_SEG_32BIT) != 0;
}

U32 iopl(U32 flags)
{
    return (flags >> 12) & 3;
}

// The thread's descriptor for a selector, or null (also for a CPU without a thread).
KLdtEntry* descriptorOf(const CPU* cpu, U32 selector)
{
    if (!cpu->thread)
        return nullptr;
    return cpuLdtEntry(const_cast<CPU*>(cpu), selector >> 3);
}

// Stack words at ESP + offset (stack-masked), without moving ESP.
U32 readStack(CPU* cpu, U32 offset, bool op32)
{
    const U32 address = cpu->segs[SS].base + ((cpu->regs[ESP] + offset) & cpu->stackMask);
    return op32 ? cpu->memory->readd(address) : cpu->memory->readw(address);
}

// The stack masks of a newly loaded stack segment: a 16-bit one moves SP alone, and the
// process is marked as using one.
void setStackSize(CPU* cpu, const KLdtEntry* descriptor)
{
    if (is32Bit(descriptor)) {
        cpu->stackNotMask = 0;
        cpu->stackMask = 0xFFFFFFFF;
    } else {
        cpu->stackNotMask = 0xFFFF0000;
        cpu->stackMask = 0x0000FFFF;
        if (cpuGate.loaded16BitStack)
            cpuGate.loaded16BitStack(cpu);
    }
}

// Loads SS as an outer-level RET or IRET does, and the stack pointer with it.
void loadOuterStack(CPU* cpu, const KLdtEntry* descriptor, U32 selector, U32 newEsp)
{
    cpu->setSeg(SS, descriptor->baseAddress, CPU::makeSegmentInternal(selector));
    setStackSize(cpu, descriptor);
    cpu->regs[ESP] = (cpu->regs[ESP] & cpu->stackNotMask) | (newEsp & cpu->stackMask);
}

}  // namespace

bool CPU::setSegment(U32 index, U32 selector)
{
    if (index > GS)
        kpanic_fmt("CPU::setSegment invalid segment: %d", int(index));
    selector &= 0xFFFF;
    if (flags & VM) {
        setSeg(index, selector << 4, selector);
        if (index == CS)
            setIsBig(0);
        return true;
    }
    // The guest sees the flat selectors as 0x0B and 0x13; they stand for 0x0F and 0x17.
    const U32 internal = makeSegmentInternal(selector);
    if (internal < 4) {
        setSeg(index, 0, internal);
        return true;
    }
    const U32 error = internal & 0xFFFC;
    const KLdtEntry* descriptor = descriptorOf(this, internal);
    if (!descriptor) {
        prepareException(GENERAL_PROTECTION, int(error));
        return false;
    }
    if (descriptor->flags & LDT_SEG_NOT_PRESENT) {
        prepareException(index == SS ? STACK_FAULT : SEGMENT_NOT_PRESENT, int(error));
        return false;
    }
    if (index == SS && (((descriptor->flags & LDT_CONTENTS) >> 1) == LDT_CONTENTS_CODE ||
                        (descriptor->flags & LDT_READ_EXEC_ONLY))) {
        prepareException(GENERAL_PROTECTION, 0);
        return false;
    }
    setSeg(index, descriptor->baseAddress, internal);
    if (index == SS) {
        setStackSize(this, descriptor);
    } else if (index == CS) {
        setIsBig(is32Bit(descriptor) ? 1 : 0);
    }
    return true;
}

void CPU::call(bool op32, U32 selector, U32 offset, U32 returnEip)
{
    // A selector slot is 16 bits wide; whatever a 32-bit slot holds above them is ignored.
    selector &= 0xFFFF;
    const KLdtEntry* descriptor = nullptr;
    if (!(flags & VM)) {
        if ((selector & 0xFFFC) == 0) {
            kwarn("CALL:CS selector zero");
            prepareException(GENERAL_PROTECTION, 0);
            return;
        }
        descriptor = descriptorOf(this, selector);
        if (!descriptor) {
            prepareException(SEGMENT_NOT_PRESENT, int(selector & 0xFFFC));
            return;
        }
    }
    // Both pushes on a copy of ESP: a faulting second write leaves ESP as it was.
    U32 esp = regs[ESP];
    if (op32) {
        esp = push32_r(esp, getSegValue(CS));
        esp = push32_r(esp, returnEip);
    } else {
        esp = push16_r(esp, U16(getSegValue(CS)));
        esp = push16_r(esp, U16(returnEip));
    }
    regs[ESP] = esp;
    eip = op32 ? offset : (offset & 0xFFFF);
    if (flags & VM) {
        setIsBig(0);
        setSeg(CS, selector << 4, selector);
    } else {
        setIsBig(is32Bit(descriptor) ? 1 : 0);
        setSeg(CS, descriptor->baseAddress, makeSegmentInternal((selector & 0xFFFC) | cpl));
    }
}

void CPU::jmp(bool op32, U32 selector, U32 offset)
{
    selector &= 0xFFFF;
    if (flags & VM) {
        eip = op32 ? offset : (offset & 0xFFFF);
        setSeg(CS, selector << 4, selector);
        setIsBig(0);
        return;
    }
    if ((selector & 0xFFFC) == 0) {
        kwarn("JMP:CS selector zero");
        prepareException(GENERAL_PROTECTION, 0);
        return;
    }
    const KLdtEntry* descriptor = descriptorOf(this, selector);
    if (!descriptor) {
        prepareException(SEGMENT_NOT_PRESENT, int(selector & 0xFFFC));
        return;
    }
    setIsBig(is32Bit(descriptor) ? 1 : 0);
    setSeg(CS, descriptor->baseAddress, makeSegmentInternal((selector & 0xFFFC) | cpl));
    eip = op32 ? offset : (offset & 0xFFFF);
}

void CPU::ret(bool op32, U32 releaseBytes)
{
    const U32 width = op32 ? 4 : 2;
    const U32 offset = readStack(this, 0, op32);
    // The processor takes the low 16 bits of a 32-bit selector slot.
    const U32 selector = readStack(this, width, op32) & 0xFFFF;
    if (flags & VM) {
        const U32 moved = regs[ESP] + 2 * width + releaseBytes;
        regs[ESP] = (regs[ESP] & stackNotMask) | (moved & stackMask);
        setSegment(CS, selector);
        eip = offset;
        setIsBig(0);
        return;
    }
    const U32 rpl = selector & 3;
    if (rpl < cpl) {
        prepareException(GENERAL_PROTECTION, int(selector & 0xFFFC));
        return;
    }
    if ((selector & 0xFFFC) == 0) {
        kwarn("RET:CS selector zero");
        prepareException(GENERAL_PROTECTION, 0);
        return;
    }
    const KLdtEntry* descriptor = descriptorOf(this, selector);
    if (!descriptor) {
        prepareException(SEGMENT_NOT_PRESENT, int(selector & 0xFFFC));
        return;
    }
    if (rpl == cpl) {
        const U32 moved = regs[ESP] + 2 * width + releaseBytes;
        regs[ESP] = (regs[ESP] & stackNotMask) | (moved & stackMask);
        setSeg(CS, descriptor->baseAddress, makeSegmentInternal(selector));
        setIsBig(is32Bit(descriptor) ? 1 : 0);
        eip = offset;
        return;
    }

    // Return to an outer level: the new ESP and SS follow the released arguments.
    const U32 newEsp = readStack(this, 2 * width + releaseBytes, op32);
    const U32 stackSelector = readStack(this, 3 * width + releaseBytes, op32) & 0xFFFF;
    if ((stackSelector & 0xFFFC) == 0) {
        kwarn("RET to outer level with SS selector zero");
        prepareException(GENERAL_PROTECTION, 0);
        return;
    }
    if ((stackSelector & 3) != rpl) {
        kwarn("RET to outer segment with invalid SS privileges");
        prepareException(GENERAL_PROTECTION, int(stackSelector & 0xFFFC));
        return;
    }
    const KLdtEntry* stackDescriptor = descriptorOf(this, stackSelector);
    if (!stackDescriptor) {
        kwarn("RET:Stack segment not present");
        prepareException(STACK_FAULT, int(stackSelector & 0xFFFC));
        return;
    }
    cpl = rpl;
    setSeg(CS, descriptor->baseAddress, makeSegmentInternal((selector & 0xFFFC) | rpl));
    setIsBig(is32Bit(descriptor) ? 1 : 0);
    eip = offset;
    loadOuterStack(this, stackDescriptor, stackSelector, newEsp + releaseBytes);
}

void CPU::iret(bool op32)
{
    const U32 width = op32 ? 4 : 2;
    const U32 offset = readStack(this, 0, op32);
    U32 selector = readStack(this, width, op32);
    U32 popped = readStack(this, 2 * width, op32);

    if (flags & VM) {
        if (iopl(flags) != 3) {
            prepareException(GENERAL_PROTECTION, 0);
            return;
        }
        regs[ESP] = (regs[ESP] & stackNotMask) | ((regs[ESP] + 3 * width) & stackMask);
        eip = offset;
        setSegment(CS, selector & 0xFFFF);
        const U32 mask = op32 ? IRET_FLAGS : IRET_FLAGS_16;
        flags = (flags & ~(IRET_FLAGS | FLAGS_RESERVED)) | (popped & mask) | FLAGS_RESERVED;
        updateDebugTrapActive();
        setIsBig(0);
        lazyKind = FLAGS_NONE;
        return;
    }
    // A task return (NT set, which POPF lets a guest do) has no task to return to: the
    // guest gets the general-protection fault, as under a 64-bit kernel.
    if (flags & NT) {
        prepareException(GENERAL_PROTECTION, 0);
        return;
    }
    if (op32 && (popped & VM)) {
        // Entering virtual-8086 mode takes privilege level 0, which a guest never has.
        if (cpl != 0) {
            prepareException(GENERAL_PROTECTION, 0);
            return;
        }
        U32 values[6];  // ESP, SS, ES, DS, FS, GS
        for (U32 i = 0; i < 6; ++i)
            values[i] = readStack(this, 12 + 4 * i, true);
        eip = offset & 0xFFFF;
        flags = (flags & ~(IRET_FLAGS_TO_V86 | FLAGS_RESERVED)) | (popped & IRET_FLAGS_TO_V86) |
                FLAGS_RESERVED;
        updateDebugTrapActive();
        lazyKind = FLAGS_NONE;
        cpl = 3;
        setSegment(SS, values[1] & 0xFFFF);
        setSegment(ES, values[2] & 0xFFFF);
        setSegment(DS, values[3] & 0xFFFF);
        setSegment(FS, values[4] & 0xFFFF);
        setSegment(GS, values[5] & 0xFFFF);
        regs[ESP] = values[0];
        setIsBig(0);
        setSegment(CS, selector & 0xFFFF);
        return;
    }
    if (!op32)
        popped = (flags & 0xFFFF0000) | (popped & 0xFFFF);
    selector &= 0xFFFF;

    if ((selector & 0xFFFC) == 0) {
        kwarn("IRET:CS selector zero");
        prepareException(GENERAL_PROTECTION, 0);
        return;
    }
    const U32 rpl = selector & 3;
    if (rpl < cpl) {
        kwarn("IRET to lower privilege");
        prepareException(GENERAL_PROTECTION, int(selector & 0xFFFC));
        return;
    }
    const KLdtEntry* descriptor = descriptorOf(this, selector);
    if (!descriptor) {
        kwarn("IRET with nonpresent code segment");
        prepareException(SEGMENT_NOT_PRESENT, int(selector & 0xFFFC));
        return;
    }
    U32 mask = IRET_FLAGS | (cpl == 0 ? IOPL : 0);
    if (iopl(flags) < cpl)
        mask &= ~IF;

    if (rpl == cpl) {
        regs[ESP] = (regs[ESP] & stackNotMask) | ((regs[ESP] + 3 * width) & stackMask);
        setSeg(CS, descriptor->baseAddress, makeSegmentInternal(selector));
        setIsBig(is32Bit(descriptor) ? 1 : 0);
        eip = offset;
        lazyKind = FLAGS_NONE;
        flags = (flags & ~mask) | (popped & mask) | FLAGS_RESERVED;
        updateDebugTrapActive();
        return;
    }

    // Return to an outer level: the new ESP and SS follow FLAGS on the stack.
    const U32 newEsp = readStack(this, 3 * width, op32);
    const U32 stackSelector = readStack(this, 4 * width, op32);
    if ((stackSelector & 0xFFFC) == 0) {
        kwarn("IRET:Outer level:SS selector zero");
        prepareException(GENERAL_PROTECTION, 0);
        return;
    }
    if ((stackSelector & 3) != rpl) {
        kwarn("IRET:Outer level:SS rpl!=CS rpl");
        prepareException(GENERAL_PROTECTION, int(stackSelector & 0xFFFC));
        return;
    }
    if (stackSelector > 0xFFFF) {
        kwarn("IRET:Outer level:SS beyond limit");
        prepareException(GENERAL_PROTECTION, int(stackSelector & 0xFFFC));
        return;
    }
    const KLdtEntry* stackDescriptor = descriptorOf(this, stackSelector);
    if (!stackDescriptor) {
        kwarn("IRET:Outer level:Stack segment not present");
        prepareException(SEGMENT_NOT_PRESENT, int(stackSelector & 0xFFFC));
        return;
    }
    setSeg(CS, descriptor->baseAddress, makeSegmentInternal(selector));
    setIsBig(is32Bit(descriptor) ? 1 : 0);
    flags = (flags & ~mask) | (popped & mask) | FLAGS_RESERVED;
    updateDebugTrapActive();
    lazyKind = FLAGS_NONE;
    cpl = rpl;
    eip = offset;
    loadOuterStack(this, stackDescriptor, stackSelector, newEsp);
}

void CPU::enter(bool op32, U32 frameSize, U32 level)
{
    const U32 width = op32 ? 4 : 2;
    const U32 base = segs[SS].base;
    auto write = [&](U32 at, U32 value) {
        if (op32)
            memory->writed(base + (at & stackMask), value);
        else
            memory->writew(base + (at & stackMask), U16(value));
    };
    auto read = [&](U32 at) {
        return op32 ? memory->readd(base + (at & stackMask))
                    : memory->readw(base + (at & stackMask));
    };

    U32 t = (regs[ESP] & stackMask) - width;
    write(t, regs[EBP]);
    const U32 frame = op32 ? regs[ESP] - 4 : ((regs[ESP] - 2) & 0xFFFF);
    // The outer frame pointers are copied from the old EBP's frame, the newest last.
    for (U32 i = 1; level >= 2 && i < level; ++i) {
        t -= width;
        write(t, read((regs[EBP] & stackMask) - i * width));
    }
    if (level >= 1) {
        t -= width;
        write(t, frame);
    }
    // Registers change only once every write went through.
    regs[EBP] = op32 ? frame : ((regs[EBP] & 0xFFFF0000) | frame);
    regs[ESP] = (regs[ESP] & stackNotMask) | ((t - frameSize) & stackMask);
}

U32 CPU::lar(U32 selector, U32 oldValue)
{
    fillFlags();
    if (selector >= 8 && selector <= 0xFFFF) {
        if (const KLdtEntry* descriptor = descriptorOf(this, selector)) {
            addZF();
            return (descriptor->flags & LDT_SEG_NOT_PRESENT) ? 0x8E00 : 0x8F00;
        }
    }
    removeZF();
    return oldValue;
}

U32 CPU::lsl(U32 selector, U32 oldValue)
{
    fillFlags();
    if (selector >= 8 && selector <= 0xFFFF) {
        if (const KLdtEntry* descriptor = descriptorOf(this, selector)) {
            addZF();
            return descriptor->limit;
        }
    }
    removeZF();
    return oldValue;
}

void CPU::verr(U32 selector)
{
    fillFlags();
    const KLdtEntry* descriptor = selector ? descriptorOf(this, selector) : nullptr;
    setZF(descriptor && !(descriptor->flags & LDT_SEG_NOT_PRESENT));
}

void CPU::verw(U32 selector)
{
    fillFlags();
    const KLdtEntry* descriptor = selector ? descriptorOf(this, selector) : nullptr;
    setZF(descriptor && !(descriptor->flags & (LDT_SEG_NOT_PRESENT | LDT_READ_EXEC_ONLY)));
}

U32 CPU::readCrx(U32)
{
    prepareException(GENERAL_PROTECTION, 0);
    return 0;
}

U32 CPU::writeCrx(U32, U32)
{
    prepareException(GENERAL_PROTECTION, 0);
    return 0;
}
