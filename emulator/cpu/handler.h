// The way every instruction handler is written.
//
// A handler is `normal_<form>(cpu, op)`: it runs the instruction that op decodes, with EIP
// at that instruction. A straight-line handler does all its guest memory accesses first,
// then advances EIP by the op's length and, as its last action, calls the handler of the
// op's successor (continueChain), so a whole block runs as one chain of tail calls. A
// handler that moves EIP any other way ends the chain: it stores the op to go on with in
// cpu->nextOp and returns to the run loop (endChain, branchTo, fallThrough).
//
// A faulting guest access does not return: the thread records the fault and throws, the
// exception abandons the chain, and since EIP only moves after the last access, the fault
// is reported at the faulting instruction. A handler whose body raised a guest exception
// itself ends the chain at the EIP the exception left (endChain).
//
// Operands: `reg` is the register operand, `rm` the second register of register-register
// forms or the base of a memory operand, register 8 reads 0 (no base, no index). Byte
// registers go through cpu->reg8. Effective addresses are formed afresh by each handler
// (effectiveAddress), never cached in the op.
#pragma once

#include "cpu/cpu.h"
#include "cpu/decodedopcache.h"
#include "memory/kpage.h"

#include <cstddef>
#include <cstring>

// ---- effective addresses and guest memory

// The offset of a memory operand within its segment: base + index << scale + displacement,
// wrapped to 16 bits under 16-bit addressing. It is LEA's result; the shape of operand with
// base and displacement only (hasBaseDisplacementShape) has it with less work.
template <bool baseDisplacement = false>
[[gnu::always_inline]] inline U32 offsetOf(CPU* cpu, DecodedOp* op)
{
    if constexpr (baseDisplacement)
        return cpu->regs[op->rm] + U32(op->disp);
    if (op->flags & OP_ADDRESS16)
        return U16(cpu->regs[op->rm] + cpu->regs[op->sibIndex] + U32(op->disp));
    return cpu->regs[op->rm] + (cpu->regs[op->sibIndex] << op->sibScale) + U32(op->disp);
}

[[gnu::always_inline]] inline U32 effectiveAddress(CPU* cpu, DecodedOp* op)
{
    return cpu->segs[op->seg].base + offsetOf(cpu, op);
}

// The common shape of memory operand, base + displacement under 32-bit addressing (no index
// register, no 16-bit wrap), and its effective address: what effectiveAddress gives for such
// an op, with less work. The handlers bound for ops of that shape (shapedMoveHandler) use
// it; addressOf picks the computation by the handler's template argument.
inline bool hasBaseDisplacementShape(const DecodedOp* op)
{
    return !(op->flags & OP_ADDRESS16) && op->sibIndex == REG_NONE;
}

// The first T-sized part of the 16-bit field that packs an op's segment, index, scale and
// length, lowest nibble first. The field is a bit-field, which offsetof cannot name; it follows
// rm.
template <typename T> [[gnu::always_inline]] inline T packedFieldOf(const DecodedOp* op)
{
    T packed;
    std::memcpy(&packed, reinterpret_cast<const char*>(op) + offsetof(DecodedOp, rm) + 1,
                sizeof(packed));
    return packed;
}

// An op of that shape has REG_NONE in the index nibble above the segment's, so the byte that
// packs the two picks the segment as it is, without the mask the bit-field costs.
[[gnu::always_inline]] inline U32 shapedSegmentBase(CPU* cpu, const DecodedOp* op)
{
    return cpu->segs[size_t(packedFieldOf<U8>(op)) - (REG_NONE << 4)].base;
}

template <bool baseDisplacement>
[[gnu::always_inline]] inline U32 addressOf(CPU* cpu, DecodedOp* op)
{
    if constexpr (baseDisplacement)
        return shapedSegmentBase(cpu, op) + offsetOf<true>(cpu, op);
    return cpu->segs[op->seg].base + offsetOf<baseDisplacement>(cpu, op);
}

