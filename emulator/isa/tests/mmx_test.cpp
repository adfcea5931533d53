// The MMX bodies against the host processor: every form, register and memory operands,
// over random 64-bit patterns, lanes at the saturation edges and whole saturation tables;
// then what MMX use does to the x87 state.
#include "hoststate.h"
#include "isa/fxsave.h"
#include "isa/mmx.h"
#include "isa/x87.h"
#include "isa_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

// One instruction as the host runs it and as the emulator runs it.
struct Instance {
    std::vector<U8> bytes;
    std::function<void(CPU*)> body;
};

// Operands of one case: destination and source MMX registers (or the general register
// EAX, number 0), the immediate count.
struct Operands {
    U32 dst;
    U32 src;
    U8 imm;
};

struct Form {
    std::string name;
    std::function<Instance(const Operands&)> make;
    bool readsMemory = false;
};

using RegisterBody = void (*)(CPU*, U32, U32);

U8 modrm(U32 reg, U32 rm)
{
    return static_cast<U8>(0xC0 | reg << 3 | rm);
}

// The two-operand forms: 0F op with an MMX register or a memory source.
struct Binary {
    const char* name;
    U8 opcode;
    RegisterBody mmx;
    RegisterBody e64;
};

#define BINARY(name, opcode)                                                                       \
    {                                                                                              \
#name, opcode, common_##name##Mmx, common_##name##E64                                      \
    }
const Binary BINARIES[] = {
    BINARY(punpcklbw, 0x60), BINARY(punpcklwd, 0x61), BINARY(punpckldq, 0x62),
    BINARY(packsswb, 0x63),  BINARY(pcmpgtb, 0x64),   BINARY(pcmpgtw, 0x65),
    BINARY(pcmpgtd, 0x66),   BINARY(packuswb, 0x67),  BINARY(punpckhbw, 0x68),
    BINARY(punpckhwd, 0x69), BINARY(punpckhdq, 0x6A), BINARY(packssdw, 0x6B),
    BINARY(pcmpeqb, 0x74),   BINARY(pcmpeqw, 0x75),   BINARY(pcmpeqd, 0x76),
    BINARY(psrlw, 0xD1),     BINARY(psrld, 0xD2),     BINARY(psrlq, 0xD3),
    BINARY(pmullw, 0xD5),    BINARY(psubusb, 0xD8),   BINARY(psubusw, 0xD9),
    BINARY(pand, 0xDB),      BINARY(paddusb, 0xDC),   BINARY(paddusw, 0xDD),
    BINARY(pandn, 0xDF),     BINARY(psraw, 0xE1),     BINARY(psrad, 0xE2),
    BINARY(pmulhw, 0xE5),    BINARY(psubsb, 0xE8),    BINARY(psubsw, 0xE9),
    BINARY(por, 0xEB),       BINARY(paddsb, 0xEC),    BINARY(paddsw, 0xED),
    BINARY(pxor, 0xEF),      BINARY(psllw, 0xF1),     BINARY(pslld, 0xF2),
    BINARY(psllq, 0xF3),     BINARY(pmaddwd, 0xF5),   BINARY(psubb, 0xF8),
    BINARY(psubw, 0xF9),     BINARY(psubd, 0xFA),     BINARY(paddb, 0xFC),
    BINARY(paddw, 0xFD),     BINARY(paddd, 0xFE),
};
#undef BINARY

// The shifts by an immediate: 0F 71/72/73 with the operation in ModRM reg.
struct ImmediateShift {
    const char* name;
    U8 opcode;
    int digit;
    RegisterBody body;
};
const ImmediateShift IMMEDIATE_SHIFTS[] = {
    {"psrlw", 0x71, 2, common_psrlw}, {"psraw", 0x71, 4, common_psraw},
    {"psllw", 0x71, 6, common_psllw}, {"psrld", 0x72, 2, common_psrld},
    {"psrad", 0x72, 4, common_psrad}, {"pslld", 0x72, 6, common_pslld},
    {"psrlq", 0x73, 2, common_psrlq}, {"psllq", 0x73, 6, common_psllq},
};

