// The x87 unit against the host's own x87: loads, stores, integer and BCD conversions,
// compares, FXAM, the double-form arithmetic, the transcendental functions (within a
// stated bound), remainders and the state images. The host runs each instruction in
// small inline-assembly helpers under a chosen control word.
#include "cpu/fpu.h"
#include "cpu/fpu_access.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <mpfr.h>
#include <numbers>
#include <random>
#include <string>
#include <vector>

// ---- the CPU as the unit sees it: a flat guest memory, the code size and FLAGS ----

class CPU {
public:
    std::vector<U8> memory = std::vector<U8>(4096, 0xCC);
    bool big = true;
    U32 flags = 0;
};

U8 fpuReadb(CPU* cpu, U32 address)
{
    return cpu->memory.at(address);
}

U16 fpuReadw(CPU* cpu, U32 address)
{
    return static_cast<U16>(fpuReadb(cpu, address) | fpuReadb(cpu, address + 1) << 8);
}

U32 fpuReadd(CPU* cpu, U32 address)
{
    return fpuReadw(cpu, address) | static_cast<U32>(fpuReadw(cpu, address + 2)) << 16;
}

U64 fpuReadq(CPU* cpu, U32 address)
{
    return fpuReadd(cpu, address) | static_cast<U64>(fpuReadd(cpu, address + 4)) << 32;
}

void fpuWriteb(CPU* cpu, U32 address, U8 value)
{
    cpu->memory.at(address) = value;
}

void fpuWritew(CPU* cpu, U32 address, U16 value)
{
    fpuWriteb(cpu, address, static_cast<U8>(value));
    fpuWriteb(cpu, address + 1, static_cast<U8>(value >> 8));
}

void fpuWrited(CPU* cpu, U32 address, U32 value)
{
    fpuWritew(cpu, address, static_cast<U16>(value));
    fpuWritew(cpu, address + 2, static_cast<U16>(value >> 16));
}

void fpuWriteq(CPU* cpu, U32 address, U64 value)
{
    fpuWrited(cpu, address, static_cast<U32>(value));
    fpuWrited(cpu, address + 4, static_cast<U32>(value >> 32));
}

bool fpuIsBig(CPU* cpu)
{
    return cpu->big;
}

U32 fpuVisibleSelector(U32 selector)
{
    return selector;
}

void fpuSetCompareFlags(CPU* cpu, U32 zfPfCf)
{
    cpu->flags = (cpu->flags & ~0x8D5u) | zfPfCf;
}

namespace {

// ---- the host's x87 ----

constexpr U16 CW_NEAREST = 0x037F;  // all exceptions masked, 64-bit precision

U16 controlWord(int rounding, int precision = 3)
{
    return static_cast<U16>(0x007F | precision << 8 | rounding << 10);
}

// The host's state after running one instruction on ST(0) = a, ST(1) = b.
struct HostResult {
    F80 st0;
    F80 st1;
    U16 sw = 0;
    U8 zf = 0, pf = 0, cf = 0;
};

// Each helper starts from FNINIT, loads b then a, runs the instruction, reads the status
// word and the flags, stores ST(0) and ST(1) and leaves the unit as FNINIT does with the
// caller's control word restored.
#define HOST_OP(name, instruction)                                                                 \
    HostResult name(U16 cw, F80 a, F80 b = F80{})                                                  \
    {                                                                                              \
        HostResult out;                                                                            \
        U16 saved;                                                                                 \
        asm volatile(                                                                              \
            "fnstcw %[saved]\n\tfninit\n\tfldcw %[cw]\n\t"                                         \
            "fldt %[b]\n\tfldt %[a]\n\t" instruction "\n\t"                                        \
            "fnstsw %[sw]\n\tsetz %[zf]\n\tsetp %[pf]\n\tsetc %[cf]\n\t"                           \
            "fstpt %[r0]\n\tfstpt %[r1]\n\tfninit\n\tfldcw %[saved]"                               \
            : [saved] "=m"(saved), [sw] "=m"(out.sw), [zf] "=m"(out.zf), [pf] "=m"(out.pf),        \
              [cf] "=m"(out.cf), [r0] "=m"(out.st0), [r1] "=m"(out.st1)                            \
            : [cw] "m"(cw), [a] "m"(a), [b] "m"(b)                                                 \
            : "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)", "cc",           \
              "memory");                                                                           \
        return out;                                                                                \
    }

HOST_OP(hostAdd, "fadd %%st(1), %%st")
HOST_OP(hostSub, "fsub %%st(1), %%st")
HOST_OP(hostMul, "fmul %%st(1), %%st")
HOST_OP(hostDiv, "fdiv %%st(1), %%st")
HOST_OP(hostCom, "fcom %%st(1)")
HOST_OP(hostUcom, "fucom %%st(1)")
HOST_OP(hostComi, "fcomi %%st(1), %%st")
HOST_OP(hostTst, "ftst")
HOST_OP(hostXam, "fxam")
HOST_OP(hostSqrt, "fsqrt")
HOST_OP(hostRndint, "frndint")
HOST_OP(hostSin, "fsin")
HOST_OP(hostCos, "fcos")
HOST_OP(hostSincos, "fsincos")
HOST_OP(hostPtan, "fptan")
HOST_OP(hostPatan, "fpatan")
HOST_OP(hostF2xm1, "f2xm1")
HOST_OP(hostYl2x, "fyl2x")
HOST_OP(hostYl2xp1, "fyl2xp1")
HOST_OP(hostScale, "fscale")
HOST_OP(hostXtract, "fxtract")
HOST_OP(hostPrem, "fprem")
HOST_OP(hostPrem1, "fprem1")

#undef HOST_OP

// Memory formats of the loads and stores.
enum class Format { F32, F64, F80, I16, I32, I64, BCD, TruncI16, TruncI32, TruncI64 };

struct Bytes {
    U8 b[10] = {};
    bool operator==(const Bytes& o) const { return memcmp(b, o.b, 10) == 0; }
};

std::string show(const Bytes& v, int size = 10)
{
    std::string s;
    char hex[4];
    for (int i = size - 1; i >= 0; --i) {
        snprintf(hex, sizeof hex, "%02X", v.b[i]);
        s += hex;
    }
    return s;
}

std::string show(F80 v)
{
    char text[40];
    snprintf(text, sizeof text, "%04X:%016llX", v.signExp,
             static_cast<unsigned long long>(v.signif));
    return text;
}

int sizeOf(Format f)
{
    switch (f) {
    case Format::F32:
    case Format::I32:
    case Format::TruncI32:
        return 4;
    case Format::F64:
    case Format::I64:
    case Format::TruncI64:
        return 8;
    case Format::I16:
    case Format::TruncI16:
        return 2;
    default:
        return 10;
    }
}

// The host's load of a memory operand, as the exact 80-bit value it becomes.
F80 hostLoad(Format f, const Bytes& in)
{
    F80 out;
    switch (f) {
    case Format::F32:
        asm volatile("flds %1\n\tfstpt %0" : "=m"(out) : "m"(in) : "st", "memory");
        break;
    case Format::F64:
        asm volatile("fldl %1\n\tfstpt %0" : "=m"(out) : "m"(in) : "st", "memory");
        break;
    case Format::I16:
        asm volatile("filds %1\n\tfstpt %0" : "=m"(out) : "m"(in) : "st", "memory");
        break;
    case Format::I32:
        asm volatile("fildl %1\n\tfstpt %0" : "=m"(out) : "m"(in) : "st", "memory");
        break;
    case Format::I64:
        asm volatile("fildll %1\n\tfstpt %0" : "=m"(out) : "m"(in) : "st", "memory");
        break;
    case Format::BCD:
        asm volatile("fbld %1\n\tfstpt %0" : "=m"(out) : "m"(in) : "st", "memory");
        break;
    default:
        asm volatile("fldt %1\n\tfstpt %0" : "=m"(out) : "m"(in) : "st", "memory");
        break;
    }
    return out;
}

// The host's store of an 80-bit value under a control word, and the exception flags it
// raised.
Bytes hostStore(U16 cw, Format f, F80 value, U16* status = nullptr)
{
    Bytes out;
    U16 saved;
    U16 sw;
    asm volatile("fnstcw %0\n\tfldcw %1\n\tfnclex" : "=m"(saved) : "m"(cw) : "memory");
    switch (f) {
    case Format::F32:
        asm volatile("fldt %1\n\tfstps %0" : "=m"(out) : "m"(value) : "st", "memory");
        break;
    case Format::F64:
        asm volatile("fldt %1\n\tfstpl %0" : "=m"(out) : "m"(value) : "st", "memory");
        break;
    case Format::I16:
        asm volatile("fldt %1\n\tfistps %0" : "=m"(out) : "m"(value) : "st", "memory");
        break;
    case Format::I32:
        asm volatile("fldt %1\n\tfistpl %0" : "=m"(out) : "m"(value) : "st", "memory");
        break;
    case Format::I64:
        asm volatile("fldt %1\n\tfistpll %0" : "=m"(out) : "m"(value) : "st", "memory");
        break;
    case Format::TruncI16:
        asm volatile("fldt %1\n\tfisttps %0" : "=m"(out) : "m"(value) : "st", "memory");
        break;
    case Format::TruncI32:
        asm volatile("fldt %1\n\tfisttpl %0" : "=m"(out) : "m"(value) : "st", "memory");
        break;
    case Format::TruncI64:
        asm volatile("fldt %1\n\tfisttpll %0" : "=m"(out) : "m"(value) : "st", "memory");
        break;
    case Format::BCD:
        asm volatile("fldt %1\n\tfbstp %0" : "=m"(out) : "m"(value) : "st", "memory");
        break;
    default:
        asm volatile("fldt %1\n\tfstpt %0" : "=m"(out) : "m"(value) : "st", "memory");
        break;
    }
    asm volatile("fnstsw %0\n\tfnclex\n\tfldcw %1" : "=m"(sw) : "m"(saved) : "memory");
    if (status) {
        *status = sw & 0x3F;
    }
    return out;
}

// ---- the unit under test ----

constexpr U32 ADDRESS = 0x100;

class FpuTest : public ::testing::Test {
protected:
    CPU cpu;
    FPU fpu;

