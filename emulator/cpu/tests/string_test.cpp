// The string instructions through the interpreter against the host processor: MOVS, CMPS,
// STOS, LODS and SCAS of every size, single and with REP, REPE and REPNE, with DF clear and
// set, counts from 0, and overlapping REP MOVSB. The host runs the bytes with an
// address-size prefix (ESI, EDI and ECX in 64-bit mode), the interpreter runs them without
// (32-bit addressing in 32-bit code). A fault in the middle of a REP leaves the registers
// counting the elements done and EIP at the instruction, and the resumed instruction
// finishes.
#include "form_runner.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

constexpr U32 BASE = 0x08048000;
constexpr U32 DF_ = 0x400;

struct StringOp {
    const char* name;
    U8 opcode;  // the byte form; the word and dword forms are opcode + 1
};

const StringOp OPERATIONS[] = {
    {"movs", 0xA4}, {"cmps", 0xA6}, {"stos", 0xAA}, {"lods", 0xAC}, {"scas", 0xAE},
};

// Register placements inside the 64-byte buffer: source and destination offsets, count,
// direction. The offsets keep every element the count reaches inside the buffer.
struct Placement {
    U32 source;
    U32 destination;
    U32 count;
    bool down;
};

std::vector<Placement> placementsFor(U32 size, bool overlapping)
{
    std::vector<Placement> placements = {
        {0, 32, 0, false},
        {4, 36, 1, false},
        {0, 24, 5, false},
        {8, 40, 24 / size, false},
        {60 - 4 * size, 60 - size, 5, true},
        {28, 60 - size, 7, true},
        {32, 44, 3, true},
    };
    if (overlapping) {
        // Destination one byte above the source: REP MOVSB replicates the first byte; one
        // below with DF set does the same downwards.
        placements.push_back({0, 1, 20 / size, false});
        placements.push_back({40, 39, 20 / size, true});
        placements.push_back({2, 4, 8, false});
    }
    std::mt19937 random(size * 31 + (overlapping ? 1 : 0));
    for (int i = 0; i < 6; ++i) {
        const bool down = (random() & 1) != 0;
        const U32 count = random() % 8;
        const U32 span = count * size;
        auto offset = [&] {
            const U32 room = 64 - span - size;
            const U32 at = random() % (room + 1);
            return down ? at + span : at;
        };
        placements.push_back({offset(), offset(), count, down});
    }
    return placements;
}

std::vector<oracle::State> inputsFor(U32 size, bool overlapping, U32 seed)
{
    std::vector<oracle::State> inputs;
    std::mt19937 random(seed);
    for (const Placement& p : placementsFor(size, overlapping)) {
        for (U32 variant = 0; variant < 3; ++variant) {
            oracle::State in;
            for (U32 r = 0; r < 8; ++r)
                in.regs[r] = 0x9E3779B9u * (r + 1);
            // Bytes from a small alphabet, so that compared elements are often equal; one
            // variant all equal, so that REPE runs to the end.
            for (U32 i = 0; i < oracle::MEMORY_SIZE; ++i)
                in.memory[i] = variant == 2 ? 0x5A : U8(random() % (variant == 0 ? 2 : 3));
            in.regs[EAX] = variant == 2 ? 0x5A5A5A5A : 0x01000100u * (random() % 2);
            in.regs[ESI] = oracle::memoryAddress() + p.source;
            in.regs[EDI] = oracle::memoryAddress() + p.destination;
            in.regs[ECX] = p.count;
            in.flags = (p.down ? DF_ : 0) | (variant == 1 ? 0x8D5u : 0);
            inputs.push_back(in);
        }
    }
    return inputs;
}

struct StringCase {
    std::string name;
    U32 operation;
    U32 size;
    U8 repeat;  // 0, 0xF3 or 0xF2
};

std::vector<StringCase> cases()
{
    std::vector<StringCase> all;
    for (U32 operation = 0; operation < 5; ++operation) {
        for (U32 size : {1u, 2u, 4u}) {
            for (U8 repeat : {U8(0), U8(0xF3), U8(0xF2)}) {
                const char* suffix = size == 1 ? "b" : size == 2 ? "w" : "d";
                const char* prefix = repeat == 0 ? "" : repeat == 0xF3 ? "rep_" : "repne_";
                all.push_back({std::string(prefix) + OPERATIONS[operation].name + suffix, operation,
                               size, repeat});
            }
        }
    }
    return all;
}

class StringInstruction : public ::testing::TestWithParam<StringCase> {};