std::vector<Form> allForms()
{
    std::vector<Form> forms;
    for (const Binary& b : BINARIES) {
        forms.push_back({std::string(b.name) + "Mmx", [b](const Operands& o) {
                             return Instance{{0x0F, b.opcode, modrm(o.dst, o.src)},
                                             [b, o](CPU* cpu) { b.mmx(cpu, o.dst, o.src); }};
                         }});
        forms.push_back({std::string(b.name) + "E64",
                         [b](const Operands& o) {
                             return Instance{
                                 host::operand({0x0F, b.opcode}, int(o.dst)),
                                 [b, o](CPU* cpu) { b.e64(cpu, o.dst, TestCpu::DATA); }};
                         },
                         true});
    }
    for (const ImmediateShift& s : IMMEDIATE_SHIFTS) {
        forms.push_back({std::string(s.name) + " imm", [s](const Operands& o) {
                             return Instance{{0x0F, s.opcode, modrm(U32(s.digit), o.dst), o.imm},
                                             [s, o](CPU* cpu) { s.body(cpu, o.dst, o.imm); }};
                         }});
    }
    // Moves. MOVD to and from a general register uses EAX (the host run sets RAX).
    forms.push_back({"movPqR32", [](const Operands& o) {
                         return Instance{{0x0F, 0x6E, modrm(o.dst, 0)},
                                         [o](CPU* cpu) { common_movPqR32(cpu, o.dst, EAX); }};
                     }});
    forms.push_back({"movPqE32",
                     [](const Operands& o) {
                         return Instance{host::operand({0x0F, 0x6E}, int(o.dst)), [o](CPU* cpu) {
                                             common_movPqE32(cpu, o.dst, TestCpu::DATA);
                                         }};
                     },
                     true});
    forms.push_back({"movPqMmx", [](const Operands& o) {
                         return Instance{{0x0F, 0x6F, modrm(o.dst, o.src)},
                                         [o](CPU* cpu) { common_movPqMmx(cpu, o.dst, o.src); }};
                     }});
    forms.push_back({"movPqE64",
                     [](const Operands& o) {
                         return Instance{host::operand({0x0F, 0x6F}, int(o.dst)), [o](CPU* cpu) {
                                             common_movPqE64(cpu, o.dst, TestCpu::DATA);
                                         }};
                     },
                     true});
    // The store encodings: ModRM reg is the MMX source, r/m the destination; the decoder
    // hands the bodies (destination, source).
    forms.push_back({"movR32Pq", [](const Operands& o) {
                         return Instance{{0x0F, 0x7E, modrm(o.src, 0)},
                                         [o](CPU* cpu) { common_movR32Pq(cpu, EAX, o.src); }};
                     }});
    forms.push_back({"movE32Pq", [](const Operands& o) {
                         return Instance{host::operand({0x0F, 0x7E}, int(o.src)), [o](CPU* cpu) {
                                             common_movE32Pq(cpu, o.src, TestCpu::DATA);
                                         }};
                     }});
    forms.push_back({"movMmxPq", [](const Operands& o) {
                         return Instance{{0x0F, 0x7F, modrm(o.src, o.dst)},
                                         [o](CPU* cpu) { common_movMmxPq(cpu, o.dst, o.src); }};
                     }});
    forms.push_back({"movE64Pq", [](const Operands& o) {
                         return Instance{host::operand({0x0F, 0x7F}, int(o.src)), [o](CPU* cpu) {
                                             common_movE64Pq(cpu, o.src, TestCpu::DATA);
                                         }};
                     }});
    forms.push_back({"emms", [](const Operands&) {
                         return Instance{{0x0F, 0x77}, [](CPU* cpu) { common_emms(cpu); }};
                     }});
    return forms;
}

// One case's input: the eight MMX registers, the 8-byte memory operand, RAX.
struct Input {
    U64 mm[8];
    U64 memory;
    U64 rax;
    Operands operands;
};

// The host's result, or the emulator's, as the tests compare them.
struct Result {
    U64 mm[8];
    U8 header[6];  // control word, status word, abridged tag, reserved byte
    U64 memory[2];
    U32 eax;

    bool operator==(const Result& o) const
    {
        return std::memcmp(mm, o.mm, sizeof mm) == 0 &&
               std::memcmp(header, o.header, sizeof header) == 0 &&
               std::memcmp(memory, o.memory, sizeof memory) == 0 && eax == o.eax;
    }
};