    void SetUp() override { fpu.FINIT(); }

    void put(const Bytes& v, U32 address = ADDRESS) { memcpy(&cpu.memory[address], v.b, 10); }

    Bytes get(U32 address = ADDRESS)
    {
        Bytes v;
        memcpy(v.b, &cpu.memory[address], 10);
        return v;
    }

    // Pushes a memory operand the way the load instruction of its format does.
    void load(Format f, const Bytes& v)
    {
        put(v);
        switch (f) {
        case Format::F32:
            ASSERT_TRUE(fpu.PREP_PUSH());
            fpu.FLD_F32(fpuReadd(&cpu, ADDRESS), fpu.STV(0));
            break;
        case Format::F64:
            ASSERT_TRUE(fpu.PREP_PUSH());
            fpu.FLD_F64(fpuReadq(&cpu, ADDRESS), fpu.STV(0));
            break;
        case Format::I16:
            ASSERT_TRUE(fpu.PREP_PUSH());
            fpu.FLD_I16(static_cast<S16>(fpuReadw(&cpu, ADDRESS)), fpu.STV(0));
            break;
        case Format::I32:
            ASSERT_TRUE(fpu.PREP_PUSH());
            fpu.FLD_I32(static_cast<S32>(fpuReadd(&cpu, ADDRESS)), fpu.STV(0));
            break;
        case Format::I64:
            ASSERT_TRUE(fpu.PREP_PUSH());
            fpu.FLD_I64(static_cast<S64>(fpuReadq(&cpu, ADDRESS)), fpu.STV(0));
            break;
        case Format::BCD:
            ASSERT_TRUE(fpu.PREP_PUSH());
            fpu.FBLD(v.b, fpu.STV(0));
            break;
        default:
            ASSERT_TRUE(fpu.PREP_PUSH());
            fpu.FLD_F80(fpuReadq(&cpu, ADDRESS), fpuReadw(&cpu, ADDRESS + 8));
            break;
        }
    }

    // Stores ST(0) in a format and pops, as the popping store instructions do.
    Bytes storePop(Format f)
    {
        memset(&cpu.memory[ADDRESS], 0, 10);
        switch (f) {
        case Format::F32:
            fpu.FST_F32(&cpu, ADDRESS);
            break;
        case Format::F64:
            fpu.FST_F64(&cpu, ADDRESS);
            break;
        case Format::I16:
            fpu.FST_I16(&cpu, ADDRESS);
            break;
        case Format::I32:
            fpu.FST_I32(&cpu, ADDRESS);
            break;
        case Format::I64:
            fpu.FST_I64(&cpu, ADDRESS);
            break;
        case Format::TruncI16:
            fpu.FSTT_I16(&cpu, ADDRESS);
            break;
        case Format::TruncI32:
            fpu.FSTT_I32(&cpu, ADDRESS);
            break;
        case Format::TruncI64:
            fpu.FSTT_I64(&cpu, ADDRESS);
            break;
        case Format::BCD:
            fpu.FBST(&cpu, ADDRESS);
            break;
        default:
            fpu.FST_F80(&cpu, ADDRESS);
            break;
        }
        fpu.FPOP();
        return get();
    }

    // ST(0) = a, ST(1) = b, each in double form (from a 64-bit load) or 80-bit form.
    void setUpPair(F80 a, bool aDouble, F80 b, bool bDouble)
    {
        fpu.FINIT();
        pushValue(b, bDouble);
        pushValue(a, aDouble);
    }

    void pushValue(F80 v, bool asDouble)
    {
        ASSERT_TRUE(fpu.PREP_PUSH());
        if (asDouble) {
            fpu.FLD_F64(std::bit_cast<U64>(f80ToF64(v, F80Rounding::NearestEven)), fpu.STV(0));
        } else {
            fpu.LD80(fpu.STV(0), v.signif, v.signExp);
        }
    }

    F80 st(int i) { return fpu.getReg(fpu.STV(i)); }
    F80 readF80(U32 address) { return F80{fpuReadq(&cpu, address), fpuReadw(&cpu, address + 8)}; }
    U16 conditionCodes() { return fpu.SW() & 0x4700; }
};

Bytes bytesOf(U64 v)
{
    Bytes b;
    memcpy(b.b, &v, 8);
    return b;
}

Bytes bytesOf(F80 v)
{
    Bytes b;
    memcpy(b.b, &v.signif, 8);
    memcpy(b.b + 8, &v.signExp, 2);
    return b;
}

F80 f80Of(double d)
{
    return f80FromF64(d);
}

// Operands for the conversions: special values, boundaries of every integer width and
// of BCD, halves (ties), and random values of every magnitude.
std::vector<double> conversionDoubles()
{
    std::vector<double> v = {0.0,
                             -0.0,
                             0.3,
                             -0.3,
                             0.5,
                             -0.5,
                             1.5,
                             2.5,
                             3.5,
                             -2.5,
                             -3.5,
                             32767.0,
                             32767.5,
                             32768.0,
                             -32768.0,
                             -32768.5,
                             -32769.0,
                             40000.0,
                             2147483647.0,
                             2147483647.5,
                             2147483648.0,
                             -2147483648.0,
                             -2147483648.6,
                             9.2233720368547748e18,
                             -9.2233720368547758e18,
                             9.2233720368547758e18,
                             999999999999999999.0,
                             1e18,
                             -1e18,
                             1e30,
                             -1e30,
                             1e300,
                             5e-324,
                             2.2250738585072014e-308,
                             1e-40,
                             3.4028235677973366e38,
                             3.4028235677973366e38 * 2,
                             INFINITY,
                             -INFINITY,
                             std::bit_cast<double>(0x7FF8000000000000ull),
                             std::bit_cast<double>(0xFFF4000000000001ull)};
    std::mt19937_64 rng(11);
    for (int i = 0; i < 3000; ++i) {
        double d = std::bit_cast<double>(rng());
        if (i % 2) {
            // Magnitudes that integer and BCD stores can hold, often halves.
            d = std::ldexp(static_cast<double>(static_cast<S64>(rng()) >> (rng() % 64)),
                           -static_cast<int>(rng() % 3));
        }
        v.push_back(d);
    }
    return v;
}

std::vector<F80> conversionF80s()
{
    std::vector<F80> v;
    for (double d : conversionDoubles()) {
        v.push_back(f80Of(d));
    }
    v.push_back(F80::make(false, 0x403D, ~0ull));  // 2^63 - 1
    v.push_back(F80::make(false, 0x403D, ~0ull << 1));
    v.push_back(F80::make(true, 0x403E, F80::INTEGER_BIT));
    v.push_back(F80::make(false, 0x403A, 0xDE0B6B3A763FFFF0ull));  // just below 10^18
    v.push_back(F80::make(false, 0x403A, 0xDE0B6B3A76400000ull));  // 10^18
    v.push_back(F80::make(false, 0, 5));                           // denormal
    v.push_back(F80::make(false, 0x7FFE, ~0ull));
    std::mt19937_64 rng(12);
    for (int i = 0; i < 3000; ++i) {
        U64 signif = rng() | F80::INTEGER_BIT;
        int exponent = F80::BIAS - 4 + static_cast<int>(rng() % 70);
        v.push_back(F80::make(rng() & 1, static_cast<U16>(exponent), signif));
    }
    return v;
}

}  // namespace

// ---- loads and stores ----

TEST_F(FpuTest, LoadsOfEveryFormatGiveTheHostsExactValue)
{
    std::mt19937_64 rng(1);
    const Format formats[] = {Format::F32, Format::F64, Format::I16, Format::I32,
                              Format::I64, Format::F80, Format::BCD};
    for (Format f : formats) {
        for (int i = 0; i < 2000; ++i) {
            Bytes in = bytesOf(rng());
            in.b[8] = static_cast<U8>(rng());
            in.b[9] = static_cast<U8>(rng());
            if (f == Format::F64 && i % 3 == 0) {
                in.b[6] &= 0x0F;  // denormals
                in.b[7] &= 0x80;
            }
            if (f == Format::F80 && (in.b[7] & 0x80) == 0 && (in.b[8] | (in.b[9] & 0x7F))) {
                in.b[7] |= 0x80;  // canonical encodings only
            }
            if (f == Format::BCD) {
                for (int k = 0; k < 9; ++k) {
                    in.b[k] = static_cast<U8>((rng() % 10) << 4 | rng() % 10);
                }
                in.b[9] &= 0x80;
            }
            F80 want = hostLoad(f, in);
            fpu.FINIT();
            load(f, in);
            EXPECT_TRUE(st(0).identical(want))
                << "format " << static_cast<int>(f) << " " << show(in, sizeOf(f)) << ": got "
                << show(st(0)) << ", want " << show(want);
        }
    }
}

TEST_F(FpuTest, StoresOfDoubleFormValuesMatchTheHost)
{
    // Integer and BCD stores under every rounding control; the 32-bit float store rounds
    // to nearest whatever the control says, so it is compared under nearest.
    const Format formats[] = {Format::F32,      Format::F64, Format::F80,      Format::I16,
                              Format::I32,      Format::I64, Format::TruncI16, Format::TruncI32,
                              Format::TruncI64, Format::BCD};
    int failures = 0;
    for (double d : conversionDoubles()) {
        for (int rounding = 0; rounding < 4; ++rounding) {
            for (Format f : formats) {
                if (f == Format::F32 && rounding != 0) {
                    continue;
                }
                U16 cw = controlWord(rounding);
                Bytes want =
                    hostStore(cw, f, hostLoad(Format::F64, bytesOf(std::bit_cast<U64>(d))));
                fpu.FINIT();
                fpu.SetCW(cw);
                load(Format::F64, bytesOf(std::bit_cast<U64>(d)));
                Bytes got = storePop(f);
                if (memcmp(got.b, want.b, sizeOf(f)) != 0 && ++failures < 10) {
                    ADD_FAILURE() << "store " << static_cast<int>(f) << " of " << d << " rounding "
                                  << rounding << ": got " << show(got, sizeOf(f)) << ", want "
                                  << show(want, sizeOf(f));
                }
            }
        }
    }
    EXPECT_EQ(failures, 0);
}