// The direct-page path of the address space's accesses: a page whose entry allows direct
// access is read or written in host RAM; anything else (a page end crossed, a page kind
// with work to do, a fault) goes through KMemory.
//
// readDirect and writeDirect are that path alone: true with the value read (or after writing
// it) when the access stays in one page whose entry allows it directly; false, having done
// nothing, otherwise. A handler whose only guest access is one of them then goes on by a
// tail call to its twin built with the complete accesses below (its Slow form), so that
// the common path keeps no stack frame for a call to KMemory.
template <typename T> [[gnu::always_inline]] inline bool readDirect(CPU* cpu, U32 address, T& value)
{
    if (sizeof(T) > 1 && (address & K_PAGE_MASK) > K_PAGE_SIZE - sizeof(T))
        return false;
    const U64 entry = cpu->mmu[address >> K_PAGE_SHIFT].load();
    if (!(entry & MMU_DIRECT_READ))
        return false;
    std::memcpy(&value, MMU::hostOf(entry) + (address & K_PAGE_MASK), sizeof(T));
    return true;
}

template <typename T> [[gnu::always_inline]] inline bool writeDirect(CPU* cpu, U32 address, T value)
{
    if (sizeof(T) > 1 && (address & K_PAGE_MASK) > K_PAGE_SIZE - sizeof(T))
        return false;
    const U64 entry = cpu->mmu[address >> K_PAGE_SHIFT].load();
    if (!(entry & MMU_DIRECT_WRITE))
        return false;
    std::memcpy(MMU::hostOf(entry) + (address & K_PAGE_MASK), &value, sizeof(T));
    return true;
}

inline U8 readb(CPU* cpu, U32 address)
{
    U8 value;
    return readDirect(cpu, address, value) ? value : cpu->memory->readb(address);
}

inline U16 readw(CPU* cpu, U32 address)
{
    U16 value;
    return readDirect(cpu, address, value) ? value : cpu->memory->readw(address);
}

inline U32 readd(CPU* cpu, U32 address)
{
    U32 value;
    return readDirect(cpu, address, value) ? value : cpu->memory->readd(address);
}

inline void writeb(CPU* cpu, U32 address, U8 value)
{
    if (!writeDirect(cpu, address, value))
        cpu->memory->writeb(address, value);
}

inline void writew(CPU* cpu, U32 address, U16 value)
{
    if (!writeDirect(cpu, address, value))
        cpu->memory->writew(address, value);
}

inline void writed(CPU* cpu, U32 address, U32 value)
{
    cpu->memory->writedInline(address, value);
}

// PUSH and POP of a 32-bit value by the direct path: true after moving ESP (under the stack
// masks) and the value; false, having changed nothing, when the stack slot is not in a page
// that allows direct access (the caller then goes through the CPU's push32 or pop32).
[[gnu::always_inline]] inline bool pushDirect32(CPU* cpu, U32 value)
{
    const U32 esp = cpu->regs[ESP];
    const U32 lowered = (esp & cpu->stackNotMask) | ((esp - 4) & cpu->stackMask);
    if (!writeDirect(cpu, cpu->segs[SS].base + (lowered & cpu->stackMask), value))
        return false;
    cpu->regs[ESP] = lowered;
    return true;
}

[[gnu::always_inline]] inline bool popDirect32(CPU* cpu, U32& value)
{
    const U32 esp = cpu->regs[ESP];
    if (!readDirect(cpu, cpu->segs[SS].base + (esp & cpu->stackMask), value))
        return false;
    cpu->regs[ESP] = (esp & cpu->stackNotMask) | ((esp + 4) & cpu->stackMask);
    return true;
}

// Reads the memory operand of a form whose only guest access is that read: directly, or
// else (false) the caller goes on with its Slow twin, which reads through KMemory.
template <typename T, bool Slow>
[[gnu::always_inline]] inline bool readOperand(CPU* cpu, U32 address, T& value)
{
    static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4);
    if constexpr (Slow) {
        if constexpr (sizeof(T) == 1)
            value = readb(cpu, address);
        else if constexpr (sizeof(T) == 2)
            value = readw(cpu, address);
        else
            value = readd(cpu, address);
        return true;
    }
    return readDirect(cpu, address, value);
}