std::string describe(const Input& in, const Result& host, const Result& emu)
{
    char text[256];
    std::string s;
    snprintf(text, sizeof text, "dst %u src %u imm %u memory %016llX rax %016llX\n",
             in.operands.dst, in.operands.src, in.operands.imm, (unsigned long long)in.memory,
             (unsigned long long)in.rax);
    s += text;
    for (int i = 0; i < 8; ++i) {
        snprintf(text, sizeof text, "  mm%d in %016llX host %016llX emulator %016llX\n", i,
                 (unsigned long long)in.mm[i], (unsigned long long)host.mm[i],
                 (unsigned long long)emu.mm[i]);
        s += text;
    }
    snprintf(text, sizeof text,
             "  memory host %016llX emulator %016llX; eax host %08X emulator %08X; tag host "
             "%02X emulator %02X; sw host %04X emulator %04X\n",
             (unsigned long long)host.memory[0], (unsigned long long)emu.memory[0], host.eax,
             emu.eax, host.header[4], emu.header[4], imageWord(host.header, 2),
             imageWord(emu.header, 2));
    return s + text;
}

// The input as an FXSAVE image: x87 initialised, TOP 0, every register valid, MMX register
// i in slot i.
void inputImage(const Input& in, U8 image[512])
{
    host::initialImage(image);
    image[4] = 0xFF;
    for (int i = 0; i < 8; ++i) {
        setImageQword(image, 32 + 16 * i, in.mm[i]);
        setImageWord(image, 40 + 16 * i, 0xFFFF);
    }
}

Result resultOf(const U8 image[512], const U8* memory, U32 eax)
{
    Result r;
    for (int i = 0; i < 8; ++i) {
        r.mm[i] = imageQword(image, 32 + 16 * i);
    }
    std::memcpy(r.header, image, sizeof r.header);
    std::memcpy(r.memory, memory, sizeof r.memory);
    r.eax = eax;
    return r;
}

Result onHost(const Instance& instance, const Input& in)
{
    host::Run run;
    inputImage(in, run.in);
    std::memset(run.memory, 0xA5, sizeof run.memory);
    std::memcpy(run.memory, &in.memory, 8);
    run.rax = in.rax;
    host::run(instance.bytes, run);
    return resultOf(run.out, run.memory, static_cast<U32>(run.rax));
}

Result onEmulator(TestCpu& cpu, const Instance& instance, const Input& in)
{
    U8 image[512];
    inputImage(in, image);
    cpu.write(TestCpu::DATA + 1024, image, 512);
    common_fxrstor(cpu.get(), TestCpu::DATA + 1024);
    U8 memory[host::OPERAND_SIZE];
    std::memset(memory, 0xA5, sizeof memory);
    std::memcpy(memory, &in.memory, 8);
    cpu.write(TestCpu::DATA, memory, 16);
    cpu->regs[EAX] = static_cast<U32>(in.rax);
    instance.body(cpu.get());
    common_fxsave(cpu.get(), TestCpu::DATA + 1024);
    cpu.read(TestCpu::DATA + 1024, image, 512);
    cpu.read(TestCpu::DATA, memory, 16);
    return resultOf(image, memory, cpu->regs[EAX]);
}

// A 64-bit pattern: uniformly random, or lanes of a random width drawn from the values
// where signed and unsigned saturation and wrap-around happen.
U64 pattern(std::mt19937_64& rng)
{
    if (rng() % 2) {
        return rng();
    }
    static const U32 edges[] = {0,      1,      2,          0x7E,       0x7F,       0x80,
                                0x81,   0xFE,   0xFF,       0x100,      0x7FFF,     0x8000,
                                0x8001, 0xFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFF80,
                                0xFF7F, 0x00FF, 0xFFFF8000, 0x7FFF0000, 0x0000FF00, 0x12345678};
    int width = 8 << (rng() % 3);
    U64 value = 0;
    for (int shift = 0; shift < 64; shift += width) {
        U64 lane = edges[rng() % std::size(edges)];
        if (width < 64) {
            lane &= (1ull << width) - 1;
        }
        value |= lane << shift;
    }
    return value;
}

// Shift counts: mostly around the lane widths, sometimes huge.
U64 shiftCount(std::mt19937_64& rng)
{
    switch (rng() % 4) {
    case 0:
        return rng();
    case 1:
        return rng() % 80;
    default:
        static const U64 counts[] = {0, 1, 7, 8, 15, 16, 17, 31, 32, 33, 63, 64, 65, 255, 256};
        return counts[rng() % std::size(counts)];
    }
}

Input randomInput(std::mt19937_64& rng, bool shiftByOperand)
{
    Input in;
    for (U64& mm : in.mm) {
        mm = pattern(rng);
    }
    in.operands = {static_cast<U32>(rng() % 8), static_cast<U32>(rng() % 8),
                   static_cast<U8>(rng() % 4 ? rng() % 70 : rng())};
    in.memory = pattern(rng);
    in.rax = rng();
    if (shiftByOperand) {
        in.mm[in.operands.src] = shiftCount(rng);
        in.memory = shiftCount(rng);
    }
    return in;
}