TEST_F(FpuTest, StoresOfExtendedFormValuesMatchTheHost)
{
    const Format formats[] = {Format::F32,      Format::F64, Format::F80,      Format::I16,
                              Format::I32,      Format::I64, Format::TruncI16, Format::TruncI32,
                              Format::TruncI64, Format::BCD};
    int failures = 0;
    for (F80 v : conversionF80s()) {
        for (int rounding = 0; rounding < 4; ++rounding) {
            for (Format f : formats) {
                U16 cw = controlWord(rounding);
                Bytes want = hostStore(cw, f, v);
                fpu.FINIT();
                fpu.SetCW(cw);
                load(Format::F80, bytesOf(v));
                Bytes got = storePop(f);
                if (memcmp(got.b, want.b, sizeOf(f)) != 0 && ++failures < 10) {
                    ADD_FAILURE() << "store " << static_cast<int>(f) << " of " << show(v)
                                  << " rounding " << rounding << ": got " << show(got, sizeOf(f))
                                  << ", want " << show(want, sizeOf(f));
                }
            }
        }
    }
    EXPECT_EQ(failures, 0);
}

TEST_F(FpuTest, Int64RoundTripNeverPassesThroughADouble)
{
    load(Format::I64, bytesOf(0x7FFFFFFFFFFFFFFFull));
    EXPECT_EQ(storePop(Format::I64), bytesOf(0x7FFFFFFFFFFFFFFFull));
}

TEST_F(FpuTest, IntegerStoresOfHalvesFollowTheRoundingControl)
{
    struct Case {
        double value;
        int rounding;
        S32 stored;
    };
    const Case cases[] = {{3.5, 0, 4},   {3.5, 1, 3},   {3.5, 2, 4},   {3.5, 3, 3},
                          {2.5, 0, 2},   {2.5, 1, 2},   {2.5, 2, 3},   {2.5, 3, 2},
                          {-2.5, 0, -2}, {-2.5, 1, -3}, {-2.5, 2, -2}, {-2.5, 3, -2}};
    for (const Case& c : cases) {
        fpu.FINIT();
        fpu.SetCW(controlWord(c.rounding));
        load(Format::F64, bytesOf(std::bit_cast<U64>(c.value)));
        fpu.FST_I32(&cpu, ADDRESS);
        EXPECT_EQ(static_cast<S32>(fpuReadd(&cpu, ADDRESS)), c.stored)
            << c.value << " rounding " << c.rounding;
        Bytes host = hostStore(controlWord(c.rounding), Format::I32, f80Of(c.value));
        EXPECT_EQ(static_cast<S32>(fpuReadd(&cpu, ADDRESS)), *reinterpret_cast<S32*>(host.b));
    }
}

TEST_F(FpuTest, OutOfRangeIntegerStoresWriteTheIndefinite)
{
    load(Format::F64, bytesOf(std::bit_cast<U64>(40000.0)));
    fpu.FST_I16(&cpu, ADDRESS);
    EXPECT_EQ(fpuReadw(&cpu, ADDRESS), 0x8000);
    fpu.FST_I32(&cpu, ADDRESS);
    EXPECT_EQ(fpuReadd(&cpu, ADDRESS), 40000u);
    load(Format::F64, bytesOf(std::bit_cast<U64>(-1e19)));
    fpu.FST_I32(&cpu, ADDRESS);
    EXPECT_EQ(fpuReadd(&cpu, ADDRESS), 0x80000000u);
    fpu.FST_I64(&cpu, ADDRESS);
    EXPECT_EQ(fpuReadq(&cpu, ADDRESS), 0x8000000000000000ull);
}

// ---- compares and FXAM ----

namespace {

std::vector<double> compareDoubles()
{
    return {0.0,
            -0.0,
            1.0,
            -1.0,
            1.5,
            1e300,
            -1e300,
            5e-324,
            INFINITY,
            -INFINITY,
            NAN,
            2.0,
            0.9999999999999999};
}

}  // namespace

TEST_F(FpuTest, CompareFlagsMatchTheHostInEveryFormPairing)
{
    std::vector<F80> values;
    for (double d : compareDoubles()) {
        values.push_back(f80Of(d));
    }
    // Values a double cannot hold, compared in 80-bit form.
    values.push_back(F80::make(false, 0x3FFF, 0x8000000000000001ull));
    values.push_back(F80::make(false, 0x7FFE, ~0ull));
    values.push_back(F80::make(true, 0, 3));
    for (F80 a : values) {
        for (F80 b : values) {
            HostResult com = hostCom(CW_NEAREST, a, b);
            HostResult ucom = hostUcom(CW_NEAREST, a, b);
            HostResult comi = hostComi(CW_NEAREST, a, b);
            ASSERT_EQ(com.sw & 0x4500, ucom.sw & 0x4500);
            for (int forms = 0; forms < 4; ++forms) {
                bool aDouble = forms & 1;
                bool bDouble = forms & 2;
                if ((aDouble && !f80Of(f80ToF64(a, F80Rounding::NearestEven)).identical(a) &&
                     !a.isNaN()) ||
                    (bDouble && !f80Of(f80ToF64(b, F80Rounding::NearestEven)).identical(b) &&
                     !b.isNaN())) {
                    continue;  // not a double
                }
                setUpPair(a, aDouble, b, bDouble);
                fpu.FCOM(&cpu, fpu.STV(0), fpu.STV(1));
                EXPECT_EQ(conditionCodes() & 0x4500, com.sw & 0x4500)
                    << show(a) << " vs " << show(b) << " forms " << forms;
                setUpPair(a, aDouble, b, bDouble);
                cpu.flags = 0x8D5;
                fpu.FCOMI(&cpu, fpu.STV(0), fpu.STV(1));
                U32 want = (comi.zf ? 0x40u : 0) | (comi.pf ? 0x4u : 0) | (comi.cf ? 0x1u : 0);
                EXPECT_EQ(cpu.flags, want) << show(a) << " vs " << show(b) << " forms " << forms;
            }
            if (b.identical(values[0])) {
                // FTST compares with +0.
                for (bool aDouble : {true, false}) {
                    if (aDouble && !a.isNaN() &&
                        !f80Of(f80ToF64(a, F80Rounding::NearestEven)).identical(a)) {
                        continue;
                    }
                    setUpPair(a, aDouble, b, true);
                    fpu.FTST(&cpu);
                    EXPECT_EQ(conditionCodes() & 0x4500, hostTst(CW_NEAREST, a).sw & 0x4500)
                        << "ftst " << show(a);
                }
            }
        }
    }
}

TEST_F(FpuTest, EmptyRegistersCompareUnordered)
{
    load(Format::F64, bytesOf(std::bit_cast<U64>(1.0)));
    fpu.FCOM(&cpu, fpu.STV(0), fpu.STV(1));
    EXPECT_EQ(conditionCodes() & 0x4500, 0x4500);
    fpu.FCOMI(&cpu, fpu.STV(1), fpu.STV(0));
    EXPECT_EQ(cpu.flags, 0x45u);
}

TEST_F(FpuTest, FxamClassifiesLikeTheHost)
{
    std::vector<F80> values;
    for (double d : compareDoubles()) {
        values.push_back(f80Of(d));
        values.push_back(f80Of(-d));
    }
    values.push_back(F80::make(false, 0, 3));                           // denormal
    values.push_back(F80::make(true, 0, 0x8000000000000000ull));        // pseudo-denormal
    values.push_back(F80::make(false, 0x3FFF, 0x4000000000000000ull));  // unnormal
    values.push_back(F80::make(true, 0x7FFF, 0));                       // pseudo-infinity
    values.push_back(F80::make(false, 0x7FFF, 0x8000000000000001ull));  // signalling NaN
    for (F80 v : values) {
        U16 want = hostXam(CW_NEAREST, v).sw & 0x4700;
        for (bool asDouble : {true, false}) {
            if (asDouble && !v.isNaN() &&
                !f80Of(f80ToF64(v, F80Rounding::NearestEven)).identical(v)) {
                continue;
            }
            fpu.FINIT();
            pushValue(v, asDouble);
            fpu.FXAM();
            EXPECT_EQ(conditionCodes(), want) << show(v) << (asDouble ? " double" : " 80-bit");
        }
    }
    // An empty register: C3 and C0, and C1 the sign of what the register last held.
    fpu.FINIT();
    pushValue(f80Of(-2.0), true);
    fpu.FPOP();
    fpu.FDECSTP();
    fpu.FXAM();
    EXPECT_EQ(conditionCodes(), 0x4300);
}

// ---- arithmetic ----

TEST_F(FpuTest, DoubleFormArithmeticIsTheHostsAtDoublePrecision)
{
    // The host at 53-bit precision rounds like double arithmetic while the result stays
    // in the normal double range, which the operands here keep to.
    std::mt19937_64 rng(3);
    using Op = void (FPU::*)(int, int);
    struct Case {
        Op op;
        HostResult (*host)(U16, F80, F80);
        bool reverse;
    };
    const Case cases[] = {{&FPU::FADD, hostAdd, false}, {&FPU::FSUB, hostSub, false},
                          {&FPU::FMUL, hostMul, false}, {&FPU::FDIV, hostDiv, false},
                          {&FPU::FSUBR, hostSub, true}, {&FPU::FDIVR, hostDiv, true}};
    U16 cw = controlWord(0, 2);
    for (int i = 0; i < 3000; ++i) {
        double x =
            std::ldexp(static_cast<double>(rng() >> 11) + 1, static_cast<int>(rng() % 200) - 150);
        double y =
            std::ldexp(static_cast<double>(rng() >> 11) + 1, static_cast<int>(rng() % 200) - 150);
        if (rng() & 1) {
            x = -x;
        }
        for (const Case& c : cases) {
            setUpPair(f80Of(x), true, f80Of(y), true);
            (fpu.*c.op)(fpu.STV(0), fpu.STV(1));
            HostResult want =
                c.reverse ? c.host(cw, f80Of(y), f80Of(x)) : c.host(cw, f80Of(x), f80Of(y));
            EXPECT_TRUE(fpu.isDoubleCurrent[fpu.STV(0)]);
            EXPECT_TRUE(st(0).identical(want.st0))
                << x << ", " << y << ": got " << show(st(0)) << ", want " << show(want.st0);
        }
    }
}

