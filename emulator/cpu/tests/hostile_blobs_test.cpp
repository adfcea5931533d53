// Random code run through the interpreter must end in one of the runner's stops (the
// sentinel, a fault, a processor exception, a signal, the step bound): never a host crash,
// a sanitizer report or the end of the host process. In the product the emulator lives in
// the speech provider's process, so whatever a guest runs must leave that process standing.
//
// Two kinds of blob: random bytes, and strings of prefixes before a random opcode with its
// operand bytes (the decoder's prefix rules, over-long instructions). Both come from fixed
// seeds. The default run is a sample; the ctest entry labelled "sweep" runs many more
// (HOSTILE_BLOB_CASES), in every preset, the sanitizer builds included. HOSTILE_BLOB_TRACE
// prints each blob before it runs, to find the one that ended a run.
#include "base/kerrno.h"
#include "cpu/cpu.h"
#include "cpu/cpugate.h"
#include "tools/stillroom-run/blobrunner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

U32 casesToRun()
{
    const char* value = std::getenv("HOSTILE_BLOB_CASES");
    return value ? U32(std::strtoul(value, nullptr, 10)) : 400;
}

// The guest's system and display calls are answered -ENOSYS for the test's length, so that
// random code reaches no host file and cannot ask to end the process.
class RefusedCalls {
public:
    RefusedCalls() : saved(cpuGate)
    {
        cpuGate.systemCall = refuse;
        cpuGate.displayCall = refuse;
    }
    ~RefusedCalls() { cpuGate = saved; }

private:
    static void refuse(CPU* cpu, U32 instructionLength)
    {
        cpu->regs[EAX] = U32(-K_ENOSYS);
        cpu->eip += instructionLength;
    }
    const CpuGate saved;
};

std::vector<U8> randomBytes(std::mt19937& rng)
{
    std::vector<U8> bytes(1 + rng() % 48);
    for (U8& byte : bytes)
        byte = U8(rng());
    return bytes;
}

// Up to 20 prefixes (repeats and conflicting ones included), an opcode (one byte or an
// escape and a second) and up to eight operand bytes.
std::vector<U8> prefixString(std::mt19937& rng)
{
    static constexpr U8 prefixes[] = {0x66, 0x67, 0xF0, 0xF2, 0xF3, 0x26,
                                      0x2E, 0x36, 0x3E, 0x64, 0x65};
    std::vector<U8> bytes;
    const U32 count = rng() % 21;
    for (U32 i = 0; i < count; ++i)
        bytes.push_back(prefixes[rng() % std::size(prefixes)]);
    if (rng() % 2)
        bytes.push_back(0x0F);
    const U32 operands = 1 + rng() % 9;
    for (U32 i = 0; i < operands; ++i)
        bytes.push_back(U8(rng()));
    return bytes;
}

void runBlobs(U32 seed, std::vector<U8> (*make)(std::mt19937&))
{
    const RefusedCalls refused;
    const bool trace = std::getenv("HOSTILE_BLOB_TRACE") != nullptr;
    std::mt19937 rng(seed);
    BlobRunOptions options;
    options.maxRunSteps = 64;
    const U32 cases = casesToRun();
    for (U32 i = 0; i < cases; ++i) {
        const std::vector<U8> bytes = make(rng);
        if (trace) {
            std::fprintf(stderr, "blob %u:", i);
            for (U8 byte : bytes)
                std::fprintf(stderr, " %02x", byte);
            std::fprintf(stderr, "\n");
        }
        BlobRunner runner(bytes, options);
        // Registers that point into the blob's page and the stack, so that memory forms
        // reach mapped memory as often as not.
        for (U32 r : {EAX, EBX, ECX, EDX, ESI, EDI})
            runner.cpu()->regs[r] = (rng() % 2) ? options.base + rng() % 64 : U32(rng());
        const BlobRunResult result = runner.run();
        (void)result;  // every stop is an answer; the test is that the run returned
    }
}

}  // namespace

TEST(HostileBlobs, RandomBytesEndInAStop)
{
    runBlobs(7601, randomBytes);
}

TEST(HostileBlobs, PrefixStringsEndInAStop)
{
    runBlobs(7602, prefixString);
}
