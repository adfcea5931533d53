// The instruction set's handlers: the bindings of every instruction form to its handler,
// and the helpers of the branches. How a handler is written (effective addresses, the
// direct-page path, chaining, the EIP passes) is the interpreter's: cpu/handler.h.
#pragma once

#include "cpu/handler.h"

// Goes on with the op a branch leads to: as a tail call while the run step's branch budget
// lasts, else (or with no op) by ending the chain with it as the next op.
[[gnu::always_inline]] inline void branchOn(CPU* cpu, DecodedOp* target)
{
    if (target && --cpu->chainBudget >= 0) [[likely]]
        return target->handler(cpu, target);
    cpu->nextOp = target;
}

// The slow ends of the branches below, out of line and reached by tail calls, so that the
// handlers that inline the branches keep no stack frame for them: going on with the op
// looked up (and decoded) at EIP, and for a branch not taken also remembering that op in
// the branch's successor link (only while the link is still empty, so that a link the cache
// redirected in the meantime is never overwritten).
void branchOnAtEip(CPU* cpu);
void fallThroughAtEip(CPU* cpu, DecodedOp* branch);

// The op at a taken relative branch's target when the branch has it at hand, else null: from
// the branch's target slot, filled by the cache itself when the target's block is decoded
// and stored, unless the slot is empty or holds code of the other size.
//
// A branch that closes a loop inside its own block knows how many ops back its target lies
// (reg, set by the decoder; 0 for other branches). When the slot holds that op, control goes
// on through the address computed from the branch's own, as linksToAdjacent does for
// straight code, and not through the two loads of slot address and slot. That op was
// decoded with the branch, for the same code size.
[[gnu::always_inline]] inline DecodedOp* cachedBranchTarget(CPU* cpu, DecodedOp* branch)
{
    DecodedOp* const* const slot = reinterpret_cast<DecodedOp* const*>(branch->disp);
    if (branch->reg != 0) {
        DecodedOp* const loopStart = branch - branch->reg;
        if (linkHolds(slot, loopStart)) [[likely]]
            return loopStart;
    }
    DecodedOp* const target = DecodedOpCache::loadSlot(slot);
    if (!target || !decodedForCurrentSize(cpu, target)) [[unlikely]]
        return nullptr;
    return target;
}

// A taken relative branch, with after the EIP past its instruction: EIP moves on by the
// displacement, and control goes on at the op at the target.
[[gnu::always_inline]] inline void branchTo(CPU* cpu, DecodedOp* op, U32 after)
{
    cpu->eip = after + op->imm;
    DecodedOp* const target = cachedBranchTarget(cpu, op);
    if (!target) [[unlikely]]
        return branchOnAtEip(cpu);
    return branchOn(cpu, target);
}

[[gnu::always_inline]] inline void branchTo(CPU* cpu, DecodedOp* op)
{
    return branchTo(cpu, op, cpu->eip + opLength(op));
}

// A branch not taken, with after the EIP past its instruction: control goes on with the op
// after it.
[[gnu::always_inline]] inline void fallThrough(CPU* cpu, DecodedOp* op, U32 after)
{
    cpu->eip = after;
    DecodedOp* const next = successorOf(op);
    if (!next) [[unlikely]]
        return fallThroughAtEip(cpu, op);
    return branchOn(cpu, next);
}

[[gnu::always_inline]] inline void fallThrough(CPU* cpu, DecodedOp* op)
{
    return fallThrough(cpu, op, cpu->eip + opLength(op));
}

// Registers the pairs of the commonest straight-line handlers: those headed by a move or
// stack form (pairs.cpp), and those headed by an arithmetic one (arithmetic_pairs.cpp).
void registerPairs();
void registerArithmeticPairs();

// ---- the handlers bound so far (the table is normalops.cpp)

// Control transfer.
void normal_jumpZ(CPU* cpu, DecodedOp* op);
void normal_jumpNZ(CPU* cpu, DecodedOp* op);
void normal_jumpO(CPU* cpu, DecodedOp* op);
void normal_jumpNO(CPU* cpu, DecodedOp* op);
void normal_jumpB(CPU* cpu, DecodedOp* op);
void normal_jumpNB(CPU* cpu, DecodedOp* op);
void normal_jumpBE(CPU* cpu, DecodedOp* op);
void normal_jumpNBE(CPU* cpu, DecodedOp* op);
void normal_jumpS(CPU* cpu, DecodedOp* op);
void normal_jumpNS(CPU* cpu, DecodedOp* op);
void normal_jumpP(CPU* cpu, DecodedOp* op);
void normal_jumpNP(CPU* cpu, DecodedOp* op);
void normal_jumpL(CPU* cpu, DecodedOp* op);
void normal_jumpNL(CPU* cpu, DecodedOp* op);
void normal_jumpLE(CPU* cpu, DecodedOp* op);
void normal_jumpNLE(CPU* cpu, DecodedOp* op);
void normal_loop(CPU* cpu, DecodedOp* op);
void normal_loopz(CPU* cpu, DecodedOp* op);
void normal_loopnz(CPU* cpu, DecodedOp* op);
void normal_jcxz(CPU* cpu, DecodedOp* op);
void normal_jmp8(CPU* cpu, DecodedOp* op);
void normal_jmp32(CPU* cpu, DecodedOp* op);
void normal_callJd(CPU* cpu, DecodedOp* op);
void normal_retn32(CPU* cpu, DecodedOp* op);