TEST_F(FpuTest, DivisionByZeroSetsZeAndTheSummaryOnlyWhenUnmasked)
{
    load(Format::F64, bytesOf(std::bit_cast<U64>(0.0)));
    load(Format::F64, bytesOf(std::bit_cast<U64>(1.0)));
    fpu.FDIV(fpu.STV(0), fpu.STV(1));
    EXPECT_TRUE(std::isinf(fpu.getF64(fpu.STV(0))));
    EXPECT_EQ(fpu.SW() & 0xFF, FPU::SW_ZE);
    EXPECT_EQ(fpu.getPendingExceptionCode(), 0);
    fpu.SetCW(0x37F & ~0x4);
    EXPECT_EQ(fpu.SW() & FPU::SW_ES, FPU::SW_ES);
    EXPECT_EQ(fpu.getPendingExceptionCode(), 3);
    // 0 / 0 is an invalid operation.
    fpu.FCLEX();
    fpu.FDIVR(fpu.STV(1), fpu.STV(1));
    EXPECT_EQ(fpu.SW() & 0x3F, FPU::SW_IE);
    EXPECT_EQ(fpu.getPendingExceptionCode(), 0);  // ZE is no longer set, IE is masked
    fpu.SetCW(0x37F & ~0x1);
    EXPECT_EQ(fpu.getPendingExceptionCode(), 7);
}

TEST_F(FpuTest, MemoryOperandsGoThroughTheSlot)
{
    load(Format::F64, bytesOf(std::bit_cast<U64>(2.0)));
    U32 top = fpu.top;
    fpuWrited(&cpu, 0x200, std::bit_cast<U32>(1.5f));
    fpu.FLD_F32_EA(&cpu, 0x200);
    fpu.FADD_EA();
    EXPECT_EQ(fpu.getF64(fpu.STV(0)), 3.5);
    EXPECT_EQ(fpu.top, top);
    EXPECT_EQ(fpu.doubles[FPU::SLOT], 1.5);
    // FTST leaves the slot holding zero; the next memory operand is no longer "zero".
    fpu.FTST(&cpu);
    fpuWritew(&cpu, 0x200, 2);
    fpu.FLD_I16_EA(&cpu, 0x200);
    fpu.FDIV_EA();
    EXPECT_EQ(fpu.getF64(fpu.STV(0)), 1.75);
    EXPECT_EQ(fpu.SW() & FPU::SW_ZE, 0u);
}

// ---- functions ----

namespace {

// Distance in units of the last place between two doubles of the same sign.
double ulps(double got, double want)
{
    if (got == want || (std::isnan(got) && std::isnan(want))) {
        return 0;
    }
    if (std::signbit(got) != std::signbit(want) || !std::isfinite(got) || !std::isfinite(want)) {
        return INFINITY;
    }
    return std::fabs(static_cast<double>(std::bit_cast<S64>(got) - std::bit_cast<S64>(want)));
}

// The host's 80-bit result rounded to a double.
double hostDouble(F80 v)
{
    return f80ToF64(v, F80Rounding::NearestEven);
}

}  // namespace

// The transcendental functions run in host double arithmetic; they stay within this many
// units in the last place of the host x87's result rounded to a double.
constexpr double TRANSCENDENTAL_ULPS = 2;

TEST_F(FpuTest, TranscendentalFunctionsStayWithinTheStatedBound)
{
    std::mt19937_64 rng(4);
    std::uniform_real_distribution<double> wide(-1e4, 1e4);
    std::uniform_real_distribution<double> quarter(-std::numbers::pi / 4, std::numbers::pi / 4);
    std::uniform_real_distribution<double> unit(-1, 1);
    std::uniform_real_distribution<double> positive(1e-3, 1e6);
    std::uniform_real_distribution<double> small(-0.29, 0.29);
    double worst[8] = {};
    const char* names[8] = {"fsin",  "fcos",  "fptan",   "fpatan",
                            "f2xm1", "fyl2x", "fyl2xp1", "fsincos"};
    auto record = [&](int k, double got, double want, double x, double y) {
        double d = ulps(got, want);
        worst[k] = std::max(worst[k], d);
        EXPECT_LE(d, TRANSCENDENTAL_ULPS)
            << names[k] << "(" << x << ", " << y << "): got " << got << ", want " << want;
    };
    for (int i = 0; i < 3000; ++i) {
        // The host reduces trigonometric arguments with a 66-bit pi, which is exact only
        // up to pi/4; beyond, the host itself is off (by up to |x| 2^-66) and the
        // comparison is with MPFR instead (below).
        double x = i % 3 ? quarter(rng) : std::ldexp(unit(rng), -static_cast<int>(rng() % 60));
        double y = wide(rng);
        F80 fx = f80Of(x);
        F80 fy = f80Of(y);
        for (bool asDouble : {true, false}) {
            setUpPair(fx, asDouble, fy, asDouble);
            fpu.FSIN();
            record(0, fpu.getF64(fpu.STV(0)), hostDouble(hostSin(CW_NEAREST, fx, fy).st0), x, 0);
            setUpPair(fx, asDouble, fy, asDouble);
            fpu.FCOS();
            record(1, fpu.getF64(fpu.STV(0)), hostDouble(hostCos(CW_NEAREST, fx, fy).st0), x, 0);
            setUpPair(fx, asDouble, fy, asDouble);
            fpu.FPTAN();
            HostResult tan = hostPtan(CW_NEAREST, fx, fy);
            EXPECT_EQ(fpu.getF64(fpu.STV(0)), 1.0);
            record(2, fpu.getF64(fpu.STV(1)), hostDouble(tan.st1), x, 0);
            setUpPair(fx, asDouble, fy, asDouble);
            fpu.FSINCOS();
            HostResult sincos = hostSincos(CW_NEAREST, fx, fy);
            record(7, fpu.getF64(fpu.STV(0)), hostDouble(sincos.st0), x, 0);
            record(7, fpu.getF64(fpu.STV(1)), hostDouble(sincos.st1), x, 0);
            double w = wide(rng);
            setUpPair(f80Of(w), asDouble, fy, asDouble);
            fpu.FPATAN();
            record(3, fpu.getF64(fpu.STV(0)), hostDouble(hostPatan(CW_NEAREST, f80Of(w), fy).st0),
                   w, y);

            double u = unit(rng);
            setUpPair(f80Of(u), asDouble, fy, asDouble);
            fpu.F2XM1();
            record(4, fpu.getF64(fpu.STV(0)), hostDouble(hostF2xm1(CW_NEAREST, f80Of(u), fy).st0),
                   u, 0);
            double p = positive(rng);
            setUpPair(f80Of(p), asDouble, fy, asDouble);
            fpu.FYL2X();
            record(5, fpu.getF64(fpu.STV(0)), hostDouble(hostYl2x(CW_NEAREST, f80Of(p), fy).st0), p,
                   y);
            double s = i % 2 ? small(rng) : std::ldexp(small(rng), -static_cast<int>(rng() % 60));
            setUpPair(f80Of(s), asDouble, fy, asDouble);
            fpu.FYL2XP1();
            record(6, fpu.getF64(fpu.STV(0)), hostDouble(hostYl2xp1(CW_NEAREST, f80Of(s), fy).st0),
                   s, y);
        }
    }
    for (int k = 0; k < 8; ++k) {
        RecordProperty(names[k], std::to_string(worst[k]));
    }
}

TEST_F(FpuTest, TrigonometryOfLargeArgumentsIsWithinAnUlpOfMpfr)
{
    // Where the host's own reduction is inexact, the reference is the correctly rounded
    // value.
    std::mt19937_64 rng(8);
    using MpfrUnary = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t);
    using Op = void (FPU::*)();
    struct Case {
        const char* name;
        Op op;
        MpfrUnary reference;
        int resultRegister;
    };
    const Case cases[] = {{"fsin", &FPU::FSIN, mpfr_sin, 0},
                          {"fcos", &FPU::FCOS, mpfr_cos, 0},
                          {"fptan", &FPU::FPTAN, mpfr_tan, 1}};
    mpfr_t in, out;
    mpfr_init2(in, 53);
    mpfr_init2(out, 53);
    for (int i = 0; i < 2000; ++i) {
        double x = std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 62) - 52);
        if (rng() & 1) {
            x = -x;
        }
        mpfr_set_d(in, x, MPFR_RNDN);
        for (const Case& c : cases) {
            setUpPair(f80Of(x), true, f80Of(1.0), true);
            (fpu.*c.op)();
            c.reference(out, in, MPFR_RNDN);
            double want = mpfr_get_d(out, MPFR_RNDN);
            EXPECT_LE(ulps(fpu.getF64(fpu.STV(c.resultRegister)), want), 1)
                << c.name << "(" << x << ")";
        }
    }
    mpfr_clear(in);
    mpfr_clear(out);
}

TEST_F(FpuTest, TinyArgumentsKeepTheirPrecision)
{
    // 2^x - 1 and log2(1 + x) of x = 1e-20 are about x ln 2 and x / ln 2; exp2 and log of
    // 1 + x would give 0.
    setUpPair(f80Of(1e-20), true, f80Of(1.0), true);
    fpu.F2XM1();
    EXPECT_LE(ulps(fpu.getF64(fpu.STV(0)), hostDouble(hostF2xm1(CW_NEAREST, f80Of(1e-20)).st0)), 1);
    setUpPair(f80Of(1e-20), true, f80Of(1.0), true);
    fpu.FYL2XP1();
    EXPECT_LE(ulps(fpu.getF64(fpu.STV(0)),
                   hostDouble(hostYl2xp1(CW_NEAREST, f80Of(1e-20), f80Of(1.0)).st0)),
              1);
}