bool isShift(const std::string& name)
{
    return name.rfind("psl", 0) == 0 || name.rfind("psr", 0) == 0;
}

#ifndef MMX_RANDOM_CASES
#define MMX_RANDOM_CASES 400
#endif

TEST(MmxBodies, EveryFormMatchesTheHostOverRandomPatterns)
{
    std::mt19937_64 rng(0x4D4D58);
    TestCpu cpu;
    for (const Form& form : allForms()) {
        int failures = 0;
        for (int k = 0; k < MMX_RANDOM_CASES && failures < 3; ++k) {
            Input in = randomInput(rng, isShift(form.name));
            Instance instance = form.make(in.operands);
            Result host = onHost(instance, in);
            Result emu = onEmulator(cpu, instance, in);
            if (!(host == emu)) {
                ++failures;
                ADD_FAILURE() << form.name << ": " << describe(in, host, emu);
            }
        }
    }
}

// Every pair of byte values through the byte-saturating operations, and every pair of
// word values whose bytes are edge values through the word-saturating ones: eight pairs
// per run (the lanes), the same register as destination and different as source.
TEST(MmxBodies, SaturationTablesMatchTheHost)
{
    TestCpu cpu;
    const char* byteForms[] = {"paddsbMmx",   "paddusbMmx",  "psubsbMmx",  "psubusbMmx",
                               "packsswbMmx", "packuswbMmx", "packssdwMmx"};
    std::vector<Form> forms = allForms();
    auto find = [&](const std::string& name) -> const Form& {
        for (const Form& f : forms) {
            if (f.name == name) {
                return f;
            }
        }
        throw std::runtime_error("no form " + name);
    };
    auto check = [&](const Form& form, U64 dst, U64 src) {
        Input in{};
        in.operands = {1, 2, 0};
        in.mm[1] = dst;
        in.mm[2] = src;
        Instance instance = form.make(in.operands);
        Result host = onHost(instance, in);
        Result emu = onEmulator(cpu, instance, in);
        return host == emu ? std::string() : describe(in, host, emu);
    };
    for (const char* name : byteForms) {
        const Form& form = find(name);
        std::string failure;
        for (U32 a = 0; a < 256 && failure.empty(); ++a) {
            for (U32 b = 0; b < 256 && failure.empty(); b += 8) {
                U64 dst = 0, src = 0;
                for (U32 lane = 0; lane < 8; ++lane) {
                    dst |= U64(a) << (8 * lane);
                    src |= U64(b + lane) << (8 * lane);
                }
                failure = check(form, dst, src);
            }
        }
        EXPECT_EQ(failure, "") << name;
    }
    // Words from the byte edges: 0x00, 0x01, 0x7F, 0x80, 0xFF in each byte.
    const U16 bytes[] = {0x00, 0x01, 0x7E, 0x7F, 0x80, 0x81, 0xFE, 0xFF};
    std::vector<U16> words;
    for (U16 hi : bytes) {
        for (U16 lo : bytes) {
            words.push_back(static_cast<U16>(hi << 8 | lo));
        }
    }
    for (const char* name : {"paddswMmx", "padduswMmx", "psubswMmx", "psubuswMmx", "packsswbMmx",
                             "packuswbMmx", "pmulhwMmx", "pmaddwdMmx"}) {
        const Form& form = find(name);
        std::string failure;
        for (size_t a = 0; a < words.size() && failure.empty(); ++a) {
            for (size_t b = 0; b < words.size() && failure.empty(); b += 4) {
                U64 dst = 0, src = 0;
                for (size_t lane = 0; lane < 4; ++lane) {
                    dst |= U64(words[a]) << (16 * lane);
                    src |= U64(words[(b + lane) % words.size()]) << (16 * lane);
                }
                failure = check(form, dst, src);
            }
        }
        EXPECT_EQ(failure, "") << name;
    }
}

// ---- what MMX use does to the x87 state ----

TEST(MmxBodies, MovdFromAGeneralRegisterEntersMmxMode)
{
    TestCpu cpu;
    cpu->regs[EAX] = 0x89ABCDEF;
    common_FLD1(cpu.get());
    common_movPqR32(cpu.get(), 1, EAX);
    EXPECT_EQ(mmxRead(cpu.get(), 1), 0x89ABCDEFull);
    EXPECT_EQ(cpu.fpu().top, 0u);
    EXPECT_EQ(cpu.fpu().SW(), 0);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(cpu.fpu().tags[i], FPU::TAG_VALID) << i;
    }
    EXPECT_EQ(cpu.fpu().GetAbridgedTag(cpu.get()), 0xFF);
    EXPECT_TRUE(cpu.fpu().isMMXMode);
}