TEST_P(StringInstruction, MatchesTheHostWithDirectionAndCount)
{
    const StringCase& c = GetParam();
    std::vector<U8> bytes;
    if (c.size == 2)
        bytes.push_back(0x66);
    if (c.repeat)
        bytes.push_back(c.repeat);
    bytes.push_back(U8(OPERATIONS[c.operation].opcode + (c.size == 1 ? 0 : 1)));
    std::vector<U8> hostBytes = {0x67};
    hostBytes.insert(hostBytes.end(), bytes.begin(), bytes.end());

    // CMPS and SCAS set the arithmetic flags as SUB does; the others none.
    const oracle::Form reference{c.name, hostBytes};
    FormRunner runner(bytes);
    const bool overlapping = c.operation == 0;
    EXPECT_TRUE(oracle::matchesHost(reference, inputsFor(c.size, overlapping, c.operation + 7),
                                    [&](const oracle::State& in) { return runner.run(in); }));
}

INSTANTIATE_TEST_SUITE_P(Every, StringInstruction, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

// ---- faults in the middle of a repetition

constexpr U32 SOURCE = 0x20000000;
constexpr U32 DESTINATION = 0x20010000;

TEST(RepeatedString, AFaultMidwayLeavesTheDoneElementsCountedAndResumingFinishes)
{
    // rep movsd from SOURCE to the last 20 bytes of a page whose successor is not mapped
    // yet: five dwords go, the sixth faults.
    const std::vector<U8> code = {0xF3, 0xA5};
    BlobRunner runner(code);
    const S32 fixed = K_MAP_PRIVATE | K_MAP_ANONYMOUS | K_MAP_FIXED;
    const S32 rw = K_PROT_READ | K_PROT_WRITE;
    ASSERT_EQ(runner.memory().mmap(&runner.thread(), SOURCE, K_PAGE_SIZE, rw, fixed, -1, 0),
              SOURCE);
    ASSERT_EQ(runner.memory().mmap(&runner.thread(), DESTINATION, K_PAGE_SIZE, rw, fixed, -1, 0),
              DESTINATION);
    std::vector<U32> words(12);
    for (U32 i = 0; i < words.size(); ++i)
        words[i] = 0x11111111u * (i + 1);
    runner.memory().memcpy(SOURCE, words.data(), U32(words.size() * 4));
    const U32 start = DESTINATION + K_PAGE_SIZE - 20;
    CPU* cpu = runner.cpu();
    cpu->regs[ESI] = SOURCE;
    cpu->regs[EDI] = start;
    cpu->regs[ECX] = 12;

    const BlobRunResult faulted = runner.run();
    ASSERT_EQ(faulted.stop, BlobRunResult::Stop::Fault);
    EXPECT_EQ(faulted.fault.address, DESTINATION + K_PAGE_SIZE);
    EXPECT_EQ(faulted.eip, BASE) << "EIP at the instruction";
    EXPECT_EQ(faulted.regs[ECX], 7u);
    EXPECT_EQ(faulted.regs[ESI], SOURCE + 20);
    EXPECT_EQ(faulted.regs[EDI], start + 20);

    // The handler maps the page and returns: the instruction goes on where it stopped.
    ASSERT_EQ(runner.memory().mmap(&runner.thread(), DESTINATION + K_PAGE_SIZE, K_PAGE_SIZE, rw,
                                   fixed, -1, 0),
              DESTINATION + K_PAGE_SIZE);
    cpu->nextOp = nullptr;
    const BlobRunResult resumed = runner.run();
    ASSERT_EQ(resumed.stop, BlobRunResult::Stop::Sentinel);
    EXPECT_EQ(resumed.regs[ECX], 0u);
    EXPECT_EQ(resumed.regs[ESI], SOURCE + 48);
    EXPECT_EQ(resumed.regs[EDI], start + 48);
    std::vector<U32> copied(words.size());
    runner.memory().memcpy(copied.data(), start, U32(copied.size() * 4));
    EXPECT_EQ(copied, words);
}

TEST(RepeatedString, ASegmentOverrideMovesTheSourceButNeverTheDestination)
{
    // fs rep movsb, with FS based 0x100 above DS.
    const std::vector<U8> code = {0x64, 0xF3, 0xA4};
    BlobRunner runner(code);
    const S32 fixed = K_MAP_PRIVATE | K_MAP_ANONYMOUS | K_MAP_FIXED;
    ASSERT_EQ(runner.memory().mmap(&runner.thread(), SOURCE, K_PAGE_SIZE,
                                   K_PROT_READ | K_PROT_WRITE, fixed, -1, 0),
              SOURCE);
    const char text[] = "plain....override";
    runner.memory().memcpy(SOURCE, text, sizeof text);
    CPU* cpu = runner.cpu();
    cpu->setSeg(FS, cpu->segs[DS].base + 9, cpu->segs[DS].selector);
    cpu->regs[ESI] = SOURCE;
    cpu->regs[EDI] = SOURCE + 0x100;
    cpu->regs[ECX] = 8;
    ASSERT_EQ(runner.run().stop, BlobRunResult::Stop::Sentinel);
    char copied[9] = {};
    runner.memory().memcpy(copied, SOURCE + 0x100, 8);
    EXPECT_STREQ(copied, "override");
}

}  // namespace