TEST_F(FpuTest, SquareRootMatchesTheHost)
{
    std::mt19937_64 rng(5);
    for (int i = 0; i < 2000; ++i) {
        double d = std::bit_cast<double>(rng() & ~(1ull << 63));
        // Double form: host at 53-bit precision (normal range).
        if (std::isnormal(d)) {
            setUpPair(f80Of(d), true, f80Of(1.0), true);
            fpu.FSQRT();
            EXPECT_TRUE(st(0).identical(hostSqrt(controlWord(0, 2), f80Of(d)).st0)) << d;
        }
        // 80-bit form: exact under every rounding control.
        F80 v = F80::make(rng() & 1, static_cast<U16>(rng() % 0x7FFF), rng() | F80::INTEGER_BIT);
        int rounding = static_cast<int>(i & 3);
        setUpPair(v, false, f80Of(1.0), true);
        fpu.SetCW(controlWord(rounding));
        fpu.FSQRT();
        EXPECT_TRUE(st(0).identical(hostSqrt(controlWord(rounding), v).st0)) << show(v);
    }
}

TEST_F(FpuTest, RoundToIntegerMatchesTheHost)
{
    int failures = 0;
    for (F80 v : conversionF80s()) {
        for (int rounding = 0; rounding < 4; ++rounding) {
            for (bool asDouble : {true, false}) {
                if (asDouble && !v.isNaN() &&
                    !f80Of(f80ToF64(v, F80Rounding::NearestEven)).identical(v)) {
                    continue;
                }
                setUpPair(v, asDouble, f80Of(1.0), true);
                fpu.SetCW(controlWord(rounding));
                fpu.FRNDINT();
                F80 want = hostRndint(controlWord(rounding), v).st0;
                if (!st(0).identical(want) && ++failures < 10) {
                    ADD_FAILURE() << "frndint " << show(v) << " rounding " << rounding
                                  << (asDouble ? " double" : " 80-bit") << ": got " << show(st(0))
                                  << ", want " << show(want);
                }
            }
        }
    }
    EXPECT_EQ(failures, 0);
}

TEST_F(FpuTest, ChangeSignAndAbsoluteValue)
{
    for (bool asDouble : {true, false}) {
        setUpPair(F80::zero(false), asDouble, f80Of(1.0), true);
        fpu.FCHS();
        EXPECT_TRUE(st(0).identical(F80::zero(true))) << asDouble;
        fpu.FCHS();
        EXPECT_TRUE(st(0).identical(F80::zero(false))) << asDouble;
        setUpPair(f80Of(-3.0), asDouble, f80Of(1.0), true);
        fpu.FABS();
        EXPECT_TRUE(st(0).identical(f80Of(3.0)));
    }
}

TEST_F(FpuTest, ScaleMatchesTheHostWhereDoublesHoldTheResult)
{
    struct Case {
        double x, y;
    };
    const Case cases[] = {{1e-300, 2000}, {0, 2000},      {-0.0, 5},       {3, 10.7},
                          {3, -10.7},     {1e300, -2000}, {1.5, 1e30},     {INFINITY, 3},
                          {-7, INFINITY}, {5, -INFINITY}, {-5, -INFINITY}, {1, NAN}};
    for (const Case& c : cases) {
        setUpPair(f80Of(c.x), true, f80Of(c.y), true);
        fpu.FSCALE();
        F80 want = hostScale(CW_NEAREST, f80Of(c.x), f80Of(c.y)).st0;
        if (want.isNaN()) {
            EXPECT_TRUE(st(0).isNaN()) << c.x << " * 2^" << c.y;
        } else {
            EXPECT_TRUE(st(0).identical(want))
                << c.x << " * 2^" << c.y << ": got " << show(st(0)) << ", want " << show(want);
        }
    }
}

TEST_F(FpuTest, ExtractMatchesTheHost)
{
    const F80 values[] = {f80Of(10.0),  f80Of(-0.375), F80::make(false, 0, 3),
                          f80Of(1e300), f80Of(5e-324), F80::infinity(true)};
    for (F80 v : values) {
        setUpPair(v, false, f80Of(1.0), true);
        fpu.FXTRACT();
        HostResult want = hostXtract(CW_NEAREST, v);
        EXPECT_TRUE(st(0).identical(want.st0)) << show(v) << ": significand " << show(st(0));
        EXPECT_TRUE(st(1).identical(want.st1)) << show(v) << ": exponent " << show(st(1));
    }
}

TEST_F(FpuTest, EveryOperationTakesEveryEncoding)
{
    // Random bit patterns, non-canonical encodings (unnormals, pseudo-zeros,
    // pseudo-denormals, pseudo-infinities) included, through every operation of ST(0)
    // and ST(1) in both forms: nothing may go wrong (the sanitiser build watches), and
    // the encodings the processor rejects give NaNs where it gives them.
    std::mt19937_64 rng(10);
    using Op = void (FPU::*)();
    const Op unary[] = {&FPU::FCHS,   &FPU::FABS,    &FPU::FSQRT,   &FPU::FSIN,
                        &FPU::FCOS,   &FPU::FSINCOS, &FPU::FPTAN,   &FPU::FPATAN,
                        &FPU::F2XM1,  &FPU::FYL2X,   &FPU::FYL2XP1, &FPU::FRNDINT,
                        &FPU::FSCALE, &FPU::FXTRACT, &FPU::FPREM1,  &FPU::FXAM};
    const Format stores[] = {Format::F32, Format::F64, Format::I16,     Format::I32,
                             Format::I64, Format::BCD, Format::TruncI64};
    for (int i = 0; i < 3000; ++i) {
        F80 x{rng(), static_cast<U16>(rng())};
        F80 y{rng() >> (rng() % 65 & 63), static_cast<U16>(rng() % 3 ? rng() : rng() & 0x8000)};
        for (bool asDouble : {false, true}) {
            for (Op op : unary) {
                setUpPair(x, asDouble, y, false);
                (fpu.*op)();
            }
            setUpPair(x, asDouble, y, false);
            fpu.FPREM(true);
            if (!asDouble && (x.isUnsupported() || y.isUnsupported()) && !y.isInf() && !y.isNaN() &&
                !x.isNaN() && !x.isInf()) {
                EXPECT_TRUE(st(0).isNaN()) << show(x) << " rem " << show(y);
            }
            for (Format f : stores) {
                setUpPair(x, asDouble, y, false);
                storePop(f);
            }
            setUpPair(x, asDouble, y, false);
            fpu.FCOM(&cpu, fpu.STV(0), fpu.STV(1));
            fpu.FADD(fpu.STV(0), fpu.STV(1));
            fpu.FDIV(fpu.STV(1), fpu.STV(0));
        }
    }
}

// ---- partial remainders ----

namespace {

// The host's FPREM or FPREM1 repeated until the reduction completes.
HostResult hostRemainder(bool truncate, F80 x, F80 y, int* steps)
{
    HostResult r;
    *steps = 0;
    do {
        r = truncate ? hostPrem(CW_NEAREST, x, y) : hostPrem1(CW_NEAREST, x, y);
        x = r.st0;
        ++*steps;
    } while (r.sw & FPU::SW_C2);
    return r;
}

}  // namespace

TEST_F(FpuTest, RemainderOfSevenByTwo)
{
    setUpPair(f80Of(7.0), true, f80Of(2.0), true);
    fpu.FPREM(true);
    EXPECT_EQ(fpu.getF64(fpu.STV(0)), 1.0);
    EXPECT_EQ(conditionCodes(), FPU::SW_C1 | FPU::SW_C3);
}

TEST_F(FpuTest, DoubleFormRemaindersAreExactAndCompleteInOneStep)
{
    std::mt19937_64 rng(6);
    std::vector<std::pair<double, double>> pairs = {{1e20, 7}, {-1e20, 7},   {7, 2}, {-7, 2},
                                                    {5, 2},    {1e300, 3.3}, {6, -3}};
    for (int i = 0; i < 2000; ++i) {
        double x =
            std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 200) - 100);
        double y = std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 100) - 80);
        pairs.push_back({rng() & 1 ? -x : x, y});
    }
    for (auto [x, y] : pairs) {
        for (bool truncate : {true, false}) {
            int steps;
            HostResult want = hostRemainder(truncate, f80Of(x), f80Of(y), &steps);
            setUpPair(f80Of(x), true, f80Of(y), true);
            fpu.FPREM(truncate);
            EXPECT_TRUE(st(0).identical(want.st0))
                << x << (truncate ? " fprem " : " fprem1 ") << y << ": got " << show(st(0))
                << ", want " << show(want.st0);
            EXPECT_EQ(conditionCodes() & FPU::SW_C2, 0);
            if (steps == 1) {
                EXPECT_EQ(conditionCodes(), want.sw & 0x4700) << x << " rem " << y;
            }
        }
    }
    // 1e20 rem 7 is 2.
    setUpPair(f80Of(1e20), true, f80Of(7.0), true);
    fpu.FPREM(true);
    EXPECT_EQ(fpu.getF64(fpu.STV(0)), 2.0);
}

TEST_F(FpuTest, ExtendedFormRemaindersStepLikeTheHost)
{
    std::mt19937_64 rng(7);
    for (int i = 0; i < 3000; ++i) {
        F80 x = F80::make(rng() & 1, static_cast<U16>(F80::BIAS + rng() % 400),
                          rng() | F80::INTEGER_BIT);
        F80 y = F80::make(rng() & 1, static_cast<U16>(F80::BIAS - 200 + rng() % 250),
                          (rng() | F80::INTEGER_BIT) & ~((1ull << (rng() % 64)) - 1));
        if (i % 10 == 0) {
            y = F80::make(false, 0, rng() >> (rng() % 64));  // denormal divisor
        }
        for (bool truncate : {true, false}) {
            HostResult want = truncate ? hostPrem(CW_NEAREST, x, y) : hostPrem1(CW_NEAREST, x, y);
            setUpPair(x, false, y, false);
            fpu.FPREM(truncate);
            EXPECT_TRUE(st(0).identical(want.st0))
                << show(x) << (truncate ? " fprem " : " fprem1 ") << show(y) << ": got "
                << show(st(0)) << ", want " << show(want.st0);
            EXPECT_EQ(conditionCodes(), want.sw & 0x4700) << show(x) << " rem " << show(y);
        }
    }
}

// ---- stack, tags and state images ----

