// The i386 program segments.c under qemu-i386 against the emulator's segment loads,
// descriptor tests, ENTER, far CALL and RET and exception signals, case by case.
//
// Outcomes are compared in a normal form: "ok ..." or "fault <signal> <error code>" (SIGFPE
// adds its si_code). The trap number and the si_code of SIGSEGV are not compared:
// qemu-i386 leaves the context's trap number at -1 where Linux gives the vector, and both
// give si_code SI_KERNEL (0x80) for a general-protection fault where the emulator's
// delivery record has 0. qemu-i386 gives SIGBUS for #NP and #SS as Linux does. Where the
// emulator departs from the processor on purpose, the table below gives its outcome and why.
#include "cpu/decoder.h"
#include "cpu/instruction_ids.h"
#include "cpu/tests/oracle/oracle.h"
#include "thread_cpu.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace threadcpu;

namespace {

struct Departure {
    const char* key;
    const char* emulator;  // the emulator's outcome, in the normal form
    const char* reason;
};

const Departure departures[] = {
    // Exceptions of segment loads.
    {"load ds 3f", "fault b 3c", "#NP is SIGSEGV in the emulator; Linux and qemu give SIGBUS"},
    {"load fs 3f", "fault b 3c", "#NP is SIGSEGV in the emulator; Linux and qemu give SIGBUS"},
    {"load ss 3f", "fault b 3c", "#SS is SIGSEGV in the emulator; Linux and qemu give SIGBUS"},
    {"load ss 0", "ok", "a null selector loads into SS too (base 0)"},
    {"load ss 64", "ok", "no privilege check: SS takes a selector whose RPL is not the CPL"},
    {"load ss 4f", "fault b 0", "a code segment in SS gives #GP(0), not #GP(selector)"},
    {"load ss 57", "fault b 0", "a read-only segment in SS gives #GP(0), not #GP(selector)"},
    // Descriptor tests.
    {"lar 2f", "1 8f00", "LAR gives a fixed 0x8F00 (0x8E00 not present)"},
    {"lar 37", "1 8f00", "LAR gives a fixed 0x8F00 (0x8E00 not present)"},
    {"lar 3f", "1 8e00", "LAR gives a fixed 0x8F00 (0x8E00 not present)"},
    {"lar 4f", "1 8f00", "LAR gives a fixed 0x8F00 (0x8E00 not present)"},
    {"lar 57", "1 8f00", "LAR gives a fixed 0x8F00 (0x8E00 not present)"},
    {"lsl 37", "1 fffff", "LSL gives the descriptor's limit field, not scaled by pages"},
    {"lsl 4f", "1 fffff", "LSL gives the descriptor's limit field, not scaled by pages"},
    {"verr 3f", "0", "VERR and VERW refuse a segment marked not present"},
    {"verw 3f", "0", "VERR and VERW refuse a segment marked not present"},
    {"verw 4f", "1", "VERW does not look at the segment type: only read_exec_only refuses"},
    // Far transfers.
    {"far call-not-present", "ok 3f 0",
     "far CALL checks that the descriptor exists, not its type or presence"},
    // Exceptions.
    {"exception quotient-overflow", "fault 8 code=2 0",
     "a quotient overflow is FPE_INTOVF (trap 4); Linux reports FPE_INTDIV"},
};

std::vector<std::string> words(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string word; in >> word;)
        out.push_back(word);
    return out;
}

U32 hex(const std::string& word)
{
    return U32(std::stoul(word, nullptr, 16));
}

