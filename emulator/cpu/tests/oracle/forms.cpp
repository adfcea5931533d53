// The registered instruction forms: bytes that mean the same in 32- and 64-bit mode, with
// the flags the architecture leaves undefined after them. Operand conventions of the
// forms below: the destination in EAX (AL, AX), the source in ECX (CL, CX), the shift
// count in CL, the double-shift source in EDX (DX), a memory operand at [EBX] (point EBX
// at memoryAddress()). Add a form with one row.

#include "oracle.h"

namespace oracle {
namespace {

constexpr U32 CF_ = 0x001, PF_ = 0x004, AF_ = 0x010, ZF_ = 0x040, SF_ = 0x080, OF_ = 0x800;
constexpr U32 ALL = CF_ | PF_ | AF_ | ZF_ | SF_ | OF_;

U32 clCount(const State& in)
{
    return in.regs[1] & 31;
}

// SHL, SHR and SAR: AF for any count, OF for counts above 1, and for SHL and SHR of a
// byte or word CF once the count reaches the width.
U32 shiftUndefined(const State& in, U32 width, bool arithmetic)
{
    const U32 count = clCount(in);
    if (count == 0)
        return 0;
    U32 undefined = AF_;
    if (count > 1)
        undefined |= OF_;
    if (!arithmetic && count >= width)
        undefined |= CF_;
    return undefined;
}

template <U32 width> U32 logicalShiftUndefined(const State& in)
{
    return shiftUndefined(in, width, false);
}

template <U32 width> U32 arithmeticShiftUndefined(const State& in)
{
    return shiftUndefined(in, width, true);
}

// Rotates: OF for counts above 1 (a count of 0 changes nothing).
U32 rotateUndefined(const State& in)
{
    return clCount(in) > 1 ? OF_ : 0;
}

// SHLD and SHRD: AF for any count, OF for counts above 1; a 16-bit count above 16 leaves
// the result and every flag undefined (forms with such counts are not compared).
U32 doubleShiftUndefined(const State& in)
{
    const U32 count = clCount(in);
    if (count == 0)
        return 0;
    return count > 1 ? AF_ | OF_ : AF_;
}

}  // namespace

const std::vector<Form>& forms()
{
    static const std::vector<Form> table = {
        // Arithmetic and logic, register forms (00-3B with ModRM C8: r/m EAX, reg ECX).
        {"addr8r8", {0x00, 0xC8}},
        {"addr16r16", {0x66, 0x01, 0xC8}},
        {"addr32r32", {0x01, 0xC8}},
        {"orr8r8", {0x08, 0xC8}, AF_},
        {"orr16r16", {0x66, 0x09, 0xC8}, AF_},
        {"orr32r32", {0x09, 0xC8}, AF_},
        {"adcr8r8", {0x10, 0xC8}},
        {"adcr16r16", {0x66, 0x11, 0xC8}},
        {"adcr32r32", {0x11, 0xC8}},
        {"sbbr8r8", {0x18, 0xC8}},
        {"sbbr16r16", {0x66, 0x19, 0xC8}},
        {"sbbr32r32", {0x19, 0xC8}},
        {"andr8r8", {0x20, 0xC8}, AF_},
        {"andr16r16", {0x66, 0x21, 0xC8}, AF_},
        {"andr32r32", {0x21, 0xC8}, AF_},
        {"subr8r8", {0x28, 0xC8}},
        {"subr16r16", {0x66, 0x29, 0xC8}},
        {"subr32r32", {0x29, 0xC8}},
        {"xorr8r8", {0x30, 0xC8}, AF_},
        {"xorr16r16", {0x66, 0x31, 0xC8}, AF_},
        {"xorr32r32", {0x31, 0xC8}, AF_},
        {"cmpr8r8", {0x38, 0xC8}},
        {"cmpr16r16", {0x66, 0x39, 0xC8}},
        {"cmpr32r32", {0x39, 0xC8}},
        {"testr8r8", {0x84, 0xC8}, AF_},
        {"testr16r16", {0x66, 0x85, 0xC8}, AF_},
        {"testr32r32", {0x85, 0xC8}, AF_},
        // INC, DEC and NEG of EAX (FE/FF, F6/F7 /3; never 40-4F).
        {"inc8_reg", {0xFE, 0xC0}},
        {"inc16_reg", {0x66, 0xFF, 0xC0}},
        {"inc32_reg", {0xFF, 0xC0}},
        {"dec8_reg", {0xFE, 0xC8}},
        {"dec16_reg", {0x66, 0xFF, 0xC8}},
        {"dec32_reg", {0xFF, 0xC8}},
        {"negr8", {0xF6, 0xD8}},
        {"negr16", {0x66, 0xF7, 0xD8}},
        {"negr32", {0xF7, 0xD8}},
        // Shifts of EAX by CL (D2/D3 /4, /5, /7).
        {"shl8cl_reg_op", {0xD2, 0xE0}, 0, logicalShiftUndefined<8>},
        {"shl16cl_reg_op", {0x66, 0xD3, 0xE0}, 0, logicalShiftUndefined<16>},
        {"shl32cl_reg_op", {0xD3, 0xE0}, 0, logicalShiftUndefined<32>},
        {"shr8cl_reg_op", {0xD2, 0xE8}, 0, logicalShiftUndefined<8>},
        {"shr16cl_reg_op", {0x66, 0xD3, 0xE8}, 0, logicalShiftUndefined<16>},
        {"shr32cl_reg_op", {0xD3, 0xE8}, 0, logicalShiftUndefined<32>},
        {"sar8cl_reg_op", {0xD2, 0xF8}, 0, arithmeticShiftUndefined<8>},
        {"sar16cl_reg_op", {0x66, 0xD3, 0xF8}, 0, arithmeticShiftUndefined<16>},
        {"sar32cl_reg_op", {0xD3, 0xF8}, 0, arithmeticShiftUndefined<32>},
        // SHLD and SHRD of EAX with EDX by CL (0F A5 / 0F AD, ModRM D0).
        {"dshlclr16r16", {0x66, 0x0F, 0xA5, 0xD0}, 0, doubleShiftUndefined},
        {"dshlclr32r32", {0x0F, 0xA5, 0xD0}, 0, doubleShiftUndefined},
        {"dshrclr16r16", {0x66, 0x0F, 0xAD, 0xD0}, 0, doubleShiftUndefined},
        {"dshrclr32r32", {0x0F, 0xAD, 0xD0}, 0, doubleShiftUndefined},
        // DIV and IDIV by CL, CX, ECX (F6/F7 /6, /7): every flag undefined.
        {"divR8", {0xF6, 0xF1}, ALL},
        {"divR16", {0x66, 0xF7, 0xF1}, ALL},
        {"divR32", {0xF7, 0xF1}, ALL},
        {"idivR8", {0xF6, 0xF9}, ALL},
        {"idivR16", {0x66, 0xF7, 0xF9}, ALL},
        {"idivR32", {0xF7, 0xF9}, ALL},
        // Memory destinations and sources at [EBX].
        {"adde8r8", {0x00, 0x0B}},
        {"adde16r16", {0x66, 0x01, 0x0B}},
        {"adde32r32", {0x01, 0x0B}},
        {"addr32e32", {0x03, 0x03}},
        {"sube32r32", {0x29, 0x0B}},
        {"cmpe32r32", {0x39, 0x0B}},
        // MUL and IMUL of EAX by CL, CX, ECX (F6/F7 /4, /5): CF and OF defined.
        {"mulR8", {0xF6, 0xE1}, SF_ | ZF_ | AF_ | PF_},
        {"mulR16", {0x66, 0xF7, 0xE1}, SF_ | ZF_ | AF_ | PF_},
        {"mulR32", {0xF7, 0xE1}, SF_ | ZF_ | AF_ | PF_},
        {"imulR8", {0xF6, 0xE9}, SF_ | ZF_ | AF_ | PF_},
        {"imulR16", {0x66, 0xF7, 0xE9}, SF_ | ZF_ | AF_ | PF_},
        {"imulR32", {0xF7, 0xE9}, SF_ | ZF_ | AF_ | PF_},
        // NOT leaves every flag.
        {"notr8", {0xF6, 0xD0}},
        {"notr16", {0x66, 0xF7, 0xD0}},
        {"notr32", {0xF7, 0xD0}},
        // Bit tests of EAX at the bit number in ECX (0F A3, AB, B3, BB): CF defined, ZF kept.
        {"btr16r16", {0x66, 0x0F, 0xA3, 0xC8}, OF_ | SF_ | AF_ | PF_},
        {"btr32r32", {0x0F, 0xA3, 0xC8}, OF_ | SF_ | AF_ | PF_},
        {"btsr16r16", {0x66, 0x0F, 0xAB, 0xC8}, OF_ | SF_ | AF_ | PF_},
        {"btsr32r32", {0x0F, 0xAB, 0xC8}, OF_ | SF_ | AF_ | PF_},
        {"btrr16r16", {0x66, 0x0F, 0xB3, 0xC8}, OF_ | SF_ | AF_ | PF_},
        {"btrr32r32", {0x0F, 0xB3, 0xC8}, OF_ | SF_ | AF_ | PF_},
        {"btcr16r16", {0x66, 0x0F, 0xBB, 0xC8}, OF_ | SF_ | AF_ | PF_},
        {"btcr32r32", {0x0F, 0xBB, 0xC8}, OF_ | SF_ | AF_ | PF_},
        // BSF and BSR of ECX into EAX: only ZF defined. (With a zero source the destination
        // is architecturally undefined; the processors keep it, and so must a test.)
        {"bsfr16r16", {0x66, 0x0F, 0xBC, 0xC1}, CF_ | OF_ | SF_ | AF_ | PF_},
        {"bsfr32r32", {0x0F, 0xBC, 0xC1}, CF_ | OF_ | SF_ | AF_ | PF_},
        {"bsrr16r16", {0x66, 0x0F, 0xBD, 0xC1}, CF_ | OF_ | SF_ | AF_ | PF_},
        {"bsrr32r32", {0x0F, 0xBD, 0xC1}, CF_ | OF_ | SF_ | AF_ | PF_},
        // Rotates of EAX by 1 (D0/D1) and by CL (D2/D3), /0 ROL, /1 ROR, /2 RCL, /3 RCR.
        {"rol8_reg_op", {0xD0, 0xC0}},
        {"ror8_reg_op", {0xD0, 0xC8}},
        {"rcl8_reg_op", {0xD0, 0xD0}},
        {"rcr8_reg_op", {0xD0, 0xD8}},
        {"rol16_reg_op", {0x66, 0xD1, 0xC0}},
        {"ror16_reg_op", {0x66, 0xD1, 0xC8}},
        {"rcl16_reg_op", {0x66, 0xD1, 0xD0}},
        {"rcr16_reg_op", {0x66, 0xD1, 0xD8}},
        {"rol32_reg_op", {0xD1, 0xC0}},
        {"ror32_reg_op", {0xD1, 0xC8}},
        {"rcl32_reg_op", {0xD1, 0xD0}},
        {"rcr32_reg_op", {0xD1, 0xD8}},
        {"rol8cl_reg_op", {0xD2, 0xC0}, 0, rotateUndefined},
        {"ror8cl_reg_op", {0xD2, 0xC8}, 0, rotateUndefined},
        {"rcl8cl_reg_op", {0xD2, 0xD0}, 0, rotateUndefined},
        {"rcr8cl_reg_op", {0xD2, 0xD8}, 0, rotateUndefined},
        {"rol16cl_reg_op", {0x66, 0xD3, 0xC0}, 0, rotateUndefined},
        {"ror16cl_reg_op", {0x66, 0xD3, 0xC8}, 0, rotateUndefined},
        {"rcl16cl_reg_op", {0x66, 0xD3, 0xD0}, 0, rotateUndefined},
        {"rcr16cl_reg_op", {0x66, 0xD3, 0xD8}, 0, rotateUndefined},
        {"rol32cl_reg_op", {0xD3, 0xC0}, 0, rotateUndefined},
        {"ror32cl_reg_op", {0xD3, 0xC8}, 0, rotateUndefined},
        {"rcl32cl_reg_op", {0xD3, 0xD0}, 0, rotateUndefined},
        {"rcr32cl_reg_op", {0xD3, 0xD8}, 0, rotateUndefined},
        // Exchanges: XCHG EAX, ECX; XADD EAX, ECX (flags as ADD); CMPXCHG EDX, ECX
        // (compares with AL, AX, EAX; flags as CMP).
        {"xchgr32r32", {0x87, 0xC8}},
        {"xaddr8r8", {0x0F, 0xC0, 0xC8}},
        {"xaddr16r16", {0x66, 0x0F, 0xC1, 0xC8}},
        {"xaddr32r32", {0x0F, 0xC1, 0xC8}},
        {"cmpxchgr8r8", {0x0F, 0xB0, 0xCA}},
        {"cmpxchgr16r16", {0x66, 0x0F, 0xB1, 0xCA}},
        {"cmpxchgr32r32", {0x0F, 0xB1, 0xCA}},
        {"bswap32", {0x0F, 0xC8}},
        // Flag moves and carry operations.
        {"sahf", {0x9E}},
        {"lahf", {0x9F}},
        {"cmc", {0xF5}},
        {"clc", {0xF8}},
        {"stc", {0xF9}},
        // 32-bit-only forms, for runOnI386 and matchesI386: the decimal adjusts of AL/AX
        // (AAM and AAD with base 10).
        {"daa", {0x27}, OF_, nullptr, true},
        {"das", {0x2F}, OF_, nullptr, true},
        {"aaa", {0x37}, OF_ | SF_ | ZF_ | PF_, nullptr, true},
        {"aas", {0x3F}, OF_ | SF_ | ZF_ | PF_, nullptr, true},
        {"aam", {0xD4, 0x0A}, OF_ | AF_ | CF_, nullptr, true},
        {"aad", {0xD5, 0x0A}, OF_ | AF_ | CF_, nullptr, true},
        // Rotates by 1 after an addition: CF and OF from the rotate, the other four still
        // from the addition (ADD EAX, ECX; ROL or RCL EDX, 1).
        {"addr32r32+rol1", {0x01, 0xC8, 0xD1, 0xC2}},
        {"addr32r32+rcl1", {0x01, 0xC8, 0xD1, 0xD2}},
    };
    return table;
}

}  // namespace oracle