// Writes the memory operand the same way: directly, or else (false, nothing written) the
// caller goes on with its Slow twin, which writes through KMemory.
template <typename T, bool Slow>
[[gnu::always_inline]] inline bool writeOperand(CPU* cpu, U32 address, T value)
{
    static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4);
    if constexpr (Slow) {
        if constexpr (sizeof(T) == 1)
            writeb(cpu, address, value);
        else if constexpr (sizeof(T) == 2)
            writew(cpu, address, value);
        else
            writed(cpu, address, value);
        return true;
    }
    return writeDirect(cpu, address, value);
}

// ---- passing control on

// The instruction length of an op: the top nibble of the 16-bit field that packs segment,
// index, scale and length, read as one word (a shift, where the bit-field costs a byte
// extract and a widening).
[[gnu::always_inline]] inline U32 opLength(const DecodedOp* op)
{
    U32 word = packedFieldOf<U16>(op);
    asm("" : "+r"(word));  // keeps the shift 32 bits wide; narrowed, it needs a third step
    return word >> 12;
}

// Whether a link (an op's successor link, a branch's target slot) holds op, an address the
// caller computed. A block's ops normally lie side by side in memory (decodeBlock), so an
// op's successor link usually holds op + 1; control then goes on through that computed
// address, which the host processor has at once, rather than through the loaded link, whose
// load every access of the next op would wait for. The comparison is a predicted branch and
// not a data dependency; it is hidden from the optimiser (inline asm, or a difference it
// cannot see through), which would otherwise conclude that the two are equal and use the
// loaded one.
[[gnu::always_inline]] inline bool linkHolds(DecodedOp* const* link, DecodedOp* op)
{
#if (defined(__x86_64__) || defined(__i386__)) && !defined(__SANITIZE_THREAD__) &&                 \
    !defined(__SANITIZE_ADDRESS__)
    asm goto("cmp %0, %1\n\tjne %l[elsewhere]" : : "r"(op), "m"(*link) : "cc" : elsewhere);
    return true;
elsewhere:
    return false;
#else
    uintptr_t difference = reinterpret_cast<uintptr_t>(DecodedOpCache::loadSlot(link)) -
                           reinterpret_cast<uintptr_t>(op);
    asm("" : "+r"(difference));
    return difference == 0;
#endif
}

// Whether op's successor link holds op + 1 (linkHolds).
[[gnu::always_inline]] inline bool linksToAdjacent(DecodedOp* op)
{
    return linkHolds(&op->next, op + 1);
}

// The op's successor link, as op + 1 when it holds that (linksToAdjacent).
[[gnu::always_inline]] inline DecodedOp* successorOf(DecodedOp* op)
{
    if (linksToAdjacent(op)) [[likely]]
        return op + 1;
    return DecodedOpCache::loadNext(op);
}

// How a straight-line handler leaves EIP. A handler bound from the table steps it past the
// instruction (Step): EIP is exact when any handler starts, and each one keeps it so. Most
// straight-line handlers need EIP for nothing else, so within a decoded block of 32-bit code
// (bindEipPasses) an op whose successor is of that kind too is bound to the handler's Glide
// twin, which leaves EIP alone, and an op after such a run of glides to its Land twin, which
// sets EIP outright from the op's end address. Only handlers with such twins follow a glide,
// so any other handler still starts with EIP exact; a twin whose slow path may fault or call
// out first makes EIP exact (exactEip), and a glide whose successor is not the op after it
// (rewritten code, an unlinked end) sets EIP before it goes on.
//
// A pass may also name the handler its successor is bound to (`then`): the handler of a pair
// (bindPairs). It goes on with that handler by a direct call instead of through the
// successor's handler slot, the one indirect jump a handler otherwise ends with, which costs
// the host processor more than the work of the simplest handlers.
//
// And a pass may say that the op's flags are dead (flagsDead): its successor, an op of the
// same block, replaces the whole flag state without reading it (bindDeadFlags), so an
// arithmetic handler bound so leaves the lazy-flag record alone.
struct Pass {
    enum Kind : U8 { StepKind, GlideKind, LandKind };
    Kind kind;
    // The successor's handler, held in a constant (a pointer to a function itself cannot be
    // a member of a template argument here).
    const OpHandler* then = nullptr;
    bool paired = false;  // then is set (a comparison of its address is no constant under UBSan)
    bool flagsDead = false;

