// FPU: the x87 unit of one emulated CPU.
//
// Values are computed in host doubles. Each register holds its value in one of two
// forms, a double or an 80-bit extended value, and a per-register flag says which is
// current: loads of floats, doubles and 16/32-bit integers give doubles; loads of 80-bit
// values, 64-bit integers and packed BCD keep the exact 80-bit form. Reading a register
// in the other form converts it and makes the converted form the current one.
//
// Registers are numbered physically (0-7); ST(i) is register (TOP + i) & 7. Register 8
// is the operand slot: a memory operand is loaded there before an arithmetic or compare
// operation with ST(0). The MMX registers are the significands of the 80-bit entries.
#pragma once

#include "base/types.h"
#include "f80.h"
#include "fpu_access.h"

class CPU;

class FPU {
public:
    // Status-word bits.
    static constexpr U32 SW_IE = 0x1;
    static constexpr U32 SW_DE = 0x2;
    static constexpr U32 SW_ZE = 0x4;
    static constexpr U32 SW_OE = 0x8;
    static constexpr U32 SW_UE = 0x10;
    static constexpr U32 SW_PE = 0x20;
    static constexpr U32 SW_SF = 0x40;
    static constexpr U32 SW_ES = 0x80;
    static constexpr U32 SW_B = 0x8000;
    static constexpr U32 SW_C0 = 0x100;
    static constexpr U32 SW_C1 = 0x200;
    static constexpr U32 SW_C2 = 0x400;
    static constexpr U32 SW_TOP = 0x3800;
    static constexpr U32 SW_C3 = 0x4000;

    // Stored tags.
    static constexpr U8 TAG_VALID = 0;
    static constexpr U8 TAG_ZERO = 1;
    static constexpr U8 TAG_SPECIAL = 2;
    static constexpr U8 TAG_EMPTY = 3;

    // Register number of the operand slot.
    static constexpr int SLOT = 8;

    double doubles[9];        // double form of registers 0-7 and the slot
    U8 tags[9];               // stored tags (TAG_*)
    U32 controlWord;          // 16 significant bits
    U32 statusWord;           // TOP lives in `top` and is merged in by SW()
    U32 top;                  // 0..7
    U32 rounding;             // control word bits 10-11: 0 nearest, 1 down, 2 up, 3 toward 0
    bool doublePath;          // precision 53 bits and rounding to nearest: two doubles
                              // combine on the host's doubles
    U32 envPointers[4];       // instruction and data pointer words, kept opaque
    F80 regs[9];              // 80-bit form of registers 0-7 and the slot
    bool isDoubleCurrent[9];  // true: doubles[i] is the value; false: regs[i] is
    bool isMMXMode;           // between an MMX move into a register and EMMS or FINIT
    U8 slotExceptions = 0;    // DE or IE of the memory operand in the slot, raised with
                              // the operation that uses it

    FPU() { reset(); }

    // ---- control, status and tags ----
    void FINIT();
    // Everything zero, register 0 empty: the state of a CPU before its first FINIT.
    void reset();
    void FCLEX() { statusWord &= 0x7F00; }
    void SetCW(U16 word);
    void FLDCW(CPU* cpu, U32 address);
    void SetSW(U16 word);
    U16 SW();
    void SetTag(U16 word);
    U16 GetTag(CPU* cpu);
    U8 GetTag(CPU*, int r) const { return reportedTag(r); }
    U8 GetAbridgedTag(CPU* cpu);
    void SetTagFromAbridged(U8 byte);
    // The SIGFPE code of the exception WAIT would deliver, or 0 when none is pending.
    int getPendingExceptionCode() const;

    // ---- stack ----
    int STV(int i) const { return static_cast<int>((top + i) & 7); }
    // Makes room for a push: true when the caller stores its value in the new ST(0). A push
    // onto a register that holds a value overflows the stack: IE, SF and C1 are set, and
    // false is returned; with IE masked the push still happens, with the indefinite as its
    // value, and unmasked nothing else changes.
    [[nodiscard]] bool PREP_PUSH()
    {
        const U32 next = (top - 1) & 7;
        if (tags[next] != TAG_EMPTY) [[unlikely]]
            return overflowOnPush(next);
        top = next;
        tags[next] = TAG_VALID;
        return true;
    }
    void FPOP();
    void FDECSTP() { top = (top - 1) & 7; }
    void FINCSTP() { top = (top + 1) & 7; }
    void FFREE_STi(int r) { tags[r] = TAG_EMPTY; }
    void FXCH(int a, int b);
    void FST(int from, int to);

