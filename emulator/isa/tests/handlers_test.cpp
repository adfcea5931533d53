// The x87, MMX, FXSAVE and FXRSTOR handlers: the instructions decoded from their bytes and
// run by the interpreter, against the host processor. Every x87 form runs from the random
// states of the body tests; every MMX form over random and saturating 64-bit patterns
// through the hardware oracle; FXSAVE beside the host's own image; FWAIT's signal beside
// the host kernel's. Then what the handlers add of their own: EIP at the instruction when
// a body faults or FWAIT raises, 16-bit addressing, XSAVE and XRSTOR as invalid opcodes.
#include "cpu/cpu.h"
#include "cpu/instructions.h"
#include "cpu/tests/oracle/oracle.h"
#include "fxsave_scenario.h"
#include "hoststate.h"
#include "isa/fxsave.h"
#include "isa/mmx.h"
#include "isa/x87.h"
#include "isa_test_support.h"
#include "tools/stillroom-run/blobrunner.h"
#include "x87_forms.h"

#include <gtest/gtest.h>

#include <bit>
#include <csignal>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr U32 BASE = 0x08048000;
// Guest memory for the FXSAVE images a test loads and reads back.
constexpr U32 SCRATCH = 0x20000000;

void put32(std::vector<U8>& bytes, U32 value)
{
    for (int k = 0; k < 4; ++k)
        bytes.push_back(U8(value >> (8 * k)));
}

// An instruction whose ModRM names an absolute address (SIB form 04 25 disp32, the same in
// 32- and 64-bit code).
std::vector<U8> absolute(std::vector<U8> opcode, U32 digit, U32 address)
{
    opcode.push_back(U8(digit << 3 | 4));
    opcode.push_back(0x25);
    put32(opcode, address);
    return opcode;
}