    static const Pass Step, Glide, Land, GlideFlagsDead, LandFlagsDead;
};
inline constexpr Pass Pass::Step{Pass::StepKind};
inline constexpr Pass Pass::Glide{Pass::GlideKind};
inline constexpr Pass Pass::Land{Pass::LandKind};
inline constexpr Pass Pass::GlideFlagsDead{Pass::GlideKind, nullptr, false, true};
inline constexpr Pass Pass::LandFlagsDead{Pass::LandKind, nullptr, false, true};

// The same pass without a pair's successor handler, for a slow path that needs no speed.
constexpr Pass unpaired(Pass pass)
{
    return Pass{pass.kind, nullptr, false, pass.flagsDead};
}

// The pass of a pair's head: P going on with the handler `then` by a direct call.
constexpr Pass pairedWith(Pass pass, const OpHandler* then)
{
    return Pass{pass.kind, then, true, pass.flagsDead};
}

// The EIP after op, from its linear end address and the code segment's base.
[[gnu::always_inline]] inline U32 eipAfter(CPU* cpu, const DecodedOp* op)
{
    return op->end - cpu->segs[CS].base;
}

// Makes EIP exact at op (its own instruction) in a Glide or Land twin, before anything that
// may fault or read it.
template <Pass P> [[gnu::always_inline]] inline void exactEip(CPU* cpu, DecodedOp* op)
{
    if constexpr (P.kind != Pass::StepKind)
        cpu->eip = eipAfter(cpu, op) - opLength(op);
}

// Whether a handler may write guest memory (and so rewrite code, its own successor's
// included) before it goes on.
enum class GuestWrites : bool { None, Some };

// A glide that writes no guest memory goes on with op + 1 without reading its successor link:
// nothing it does can change that link, and whatever retires the op after it rebinds the
// glide to its Land twin first (checkedHandlerOf), which checks the link as every other pass
// does. The ThreadSanitizer build keeps the check in every glide and never rebinds a handler,
// so that its runs see handlers that do not change while another thread may run them.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool uncheckedGlides = false;
#else
inline constexpr bool uncheckedGlides = true;
#endif

// What a handler that wrote guest memory tells continueChain. A write by the direct path
// (writeDirect) never lands on a page that holds decoded code: such a page allows no direct
// write, so that every write to it goes through KMemory, which removes the ops it overwrites.
// A handler whose writes all went the direct way has therefore rewritten no code, and counts
// as writing none; its Slow twin, which writes through KMemory, may have.
template <bool Slow>
inline constexpr GuestWrites writesBy = Slow ? GuestWrites::Some : GuestWrites::None;

// The end of a straight-line handler: EIP past the instruction as P says, then the next op's
// handler as a tail call. A block whose last op leads nowhere yet (the code after it was
// never decoded) ends the chain; the run loop then looks the op at EIP up. W says whether
// the handler may have written guest memory (see uncheckedGlides).
template <Pass P, GuestWrites W = GuestWrites::Some>
[[gnu::always_inline]] inline void continueChain(CPU* cpu, DecodedOp* op)
{
    if constexpr (P.kind == Pass::StepKind)
        cpu->eip += opLength(op);
    else if constexpr (P.kind == Pass::LandKind)
        cpu->eip = eipAfter(cpu, op);
    constexpr bool unchecked =
        uncheckedGlides && P.kind == Pass::GlideKind && W == GuestWrites::None;
    if (unchecked || linksToAdjacent(op)) [[likely]] {
        DecodedOp* const next = op + 1;
        if constexpr (P.paired)
            return (*P.then)(cpu, next);
        return next->handler(cpu, next);
    }
    if constexpr (P.kind == Pass::GlideKind)
        cpu->eip = eipAfter(cpu, op);
    DecodedOp* const next = DecodedOpCache::loadNext(op);
    if (!next) [[unlikely]] {
        cpu->nextOp = nullptr;
        return;
    }
    return next->handler(cpu, next);
}

[[gnu::always_inline]] inline void continueChain(CPU* cpu, DecodedOp* op)
{
    return continueChain<Pass::Step>(cpu, op);
}