TEST_F(FpuTest, PoppingAnEmptyRegisterIsAStackFault)
{
    fpu.FPOP();
    EXPECT_EQ(fpu.SW() & 0xFF, FPU::SW_IE | FPU::SW_SF);
    fpu.FINIT();
    load(Format::F64, bytesOf(std::bit_cast<U64>(1.0)));
    fpu.FFREE_STi(fpu.STV(0));  // FFREEP ST(0)
    fpu.FPOP();
    EXPECT_EQ(fpu.SW() & 0xFF, FPU::SW_IE | FPU::SW_SF);
    EXPECT_EQ(fpu.top, 0u);
}

TEST_F(FpuTest, TagWordReportsTheValues)
{
    load(Format::F64, bytesOf(std::bit_cast<U64>(1.0)));
    load(Format::F64, bytesOf(std::bit_cast<U64>(0.0)));
    load(Format::F64, bytesOf(std::bit_cast<U64>(HUGE_VAL)));
    load(Format::F80, bytesOf(F80::make(false, 0, 1)));
    // Physical registers 7, 6, 5, 4 hold 1, 0, infinity, a denormal.
    EXPECT_EQ(fpu.GetTag(&cpu), 0x1AFF);
    EXPECT_EQ(fpu.GetAbridgedTag(&cpu), 0xF0);
    // Register 0 has never been written: it holds +0.
    fpu.SetTagFromAbridged(0x81);
    EXPECT_EQ(fpu.GetTag(&cpu), 0x3FFD);
}

TEST_F(FpuTest, SaveImageMatchesTheHostAndResetsTheUnit)
{
    // The same state on both sides: rounding down, three values, one of them a double.
    const F80 values[] = {f80Of(0.1), F80::make(true, 0x4123, 0x8123456789ABCDEFull),
                          F80::zero(true)};
    struct alignas(16) Image {
        U8 b[108];
    } host;
    U16 cw = controlWord(1);
    F80 v0 = values[0], v1 = values[1], v2 = values[2];
    asm volatile("fninit\n\tfldcw %[cw]\n\tfldt %[v0]\n\tfldt %[v1]\n\tfldt %[v2]\n\t"
                 "fnsave %[image]\n\tfnstcw %[cw2]\n\tfldcw %[cw2]"
                 : [image] "=m"(host), [cw2] "=m"(cw)
                 : [cw] "m"(cw), [v0] "m"(v0), [v1] "m"(v1), [v2] "m"(v2)
                 : "st", "st(1)", "st(2)", "memory");
    EXPECT_EQ(cw, 0x37F);  // the host's FNSAVE left the FINIT state
    asm volatile("fninit");

    fpu.SetCW(controlWord(1));
    load(Format::F64, bytesOf(std::bit_cast<U64>(0.1)));
    load(Format::F80, bytesOf(values[1]));
    load(Format::F80, bytesOf(values[2]));
    fpu.FSAVE(&cpu, 0x400);
    for (int offset : {0, 4, 8}) {
        EXPECT_EQ(fpuReadw(&cpu, 0x400 + offset), host.b[offset] | host.b[offset + 1] << 8)
            << "offset " << offset;
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(0, memcmp(&cpu.memory[0x400 + 28 + 10 * i], host.b + 28 + 10 * i, 10)) << i;
    }
    // The unit is reset as by FINIT.
    EXPECT_EQ(fpu.controlWord, 0x37Fu);
    EXPECT_EQ(fpu.SW(), 0);
    EXPECT_EQ(fpu.GetTag(&cpu), 0xFFFF);

    // FRSTOR brings everything back.
    fpu.FRSTOR(&cpu, 0x400);
    EXPECT_EQ(fpu.controlWord, controlWord(1));
    EXPECT_EQ(fpu.top, 5u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(st(i).identical(values[2 - i])) << i;
    }
    EXPECT_EQ(fpu.GetTag(&cpu), 0x07FF);
}

TEST_F(FpuTest, SixteenBitEnvironmentImage)
{
    cpu.big = false;
    fpu.envPointers[0] = 0x11112222;
    load(Format::I64, bytesOf(U64{5}));  // 80-bit form: FINIT keeps it
    fpu.FSTENV(&cpu, 0x400);
    EXPECT_EQ(fpuReadw(&cpu, 0x400), 0x37F);
    EXPECT_EQ(fpuReadw(&cpu, 0x402), 7 << 11);
    EXPECT_EQ(fpuReadw(&cpu, 0x404), 0x3FFF);
    EXPECT_EQ(fpuReadw(&cpu, 0x406), 0x2222);
    EXPECT_EQ(cpu.memory[0x40E], 0xCC);  // 14 bytes only
    fpu.FINIT();
    fpu.FLDENV(&cpu, 0x400);
    EXPECT_EQ(fpu.top, 7u);
    EXPECT_EQ(fpu.envPointers[0], 0x2222u);
    EXPECT_EQ(fpu.tags[7], FPU::TAG_VALID);
    // The 16-bit save image has its registers from offset 14: 94 bytes in all.
    fpu.FSAVE(&cpu, 0x400);
    EXPECT_TRUE(readF80(0x400 + 14).identical(f80Of(5)));
    EXPECT_EQ(cpu.memory[0x400 + 94], 0xCC);
    fpu.FRSTOR(&cpu, 0x400);
    EXPECT_EQ(fpu.top, 7u);
    EXPECT_TRUE(st(0).identical(f80Of(5)));
}

TEST_F(FpuTest, FxsaveX87PartMatchesTheHost)
{
    struct alignas(16) Image {
        U8 b[512];
    } host;
    F80 v0 = f80Of(2.5), v1 = F80::make(false, 0x3FFF, 0xC000000000000001ull);
    asm volatile("fninit\n\tfldt %[v0]\n\tfldt %[v1]\n\tfxsave %[image]\n\tfninit"
                 : [image] "=m"(host)
                 : [v0] "m"(v0), [v1] "m"(v1)
                 : "st", "st(1)", "memory");
    load(Format::F64, bytesOf(std::bit_cast<U64>(2.5)));
    load(Format::F80, bytesOf(v1));
    fpu.FXSAVE_x87(&cpu, 0x400);
    EXPECT_EQ(0, memcmp(&cpu.memory[0x400], host.b, 6));
    // The two loaded registers (the others hold whatever the host left in them).
    for (int j = 0; j < 2; ++j) {
        EXPECT_EQ(0, memcmp(&cpu.memory[0x400 + 32 + 16 * j], host.b + 32 + 16 * j, 10)) << j;
    }
    for (int j = 0; j < 8; ++j) {
        EXPECT_EQ(cpu.memory[0x400 + 42 + 16 * j], 0xCC);
    }
    FPU copy;
    copy.FXRSTOR_x87(&cpu, 0x400);
    EXPECT_EQ(copy.SW(), fpu.SW());
    EXPECT_EQ(copy.GetTag(&cpu), fpu.GetTag(&cpu));
    EXPECT_TRUE(copy.getReg(copy.STV(1)).identical(f80Of(2.5)));
}

TEST_F(FpuTest, FxsaveStoresTheRegistersInStackOrder)
{
    for (int i = 0; i < 3; ++i) {
        fpu.FLD1();  // TOP 5 afterwards
    }
    fpu.regs[5] = f80Of(5.0);
    fpu.isDoubleCurrent[5] = false;
    fpu.regs[4] = f80Of(4.0);
    fpu.FXSAVE_x87(&cpu, 0x400);
    EXPECT_EQ(fpuReadw(&cpu, 0x402) >> 11 & 7, 5);
    EXPECT_TRUE(readF80(0x420).identical(f80Of(5.0)));
    EXPECT_TRUE(readF80(0x490).identical(f80Of(4.0)));
    EXPECT_EQ(cpu.memory[0x404], 0xE0);  // registers 5-7 in use
}

TEST_F(FpuTest, MmxModeMakesEveryRegisterValid)
{
    load(Format::F64, bytesOf(std::bit_cast<U64>(1.0)));
    fpu.regs[3].signif = 0x1122334455667788ull;
    fpu.startMMX();
    EXPECT_EQ(fpu.top, 0u);
    EXPECT_EQ(fpu.SW(), 0);
    EXPECT_EQ(fpu.GetAbridgedTag(&cpu), 0xFF);
    fpu.FXSAVE_x87(&cpu, 0x400);
    EXPECT_EQ(fpuReadq(&cpu, 0x400 + 32 + 16 * 3), 0x1122334455667788ull);
    fpu.FINIT();
    EXPECT_FALSE(fpu.isMMXMode);
    EXPECT_EQ(fpu.GetTag(&cpu), 0xFFFF);
}

// ---- exact operands, rounding control and exception flags ----

namespace {

// An 80-bit operand with a full 64-bit significand (no double holds it), or a double.
F80 randomOperand(std::mt19937_64& rng, bool asDouble, int exponentSpread)
{
    int exponent = F80::BIAS + static_cast<int>(rng() % (2 * exponentSpread)) - exponentSpread;
    F80 v = F80::make(rng() & 1, static_cast<U16>(exponent), rng() | F80::INTEGER_BIT);
    return asDouble ? f80Of(f80ToF64(v, F80Rounding::NearestEven)) : v;
}

// Pairs whose results are special: invalid, zero-divide, overflow, underflow, exact zero.
std::vector<std::pair<F80, F80>> specialPairs()
{
    const F80 inf = F80::infinity(false);
    const F80 huge = F80::make(false, 0x7FFE, 0xF000000000000000ull);
    const F80 tiny = F80::make(false, 1, 0x8000000000000001ull);
    return {{inf, inf},
            {inf, F80::zero(false)},
            {F80::zero(false), F80::zero(true)},
            {f80Of(1.0), F80::zero(false)},
            {f80Of(-3.0), F80::zero(true)},
            {huge, huge},
            {tiny, tiny},
            {f80Of(1e300), f80Of(1e300)},
            {f80Of(1e-300), f80Of(1e-300)},
            {f80Of(5.5), f80Of(5.5)},
            {f80Of(1.0), f80Of(3.0)},
            {F80::make(false, 0x403D, 0x8000000000000001ull), f80Of(1.0)},  // 2^62 + 1
            {F80::make(false, 0, 0x0000000012345678ull), f80Of(1.0)},      // a denormal
            {F80::make(true, F80::EXP_MAX, 0xC000000000000123ull), f80Of(2.0)},
            {F80::make(false, F80::EXP_MAX, 0x8000000000000123ull), f80Of(2.0)}};  // sNaN
}

// The host's result and status word for one operation of the unit's, under cw.
struct ArithmeticCase {
    const char* name;
    void (FPU::*unit)(int, int);
    HostResult (*host)(U16, F80, F80);
    bool reverse;  // the unit's operation with its operands swapped
};

const ArithmeticCase arithmeticCases[] = {
    {"fadd", &FPU::FADD, hostAdd, false},   {"fsub", &FPU::FSUB, hostSub, false},
    {"fsubr", &FPU::FSUBR, hostSub, true},  {"fmul", &FPU::FMUL, hostMul, false},
    {"fdiv", &FPU::FDIV, hostDiv, false},   {"fdivr", &FPU::FDIVR, hostDiv, true}};

}  // namespace