std::vector<U8> concat(std::initializer_list<std::vector<U8>> parts)
{
    std::vector<U8> all;
    for (const std::vector<U8>& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Guest code in the interpreter, with the host's operand buffers (the x87 harness's and the
// oracle's) mapped at their own addresses, so that the bytes the host ran address the same
// operands, and a scratch area for state images.
class Guest {
public:
    explicit Guest(const std::vector<U8>& code) : runner(code)
    {
        map(host::operandAddress(), host::OPERAND_SIZE);
        map(oracle::memoryAddress(), oracle::MEMORY_SIZE);
        map(SCRATCH, 4 * 512);
        // A guest SIGFPE handler (never run here: delivery only records the signal), so
        // that a raised exception is not logged as unhandled.
        thread().signalHandlers[K_SIGNAL_FPE] = 0x8100;
    }

    CPU* cpu() { return runner.cpu(); }
    KMemory& memory() { return runner.memory(); }
    KThread& thread() { return runner.thread(); }

    void map(U32 address, U32 size)
    {
        const U32 first = address & ~K_PAGE_MASK;
        const U32 length = ((address + size - 1) & ~K_PAGE_MASK) - first + K_PAGE_SIZE;
        const S32 fixed = K_MAP_PRIVATE | K_MAP_ANONYMOUS | K_MAP_FIXED;
        ASSERT_EQ(memory().mmap(&thread(), first, length, K_PROT_READ | K_PROT_WRITE, fixed, -1, 0),
                  first);
    }

    // The x87, MMX and SSE state from an FXSAVE image, and the state as one.
    void loadImage(const U8 image[512])
    {
        memory().memcpy(SCRATCH, image, 512);
        common_fxrstor(cpu(), SCRATCH);
    }
    void saveImage(U8 image[512])
    {
        common_fxsave(cpu(), SCRATCH);
        memory().memcpy(image, SCRATCH, 512);
    }

    BlobRunResult run() { return runner.run(); }

    // Back to the first byte with a reset CPU, for the next case on the same code (a new
    // address space per case would cost more than the case).
    void rewind()
    {
        cpu()->reset();
        cpu()->eip = BASE;
        cpu()->regs[ESP] = BlobRunOptions().stackTop;
    }

    // Runs chain after chain until a signal is delivered or the code ends: a raised
    // SIGFPE leaves EIP at the instruction (nothing moves it to a handler here), so
    // run() would run that instruction again and again.
    void runUntilDelivered()
    {
        BGuestThread* const previous = BGuestThread::running;
        BGuestThread::running = &thread();
        for (int step = 0; step < 16 && thread().deliveredSignals.empty(); ++step) {
            cpu()->run();
            if (cpu()->nextOp && cpu()->nextOp->inst == inst::onTestEnd)
                break;
        }
        BGuestThread::running = previous;
    }

private:
    BlobRunner runner;
};

// ---- every x87 form

#ifndef X87_HANDLER_CASES
#define X87_HANDLER_CASES 150
#endif

x87forms::Outcome throughHandler(Guest& guest, const x87forms::Form& form, const x87forms::Case& c)
{
    guest.rewind();
    CPU* cpu = guest.cpu();
    U8 image[512];
    x87forms::inputImage(c, image);
    guest.loadImage(image);
    for (int j = 0; j < 7; ++j) {
        if (c.asDouble[j])
            cpu->fpu.getF64(cpu->fpu.STV(j));
    }
    guest.memory().memcpy(host::operandAddress(), c.memory, host::OPERAND_SIZE);
    cpu->regs[EAX] = U32(c.rax);
    cpu->setFlags(c.flags, oracle::LOADED_FLAGS);
    const BlobRunResult result = guest.run();
    EXPECT_EQ(result.stop, BlobRunResult::Stop::Sentinel) << form.name;
    x87forms::Outcome out;
    guest.saveImage(out.image);
    guest.memory().memcpy(out.memory, host::operandAddress(), host::OPERAND_SIZE);
    out.flags = result.flags & oracle::ARITHMETIC_FLAGS;
    out.eax = result.regs[EAX];
    return out;
}

// The host's x87 and the interpreter from the same random states: registers, tags, TOP,
// condition codes, FCOMI's flags, FNSTSW AX, and every store image (FST, FIST, FISTTP,
// FBSTP, FSTP m80, the environment and state images).
TEST(X87Handlers, EveryFormMatchesTheHostThroughTheInterpreter)
{
    x87forms::Rng rng(0x48383737);
    for (const x87forms::Form& form : x87forms::allForms()) {
        // One guest per encoding (a register form has one per stack index).
        std::map<std::vector<U8>, std::unique_ptr<Guest>> guests;
        int failures = 0;
        for (int k = 0; k < X87_HANDLER_CASES && failures < 3; ++k) {
            const x87forms::Case c = x87forms::drawCase(rng, form);
            const std::vector<U8> bytes = x87forms::hostBytes(form, c.i);
            std::unique_ptr<Guest>& guest = guests[bytes];
            if (!guest)
                guest = std::make_unique<Guest>(bytes);
            const std::string diff = x87forms::compare(form, c, x87forms::onHost(form, c),
                                                       throughHandler(*guest, form, c));
            if (!diff.empty()) {
                ++failures;
                ADD_FAILURE() << form.name << ":" << diff;
            }
        }
    }
}

// ---- random x87 sequences

#ifndef X87_SEQUENCES
#define X87_SEQUENCES 25
#endif

// One instruction of a random sequence: its bytes, and how it changes the stack depth.
struct SequenceStep {
    std::vector<U8> bytes;
    int depthChange;
};

// A value for a register or a load: a double (edge values, random magnitudes, now and
// then a denormal, an infinity or a NaN) or an 80-bit value no double holds.
F80 sequenceValue(x87forms::Rng& rng, bool* isDouble)
{
    static const double edges[] = {0.0, -0.0, 1.0, -1.0, 0.5, 2.5, -3.5, 1.0 / 3, 1e300, -1e-300,
                                   4.9e-324, HUGE_VAL, -HUGE_VAL, std::bit_cast<double>(0x7FF8000000000000ull)};
    *isDouble = rng() % 4 != 0;
    if (!*isDouble) {
        return F80::make(rng() & 1, static_cast<U16>(F80::BIAS - 80 + rng() % 160),
                         rng() | F80::INTEGER_BIT);
    }
    double d = rng() % 5 == 0 ? edges[rng() % std::size(edges)]
                              : std::ldexp(static_cast<double>(static_cast<S64>(rng()) >> 11),
                                           static_cast<int>(rng() % 120) - 90);
    return f80FromF64(d);
}

// A random instruction valid at stack depth `depth` (0 to 8). Memory forms address their
// own 16-byte part of the operand buffer, filled with a value of their format.
SequenceStep sequenceStep(x87forms::Rng& rng, int depth, int slot, U8* memory)
{
    U8* at = memory + 16 * slot;
    const U32 offset = 16 * U32(slot);
    const int i = depth > 1 ? int(rng() % U32(depth)) : 0;
    const U8 iReg = U8(i);
    bool isDouble;
    for (;;) {
        switch (rng() % 16) {
        case 0:  // FADD FMUL FSUB FSUBR FDIV FDIVR ST(0), ST(i)
            if (depth >= 1) {
                const U8 ops[] = {0xC0, 0xC8, 0xE0, 0xE8, 0xF0, 0xF8};
                return {{0xD8, U8(ops[rng() % 6] | iReg)}, 0};
            }
            break;
        case 1:  // the same into ST(i), or with a pop
            if (depth >= 2) {
                const U8 ops[] = {0xC0, 0xC8, 0xE0, 0xE8, 0xF0, 0xF8};
                const U8 modrm = U8(ops[rng() % 6] | (i == 0 ? 1 : i));
                return rng() & 1 ? SequenceStep{{0xDC, modrm}, 0} : SequenceStep{{0xDE, modrm}, -1};
            }
            break;
        case 2:  // arithmetic with a double or single operand
        case 3:
            if (depth >= 1) {
                const bool single = rng() & 1;
                U32 digit = U32(rng() % 8);
                if (digit == 3)
                    digit = 2;  // FCOM, not FCOMP
                const F80 v = sequenceValue(rng, &isDouble);
                const double d = f80ToF64(v, F80Rounding::NearestEven);
                if (single)
                    setImageDword(at, 0, std::bit_cast<U32>(static_cast<float>(d)));
                else
                    setImageQword(at, 0, std::bit_cast<U64>(d));
                return {host::operand({U8(single ? 0xD8 : 0xDC)}, int(digit), offset), 0};
            }
            break;
        case 4:  // FIADD FIMUL FISUB FISUBR FIDIV FIDIVR with a doubleword
            if (depth >= 1) {
                const U32 digits[] = {0, 1, 4, 5, 6, 7};
                setImageDword(at, 0, U32(rng() >> (32 + rng() % 32)) ^ (rng() & 1 ? 0xFFFFFFFFu : 0));
                return {host::operand({0xDA}, int(digits[rng() % 6]), offset), 0};
            }
            break;
        case 5:  // loads
        case 6:
            if (depth < 8) {
                const F80 v = sequenceValue(rng, &isDouble);
                switch (rng() % 5) {
                case 0:
                    setImageQword(at, 0, std::bit_cast<U64>(f80ToF64(v, F80Rounding::NearestEven)));
                    return {host::operand({0xDD}, 0, offset), 1};
                case 1:
                    setImageDword(at, 0,
                                  std::bit_cast<U32>(static_cast<float>(f80ToF64(v, F80Rounding::NearestEven))));
                    return {host::operand({0xD9}, 0, offset), 1};
                case 2:
                    x87forms::putF80(at, v);
                    return {host::operand({0xDB}, 5, offset), 1};
                case 3:
                    setImageDword(at, 0, U32(rng() >> (32 + rng() % 32)));
                    return {host::operand({0xDB}, 0, offset), 1};
                default:
                    setImageQword(at, 0, rng() >> (rng() % 64));
                    return {host::operand({0xDF}, 5, offset), 1};
                }
            }
            break;
        case 7:  // stores with a pop: m32, m64, m80, integers of every width, FISTTP
            if (depth >= 2) {
                const std::pair<U8, int> forms[] = {{0xD9, 3}, {0xDD, 3}, {0xDB, 7}, {0xDF, 3},
                                                    {0xDB, 3}, {0xDF, 7}, {0xDD, 1}};
                const auto [opcode, digit] = forms[rng() % std::size(forms)];
                return {host::operand({opcode}, digit, offset), -1};
            }
            break;
        case 8:  // stores without a pop
            if (depth >= 1) {
                const std::pair<U8, int> forms[] = {{0xD9, 2}, {0xDD, 2}, {0xDB, 2}, {0xDF, 2}};
                const auto [opcode, digit] = forms[rng() % std::size(forms)];
                return {host::operand({opcode}, digit, offset), 0};
            }
            break;
        case 9:  // FSQRT FRNDINT FCHS FABS
            if (depth >= 1) {
                const U8 ops[] = {0xFA, 0xFA, 0xFC, 0xE0, 0xE1};
                return {{0xD9, ops[rng() % std::size(ops)]}, 0};
            }
            break;
        case 10:  // FLD ST(i)
            if (depth >= 1 && depth < 8)
                return {{0xD9, U8(0xC0 | iReg)}, 1};
            break;
        case 11:  // FXCH, FSTP ST(i)
            if (depth >= 2)
                return rng() & 1 ? SequenceStep{{0xD9, U8(0xC8 | iReg)}, 0}
                                 : SequenceStep{{0xDD, U8(0xD8 | iReg)}, -1};
            break;
        case 12:  // FCOM FUCOM FCOMI FUCOMI ST(i)
            if (depth >= 2) {
                const U8 forms[][2] = {{0xD8, 0xD0}, {0xDD, 0xE0}, {0xDB, 0xF0}, {0xDB, 0xE8}};
                const auto& f = forms[rng() % 4];
                return {{f[0], U8(f[1] | iReg)}, 0};
            }
            break;
        case 13:  // FLD1, FLDZ
            if (depth < 8)
                return {{0xD9, U8(rng() & 1 ? 0xE8 : 0xEE)}, 1};
            break;
        case 14:  // FXTRACT
            if (depth >= 1 && depth < 8)
                return {{0xD9, 0xF4}, 1};
            break;
        default:  // FILD of a quadword, which only the 80-bit form holds
            if (depth < 8) {
                setImageQword(at, 0, (rng() | 1) >> (rng() % 8));
                return {host::operand({0xDF}, 5, offset), 1};
            }
            break;
        }
    }
}

// Random sequences of x87 instructions under each rounding control at 53-bit precision
// (every exception masked): arithmetic with register, memory and integer operands, loads
// and stores of every format, square roots, rounding, compares, exchanges and FXTRACT,
// from registers held as doubles and at 80 bits. The interpreter's state afterwards is
// the host's: registers, TOP, tags, the condition codes but C1, the exception flags,
// every store, and the flags of FCOMI.
TEST(X87Handlers, RandomSequencesMatchTheHostUnderEveryRoundingControl)
{
    x87forms::Rng rng(0x73737373);
    int failures = 0;
    for (U32 rounding = 0; rounding < 4; ++rounding) {
        for (int n = 0; n < X87_SEQUENCES && failures < 5; ++n) {
            U8 image[512];
            host::initialImage(image);
            setImageWord(image, 0, U16(0x027F | rounding << 10));
            const int startDepth = 1 + int(rng() % 4);
            const U32 top = 8 - U32(startDepth);
            setImageWord(image, 2, U16(top << 11));
            image[4] = 0;
            bool asDouble[8] = {};
            for (int j = 0; j < startDepth; ++j) {
                bool isDouble;
                x87forms::putF80(image + 32 + 16 * j, sequenceValue(rng, &isDouble));
                asDouble[j] = isDouble && rng() % 4 != 0;
                image[4] = U8(image[4] | 1 << ((top + U32(j)) & 7));
            }
            host::Run run;
            std::memcpy(run.in, image, 512);
            std::vector<U8> code;
            std::string listing;
            int depth = startDepth;
            const int length = 4 + int(rng() % 12);
            for (int k = 0; k < length; ++k) {
                const SequenceStep step = sequenceStep(rng, depth, k, run.memory);
                depth += step.depthChange;
                code.insert(code.end(), step.bytes.begin(), step.bytes.end());
                char text[8];
                snprintf(text, sizeof text, " %02X%02X", step.bytes[0], step.bytes[1]);
                listing += text;
            }
            U8 memoryIn[host::OPERAND_SIZE];
            std::memcpy(memoryIn, run.memory, sizeof memoryIn);
            host::run(code, run);

            Guest guest(code);
            CPU* cpu = guest.cpu();
            guest.loadImage(image);
            for (int j = 0; j < startDepth; ++j) {
                if (asDouble[j])
                    cpu->fpu.getF64(cpu->fpu.STV(j));
            }
            guest.memory().memcpy(host::operandAddress(), memoryIn, host::OPERAND_SIZE);
            const BlobRunResult result = guest.run();
            ASSERT_EQ(result.stop, BlobRunResult::Stop::Sentinel) << listing;
            U8 out[512];
            guest.saveImage(out);
            U8 memoryOut[host::OPERAND_SIZE];
            guest.memory().memcpy(memoryOut, host::operandAddress(), host::OPERAND_SIZE);

            std::string diff;
            char text[200];
            const U16 hostSw = imageWord(run.out, 2);
            const U16 emuSw = imageWord(out, 2);
            if ((hostSw ^ emuSw) & ~FPU::SW_C1) {
                snprintf(text, sizeof text, " sw host %04X emulator %04X;", hostSw, emuSw);
                diff += text;
            }
            if (run.out[4] != out[4]) {
                snprintf(text, sizeof text, " tags host %02X emulator %02X;", run.out[4], out[4]);
                diff += text;
            }
            const U32 outTop = (hostSw >> 11) & 7;
            for (U32 j = 0; j < 8; ++j) {
                if (!(run.out[4] >> ((outTop + j) & 7) & 1))
                    continue;
                const F80 h = x87forms::getF80(run.out + 32 + 16 * j);
                const F80 e = x87forms::getF80(out + 32 + 16 * j);
                if (!h.identical(e)) {
                    snprintf(text, sizeof text, " ST(%u) host %04X:%016llX emulator %04X:%016llX;", j,
                             h.signExp, static_cast<unsigned long long>(h.signif), e.signExp,
                             static_cast<unsigned long long>(e.signif));
                    diff += text;
                }
            }
            for (U32 k = 0; k < host::OPERAND_SIZE; ++k) {
                if (run.memory[k] != memoryOut[k]) {
                    snprintf(text, sizeof text, " store at %u: host %02X emulator %02X;", k,
                             run.memory[k], memoryOut[k]);
                    diff += text;
                    break;
                }
            }
            if ((run.flags ^ result.flags) & (0x45)) {
                snprintf(text, sizeof text, " flags host %03llX emulator %03X;",
                         static_cast<unsigned long long>(run.flags & 0x45), result.flags & 0x45);
                diff += text;
            }
            if (!diff.empty()) {
                ++failures;
                ADD_FAILURE() << "rounding " << rounding << ", depth " << startDepth << ":" << listing
                              << "\n " << diff;
            }
        }
    }
}

// ---- FWAIT

// The 28-byte environment with the given control and status words (tags all empty).
void writeEnvironment(U8* at, U16 cw, U16 sw)
{
    std::memset(at, 0, 28);
    setImageDword(at, 0, cw);
    setImageDword(at, 4, sw);
    setImageDword(at, 8, 0xFFFF);
}

// FLDENV, then FWAIT over random exception flags and masks: a signal exactly when the host
// kernel sends one, with its si_code, trap 16 and error 0, at the FWAIT itself; the
// pending bits stay.
TEST(X87Handlers, WaitRaisesThePendingExceptionAtItsOwnAddress)
{
    const std::vector<U8> code = concat({absolute({0xD9}, 4, oracle::memoryAddress()), {0x9B}});
    const U32 waitAddress = BASE + U32(code.size()) - 1;
    std::vector<oracle::State> inputs;
    std::mt19937_64 rng(0x46574149);
    while (inputs.size() < 120) {
        const U16 masks = U16(rng() & 0x3F);
        const U16 flags = U16(rng() & 0x3F);
        const U32 pending = flags & ~masks & 0x3F;
        // A denormal-operand exception alone: the host kernel reports it as an underflow,
        // the unit as invalid (the signal is the same); left out.
        if ((pending & 0x02) && !(pending & 0x1D))
            continue;
        oracle::State in;
        writeEnvironment(in.memory, U16(0x0340 | masks),
                         U16(flags | (pending ? 0x8080 : 0) | (rng() & 0x4700)));
        inputs.push_back(in);
    }
    const std::vector<oracle::Outcome> host = oracle::runOnHost(code, inputs);
    ASSERT_EQ(host.size(), inputs.size());
    int raised = 0;
    for (size_t k = 0; k < inputs.size(); ++k) {
        SCOPED_TRACE(testing::Message() << "case " << k);
        Guest guest(code);
        guest.memory().memcpy(oracle::memoryAddress(), inputs[k].memory, 28);
        guest.runUntilDelivered();
        const KThread& thread = guest.thread();
        if (host[k].fault.signal == 0) {
            EXPECT_TRUE(thread.deliveredSignals.empty());
            EXPECT_EQ(guest.cpu()->eip, waitAddress + 1);
            continue;
        }
        ++raised;
        ASSERT_EQ(host[k].fault.signal, SIGFPE);
        ASSERT_EQ(thread.deliveredSignals.size(), 1u);
        EXPECT_EQ(thread.deliveredSignals[0].signal, U32(K_SIGNAL_FPE));
        EXPECT_EQ(thread.deliveredSignals[0].trap, 16u);
        EXPECT_EQ(thread.deliveredSignals[0].error, 0u);
        EXPECT_EQ(thread.signalRecords[K_SIGNAL_FPE].code, U32(host[k].fault.code));
        EXPECT_EQ(thread.signalRecords[K_SIGNAL_FPE].eip, waitAddress);
        EXPECT_EQ(guest.cpu()->eip, waitAddress);
        const U16 sw = U16(imageDword(inputs[k].memory, 4));
        EXPECT_EQ(guest.cpu()->fpu.SW() & 0x3F, sw & 0x3F) << "the pending bits stay";
    }
    EXPECT_GT(raised, 20);
}

// Every form that pushes, onto a full stack: IE, SF and C1 set; with IE masked the push
// happens with the indefinite as its value (both results of FPTAN, FSINCOS and FXTRACT),
// unmasked nothing else changes. The state afterwards is the host's, whole.
TEST(X87Handlers, APushOntoAFullStackOverflowsAsOnTheHost)
{
    struct Form {
        const char* what;
        std::vector<U8> bytes;
        U64 operand;  // the bytes at the operand buffer
    };
    const Form forms[] = {
        {"FLD1", {0xD9, 0xE8}, 0},
        {"FLDPI", {0xD9, 0xEB}, 0},
        {"FLDZ", {0xD9, 0xEE}, 0},
        {"FLD ST(3)", {0xD9, 0xC3}, 0},
        {"FLD m32", host::operand({0xD9}, 0), std::bit_cast<U32>(2.5f)},
        {"FLD m64", host::operand({0xDD}, 0), std::bit_cast<U64>(2.5)},
        {"FLD m80", host::operand({0xDB}, 5), 0x8000000000000000ull},
        {"FILD m16", host::operand({0xDF}, 0), 7},
        {"FILD m32", host::operand({0xDB}, 0), 7},
        {"FILD m64", host::operand({0xDF}, 5), 7},
        {"FBLD", host::operand({0xDF}, 4), 0x12},
        {"FPTAN", {0xD9, 0xF2}, 0},
        {"FSINCOS", {0xD9, 0xFB}, 0},
        {"FXTRACT", {0xD9, 0xF4}, 0},
    };
    for (const Form& form : forms) {
        for (const U16 cw : {U16(0x037F), U16(0x037E)}) {
            SCOPED_TRACE(testing::Message() << form.what << std::hex << ", cw " << cw);
            U8 image[512];
            host::initialImage(image);
            setImageWord(image, 0, cw);
            setImageWord(image, 2, 0);  // TOP 0
            image[4] = 0xFF;            // every register holds a value
            for (int j = 0; j < 8; ++j)
                x87forms::putF80(image + 32 + 16 * j,
                                 F80::make(false, F80::BIAS + 1, F80::INTEGER_BIT | U64(j) << 56));
            host::Run run;
            std::memcpy(run.in, image, 512);
            std::memcpy(run.memory, &form.operand, sizeof form.operand);
            if (form.bytes.size() > 2 && form.bytes[0] == 0xDB && form.bytes[1] >> 3 == 5)
                setImageWord(run.memory, 8, 0x3FFF);  // FLD m80: 1.0
            host::run(form.bytes, run);

            Guest guest(form.bytes);
            guest.loadImage(image);
            guest.memory().memcpy(host::operandAddress(), run.memory, 16);
            ASSERT_EQ(guest.run().stop, BlobRunResult::Stop::Sentinel);
            U8 out[512];
            guest.saveImage(out);
            EXPECT_EQ(imageWord(out, 2), imageWord(run.out, 2)) << "the status word";
            EXPECT_EQ(imageWord(out, 2) & 0x0241, 0x0241) << "IE, SF and C1";
            EXPECT_EQ(out[4], run.out[4]) << "the tags";
            for (int j = 0; j < 8; ++j) {
                const F80 h = x87forms::getF80(run.out + 32 + 16 * j);
                const F80 e = x87forms::getF80(out + 32 + 16 * j);
                EXPECT_TRUE(h.identical(e)) << "ST(" << j << ") host " << std::hex << h.signExp
                                            << ":" << h.signif << " emulator " << e.signExp << ":"
                                            << e.signif;
            }
        }
    }
}

// An unmasked exception left pending is raised by the next x87 instruction that waits, at
// that instruction, as on the host; the control forms that do not wait run and leave it to
// the FWAIT after them (or clear it). Each form follows FLDENV [m] and is followed by an
// FWAIT; where the host's SIGFPE came from is read off its si_addr, which an FLDENV; FWAIT
// run places.
TEST(X87Handlers, APendingExceptionIsRaisedByTheNextWaitingInstruction)
{
    const U32 m = oracle::memoryAddress();
    const std::vector<U8> fldenv = absolute({0xD9}, 4, m);
    struct Form {
        const char* what;
        std::vector<U8> bytes;
    };
    const Form forms[] = {
        {"FLD1", {0xD9, 0xE8}},
        {"FADD ST0, ST1", {0xD8, 0xC1}},
        {"FXCH ST1", {0xD9, 0xC9}},
        {"FNOP", {0xD9, 0xD0}},
        {"FLD m64", absolute({0xDD}, 0, m + 32)},
        {"FSTP m80", absolute({0xDB}, 7, m + 32)},
        {"FILD m32", absolute({0xDB}, 0, m + 32)},
        {"FLDCW", absolute({0xD9}, 5, m + 48)},
        {"FLDENV", absolute({0xD9}, 4, m)},
        {"FNSTCW", absolute({0xD9}, 7, m + 32)},
        {"FNSTSW m16", absolute({0xDD}, 7, m + 32)},
        {"FNSTSW AX", {0xDF, 0xE0}},
        {"FNSTENV", absolute({0xD9}, 6, m + 32)},
        {"FNCLEX", {0xDB, 0xE2}},
        {"FNINIT", {0xDB, 0xE3}},
    };
    // Pending invalid operation, zero divide and precision; and a zero divide left masked.
    const std::pair<U16, U16> words[] = {
        {0x0340, 0x8081}, {0x037B, 0x8084}, {0x035F, 0x80A0}, {0x037F, 0x0004}};
    auto environment = [&](U16 cw, U16 sw) {
        oracle::State in;
        writeEnvironment(in.memory, cw, sw);
        setImageWord(in.memory, 48, cw);  // what FLDCW loads: the same control word
        return in;
    };

    const std::vector<U8> calibration = concat({fldenv, {0x9B}});
    const oracle::Outcome placed = oracle::runOnHost(calibration, {environment(0x0340, 0x8081)}).at(0);
    ASSERT_EQ(placed.fault.signal, SIGFPE);
    const U64 hostBase = placed.fault.address - fldenv.size();

    for (const Form& form : forms) {
        const std::vector<U8> code = concat({fldenv, form.bytes, {0x9B, 0x90}});
        std::vector<oracle::State> inputs;
        for (const auto& [cw, sw] : words)
            inputs.push_back(environment(cw, sw));
        const std::vector<oracle::Outcome> host = oracle::runOnHost(code, inputs);
        for (size_t k = 0; k < inputs.size(); ++k) {
            SCOPED_TRACE(testing::Message() << form.what << std::hex << ", cw " << words[k].first
                                            << " sw " << words[k].second);
            Guest guest(code);
            guest.memory().memcpy(m, inputs[k].memory, oracle::MEMORY_SIZE);
            guest.runUntilDelivered();
            const KThread& thread = guest.thread();
            if (host[k].fault.signal == 0) {
                EXPECT_TRUE(thread.deliveredSignals.empty());
                continue;
            }
            ASSERT_EQ(host[k].fault.signal, SIGFPE);
            ASSERT_EQ(thread.deliveredSignals.size(), 1u);
            EXPECT_EQ(thread.signalRecords[K_SIGNAL_FPE].code, U32(host[k].fault.code));
            EXPECT_EQ(thread.signalRecords[K_SIGNAL_FPE].eip - BASE,
                      U32(host[k].fault.address - hostBase))
                << "the instruction the signal names";
            EXPECT_EQ(guest.cpu()->eip, thread.signalRecords[K_SIGNAL_FPE].eip);
        }
    }
}

// An unmasked stack overflow: the ninth push sets IE and SF and leaves the stack as it
// was; the x87 instruction after it raises SIGFPE (FPE_FLTINV) as on the host.
TEST(X87Handlers, AnUnmaskedStackOverflowIsRaisedAtTheNextX87Instruction)
{
    // fninit; fldcw [m] (invalid operation unmasked); fld1 nine times; nop; fldz; nop
    std::vector<U8> code = concat({{0xDB, 0xE3}, absolute({0xD9}, 5, oracle::memoryAddress())});
    for (int k = 0; k < 9; ++k)
        code.insert(code.end(), {0xD9, 0xE8});
    const U32 fldzAddress = BASE + U32(code.size()) + 1;
    code.insert(code.end(), {0x90, 0xD9, 0xEE, 0x90});
    oracle::State in;
    setImageWord(in.memory, 0, 0x037E);
    const oracle::Outcome host = oracle::runOnHost(code, {in}).at(0);
    ASSERT_EQ(host.fault.signal, SIGFPE);
    Guest guest(code);
    guest.memory().memcpy(oracle::memoryAddress(), in.memory, 2);
    guest.runUntilDelivered();
    ASSERT_EQ(guest.thread().deliveredSignals.size(), 1u);
    EXPECT_EQ(guest.thread().signalRecords[K_SIGNAL_FPE].code, U32(host.fault.code));
    EXPECT_EQ(guest.thread().signalRecords[K_SIGNAL_FPE].eip, fldzAddress);
    EXPECT_EQ(guest.cpu()->eip, fldzAddress);
    const U16 sw = guest.cpu()->fpu.SW();
    EXPECT_EQ(sw & 0x41, 0x41) << "IE and SF";
    EXPECT_EQ(sw & 0x0200, 0x0200) << "C1: an overflow";
    EXPECT_EQ((sw >> 11) & 7, 0) << "the ninth push left TOP where the eighth put it";
}

// 1 / 0 with the zero-divide exception unmasked raises nothing at the FDIV; the FWAIT after
// it raises SIGFPE with FPE_FLTDIV as on the host. Masked, the FWAIT only moves on.
TEST(X87Handlers, ADivisionByZeroReachesTheGuestAtTheNextWait)
{
    // fninit; fldcw [m]; fld1; fldz; fdivp st(1), st; nop; fwait; nop (the FNINIT empties
    // the stack the oracle's MMX loads filled on the host)
    const std::vector<U8> code = concat({{0xDB, 0xE3},
                                         absolute({0xD9}, 5, oracle::memoryAddress()),
                                         {0xD9, 0xE8, 0xD9, 0xEE, 0xDE, 0xF9, 0x90, 0x9B, 0x90}});
    const U32 waitAddress = BASE + U32(code.size()) - 2;
    for (const U16 cw : {U16(0x037B), U16(0x037F)}) {
        SCOPED_TRACE(testing::Message() << std::hex << "cw " << cw);
        oracle::State in;
        setImageWord(in.memory, 0, cw);
        const oracle::Outcome host = oracle::runOnHost(code, {in}).at(0);
        Guest guest(code);
        guest.memory().memcpy(oracle::memoryAddress(), in.memory, 2);
        guest.runUntilDelivered();
        EXPECT_EQ(guest.cpu()->fpu.SW() & FPU::SW_ZE, FPU::SW_ZE);
        if (cw & FPU::SW_ZE) {
            EXPECT_EQ(host.fault.signal, 0);
            EXPECT_TRUE(guest.thread().deliveredSignals.empty());
            continue;
        }
        ASSERT_EQ(host.fault.signal, SIGFPE);
        ASSERT_EQ(guest.thread().deliveredSignals.size(), 1u);
        EXPECT_EQ(guest.thread().signalRecords[K_SIGNAL_FPE].code, U32(host.fault.code));
        EXPECT_EQ(guest.thread().signalRecords[K_SIGNAL_FPE].code, 3u);  // FPE_FLTDIV
        EXPECT_EQ(guest.cpu()->eip, waitAddress);
    }
}

// ---- what the handlers add: EIP on a fault, 16-bit addressing, the invalid opcodes

// A load from an unmapped page: SIGSEGV with EIP at the FLD, and nothing pushed.
TEST(X87Handlers, AFaultingLoadStopsAtTheLoad)
{
    // fld1; fld dword [0x00F00000]
    const std::vector<U8> code = concat({{0xD9, 0xE8}, absolute({0xD9}, 0, 0x00F00000)});
    Guest guest(code);
    const BlobRunResult result = guest.run();
    ASSERT_EQ(result.stop, BlobRunResult::Stop::Fault);
    EXPECT_EQ(result.fault.signal, U32(K_SIGNAL_SEGV));
    EXPECT_EQ(result.fault.address, 0x00F00000u);
    EXPECT_EQ(result.fault.eip, BASE + 2);
    EXPECT_EQ(result.eip, BASE + 2);
    EXPECT_EQ(guest.cpu()->fpu.top, 7u);
}

// With 16-bit addressing the offset wraps at 64 KiB: [BX + 2] with BX = 0xFFFF is 1.
TEST(X87Handlers, SixteenBitAddressingWrapsTheOffset)
{
    // fld dword [bx + 2]; fstp qword [abs]
    const U32 out = oracle::memoryAddress();
    const std::vector<U8> code = concat({{0x67, 0xD9, 0x47, 0x02}, absolute({0xDD}, 3, out)});
    Guest guest(code);
    guest.map(0, K_PAGE_SIZE);
    const float value = -6.25f;
    guest.memory().memcpy(1, &value, 4);
    guest.cpu()->regs[EBX] = 0xFFFF;
    ASSERT_EQ(guest.run().stop, BlobRunResult::Stop::Sentinel);
    double stored = 0;
    guest.memory().memcpy(&stored, out, 8);
    EXPECT_EQ(stored, -6.25);
}

// XSAVE and XRSTOR are not offered by the processor the guest sees: SIGILL
// (ILL_ILLOPN) at the instruction.
TEST(X87Handlers, XsaveAndXrstorAreInvalidOpcodes)
{
    for (const U32 digit : {4u, 5u}) {
        const std::vector<U8> code = concat({{0x90}, absolute({0x0F, 0xAE}, digit, SCRATCH)});
        Guest guest(code);
        const BlobRunResult result = guest.run();
        ASSERT_EQ(result.stop, BlobRunResult::Stop::Signal) << digit;
        EXPECT_EQ(result.signal.signal, 4u);
        EXPECT_EQ(result.signal.code, 5u);
        EXPECT_EQ(result.signal.eip, BASE + 1);
        EXPECT_EQ(result.instructionHandler, "normal_invalid");
        EXPECT_EQ(result.instructionName, digit == 4 ? "XSAVE" : "XRSTOR");
    }
}

// Encodings the processor refuses: LOCK on a form without a locked version (a register
// destination, a memory source, x87, SSE and string instructions) and F2 or F3 on an MMX or
// SSE opcode without such a form. Each raises SIGILL at its own address, on the host too.
TEST(X87Handlers, UndefinedPrefixedEncodingsRaiseIllegalInstruction)
{
    const std::vector<std::vector<U8>> encodings = {
        {0xF0, 0x03, 0x03},       {0xF0, 0xFF, 0xC9},       {0xF0, 0xDD, 0x03},
        {0xF0, 0x0F, 0x58, 0xC1}, {0xF0, 0xA5},             {0xF3, 0x66, 0x0F, 0x6C, 0xC0},
        {0xF2, 0x0F, 0xFD, 0xC0}, {0xF3, 0x66, 0x0F, 0xD7, 0xC3}, {0xF2, 0x66, 0x0F, 0x2E, 0xC3}};
    for (const std::vector<U8>& bytes : encodings) {
        oracle::State in;
        in.regs[EBX] = oracle::memoryAddress();
        in.regs[ESI] = oracle::memoryAddress();
        in.regs[EDI] = oracle::memoryAddress() + 16;
        in.regs[ECX] = 1;
        const std::vector<oracle::Outcome> host = oracle::runOnHost(bytes, {in});
        EXPECT_EQ(host[0].fault.signal, SIGILL) << std::hex << int(bytes[1]);
        Guest guest(concat({{0x90}, bytes}));
        guest.cpu()->regs[EBX] = oracle::memoryAddress();
        guest.cpu()->regs[ESI] = oracle::memoryAddress();
        guest.cpu()->regs[EDI] = oracle::memoryAddress() + 16;
        guest.cpu()->regs[ECX] = 1;
        const BlobRunResult result = guest.run();
        ASSERT_EQ(result.stop, BlobRunResult::Stop::Signal) << std::hex << int(bytes[1]);
        EXPECT_EQ(result.signal.signal, 4u);
        EXPECT_EQ(result.signal.eip, BASE + 1);
    }
}

// FNSTENV after x87 instructions through the interpreter: the opcode and the operand
// offset of the last non-control instruction are the host's, the instruction offset is
// that instruction's own address, FNSTCW in between changes none of them, and FNINIT
// clears them.
TEST(X87Handlers, EnvironmentCarriesTheLastInstructionsPointers)
{
    const U32 operand = host::operandAddress();
    const std::vector<U8> load = host::operand({0xDD}, 0, 0);        // FLD m64
    const std::vector<U8> sqrt = {0xD9, 0xFA};                       // FSQRT
    const std::vector<U8> control = host::operand({0xD9}, 7, 32);     // FNSTCW
    const std::vector<U8> stenv = host::operand({0xD9}, 6, 64);       // FNSTENV
    for (const bool withRegisterForm : {false, true}) {
        std::vector<U8> code = load;
        U32 last = 0;
        if (withRegisterForm) {
            last = U32(code.size());
            code.insert(code.end(), sqrt.begin(), sqrt.end());
        }
        code.insert(code.end(), control.begin(), control.end());
        code.insert(code.end(), stenv.begin(), stenv.end());
        host::Run run;
        host::initialImage(run.in);
        setImageQword(run.memory, 0, std::bit_cast<U64>(2.0));
        host::run(code, run);
        Guest guest(code);
        guest.memory().memcpy(operand, run.memory, 8);
        ASSERT_EQ(guest.run().stop, BlobRunResult::Stop::Sentinel);
        U8 env[28];
        guest.memory().memcpy(env, operand + 64, 28);
        EXPECT_EQ(imageDword(env, 12), BASE + last) << withRegisterForm;
        EXPECT_EQ(imageWord(env, 16), guest.cpu()->getSegValue(CS));
        EXPECT_EQ(imageWord(env, 18), imageWord(run.memory + 64, 18)) << withRegisterForm;  // FOP
        EXPECT_EQ(imageDword(env, 20), imageDword(run.memory + 64, 20));                 // FDP
        EXPECT_EQ(imageDword(env, 20), operand);
        EXPECT_EQ(imageWord(env, 24), guest.cpu()->getSegValue(DS));
    }
}

// ---- FXSAVE and FXRSTOR

std::vector<U8> fxrstorAt(U32 address)
{
    return absolute({0x0F, 0xAE}, 1, address);
}
std::vector<U8> fxsaveAt(U32 address)
{
    return absolute({0x0F, 0xAE}, 0, address);
}

// FXRSTOR of a random image, FRSTOR and loads of doubles, FXSAVE: the image equals the
// host's after the same instructions but for the opcode and the pointers.
TEST(FxsaveHandlers, ImageMatchesTheHostsAfterTheSameInstructions)
{
    fxsavescenario::Rng rng(0x46584853);
    for (int k = 0; k < 60; ++k) {
        const fxsavescenario::Scenario s = fxsavescenario::randomScenario(rng);
        host::Run run;
        std::memcpy(run.in, s.initial, 512);
        std::memcpy(run.memory, s.memory, sizeof run.memory);
        host::run(fxsavescenario::scenarioBytes(s), run);

        Guest guest(concat(
            {fxrstorAt(SCRATCH), fxsavescenario::scenarioBytes(s), fxsaveAt(SCRATCH + 512)}));
        guest.memory().memcpy(SCRATCH, s.initial, 512);
        guest.memory().memcpy(host::operandAddress(), s.memory, host::OPERAND_SIZE);
        ASSERT_EQ(guest.run().stop, BlobRunResult::Stop::Sentinel);
        U8 image[512];
        guest.memory().memcpy(image, SCRATCH + 512, 512);
        ASSERT_EQ(fxsavescenario::firstDifference(run.out, image, fxsavescenario::comparedWithHost),
                  "")
            << "case " << k;
    }
}

// FXSAVE, a different state (another image, FNINIT, FLD1), FXRSTOR, FXSAVE again: the two
// images are the same to the byte, the bytes neither instruction touches included.
TEST(FxsaveHandlers, SaveThenRestoreRoundTripsEveryField)
{
    fxsavescenario::Rng rng(0x46585254);
    const U32 saved = SCRATCH, again = SCRATCH + 512, other = SCRATCH + 1024;
    const U32 initial = SCRATCH + 1536;
    for (int k = 0; k < 40; ++k) {
        const fxsavescenario::Scenario s = fxsavescenario::randomScenario(rng);
        const fxsavescenario::Scenario scramble = fxsavescenario::randomScenario(rng);
        const std::vector<U8> code = concat({
            fxrstorAt(initial),
            fxsavescenario::scenarioBytes(s),
            fxsaveAt(saved),
            fxrstorAt(other),
            {0xDB, 0xE3, 0xD9, 0xE8},  // fninit; fld1
            fxrstorAt(saved),
            fxsaveAt(again),
        });
        Guest guest(code);
        guest.memory().memcpy(initial, s.initial, 512);
        guest.memory().memcpy(other, scramble.initial, 512);
        guest.memory().memcpy(host::operandAddress(), s.memory, host::OPERAND_SIZE);
        U8 pattern[512];
        for (U32 b = 0; b < 512; ++b)
            pattern[b] = U8(b * 7 + k);
        guest.memory().memcpy(saved, pattern, 512);
        guest.memory().memcpy(again, pattern, 512);
        ASSERT_EQ(guest.run().stop, BlobRunResult::Stop::Sentinel);
        U8 first[512], second[512];
        guest.memory().memcpy(first, saved, 512);
        guest.memory().memcpy(second, again, 512);
        // The bytes FXSAVE leaves alone kept the pattern.
        EXPECT_EQ(std::memcmp(first + 288, pattern + 288, 224), 0);
        ASSERT_EQ(std::memcmp(first, second, 512), 0) << "case " << k;
    }
}

// ---- every MMX form

struct MmxForm {
    std::string name;
    std::vector<U8> bytes;
    bool shiftsBySource = false;  // the source (register or memory) is a shift count
    U32 source = 0;               // the source MMX register of a register form
};

U8 modrm(U32 reg, U32 rm)
{
    return U8(0xC0 | reg << 3 | rm);
}

std::vector<MmxForm> mmxForms()
{
    const struct {
        const char* name;
        U8 opcode;
    } binaries[] = {
        {"punpcklbw", 0x60}, {"punpcklwd", 0x61}, {"punpckldq", 0x62}, {"packsswb", 0x63},
        {"pcmpgtb", 0x64},   {"pcmpgtw", 0x65},   {"pcmpgtd", 0x66},   {"packuswb", 0x67},
        {"punpckhbw", 0x68}, {"punpckhwd", 0x69}, {"punpckhdq", 0x6A}, {"packssdw", 0x6B},
        {"pcmpeqb", 0x74},   {"pcmpeqw", 0x75},   {"pcmpeqd", 0x76},   {"psrlw", 0xD1},
        {"psrld", 0xD2},     {"psrlq", 0xD3},     {"pmullw", 0xD5},    {"psubusb", 0xD8},
        {"psubusw", 0xD9},   {"pand", 0xDB},      {"paddusb", 0xDC},   {"paddusw", 0xDD},
        {"pandn", 0xDF},     {"psraw", 0xE1},     {"psrad", 0xE2},     {"pmulhw", 0xE5},
        {"psubsb", 0xE8},    {"psubsw", 0xE9},    {"por", 0xEB},       {"paddsb", 0xEC},
        {"paddsw", 0xED},    {"pxor", 0xEF},      {"psllw", 0xF1},     {"pslld", 0xF2},
        {"psllq", 0xF3},     {"pmaddwd", 0xF5},   {"psubb", 0xF8},     {"psubw", 0xF9},
        {"psubd", 0xFA},     {"paddb", 0xFC},     {"paddw", 0xFD},     {"paddd", 0xFE},
    };
    const U32 memory = oracle::memoryAddress();
    std::vector<MmxForm> forms;
    for (const auto& b : binaries) {
        const std::string name = b.name;
        const bool shift = name.starts_with("psl") || name.starts_with("psr");
        forms.push_back({name + "Mmx", {0x0F, b.opcode, modrm(2, 5)}, shift, 5});
        forms.push_back({name + "Mmx same", {0x0F, b.opcode, modrm(6, 6)}, shift, 6});
        forms.push_back({name + "E64", absolute({0x0F, b.opcode}, 3, memory), shift});
    }
    const struct {
        const char* name;
        U8 opcode;
        U32 digit;
    } shifts[] = {{"psrlw", 0x71, 2}, {"psraw", 0x71, 4}, {"psllw", 0x71, 6}, {"psrld", 0x72, 2},
                  {"psrad", 0x72, 4}, {"pslld", 0x72, 6}, {"psrlq", 0x73, 2}, {"psllq", 0x73, 6}};
    for (const auto& s : shifts) {
        for (const U8 count : {0, 1, 7, 8, 15, 16, 31, 32, 33, 63, 64, 200}) {
            forms.push_back({std::string(s.name) + " imm " + std::to_string(count),
                             {0x0F, s.opcode, modrm(s.digit, 4), count}});
        }
    }
    forms.push_back({"movPqR32", {0x0F, 0x6E, modrm(1, ESI)}});
    forms.push_back({"movPqE32", absolute({0x0F, 0x6E}, 7, memory)});
    forms.push_back({"movPqMmx", {0x0F, 0x6F, modrm(4, 7)}});
    forms.push_back({"movPqE64", absolute({0x0F, 0x6F}, 0, memory)});
    forms.push_back({"movR32Pq", {0x0F, 0x7E, modrm(3, EDX)}});
    forms.push_back({"movE32Pq", absolute({0x0F, 0x7E}, 5, memory + 8)});
    forms.push_back({"movMmxPq", {0x0F, 0x7F, modrm(5, 0)}});
    forms.push_back({"movE64Pq", absolute({0x0F, 0x7F}, 6, memory + 16)});
    forms.push_back({"emms", {0x0F, 0x77}});
    return forms;
}

// A 64-bit pattern: uniformly random, or lanes of a random width drawn from the values
// where signed and unsigned saturation and wrap-around happen.
U64 lanePattern(std::mt19937_64& rng)
{
    if (rng() % 3 == 0)
        return rng();
    static const U32 edges[] = {0,      1,      2,          0x7E,       0x7F,       0x80,
                                0x81,   0xFE,   0xFF,       0x100,      0x7FFF,     0x8000,
                                0x8001, 0xFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFF80,
                                0xFF7F, 0x00FF, 0xFFFF8000, 0x7FFF0000, 0x0000FF00};
    const int width = 8 << (rng() % 3);
    U64 value = 0;
    for (int shift = 0; shift < 64; shift += width) {
        U64 lane = edges[rng() % std::size(edges)];
        if (width < 64)
            lane &= (1ull << width) - 1;
        value |= lane << shift;
    }
    return value;
}

U64 shiftCount(std::mt19937_64& rng)
{
    static const U64 counts[] = {0, 1, 7, 8, 15, 16, 17, 31, 32, 33, 63, 64, 65, 255, 256};
    return rng() % 4 == 0 ? rng() : counts[rng() % std::size(counts)];
}

oracle::Outcome mmxThroughHandler(Guest& guest, const oracle::State& in)
{
    guest.rewind();
    CPU* cpu = guest.cpu();
    for (U32 r = 0; r < 8; ++r) {
        if (r != ESP)
            cpu->regs[r] = in.regs[r];
    }
    cpu->setFlags(in.flags, oracle::LOADED_FLAGS);
    for (U32 i = 0; i < 8; ++i)
        mmxWrite(cpu, i, in.mm[i]);
    guest.memory().memcpy(oracle::memoryAddress(), in.memory, oracle::MEMORY_SIZE);
    const BlobRunResult result = guest.run();
    EXPECT_EQ(result.stop, BlobRunResult::Stop::Sentinel);
    oracle::Outcome out;
    out.state = in;
    for (U32 r = 0; r < 8; ++r) {
        if (r != ESP)
            out.state.regs[r] = result.regs[r];
    }
    out.state.flags = result.flags;
    for (U32 i = 0; i < 8; ++i)
        out.state.mm[i] = mmxRead(cpu, i);
    guest.memory().memcpy(out.state.memory, oracle::memoryAddress(), oracle::MEMORY_SIZE);
    return out;
}

#ifndef MMX_HANDLER_CASES
#define MMX_HANDLER_CASES 64
#endif

TEST(MmxHandlers, EveryFormMatchesTheHostOverRandomPatterns)
{
    std::mt19937_64 rng(0x4D4D5848);
    for (const MmxForm& form : mmxForms()) {
        std::vector<oracle::State> inputs;
        for (int k = 0; k < MMX_HANDLER_CASES; ++k) {
            oracle::State in;
            for (U32& r : in.regs)
                r = U32(rng());
            for (U64& mm : in.mm)
                mm = lanePattern(rng);
            for (U32 k8 = 0; k8 < oracle::MEMORY_SIZE; k8 += 8) {
                const U64 pattern = lanePattern(rng);
                std::memcpy(in.memory + k8, &pattern, 8);
            }
            if (form.shiftsBySource) {
                in.mm[form.source] = shiftCount(rng);
                const U64 count = shiftCount(rng);
                std::memcpy(in.memory, &count, 8);
            }
            in.flags = U32(rng()) & oracle::ARITHMETIC_FLAGS;
            inputs.push_back(in);
        }
        const oracle::Form reference{form.name, form.bytes};
        Guest guest(form.bytes);
        EXPECT_TRUE(oracle::matchesHost(reference, inputs, [&](const oracle::State& in) {
            return mmxThroughHandler(guest, in);
        })) << form.name;
    }
}

// After x87 code has left a register as a double, an MMX write to it without a MOVD or
// MOVQ load first must be what FXSAVE, FST m64 and FSTP m80 see: fld qword; fincstp (TOP
// 0, register 7 the double); movq mm7, mm1 (a write that reads nothing of mm7) or
// por mm7, [m]; fdecstp (ST(0) is register 7 again). The significand is the host's after
// the same instructions; the sign and exponent stay the double's (the host sets them to
// all ones), and the stores of that 80-bit value are the host's stores of it.
TEST(MmxHandlers, AnMmxWriteAfterX87CodeIsWhatTheNextStoresSee)
{
    const U32 buffer = host::operandAddress();
    const std::vector<U8> writes[] = {{0x0F, 0x6F, modrm(7, 1)},
                                      absolute({0x0F, 0xEB}, 7, buffer + 8)};
    std::mt19937_64 rng(0x4D575254);
    for (int k = 0; k < 40; ++k) {
        SCOPED_TRACE(testing::Message() << "case " << k);
        const std::vector<U8> prefix =
            concat({absolute({0xDD}, 0, buffer), {0xD9, 0xF7}, writes[k % 2], {0xD9, 0xF6}});
        // ... fst qword [m + 16]; fxsave [scratch]; fstp tword [m + 32]
        const std::vector<U8> code = concat({prefix, absolute({0xDD}, 2, buffer + 16),
                                             fxsaveAt(SCRATCH), absolute({0xDB}, 7, buffer + 32)});
        U8 initial[512];
        host::initialImage(initial);
        setImageQword(initial, 48, lanePattern(rng));  // MM1
        U8 memory[host::OPERAND_SIZE];
        std::memset(memory, 0xA5, sizeof memory);
        const double value = std::ldexp(double(rng() >> 11), int(rng() % 120) - 90);
        setImageQword(memory, 0, std::bit_cast<U64>(rng() % 2 ? -value : value));
        setImageQword(memory, 8, lanePattern(rng));

        host::Run run;
        std::memcpy(run.in, initial, 512);
        std::memcpy(run.memory, memory, sizeof memory);
        host::run(prefix, run);
        const U64 significand = imageQword(run.out, 32);  // slot 0: register 7

        Guest guest(code);
        guest.loadImage(initial);
        guest.memory().memcpy(buffer, memory, host::OPERAND_SIZE);
        U8 image[512];
        ASSERT_EQ(guest.run().stop, BlobRunResult::Stop::Sentinel);
        guest.memory().memcpy(image, SCRATCH, 512);
        U8 out[host::OPERAND_SIZE];
        guest.memory().memcpy(out, buffer, host::OPERAND_SIZE);

        EXPECT_EQ(imageQword(image, 32), significand) << "FXSAVE slot 0";
        EXPECT_EQ(imageWord(image, 40),
                  f80FromF64(std::bit_cast<double>(imageQword(memory, 0))).signExp);
        EXPECT_EQ(std::memcmp(out + 32, image + 32, 10), 0) << "FSTP m80";

        // The host's FST m64 of the same 80-bit value.
        host::Run store;
        host::initialImage(store.in);
        std::memcpy(store.memory, image + 32, 10);
        host::run(concat({absolute({0xDB}, 5, buffer), absolute({0xDD}, 3, buffer + 16)}), store);
        EXPECT_EQ(imageQword(out, 16), imageQword(store.memory, 16)) << "FST m64";
    }
}

}  // namespace