std::string hexText(U32 value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

// A fault line of the program, "signal si_code trapno err", in the normal form.
std::string normalFault(const std::string& result)
{
    const std::vector<std::string> w = words(result);
    if (w.size() != 4)
        return result;
    std::string out = "fault " + w[0];
    if (hex(w[0]) == 8)
        out += " code=" + w[1];
    return out + " " + w[3];
}

// The program's descriptor table, in the emulator's fixture.
struct ProgramCpu : ThreadCpu {
    ProgramCpu()
    {
        thread.ldt.assign(16, KLdtEntry{0, 0, 0, LDT_READ_EXEC_ONLY | LDT_SEG_NOT_PRESENT});
        auto set = [&](U32 entry, U32 limit, U32 flags) {
            thread.ldt[entry] = {entry, 0x1000 * entry, limit, flags | LDT_USEABLE};
        };
        const U32 code = LDT_CONTENTS_CODE << 1;
        set(1, 0xFFFFF, LDT_SEG_32BIT | code | LDT_LIMIT_IN_PAGES);
        set(2, 0xFFFFF, LDT_SEG_32BIT | LDT_LIMIT_IN_PAGES);
        set(5, 0xFFFF, 0);
        set(6, 0xFFFFF, LDT_SEG_32BIT | LDT_LIMIT_IN_PAGES);
        set(7, 0xFFF, LDT_SEG_32BIT | LDT_SEG_NOT_PRESENT);
        set(8, 0xFFFF, code);
        set(9, 0xFFFFF, LDT_SEG_32BIT | code | LDT_LIMIT_IN_PAGES);
        set(10, 0x1FFF, LDT_SEG_32BIT | LDT_READ_EXEC_ONLY);
        set(12, 0xFFFFF, LDT_SEG_32BIT | LDT_LIMIT_IN_PAGES);
        thread.ldt[1].baseAddress = thread.ldt[2].baseAddress = thread.ldt[12].baseAddress = 0;
    }

    // The signal delivered, in the normal form, or "ok".
    std::string outcome() const
    {
        if (thread.deliveredSignals.empty())
            return "ok";
        const auto& d = thread.deliveredSignals.back();
        std::string out = "fault " + hexText(d.signal);
        if (d.signal == K_SIGNAL_FPE)
            out += " code=" + hexText(thread.signalRecords[K_SIGNAL_FPE].code);
        return out + " " + hexText(d.error);
    }
};

std::string emulateLoad(const std::string& reg, U32 selector)
{
    const U32 index = reg == "ds" ? DS : reg == "fs" ? FS : reg == "es" ? ES : SS;
    ProgramCpu cpu;
    cpu->setSegment(index, selector);
    return cpu.outcome();
}

std::string emulateDescriptorTest(const std::string& op, U32 selector)
{
    ProgramCpu cpu;
    const U32 old = 0xDEADBEEF;
    U32 value = 0;
    if (op == "lar")
        value = cpu->lar(selector, old);
    else if (op == "lsl")
        value = cpu->lsl(selector, old);
    else if (op == "verr")
        cpu->verr(selector);
    else
        cpu->verw(selector);
    const std::string zf = (cpu->flags & ZF) ? "1" : "0";
    return (op == "lar" || op == "lsl") ? zf + " " + hexText(value) : zf;
}

// ENTER with the program's ESP and EBP and its markers in the caller's frame.
std::string emulateEnter(bool op32, U32 level, U32 size, U32 top, U32 frame)
{
    ProgramCpu cpu;
    for (U32 page = (frame - 0x100) >> 12; page <= (top >> 12); ++page) {
        if (page != STACK_PAGE >> 12) {
            EXPECT_EQ(cpu.memory.mmap(nullptr, page << 12, 4096, K_PROT_READ | K_PROT_WRITE,
                                      K_MAP_PRIVATE | K_MAP_ANONYMOUS, -1, 0),
                      page << 12);
        }
    }
    for (U32 i = 1; i <= 32; ++i)
        cpu.memory.writed(frame - 4 * i, 0xA0A0A000 + i);
    if (!op32)
        for (U32 i = 1; i <= 32; ++i)
            cpu.memory.writew(frame - 2 * i, U16(0xB000 + i));
    cpu->regs[ESP] = top;
    cpu->regs[EBP] = frame;
    cpu->enter(op32, size, level);
    std::string out = hexText(top) + " " + hexText(frame) + " " + hexText(cpu->regs[ESP]) + " " +
                      hexText(cpu->regs[EBP]);
    const U32 slots = level + 1 < 5 ? level + 1 : 5;
    for (U32 i = 1; i <= slots; ++i)
        out += " " + hexText(op32 ? cpu.memory.readd(top - 4 * i) : cpu.memory.readw(top - 2 * i));
    return out;
}

// A far call into the program's LDT code selector and the far return from it, as the
// program's case of that name makes them.
std::string emulateFar(const std::string& name)
{
    struct Case {
        U32 selector;
        bool highSelectorBits;
        U32 release;
    };
    const std::map<std::string, Case> cases = {
        {"call-ldt-code", {0x4F, false, 0}},
        {"call-rpl0", {0x4C, false, 0}},
        {"ret-high-selector-bits", {0x4F, true, 0}},
        {"ret-release", {0x4F, false, 8}},
        {"call-null", {0, false, 0}},
        {"call-cleared", {0x5F, false, 0}},
        {"call-not-present", {0x3F, false, 0}},
    };
    const auto found = cases.find(name);
    if (found == cases.end())
        return "unknown case";
    const Case& c = found->second;
    ProgramCpu cpu;
    cpu->eip = 0x8048000;
    const U32 espBefore = cpu->regs[ESP];
    if (c.release) {
        cpu->push32(1);
        cpu->push32(2);
    }
    cpu->call(true, c.selector, 0x8049000, 0x8048007);
    if (!cpu.thread.deliveredSignals.empty())
        return cpu.outcome();
    const U32 inside = cpu->getSegValue(CS);
    if (c.highSelectorBits)
        cpu.memory.writew(cpu->regs[ESP] + 6, 0x1234);
    cpu->ret(true, c.release);
    if (!cpu.thread.deliveredSignals.empty())
        return cpu.outcome();
    EXPECT_EQ(cpu->eip, 0x8048007u) << name;
    EXPECT_EQ(cpu->getSegValue(CS), 0x0Bu) << name;
    return "ok " + hexText(inside) + " " + hexText(espBefore - cpu->regs[ESP]);
}

// IRET to the program's case selector with CF, DF, OF, AC and IOPL in the FLAGS image.
std::string emulateIret(const std::string& name)
{
    const std::map<std::string, U32> slots = {
        {"same-cs", 0x0B}, {"ldt-code", 0x4F}, {"high-selector-bits", 0x12340000 | 0x4F},
        {"null", 3},       {"cleared", 0x5F},
    };
    const auto found = slots.find(name);
    if (found == slots.end())
        return "unknown case";
    ProgramCpu cpu;
    const U32 own = cpu->getSegValue(CS);
    cpu.memory.writed(cpu->regs[ESP], 0x8048100);
    cpu.memory.writed(cpu->regs[ESP] + 4, found->second);
    cpu.memory.writed(cpu->regs[ESP] + 8, cpu->flags | 0x43C01);
    cpu->iret(true);
    if (!cpu.thread.deliveredSignals.empty())
        return cpu.outcome();
    const U32 shown = CF | DF | OF | AC | IOPL;
    const U32 cs = cpu->getSegValue(CS);
    return "ok " + (cs == own ? std::string("own") : hexText(cs)) + " " +
           hexText(cpu->flags & shown);
}

// The TLS selector that the C library put into GS, loaded from the TLS entry.
std::string emulateTls(U32 selector)
{
    ProgramCpu cpu;
    const bool loaded = cpu->setSegment(GS, selector);
    const KLdtEntry* entry = cpu.thread.getLDT(selector >> 3);
    const bool based = loaded && entry && cpu->segs[GS].base == entry->baseAddress;
    return hexText(cpu->getSegValue(GS)) + (based ? " 1" : " 0");
}

// The program's 32-bit far call into 16-bit code, which makes a 16-bit far call and
// return inside its segment before its 32-bit far return.
std::string emulateFar16()
{
    ProgramCpu cpu;
    cpu->eip = 0x8048000;
    const U32 espBefore = cpu->regs[ESP];
    cpu->call(true, 0x47, 0, 0x8048007);
    EXPECT_EQ(cpu->big, 0u);
    cpu->call(false, 0x47, 0x0008, 0x0005);
    const U32 inside = cpu->getSegValue(CS);
    cpu->ret(false, 0);
    EXPECT_EQ(cpu->eip, 0x0005u);
    cpu->ret(true, 0);
    EXPECT_EQ(cpu->eip, 0x8048007u);
    EXPECT_EQ(cpu->big, 1u);
    if (!cpu.thread.deliveredSignals.empty())
        return cpu.outcome();
    return "ok " + hexText(inside) + " " + hexText(espBefore - cpu->regs[ESP]);
}

// A far JMP to the case's selector and one back to the program's own CS.
std::string emulateJmp(const std::string& name)
{
    const std::map<std::string, U32> selectors = {
        {"ldt-code", 0x4F}, {"null", 0}, {"cleared", 0x5F}};
    const auto found = selectors.find(name);
    if (found == selectors.end())
        return "unknown case";
    ProgramCpu cpu;
    const U32 own = cpu->getSegValue(CS);
    cpu->jmp(true, found->second, 0x100);
    if (!cpu.thread.deliveredSignals.empty())
        return cpu.outcome();
    const U32 cs = cpu->getSegValue(CS);
    cpu->jmp(true, own, 0x8048000);
    EXPECT_EQ(cpu->getSegValue(CS), own);
    return "ok " + hexText(cs);
}

// One instruction's bytes, for the decoder.
class Bytes : public DecodeBlockCallback {
public:
    explicit Bytes(std::vector<uint8_t> bytes) : bytes(std::move(bytes)) {}
    uint8_t fetchByte(uint32_t& eip) override
    {
        const uint8_t b = eip - BASE < bytes.size() ? bytes[eip - BASE] : 0x90;
        ++eip;
        return b;
    }
    bool shouldContinue(uint32_t) override { return false; }
    DecodedOp** getOpLocation(uint32_t) override { return nullptr; }
    bool isValidExecutableAddress(uint32_t) override { return true; }
    uint32_t getCodeSegmentBase() override { return 0; }

    static constexpr uint32_t BASE = 0x1000;

private:
    std::vector<uint8_t> bytes;
};

// The program's instructions that the decoder turns away: the invalid-instruction handler
// raises SIGILL (error code 0) for them, as for UD2.
std::string decodeOutcome(std::vector<uint8_t> bytes)
{
    Bytes code(std::move(bytes));
    uint32_t count = 0, length = 0;
    DecodedOp* op = decodeBlock(code, Bytes::BASE, true, count, length, 0);
    if (!op)
        return "no block";
    const bool illegal = op->inst == inst::invalid || op->inst == inst::ud2;
    op->dealloc();
    return illegal ? "fault 4 0" : "decoded as an instruction";
}

std::string emulateException(const std::string& name)
{
    if (name == "ud2")
        return decodeOutcome({0x0F, 0x0B});
    if (name == "mov-to-segment-7")
        return decodeOutcome({0x8E, 0xF8});
    if (name == "mov-to-cs")
        return decodeOutcome({0x8E, 0xC8});
    if (name == "mov-from-segment-6")
        return decodeOutcome({0x8C, 0xF0});
    ProgramCpu cpu;
    if (name == "int21")
        cpu->prepareException(13, 0x21 * 8 + 2);
    else if (name == "divide-by-zero")
        cpu->prepareException(0, 0);
    else if (name == "quotient-overflow")
        cpu->prepareException(0, 1);
    else if (name == "hlt")
        cpu->prepareException(13, 0);
    else
        return "unknown case";
    return cpu.outcome();
}

// The emulator's outcome for a line's key, or nothing for a key this test does not know.
std::optional<std::string> emulate(const std::string& key, const std::string& result)
{
    const std::vector<std::string> k = words(key);
    const std::vector<std::string> r = words(result);
    if (k[0] == "load" && k.size() == 3)
        return emulateLoad(k[1], hex(k[2]));
    if ((k[0] == "lar" || k[0] == "lsl" || k[0] == "verr" || k[0] == "verw") && k.size() == 2)
        return emulateDescriptorTest(k[0], hex(k[1]));
    if ((k[0] == "enter32" || k[0] == "enter16") && k.size() == 3 && r.size() >= 2)
        return emulateEnter(k[0] == "enter32", hex(k[1]), hex(k[2]), hex(r[0]), hex(r[1]));
    if (k[0] == "far" && k.size() == 2)
        return k[1] == "call-16-bit-code" ? emulateFar16() : emulateFar(k[1]);
    if (k[0] == "jmp" && k.size() == 2)
        return emulateJmp(k[1]);
    if (k[0] == "exception" && k.size() == 2)
        return emulateException(k[1]);
    if (k[0] == "iret" && k.size() == 2)
        return emulateIret(k[1]);
    if (k[0] == "tls" && r.size() == 2)
        return emulateTls(hex(r[0]));
    return std::nullopt;
}

TEST(SegmentsI386, MatchesQemuButForTheListedDepartures)
{
    if (!oracle::haveQemuI386())
        GTEST_SKIP() << "qemu-i386 is not installed";
    std::map<std::string, const Departure*> departing;
    for (const Departure& d : departures)
        departing[d.key] = &d;

    const std::vector<std::string> lines = oracle::runI386(I386_SEGMENTS);
    ASSERT_GT(lines.size(), 80u);
    std::set<std::string> seen;
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        const size_t colon = line.find(" : ");
        ASSERT_NE(colon, std::string::npos);
        const std::string key = line.substr(0, colon);
        const std::string result = line.substr(colon + 3);
        seen.insert(key);
        const std::optional<std::string> emulator = emulate(key, result);
        ASSERT_TRUE(emulator.has_value()) << "no emulation for this case";
        const std::string reference =
            result.rfind("ok", 0) == 0 || words(result).size() != 4 ? result : normalFault(result);
        const auto departure = departing.find(key);
        if (departure == departing.end()) {
            EXPECT_EQ(*emulator, reference);
        } else {
            // A listed departure must still be one, and be the emulator's outcome.
            EXPECT_EQ(*emulator, departure->second->emulator) << departure->second->reason;
            EXPECT_NE(*emulator, reference) << "no longer departs: " << departure->second->reason;
        }
    }
    for (const Departure& d : departures)
        EXPECT_TRUE(seen.count(d.key)) << "the program prints no case " << d.key;
}

}  // namespace