// An operand held at 80 bits takes part with its exact value and the result is rounded
// once under the whole control word, and the operand itself stays as it was; two doubles
// under every rounding control at 53 bits give the host's result too. The exception flags
// are the host's in every case.
TEST_F(FpuTest, ArithmeticRoundsOnceUnderTheControlWordWithTheHostsFlags)
{
    std::mt19937_64 rng(73);
    std::vector<std::pair<F80, F80>> pairs = specialPairs();
    std::vector<std::pair<bool, bool>> forms(pairs.size(), {false, false});
    for (int i = 0; i < 400; ++i) {
        bool aDouble = i % 3 == 0;
        bool bDouble = i % 3 == 1;
        pairs.push_back({randomOperand(rng, aDouble, 40), randomOperand(rng, bDouble, 40)});
        forms.push_back({aDouble, bDouble});
    }
    for (int precision : {2, 3}) {
        for (int rounding = 0; rounding < 4; ++rounding) {
            U16 cw = controlWord(rounding, precision);
            for (size_t k = 0; k < pairs.size(); ++k) {
                auto [a, b] = pairs[k];
                // Two doubles at 64-bit precision are computed as doubles (the unit's
                // design); every other pairing must be the processor's.
                bool bothDouble = forms[k].first && forms[k].second;
                if (precision == 3 && bothDouble) {
                    continue;
                }
                for (const ArithmeticCase& c : arithmeticCases) {
                    setUpPair(a, forms[k].first, b, forms[k].second);
                    fpu.SetCW(cw);
                    (fpu.*c.unit)(fpu.STV(0), fpu.STV(1));
                    HostResult want = c.reverse ? c.host(cw, b, a) : c.host(cw, a, b);
                    std::string where = std::string(c.name) + " " + show(a) + ", " + show(b) +
                                        " cw " + std::to_string(cw);
                    EXPECT_TRUE(st(0).identical(want.st0))
                        << where << ": got " << show(st(0)) << ", want " << show(want.st0);
                    EXPECT_EQ(fpu.SW() & 0x3F, want.sw & 0x3F) << where;
                    EXPECT_TRUE(st(1).identical(b)) << where << ": the operand changed";
                }
            }
        }
    }
}

// The one sequence in full: FILD of 2^62 + 1, FLD1, FADD ST(0), ST(1), FSTP ST(0), FISTP
// stores 2^62 + 1 at 53-bit precision; the sum itself rounds to 2^62.
TEST_F(FpuTest, AnExtendedOperandIsNotRoundedInPlace)
{
    const S64 value = (S64{1} << 62) + 1;
    load(Format::I64, bytesOf(static_cast<U64>(value)));
    fpu.SetCW(controlWord(0, 2));
    fpu.FLD1();
    fpu.FADD(fpu.STV(0), fpu.STV(1));
    EXPECT_EQ(fpu.getF64(fpu.STV(0)), std::ldexp(1.0, 62));
    fpu.FST(fpu.STV(0), fpu.STV(0));
    fpu.FPOP();
    EXPECT_EQ(storePop(Format::I64), bytesOf(static_cast<U64>(value)));
}

// FSQRT of an operand held at 80 bits keeps to the precision control, and the double
// path follows the rounding control; both raise the host's flags (PE, IE for -1).
TEST_F(FpuTest, SquareRootFollowsTheWholeControlWord)
{
    std::mt19937_64 rng(74);
    std::vector<F80> values = {F80::make(false, F80::BIAS + 2, 0xB800000000000000ull),  // 5.75
                               f80Of(4.0), f80Of(2.0), f80Of(-1.0), F80::zero(true),
                               F80::infinity(true), F80::make(false, 0, 12345)};
    std::vector<bool> asDouble = {false, true, true, true, false, false, false};
    for (int i = 0; i < 200; ++i) {
        bool d = i & 1;
        values.push_back(randomOperand(rng, d, 100).abs());
        asDouble.push_back(d);
    }
    for (int precision : {0, 2, 3}) {
        for (int rounding = 0; rounding < 4; ++rounding) {
            U16 cw = controlWord(rounding, precision);
            for (size_t k = 0; k < values.size(); ++k) {
                if (precision == 3 && asDouble[k]) {
                    continue;  // computed as a double by design
                }
                setUpPair(values[k], asDouble[k], f80Of(1.0), true);
                fpu.SetCW(cw);
                fpu.FSQRT();
                HostResult want = hostSqrt(cw, values[k]);
                EXPECT_TRUE(st(0).identical(want.st0)) << show(values[k]) << " cw " << cw << ": got "
                                                       << show(st(0)) << ", want " << show(want.st0);
                EXPECT_EQ(fpu.SW() & 0x3F, want.sw & 0x3F) << show(values[k]) << " cw " << cw;
            }
        }
    }
}

// Every store under every rounding control: the bytes and the exception flags the host
// gives (PE on inexact, IE on NaNs, infinities and out-of-range integers, OE and UE on
// single and double overflow and underflow), from either form.
TEST_F(FpuTest, StoresRoundByTheControlWordAndRaiseTheHostsFlags)
{
    std::vector<F80> values = {f80Of(1.0 / 3),    f80Of(-1.0 / 3),        f80Of(2.5),
                               f80Of(-2.5),       f80Of(1e300),           f80Of(1e-300),
                               f80Of(1e-40),      F80::infinity(false),   F80::infinity(true),
                               f80Of(0.1),        f80Of(3.0e9),           f80Of(-0.0),
                               F80::indefinite(), F80::make(false, 0x7FFE, ~0ull),
                               F80::make(false, 0x403D, 0x8000000000000001ull)};
    std::mt19937_64 rng(75);
    for (int i = 0; i < 100; ++i) {
        values.push_back(randomOperand(rng, false, 70));
    }
    const Format formats[] = {Format::F32,      Format::F64,      Format::I16,
                              Format::I32,      Format::I64,      Format::TruncI16,
                              Format::TruncI32, Format::TruncI64, Format::BCD};
    for (int rounding = 0; rounding < 4; ++rounding) {
        U16 cw = controlWord(rounding, 2);
        for (F80 v : values) {
            double d = f80ToF64(v, F80Rounding::NearestEven);
            for (bool asDouble : {true, false}) {
                F80 value = asDouble ? f80Of(d) : v;
                if (asDouble && !f80Of(d).identical(v) && !v.isNaN()) {
                    continue;
                }
                for (Format f : formats) {
                    fpu.FINIT();
                    pushValue(value, asDouble);
                    fpu.SetCW(cw);
                    Bytes got = storePop(f);
                    U16 sw;
                    Bytes want = hostStore(cw, f, value, &sw);
                    std::string where = show(value) + (asDouble ? " (double)" : "") + " format " +
                                        std::to_string(static_cast<int>(f)) + " rc " +
                                        std::to_string(rounding);
                    int size = sizeOf(f);
                    EXPECT_EQ(show(got, size), show(want, size)) << where;
                    EXPECT_EQ(fpu.SW() & 0x3F, sw & 0x3F) << where;
                }
            }
        }
    }
}

namespace {

// The host's FPREM or FPREM1 of x by y from a status word whose condition codes are set
// (the environment is loaded with all tags empty and TOP 0).
HostResult hostRemainderFrom(U16 sw, bool truncate, F80 x, F80 y)
{
    U32 env[7] = {CW_NEAREST, sw, 0xFFFF, 0, 0, 0, 0};
    HostResult out;
    if (truncate) {
        asm volatile("fldenv %[env]\n\tfldt %[y]\n\tfldt %[x]\n\tfprem\n\tfnstsw %[sw]\n\t"
                     "fstpt %[r0]\n\tfstpt %[r1]\n\tfninit"
                     : [sw] "=m"(out.sw), [r0] "=m"(out.st0), [r1] "=m"(out.st1)
                     : [env] "m"(env), [x] "m"(x), [y] "m"(y)
                     : "st", "st(1)", "memory");
    } else {
        asm volatile("fldenv %[env]\n\tfldt %[y]\n\tfldt %[x]\n\tfprem1\n\tfnstsw %[sw]\n\t"
                     "fstpt %[r0]\n\tfstpt %[r1]\n\tfninit"
                     : [sw] "=m"(out.sw), [r0] "=m"(out.st0), [r1] "=m"(out.st1)
                     : [env] "m"(env), [x] "m"(x), [y] "m"(y)
                     : "st", "st(1)", "memory");
    }
    return out;
}

}  // namespace