// Stack operations (stack.cpp, which binds them).
void normal_pushSeg16(CPU* cpu, DecodedOp* op);
void normal_popSeg16(CPU* cpu, DecodedOp* op);
void normal_pushSeg32(CPU* cpu, DecodedOp* op);
void normal_popSeg32(CPU* cpu, DecodedOp* op);
void normal_pushEw_reg(CPU* cpu, DecodedOp* op);
void normal_pushEw_mem(CPU* cpu, DecodedOp* op);
void normal_pushEd_mem(CPU* cpu, DecodedOp* op);
void normal_popEw_reg(CPU* cpu, DecodedOp* op);
void normal_popEw_mem(CPU* cpu, DecodedOp* op);
void normal_popEd_mem(CPU* cpu, DecodedOp* op);
void normal_pushA16(CPU* cpu, DecodedOp* op);
void normal_pushA32(CPU* cpu, DecodedOp* op);
void normal_popA16(CPU* cpu, DecodedOp* op);
void normal_popA32(CPU* cpu, DecodedOp* op);
void normal_push16imm(CPU* cpu, DecodedOp* op);
void normal_push32imm(CPU* cpu, DecodedOp* op);
void normal_pushf16(CPU* cpu, DecodedOp* op);
void normal_pushf32(CPU* cpu, DecodedOp* op);
void normal_popf16(CPU* cpu, DecodedOp* op);
void normal_popf32(CPU* cpu, DecodedOp* op);
void bindStackHandlers(OpHandler* table);
// Binds the control transfers beyond the relative branches (control.cpp): indirect near
// calls and jumps, near and far returns, far calls and jumps, IRET, the software
// interrupts and the system-call gate, ENTER and LEAVE.
void bindControlHandlers(OpHandler* table);
// Binds the system and miscellaneous group (system.cpp): BOUND, the decimal adjusts, the
// flag and accumulator conversions, XLAT, CPUID, RDTSC, the descriptor queries, the
// segment-register moves and loads, and the trapping privileged and port forms.
void bindSystemHandlers(OpHandler* table);
// Binds the integer arithmetic and logic group (ADD, OR, ADC, SBB, AND, SUB, XOR, CMP,
// TEST, NOT, NEG, INC, DEC in every width and operand form), generated from one template
// per operand form.
void bindAluHandlers(OpHandler* table);
// The handler of a flag-setting op (instruction id flagsInst) fused with the Jcc (id
// branchInst) that follows it in its block, or null when that pair has no fused form. Such a
// handler runs the op, commits its flags exactly as the plain handler does, then decides and
// takes the branch itself; it falls back to the plain behaviour when the op's successor is
// no longer that Jcc (rewritten code).
OpHandler fusedBranchHandler(U32 flagsInst, U32 branchInst);
// Binds the SSE and SSE2 moves, logic, shuffles and cache control and the packed integer
// instructions on MMX and XMM registers (simd_moves.cpp, simd_integer.cpp).
void bindSimdHandlers(OpHandler* table);
// Binds the SSE and SSE2 floating-point group (arithmetic, square root, reciprocal
// approximations, MIN/MAX, compares, conversions) and LDMXCSR/STMXCSR (sse_float.cpp).
void bindSseFloatHandlers(OpHandler* table);
// Binds every x87 form, WAIT, FXSAVE and FXRSTOR (x87.cpp), and every MMX form and EMMS
// (mmx.cpp), to handlers that call the instruction bodies of the same names.
void bindX87Handlers(OpHandler* table);
void bindMmxHandlers(OpHandler* table);
// Binds data movement (MOV in every form, the direct-offset accumulator moves, MOVZX,
// MOVSX, LEA), the conditional moves and sets (CMOVcc, SETcc) and the multiplies and
// divides (MUL, IMUL in its one-, two- and three-operand forms, DIV, IDIV).
void bindMoveHandlers(OpHandler* table);
void bindConditionHandlers(OpHandler* table);
void bindMultiplyHandlers(OpHandler* table);
// Shifts, rotates and double shifts (shift.cpp), the string instructions (string.cpp),
// exchanges, byte swap, bit tests and bit scans (exchange.cpp), the LOCK forms (lock.cpp)
// and BOUND (bound.cpp).
void bindShiftHandlers(OpHandler* table);
void bindStringHandlers(OpHandler* table);
void bindExchangeHandlers(OpHandler* table);
void bindLockHandlers(OpHandler* table);
void bindBoundHandlers(OpHandler* table);
// All five of the above.
void bindShiftStringExchangeHandlers(OpHandler* table);
// BOUND's checks: true when the index in register reg lies inside the limits at address,
// else false after raising the bound-range exception.
bool common_bound16(CPU* cpu, U32 reg, U32 address);
bool common_bound32(CPU* cpu, U32 reg, U32 address);

// The handler of a MOV or LEA op whose memory operand has the base + displacement shape
// (hasBaseDisplacementShape), computing its address the short way; null for other ops.
OpHandler shapedMoveHandler(const DecodedOp* op);

// Binds every handler above to its instruction id (the rest keep normal_invalid); the
// instruction set's part of installInstructionSet.
void bindNormalHandlers(OpHandler* table);
