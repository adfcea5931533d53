// Shifts, rotates and double shifts run through the interpreter against the host processor:
// every operation, width, immediate and CL count form, register (BH for bytes) and memory
// destination, both carries in, and counts 0 to 31 (all of them under the "sweep" label; a
// fixed-seed sample of them, edges included, in the default run). A faulting memory write
// leaves registers and flags as the instruction before left them, and a memory rotate
// restarted after the fault rotates in the same carry.
#include "form_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#ifndef SHIFT_SWEEP
#define SHIFT_SWEEP 0
#endif

namespace {

constexpr U32 CF_ = 0x001, AF_ = 0x010, OF_ = 0x800;
constexpr U32 RANDOM_VALUES = SHIFT_SWEEP ? 24 : 2;

const char* const OPERATIONS[9] = {"rol", "ror", "rcl", "rcr", "shl", "shr", "sar", "shld", "shrd"};

enum class Count { Immediate, One, Cl };
enum class Place { Register, Memory };

U32 maskOf(U32 width)
{
    return width == 32 ? 0xFFFFFFFFu : (1u << width) - 1;
}

// The counts to check at a width: all 32 in the sweep; else the edges and a few from a
// fixed-seed generator.
std::vector<U32> countsFor(U32 width, U32 seed)
{
    std::vector<U32> counts;
    if (SHIFT_SWEEP) {
        for (U32 c = 0; c < 32; ++c)
            counts.push_back(c);
        return counts;
    }
    counts = {0, 1, 2, width / 2 + 1, width - 1, width, width + 1, 17, 31};
    std::mt19937 random(seed);
    for (int i = 0; i < 3; ++i)
        counts.push_back(random() % 32);
    for (U32& c : counts)
        c &= 31;
    std::sort(counts.begin(), counts.end());
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    return counts;
}

// Flags the architecture leaves undefined after the operation with a masked count.
U32 undefinedAfter(U32 operation, U32 width, U32 count)
{
    if (count == 0)
        return 0;
    if (operation < 4)  // rotates
        return count > 1 ? OF_ : 0;
    U32 undefined = AF_ | (count > 1 ? OF_ : 0);
    if ((operation == 4 || operation == 5) && count >= width)
        undefined |= CF_;
    return undefined;
}

struct ShiftForm {
    std::string name;
    std::vector<U8> bytes;
    U32 width;
    Place place;
    Count countForm;
    U32 count;  // for the immediate forms, as encoded; for CL forms, CL & 31
};

std::vector<U8> prefixFor(U32 width)
{
    return width == 16 ? std::vector<U8>{0x66} : std::vector<U8>{};
}

// The forms of one operation: per width, place and count form, one form per count (the
// immediate is in the bytes; the CL forms take it from the input).
std::vector<ShiftForm> formsOf(U32 operation)
{
    std::vector<ShiftForm> forms;
    const bool doubleShift = operation >= 7;
    const std::vector<U32> widths =
        doubleShift ? std::vector<U32>{16, 32} : std::vector<U32>{8, 16, 32};
    for (U32 width : widths) {
        for (Place place : {Place::Register, Place::Memory}) {
            for (Count countForm : {Count::Immediate, Count::One, Count::Cl}) {
                if (doubleShift && countForm == Count::One)
                    continue;
                const std::vector<U32> counts = countForm == Count::One
                                                    ? std::vector<U32>{1}
                                                    : countsFor(width, operation * 100 + width);
                for (U32 count : counts) {
                    // SHLD and SHRD of words by more than 16 leave the result undefined.
                    if (doubleShift && width == 16 && count > 16)
                        continue;
                    std::vector<U8> bytes = prefixFor(width);
                    U8 modrm;
                    if (doubleShift) {
                        // Source EDX, destination EDI or [EBX].
                        const U8 base = operation == 7 ? 0xA4 : 0xAC;
                        bytes.push_back(0x0F);
                        bytes.push_back(U8(base + (countForm == Count::Cl ? 1 : 0)));
                        modrm = place == Place::Register ? 0xD7 : 0x13;
                    } else {
                        // BH, DI, EDI or [EBX].
                        const U8 wide = width == 8 ? 0 : 1;
                        const U8 opcode = countForm == Count::Immediate ? 0xC0
                                          : countForm == Count::One     ? 0xD0
                                                                        : 0xD2;
                        bytes.push_back(U8(opcode + wide));
                        modrm = U8((operation << 3) | (place == Place::Register ? 0xC7 : 0x03));
                    }
                    bytes.push_back(modrm);
                    if (countForm == Count::Immediate) {
                        // High bits in the immediate too: the count is taken modulo 32.
                        bytes.push_back(U8(count + 32 * (count % 3)));
                    }
                    const std::string name = std::string(OPERATIONS[operation]) +
                                             std::to_string(width) +
                                             (place == Place::Register ? "_reg" : "_mem") +
                                             (countForm == Count::Cl    ? "_cl"
                                              : countForm == Count::One ? "_1"
                                                                        : "_imm") +
                                             "_" + std::to_string(count);
                    forms.push_back({name, bytes, width, place, countForm, count});
                }
            }
        }
    }
    return forms;
}

std::vector<oracle::State> inputsFor(const ShiftForm& form, U32 operation)
{
    oracle::State seed;
    for (U32 r = 0; r < 8; ++r)
        seed.regs[r] = 0x9E3779B9u * (r + 1);
    for (U32 i = 0; i < oracle::MEMORY_SIZE; ++i)
        seed.memory[i] = U8(0xA5 ^ (i * 7));
    seed.regs[EBX] = oracle::memoryAddress();

    std::vector<U32> values = oracle::edgeValues(form.width);
    std::mt19937 random(operation * 1000 + form.count * 10 + form.width);
    for (U32 i = 0; i < RANDOM_VALUES; ++i)
        values.push_back(U32(random()) & maskOf(form.width));

    std::vector<oracle::State> inputs;
    for (U32 i = 0; i < values.size(); ++i) {
        for (bool cf : {false, true}) {
            oracle::State in = seed;
            const U32 value = values[i];
            if (form.place == Place::Memory) {
                std::memcpy(in.memory, &value, form.width / 8);
            } else if (form.width == 8) {
                in.regs[EBX] = (in.regs[EBX] & ~0xFF00u) | (value << 8);  // BH
            } else {
                in.regs[EDI] = (in.regs[EDI] & ~maskOf(form.width)) | value;
            }
            // The double shifts' source: another value of the list.
            in.regs[EDX] =
                values[(i * 7 + 3) % values.size()] | (in.regs[EDX] & ~maskOf(form.width));
            // CL with high bits set in some inputs: only the low five bits count.
            in.regs[ECX] = 0x5A5A0000u | ((i % 8) * 32 + form.count);
            in.flags = cf ? CF_ : 0;
            inputs.push_back(in);
        }
    }
    return inputs;
}

// The undefined flags of a CL form, from the count in the input.
using UndefinedFor = U32 (*)(const oracle::State& in);

template <U32 operation, U32 width> U32 undefinedForCl(const oracle::State& in)
{
    return undefinedAfter(operation, width, in.regs[ECX] & 31);
}

template <U32 operation> UndefinedFor undefinedForClAt(U32 width)
{
    return width == 8    ? undefinedForCl<operation, 8>
           : width == 16 ? undefinedForCl<operation, 16>
                         : undefinedForCl<operation, 32>;
}

UndefinedFor clUndefined(U32 operation, U32 width)
{
    using ByWidth = UndefinedFor (*)(U32 width);
    static const ByWidth byOperation[9] = {
        undefinedForClAt<0>, undefinedForClAt<1>, undefinedForClAt<2>,
        undefinedForClAt<3>, undefinedForClAt<4>, undefinedForClAt<5>,
        undefinedForClAt<6>, undefinedForClAt<7>, undefinedForClAt<8>,
    };
    return byOperation[operation](width);
}

class ShiftOperation : public ::testing::TestWithParam<U32> {};

TEST_P(ShiftOperation, MatchesTheHostOverEveryCountWidthCarryAndPlace)
{
    const U32 operation = GetParam();
    // The immediate forms one by one; the CL forms of one width and place share their bytes,
    // so all their counts go to the host in one batch.
    std::map<std::vector<U8>, std::pair<ShiftForm, std::vector<oracle::State>>> clBatches;
    for (const ShiftForm& form : formsOf(operation)) {
        const std::vector<oracle::State> inputs = inputsFor(form, operation);
        if (form.countForm == Count::Cl) {
            auto& batch = clBatches.try_emplace(form.bytes, form, std::vector<oracle::State>{})
                              .first->second.second;
            batch.insert(batch.end(), inputs.begin(), inputs.end());
            continue;
        }
        SCOPED_TRACE(form.name);
        const oracle::Form reference{form.name, form.bytes,
                                     undefinedAfter(operation, form.width, form.count)};
        FormRunner runner(form.bytes);
        EXPECT_TRUE(oracle::matchesHost(reference, inputs,
                                        [&](const oracle::State& in) { return runner.run(in); }));
    }
    for (const auto& [bytes, batch] : clBatches) {
        const ShiftForm& form = batch.first;
        SCOPED_TRACE(form.name);
        const oracle::Form reference{form.name, bytes, 0, clUndefined(operation, form.width)};
        FormRunner runner(bytes);
        EXPECT_TRUE(oracle::matchesHost(reference, batch.second,
                                        [&](const oracle::State& in) { return runner.run(in); }));
    }
}

INSTANTIATE_TEST_SUITE_P(Every, ShiftOperation, ::testing::Range(0u, 9u),
                         [](const auto& info) { return std::string(OPERATIONS[info.param]); });

// ---- faults

// ADD EAX, ECX with EAX = 0xFFFFFFFF and ECX = 1 leaves CF = 1 and ZF = 1 pending; the
// faulting instruction after it must leave them so.
const std::vector<U8> ADD_FIRST = {0x01, 0xC8};
constexpr U32 TARGET = 0x20000000;

struct FaultRow {
    const char* name;
    std::vector<U8> bytes;  // one instruction writing [ESI]
};

class FaultingShiftWrite : public ::testing::TestWithParam<FaultRow> {};

BlobRunResult runOnReadOnlyTarget(const std::vector<U8>& code, U32 targetProtection,
                                  U32* memoryAfter = nullptr)
{
    BlobRunner runner(code);
    const S32 fixed = K_MAP_PRIVATE | K_MAP_ANONYMOUS | K_MAP_FIXED;
    EXPECT_EQ(runner.memory().mmap(&runner.thread(), TARGET, K_PAGE_SIZE,
                                   K_PROT_READ | K_PROT_WRITE, fixed, -1, 0),
              TARGET);
    const U32 pattern = 0x80000001;
    runner.memory().memcpy(TARGET, &pattern, 4);
    EXPECT_EQ(
        runner.memory().mprotect(&runner.thread(), TARGET, K_PAGE_SIZE, S32(targetProtection)), 0);
    CPU* cpu = runner.cpu();
    cpu->regs[EAX] = 0xFFFFFFFF;
    cpu->regs[ECX] = 3;
    cpu->regs[EDX] = 0x12345678;
    cpu->regs[ESI] = TARGET;
    cpu->setFlags(0, oracle::LOADED_FLAGS);
    BlobRunResult result = runner.run();
    if (memoryAfter)
        runner.memory().memcpy(memoryAfter, TARGET, 4);
    return result;
}

TEST_P(FaultingShiftWrite, LeavesRegistersAndFlagsAsBefore)
{
    const FaultRow& row = GetParam();
    std::vector<U8> code = ADD_FIRST;
    code.insert(code.end(), row.bytes.begin(), row.bytes.end());
    U32 after = 0;
    const BlobRunResult faulted = runOnReadOnlyTarget(code, K_PROT_READ, &after);
    const BlobRunResult before = runOnReadOnlyTarget(ADD_FIRST, K_PROT_READ);
    ASSERT_EQ(faulted.stop, BlobRunResult::Stop::Fault);
    EXPECT_EQ(faulted.fault.code, 2u);
    EXPECT_EQ(faulted.eip, 0x08048000u + U32(ADD_FIRST.size()));
    EXPECT_EQ(after, 0x80000001u);
    for (U32 r = 0; r < 8; ++r)
        EXPECT_EQ(faulted.regs[r], before.regs[r]) << "register " << r;
    EXPECT_EQ(faulted.flags & oracle::LOADED_FLAGS, before.flags & oracle::LOADED_FLAGS);
}

INSTANTIATE_TEST_SUITE_P(Table, FaultingShiftWrite,
                         ::testing::Values(FaultRow{"rcl_e8_1", {0xD0, 0x16}},
                                           FaultRow{"rcr_e32_cl", {0xD3, 0x1E}},
                                           FaultRow{"rcl_e16_imm", {0x66, 0xC1, 0x16, 0x05}},
                                           FaultRow{"rol_e32_imm", {0xC1, 0x06, 0x04}},
                                           FaultRow{"shl_e8_cl", {0xD2, 0x26}},
                                           FaultRow{"sar_e16_1", {0x66, 0xD1, 0x3E}},
                                           FaultRow{"shld_e32_imm", {0x0F, 0xA4, 0x16, 0x07}},
                                           FaultRow{"shrd_e16_cl", {0x66, 0x0F, 0xAD, 0x16}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A rotate through carry whose write faulted, run again once the page is writable, gives
// what one undisturbed run gives: the carry it rotates in is still the one from before.
TEST(RotateThroughCarry, RestartedAfterAFaultingWriteRotatesTheSameCarry)
{
    const std::vector<U8> code = {0x01, 0xC8, 0xD0, 0x16};  // add eax, ecx; rcl byte [esi], 1
    BlobRunner runner(code);
    const S32 fixed = K_MAP_PRIVATE | K_MAP_ANONYMOUS | K_MAP_FIXED;
    ASSERT_EQ(runner.memory().mmap(&runner.thread(), TARGET, K_PAGE_SIZE,
                                   K_PROT_READ | K_PROT_WRITE, fixed, -1, 0),
              TARGET);
    const U8 value = 0x40;
    runner.memory().memcpy(TARGET, &value, 1);
    ASSERT_EQ(runner.memory().mprotect(&runner.thread(), TARGET, K_PAGE_SIZE, K_PROT_READ), 0);
    CPU* cpu = runner.cpu();
    cpu->regs[EAX] = 0xFFFFFFFF;  // the ADD carries: the RCL rotates in 1
    cpu->regs[ECX] = 1;
    cpu->regs[ESI] = TARGET;
    ASSERT_EQ(runner.run().stop, BlobRunResult::Stop::Fault);
    ASSERT_EQ(
        runner.memory().mprotect(&runner.thread(), TARGET, K_PAGE_SIZE, K_PROT_READ | K_PROT_WRITE),
        0);
    cpu->nextOp = nullptr;
    const BlobRunResult resumed = runner.run();
    ASSERT_EQ(resumed.stop, BlobRunResult::Stop::Sentinel);
    U8 after = 0;
    runner.memory().memcpy(&after, TARGET, 1);
    EXPECT_EQ(after, 0x81);               // 0x40 << 1 | the carry
    EXPECT_EQ(resumed.flags & CF_, 0u);   // bit 7 of 0x40 went out
    EXPECT_EQ(resumed.flags & OF_, OF_);  // MSB of the result xor the new CF
}

// RCL and RCR of bytes and words whose count reduces to 0 (9 and 18 for bytes, 17 for
// words) change neither the value nor CF.
TEST(RotateThroughCarry, AReducedCountOfZeroKeepsValueAndCarry)
{
    struct Row {
        std::vector<U8> bytes;
        U32 cl;
    };
    const Row rows[] = {
        {{0xC0, 0xD0, 0x09}, 0},        // rcl al, 9
        {{0xC0, 0xD8, 0x12}, 0},        // rcr al, 18
        {{0x66, 0xC1, 0xD0, 0x11}, 0},  // rcl ax, 17
        {{0xD2, 0xD0}, 27},             // rcl al, cl
        {{0x66, 0xD3, 0xD8}, 17},       // rcr ax, cl
    };
    for (const Row& row : rows) {
        for (U32 cf : {0u, 1u}) {
            BlobRunner runner(row.bytes);
            runner.cpu()->regs[EAX] = 0x12345681;
            runner.cpu()->regs[ECX] = row.cl;
            runner.cpu()->setFlags(cf, oracle::LOADED_FLAGS);
            const BlobRunResult result = runner.run();
            EXPECT_EQ(result.regs[EAX], 0x12345681u);
            EXPECT_EQ(result.flags & CF_, cf);
        }
    }
}

}  // namespace