// The special operands of FPREM and FPREM1 (an infinite dividend, a zero divisor, NaNs,
// an infinite divisor, a partial reduction) and FXTRACT of zeros: the host's result,
// condition codes C0-C3 and exception flags, from either form.
TEST_F(FpuTest, RemainderAndExtractSpecialsAreTheHosts)
{
    const F80 qnan = F80::make(false, F80::EXP_MAX, 0xC000000000000ABCull);
    const F80 snan = F80::make(true, F80::EXP_MAX, 0x8000000000000ABCull);
    const std::pair<F80, F80> pairs[] = {
        {F80::infinity(false), f80Of(3.0)},
        {F80::infinity(true), f80Of(3.0)},
        {f80Of(5.0), F80::zero(false)},
        {F80::zero(true), F80::zero(false)},
        {qnan, f80Of(3.0)},
        {f80Of(3.0), qnan},
        {snan, f80Of(3.0)},
        {f80Of(-5.0), F80::infinity(false)},
        {F80::make(false, F80::BIAS + 300, 0xC123456789ABCDEFull), f80Of(3.0)},
        {F80::make(true, F80::BIAS + 90, 0xF123456789ABCDEFull), f80Of(7.0)}};
    for (auto [x, y] : pairs) {
        for (bool truncate : {true, false}) {
            for (bool asDouble : {true, false}) {
                bool exactDouble = f80Of(f80ToF64(x, F80Rounding::NearestEven)).identical(x) &&
                                   f80Of(f80ToF64(y, F80Rounding::NearestEven)).identical(y);
                if (asDouble && !exactDouble) {
                    continue;
                }
                setUpPair(x, asDouble, y, asDouble);
                fpu.SetSW(static_cast<U16>(0x4700 | fpu.top << 11));  // every code set before
                fpu.FPREM(truncate);
                HostResult want = hostRemainderFrom(0x4700, truncate, x, y);
                std::string where = show(x) + (truncate ? " fprem " : " fprem1 ") + show(y) +
                                    (asDouble ? " (doubles)" : "");
                EXPECT_TRUE(st(0).identical(want.st0))
                    << where << ": got " << show(st(0)) << ", want " << show(want.st0);
                EXPECT_EQ(fpu.SW() & 0x473F, want.sw & 0x473F) << where;
            }
        }
    }
    for (F80 zero : {F80::zero(true), F80::zero(false)}) {
        setUpPair(zero, true, f80Of(1.0), true);
        fpu.FXTRACT();
        HostResult want = hostXtract(CW_NEAREST, zero);
        EXPECT_TRUE(st(0).identical(want.st0)) << show(zero) << ": got " << show(st(0));
        EXPECT_TRUE(st(1).identical(want.st1)) << show(zero) << ": got " << show(st(1));
        EXPECT_EQ(fpu.SW() & 0x3F, want.sw & 0x3F) << show(zero);
    }
}

// Loading a signalling NaN from a single or double raises IE and gives the quiet NaN; a
// denormal single or double raises DE.
TEST_F(FpuTest, LoadsRaiseTheHostsFlags)
{
    const U64 doubles[] = {0x7FF4000000000001ull, 0xFFF0000000000001ull, 0x7FF8000000000001ull,
                           0x0000000000000001ull, 0x800FFFFFFFFFFFFFull, 0x3FF0000000000000ull};
    const U32 singles[] = {0x7F800001u, 0xFFA00000u, 0x7FC00001u, 0x00000001u, 0x807FFFFFu,
                           0x3F800000u};
    for (U64 bits : doubles) {
        fpu.FINIT();
        load(Format::F64, bytesOf(bits));
        U16 sw;
        F80 want;
        asm volatile("fnclex\n\tfldl %2\n\tfnstsw %1\n\tfstpt %0\n\tfnclex"
                     : "=m"(want), "=m"(sw)
                     : "m"(bits)
                     : "st", "memory");
        EXPECT_TRUE(st(0).identical(want)) << std::hex << bits;
        EXPECT_EQ(fpu.SW() & 0x3F, sw & 0x3F) << std::hex << bits;
    }
    for (U32 bits : singles) {
        fpu.FINIT();
        load(Format::F32, bytesOf(bits));
        U16 sw;
        F80 want;
        asm volatile("fnclex\n\tflds %2\n\tfnstsw %1\n\tfstpt %0\n\tfnclex"
                     : "=m"(want), "=m"(sw)
                     : "m"(bits)
                     : "st", "memory");
        EXPECT_TRUE(st(0).identical(want)) << std::hex << bits;
        EXPECT_EQ(fpu.SW() & 0x3F, sw & 0x3F) << std::hex << bits;
    }
}

// FCOM and FCOMI raise IE on every unordered pair, FUCOM and FUCOMI only on a signalling
// NaN; a compare with an empty register is a stack fault.
TEST_F(FpuTest, UnorderedComparesRaiseTheHostsFlags)
{
    const F80 qnan = F80::make(false, F80::EXP_MAX, 0xC000000000000001ull);
    const F80 snan = F80::make(false, F80::EXP_MAX, 0x8000000000000001ull);
    for (F80 other : {qnan, snan, f80Of(2.0)}) {
        struct Compare {
            void (FPU::*unit)(CPU*, int, int);
            HostResult (*host)(U16, F80, F80);
        };
        const Compare compares[] = {{&FPU::FCOM, hostCom}, {&FPU::FUCOM, hostUcom},
                                    {&FPU::FCOMI, hostComi}};
        for (const Compare& c : compares) {
            setUpPair(f80Of(1.0), true, other, false);
            (fpu.*c.unit)(&cpu, fpu.STV(0), fpu.STV(1));
            HostResult want = c.host(CW_NEAREST, f80Of(1.0), other);
            EXPECT_EQ(fpu.SW() & 0x3F, want.sw & 0x3F) << show(other);
        }
        setUpPair(f80Of(1.0), true, other, false);
        fpu.FUCOMI(&cpu, fpu.STV(0), fpu.STV(1));
        EXPECT_EQ(fpu.SW() & 0x3F, other.isSignalingNaN() ? FPU::SW_IE : 0u) << show(other);
    }
    fpu.FINIT();
    fpu.FLD1();
    fpu.FCOM(&cpu, fpu.STV(0), fpu.STV(1));
    EXPECT_EQ(fpu.SW() & 0x7F, FPU::SW_IE | FPU::SW_SF);
}

// After FRSTOR the tag word follows the values: a register restored as zero (tag 1) that
// arithmetic then makes non-zero reports valid, as on the host.
TEST_F(FpuTest, RestoredTagsFollowLaterWrites)
{
    U8 image[108] = {};
    U32 words[3] = {0x027F, 0, 0xFFF1};  // ST(0) tagged zero, ST(1) valid, others empty
    memcpy(image, words, sizeof words);
    F80 zero = F80::zero(false);
    F80 one = f80Of(1.0);
    memcpy(image + 28, &zero.signif, 8);
    memcpy(image + 36, &zero.signExp, 2);
    memcpy(image + 38, &one.signif, 8);
    memcpy(image + 46, &one.signExp, 2);
    memcpy(&cpu.memory[ADDRESS], image, sizeof image);
    fpu.FRSTOR(&cpu, ADDRESS);
    fpu.FADD(fpu.STV(0), fpu.STV(1));
    U32 env[7];
    asm volatile("frstor %1\n\tfadd %%st(1), %%st\n\tfnstenv %0\n\tfninit"
                 : "=m"(env)
                 : "m"(image)
                 : "st", "st(1)", "memory");
    EXPECT_EQ(fpu.GetTag(&cpu), env[2] & 0xFFFF);
}

// FNINIT and entering MMX mode keep what the registers hold, doubles included: after
// FLD1, FADD ST(0), ST(0), FNINIT the host's MM7 holds 2.0's significand. Entering MMX
// mode clears TOP only: the condition codes and exception flags stay.
TEST_F(FpuTest, InitAndMmxModeKeepTheRegistersAndTheStatus)
{
    U64 hostMm7;
    U16 hostSw;
    asm volatile("fninit\n\tfld1\n\tfadd %%st(0), %%st\n\tfldz\n\tfdivr %%st(1), %%st\n\t"
                 "fcom %%st(1)\n\tfninit\n\tmovq %%mm7, %0\n\temms\n\t"
                 "fninit\n\tfld1\n\tfldz\n\tfdivr %%st(1), %%st\n\tfxch %%st(1)\n\tfcom %%st(1)\n\t"
                 "movd %%eax, %%mm0\n\tfnstsw %1\n\temms\n\tfninit"
                 : "=m"(hostMm7), "=m"(hostSw)
                 :
                 : "st", "st(1)", "mm0", "mm7", "eax", "memory");
    fpu.FLD1();
    fpu.FADD(fpu.STV(0), fpu.STV(0));
    fpu.FINIT();
    EXPECT_EQ(fpu.getReg(7).signif, hostMm7);

    fpu.FINIT();
    fpu.FLD1();
    fpu.FLDZ();
    fpu.FDIVR(fpu.STV(0), fpu.STV(1));
    fpu.FXCH(fpu.STV(0), fpu.STV(1));
    fpu.FCOM(&cpu, fpu.STV(0), fpu.STV(1));
    fpu.startMMX();
    EXPECT_EQ(fpu.SW(), hostSw);
}

// FNSTENV, FNSAVE and FXSAVE carry the last instruction's offset, code selector, opcode,
// operand offset and data selector where the processor puts them, and FXRSTOR and FLDENV
// read them back.
TEST_F(FpuTest, EnvironmentImagesCarryTheLastInstructionsPointers)
{
    fpu.setInstruction(0x08049123, 0x73, 0x5C1);
    fpu.setOperand(0x0804A010, 0x7B);
    fpu.FSTENV(&cpu, ADDRESS);
    EXPECT_EQ(fpuReadd(&cpu, ADDRESS + 12), 0x08049123u);
    EXPECT_EQ(fpuReadd(&cpu, ADDRESS + 16), 0x05C10073u);
    EXPECT_EQ(fpuReadd(&cpu, ADDRESS + 20), 0x0804A010u);
    EXPECT_EQ(fpuReadd(&cpu, ADDRESS + 24), 0x7Bu);
    fpu.FXSAVE_x87(&cpu, 0x400);
    EXPECT_EQ(fpuReadw(&cpu, 0x406), 0x5C1);
    EXPECT_EQ(fpuReadd(&cpu, 0x408), 0x08049123u);
    EXPECT_EQ(fpuReadw(&cpu, 0x40C), 0x73);
    EXPECT_EQ(fpuReadd(&cpu, 0x410), 0x0804A010u);
    EXPECT_EQ(fpuReadw(&cpu, 0x414), 0x7B);
    FPU copy;
    copy.FXRSTOR_x87(&cpu, 0x400);
    EXPECT_TRUE(std::equal(std::begin(copy.envPointers), std::end(copy.envPointers),
                           std::begin(fpu.envPointers)));
    fpu.FINIT();
    EXPECT_EQ(fpu.envPointers[0] | fpu.envPointers[1] | fpu.envPointers[2], 0u);
}