// Records the three passes of one straight-line handler (at binding, before any op runs);
// bindEipPasses rebinds a decoded block's ops among them.
void registerEipPasses(OpHandler step, OpHandler glide, OpHandler land);
// registerEipPasses for a handler template whose last template argument is its Pass.
#define EIP_PASSES(form, ...)                                                                      \
    registerEipPasses(form<__VA_ARGS__, Pass::Step>, form<__VA_ARGS__, Pass::Glide>,               \
                      form<__VA_ARGS__, Pass::Land>)
// The Step handler of a glide, a land or a pair; any other handler itself.
OpHandler stepHandlerOf(OpHandler handler);
// The handler for an op whose successor link is about to stop holding the op after it: for a
// glide or a pair, the Land twin of its Step handler, which checks the link; any other
// handler itself (every other pass checks its link).
OpHandler checkedHandlerOf(OpHandler handler);
// Binds the glides and lands of the count ops of a block of 32-bit code from first, each
// bound so far to its table (Step) handler.
void bindEipPasses(DecodedOp* first, U32 count);

// Records a pair: `pair` is `first` (a glide) going on with `second` by a direct call, and
// `step` is the Step handler of `first`.
void registerPair(OpHandler first, OpHandler second, OpHandler pair, OpHandler step);
// After bindEipPasses: binds each op whose handler and successor's handler make a registered
// pair to that pair's handler, the successor keeping its own (so no op both heads a pair and
// ends one).
void bindPairs(DecodedOp* first, U32 count);
// Records the twin of a glide or land (or of a pair headed by one) that leaves its flags
// alone (Pass::flagsDead); the twin's Step handler is the handler's.
void registerFlagsDeadTwin(OpHandler handler, OpHandler twin);
// After bindEipPasses, before bindPairs: binds each op whose successor in the block replaces
// the whole flag state without reading it (replacesFlags) to its flagsDead twin, where it has
// one. The ThreadSanitizer build, which never rebinds a handler (uncheckedGlides), binds none:
// an op whose successor is rewritten must commit its flags again, and only a rebinding to its
// checked twin (checkedHandlerOf) gets it to.
void bindDeadFlags(DecodedOp* first, U32 count);
// Whether handler is a flagsDead twin.
bool leavesFlagsAlone(OpHandler handler);
// Whether an op of instruction id `inst` replaces the whole flag state (the lazy record and
// FLAGS' arithmetic bits as they read) without reading it, and cannot fault first: the
// register and immediate forms of ADD, OR, AND, SUB, XOR, CMP and TEST, and the register
// forms of the multiplies.
bool replacesFlags(U32 inst);
// Whether handler is the handler of a registered pair.
bool isPairHandler(OpHandler handler);

// Ends the chain with the op at the current EIP (decoded and cached when needed).
inline void endChain(CPU* cpu)
{
    cpu->nextOp = cpu->getNextOp(0);
}

// How many branches one run step may follow inside its chain. A loop then runs as one chain
// instead of returning to the run loop once per turn; the bound keeps the run loop's checks
// (a new cache epoch, pending signals, the exit flag) no more than that many branches away.
// Without guaranteed tail calls (the sanitizer builds, unoptimised builds) each followed
// branch may keep host stack frames, so those builds follow only a few.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(__OPTIMIZE__)
constexpr S32 CHAIN_BRANCH_BUDGET = 4;
#else
constexpr S32 CHAIN_BRANCH_BUDGET = 1024;
#endif

// Whether op was decoded for the code size the CPU runs now. big is 0 or 1 (setIsBig) and
// OP_CODE32 is the top bit of codeFlags, so the test is a shift and a compare.
[[gnu::always_inline]] inline bool decodedForCurrentSize(const CPU* cpu, const DecodedOp* op)
{
    static_assert(OP_CODE32 == 0x80);
    return U32(op->codeFlags >> 7) == cpu->big;
}

// The handlers of the special ids, which the interpreter binds itself (special.cpp): every
// id without a handler of its own, the done op, the test-end sentinel, NOP and the signal
// return of the callback page.
void normal_invalid(CPU* cpu, DecodedOp* op);
void normal_done(CPU* cpu, DecodedOp* op);
void onTestEnd(CPU* cpu, DecodedOp* op);
void normal_nop(CPU* cpu, DecodedOp* op);
void onExitSignal(CPU* cpu, DecodedOp* op);