    // ---- loads (into register r; the caller pushes first) ----
    void FLD_F32(U32 bits, int r);
    void FLD_F64(U64 bits, int r);
    void FLD_I16(S16 value, int r);
    void FLD_I32(S32 value, int r);
    void FLD_I64(S64 value, int r);
    void FBLD(const U8 bytes[10], int r);
    void FLD_F80(U64 significand, U16 signExp) { LD80(STV(0), significand, signExp); }
    void LD80(int r, U64 significand, U16 signExp);
    void FLD_F32_EA(CPU* cpu, U32 address);
    void FLD_F64_EA(CPU* cpu, U32 address);
    void FLD_I16_EA(CPU* cpu, U32 address);
    void FLD_I32_EA(CPU* cpu, U32 address);

    // ---- stores of ST(0) (the caller pops) ----
    void FST_F32(CPU* cpu, U32 address);
    void FST_F64(CPU* cpu, U32 address);
    void FST_F80(CPU* cpu, U32 address) { ST80(cpu, address, STV(0)); }
    void ST80(CPU* cpu, U32 address, int r);
    void FST_I16(CPU* cpu, U32 address);
    void FST_I32(CPU* cpu, U32 address);
    void FST_I64(CPU* cpu, U32 address);
    void FSTT_I16(CPU* cpu, U32 address);
    void FSTT_I32(CPU* cpu, U32 address);
    void FSTT_I64(CPU* cpu, U32 address);
    void FBST(CPU* cpu, U32 address);

    // ---- arithmetic: a = a op b ----
    void FADD(int a, int b);
    void FSUB(int a, int b);
    void FSUBR(int a, int b);
    void FMUL(int a, int b);
    void FDIV(int a, int b);
    void FDIVR(int a, int b);
    void FADD_EA() { FADD(STV(0), SLOT); }
    void FSUB_EA() { FSUB(STV(0), SLOT); }
    void FSUBR_EA() { FSUBR(STV(0), SLOT); }
    void FMUL_EA() { FMUL(STV(0), SLOT); }
    void FDIV_EA() { FDIV(STV(0), SLOT); }
    void FDIVR_EA() { FDIVR(STV(0), SLOT); }

    // ---- compares ----
    // FCOM raises the invalid-operation exception for every unordered pair, FUCOM only
    // for an empty register or a signalling NaN; the condition codes are the same.
    void FCOM(CPU* cpu, int a, int b);
    void FUCOM(CPU* cpu, int a, int b);
    void FCOM_EA(CPU* cpu) { FCOM(cpu, STV(0), SLOT); }
    void FTST(CPU* cpu);
    void FCOMI(CPU* cpu, int a, int b);
    void FUCOMI(CPU* cpu, int a, int b);
    void FXAM();

    // ---- functions of ST(0) and ST(1) ----
    void FCHS();
    void FABS();
    void FSQRT();
    void FSIN();
    void FCOS();
    void FSINCOS();
    void FPTAN();
    void FPATAN();
    void F2XM1();
    void FYL2X();
    void FYL2XP1();
    void FRNDINT();
    void FSCALE();
    void FXTRACT();
    void FPREM(bool truncate);
    void FPREM1() { FPREM(false); }

    // ---- constants (each pushes) ----
    void FLD1() { pushConstant(0x3FF0000000000000ull); }
    void FLDL2T() { pushConstant(0x400A934F0979A371ull); }
    void FLDL2E() { pushConstant(0x3FF71547652B82FEull); }
    void FLDPI() { pushConstant(0x400921FB54442D18ull); }
    void FLDLG2() { pushConstant(0x3FD34413509F79FFull); }
    void FLDLN2() { pushConstant(0x3FE62E42FEFA39EFull); }
    void FLDZ() { pushConstant(0); }

    // ---- environment and state images ----
    void FSTENV(CPU* cpu, U32 address);
    void FLDENV(CPU* cpu, U32 address);
    void FSAVE(CPU* cpu, U32 address);
    void FRSTOR(CPU* cpu, U32 address);
    // The x87 part of the FXSAVE image: control and status words, abridged tag, the zero
    // fields up to offset 24, and ST(0)-ST(7) in the 16-byte slots from offset 32 (bytes
    // 10-15 of each slot untouched). MXCSR and the XMM registers belong to the caller.
    void FXSAVE_x87(CPU* cpu, U32 address);
    // Reads back what FXSAVE_x87 writes: control word, status word (and TOP), abridged
    // tag, then the registers in their 80-bit form.
    void FXRSTOR_x87(CPU* cpu, U32 address);
    void startMMX();