TEST(MmxBodies, ArithmeticLeavesTopAndTagsAlone)
{
    TestCpu cpu;
    common_FLD1(cpu.get());  // TOP 7, register 7 valid, the rest empty
    common_pxorMmx(cpu.get(), 0, 0);
    EXPECT_EQ(mmxRead(cpu.get(), 0), 0u);
    EXPECT_EQ(cpu.fpu().top, 7u);
    EXPECT_EQ(cpu.fpu().GetAbridgedTag(cpu.get()), 0x80);
    EXPECT_FALSE(cpu.fpu().isMMXMode);
}

TEST(MmxBodies, EmmsEmptiesEveryRegister)
{
    TestCpu cpu;
    cpu->regs[EAX] = 5;
    common_movPqR32(cpu.get(), 0, EAX);
    common_emms(cpu.get());
    EXPECT_FALSE(cpu.fpu().isMMXMode);
    common_FNSTENV(cpu.get(), TestCpu::DATA);
    EXPECT_EQ(cpu.memory.readd(TestCpu::DATA + 8), 0xFFFFu);
    common_FXAM(cpu.get());
    EXPECT_EQ(cpu.fpu().SW() & (FPU::SW_C3 | FPU::SW_C2 | FPU::SW_C0), FPU::SW_C3 | FPU::SW_C0);
}

// A register that x87 code left as a double: an MMX write without a MOVD/MOVQ load first
// must still be what FXSAVE, FST and the x87 unit see afterwards, not the old double.
TEST(MmxBodies, AWriteAfterX87CodeIsNotLostToTheStaleDouble)
{
    TestCpu cpu;
    const double x = 2.0;
    cpu.memory.writeq(TestCpu::DATA, std::bit_cast<U64>(x));
    common_FLD_DOUBLE_REAL(cpu.get(), TestCpu::DATA);  // register 7 as the double 2.0
    ASSERT_TRUE(cpu.fpu().isDoubleCurrent[7]);
    cpu.memory.writeq(TestCpu::DATA, 0x0123456789ABCDEFull);
    common_porE64(cpu.get(), 7, TestCpu::DATA);
    // The register was 2.0 = 0x8000000000000000 with exponent 0x4000; the OR lands in it
    // and keeps the sign and exponent.
    EXPECT_EQ(mmxRead(cpu.get(), 7), 0x8123456789ABCDEFull);
    EXPECT_FALSE(cpu.fpu().isDoubleCurrent[7]);
    common_fxsave(cpu.get(), TestCpu::DATA + 512);
    // TOP is 7: physical register 7 is ST(0), slot 0.
    EXPECT_EQ(cpu.memory.readq(TestCpu::DATA + 512 + 32), 0x8123456789ABCDEFull);
    EXPECT_EQ(cpu.memory.readw(TestCpu::DATA + 512 + 40), 0x4000);
    common_FSTP_EXTENDED_REAL(cpu.get(), TestCpu::DATA + 1024);
    EXPECT_EQ(cpu.memory.readq(TestCpu::DATA + 1024), 0x8123456789ABCDEFull);
}

TEST(MmxBodies, SameRegisterOperandsGiveThePublishedResult)
{
    TestCpu cpu;
    cpu.memory.writeq(TestCpu::DATA, 0x0807060504030201ull);
    common_movPqE64(cpu.get(), 0, TestCpu::DATA);
    common_punpcklbwMmx(cpu.get(), 0, 0);
    EXPECT_EQ(mmxRead(cpu.get(), 0), 0x0404030302020101ull);
}

TEST(MmxBodies, EdgeResults)
{
    EXPECT_EQ(mmx::paddusb(200, 100) & 0xFF, 255u);
    EXPECT_EQ(mmx::psubusb(100, 200) & 0xFF, 0u);
    EXPECT_EQ(mmx::paddsw(30000, 10000) & 0xFFFF, 32767u);
    EXPECT_EQ(mmx::psllw(0xFFFFFFFFFFFFFFFFull, 16), 0u);
    EXPECT_EQ(mmx::psraw(0x80007FFF8000FFFFull, 100), 0xFFFF0000FFFFFFFFull);
    EXPECT_EQ(mmx::pmaddwd(0x8000800080008000ull, 0x8000800080008000ull), 0x8000000080000000ull);
}

}  // namespace