    // ---- further operations ----
    // The 80-bit and the double form of register r (converting as described above).
    F80 getReg(int r);
    double getF64(int r);
    F80Rounding getSoftRounding() const { return static_cast<F80Rounding>(rounding & 3); }
    void setStackFaultException() { setExceptions(SW_IE | SW_SF); }
    void setInvalidOperationException() { setExceptions(SW_IE); }
    void setDivideByZeroException() { setExceptions(SW_ZE); }
    static constexpr int sizeofRegInRegsArray() { return sizeof(F80); }
    static bool isNaN(const F80& v) { return v.isNaN(); }
    static bool isInf(const F80& v) { return v.isInf(); }
    static bool isPosInf(const F80& v) { return v.isPosInf(); }
    static bool isNegInf(const F80& v) { return v.isNegInf(); }
    static bool isFinite(const F80& v) { return v.isFinite(); }
    static bool isZero(const F80& v) { return v.isZero(); }

    // The tag register r reports (stored tag refined by its value).
    U8 reportedTag(int r) const;

    // The last non-control x87 instruction, as the environment images carry it: the
    // handlers record its offset, code selector and opcode (the low three bits of the
    // escape byte and the ModRM byte), and for a memory operand its offset and data
    // selector. Kept in the 32-bit image's layout in `envPointers`.
    // Selectors in the CPU's own 16-bit form, the opcode's 11 bits as the decoder gives them:
    // two stores, since every non-control x87 instruction records itself.
    void setInstruction(U32 offset, U32 codeSelector, U32 opcode)
    {
        envPointers[0] = offset;
        envPointers[1] = codeSelector | opcode << 16;
    }
    void setOperand(U32 offset, U32 dataSelector)
    {
        envPointers[2] = offset;
        envPointers[3] = dataSelector;
    }
    // The code selector and opcode word, and the data selector, as the guest sees them.
    U32 visibleCodeWord() const
    {
        return (envPointers[1] & 0xFFFF0000) | fpuVisibleSelector(envPointers[1] & 0xFFFF);
    }
    U32 visibleDataSelector() const { return fpuVisibleSelector(envPointers[3]); }

private:
    enum class Arith { Add, Sub, Mul, Div };

    void setExceptions(U32 bits);
    void updateSummary();
    // Records the exception flags an operation raised; false when one of them is an
    // unmasked invalid-operation, zero-divide or denormal exception, on which the
    // processor leaves the destination as it was.
    bool raise(U32 flags);
    // An operand register was empty: IE and SF, C1 cleared, and with IE masked the
    // indefinite in register r.
    void stackUnderflow(int r);
    // FPTAN, FSINCOS and FXTRACT replace ST(0) (register r) and push: true when there is
    // room. Without it, a stack overflow as PREP_PUSH gives it, with both results the
    // indefinite when IE is masked.
    bool pushTwoResults(int r);
    // PREP_PUSH onto register next, which holds a value.
    bool overflowOnPush(U32 next);
    void setDouble(int r, double value);
    void setF80(int r, F80 value);
    // A result of the exact path: in double form when a double holds it exactly (so that
    // what follows stays on the double path), else in 80-bit form.
    void setResult(int r, F80 value);
    // The exact value of register r, whatever its form, without changing the form.
    F80 exactValue(int r) const;
    // Double arithmetic under round-to-nearest at 53- or 64-bit precision.
    bool onDoublePath() const { return doublePath; }
    template <Arith op> void arithmetic(int dst, int x, int y);
    // dst = x op y on the exact values under the whole control word.
    void exactOperation(F80Op op, int dst, int x, int y);
    void setConditionCodes(U32 bits);  // C3, C2, C0 from bits; C1 kept
    // -1 a < b, 0 equal, 1 greater, 2 unordered.
    int compare(int a, int b);
    // The exceptions of an unordered compare; false when they keep the result from being
    // written.
    bool unorderedExceptions(int a, int b, bool quiet);
    double roundToInteger(double x) const;
    // Stores ST(0) in an integer format (storeFormat takes the rest); `truncate` for FISTTP.
    void storeInteger(CPU* cpu, U32 address, int bits, bool truncate);
    // Stores ST(0) in a memory format through the exact conversion, with its exceptions.
    void storeFormat(CPU* cpu, U32 address, F80Format format);
    // The slot operand's exceptions for an operation with register `other` that raised
    // `raised`: DE gives way to a NaN operand and to IE.
    U32 slotOperandExceptions(int other, U32 raised) const;
    void pushConstant(U64 bits);
    void writeEnvironment(CPU* cpu, U32 address);
    void readEnvironment(CPU* cpu, U32 address);
};
