// Runs oracle states through the interpreter: the registers, FLAGS and the memory buffer of
// a State go into a fresh BlobRunner and come back out as an Outcome, for matchesHost and
// matchesI386.
#pragma once

#include "cpu/cpu.h"
#include "cpu/tests/oracle/oracle.h"
#include "memory/kmemory.h"
#include "tools/stillroom-run/blobrunner.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace blob_oracle {

// The descriptors the flat code and data selectors name (entries 1 and 2), which a
// process's thread has and a fresh runner's thread has not: a segment load or far return
// to the program's own selectors looks them up.
inline void giveFlatDescriptors(KThread& thread)
{
    const U32 flat = LDT_SEG_32BIT | LDT_LIMIT_IN_PAGES | LDT_USEABLE;
    if (thread.ldt.size() < 16)
        thread.ldt.assign(16, KLdtEntry{0, 0, 0, LDT_READ_EXEC_ONLY | LDT_SEG_NOT_PRESENT});
    thread.ldt[1] = {1, 0, 0xFFFFF, flat | (LDT_CONTENTS_CODE << 1)};
    thread.ldt[2] = {2, 0, 0xFFFFF, flat};
}

// For 32-bit-only forms: the stack is mapped over the i386 runner's memory buffer, so that
// ESP can point into it as it does there.
inline oracle::Outcome runOverI386Buffer(const std::vector<U8>& code, const oracle::State& in)
{
    BlobRunOptions options;
    options.stackTop = oracle::I386_MEMORY_ADDRESS + 0x1000;
    options.stackSize = 0x2000;
    BlobRunner runner(code, options);
    giveFlatDescriptors(runner.thread());
    CPU* cpu = runner.cpu();
    for (U32 r = 0; r < 8; ++r)
        cpu->regs[r] = in.regs[r];
    cpu->setFlags(in.flags, oracle::LOADED_FLAGS);
    runner.memory().memcpy(oracle::I386_MEMORY_ADDRESS, in.memory, oracle::MEMORY_SIZE);
    const BlobRunResult result = runner.run();
    oracle::Outcome out;
    out.state = in;
    EXPECT_EQ(result.stop, BlobRunResult::Stop::Sentinel);
    for (U32 r = 0; r < 8; ++r)
        out.state.regs[r] = result.regs[r];
    out.state.flags = result.flags;
    runner.memory().memcpy(out.state.memory, oracle::I386_MEMORY_ADDRESS, oracle::MEMORY_SIZE);
    return out;
}

// For forms the host runs: the host's memory buffer is mapped at its own address in the
// guest; ESP stays the runner's.
// inspect, when given, sees the runner after the run (its cache, its ops).
inline oracle::Outcome runWithHostBuffer(const std::vector<U8>& code, const oracle::State& in,
                                         const std::function<void(BlobRunner&)>& inspect = nullptr)
{
    BlobRunner runner(code);
    const U32 first = oracle::memoryAddress() & ~K_PAGE_MASK;
    const U32 last = (oracle::memoryAddress() + oracle::MEMORY_SIZE - 1) & ~K_PAGE_MASK;
    const S32 fixed = K_MAP_PRIVATE | K_MAP_ANONYMOUS | K_MAP_FIXED;
    EXPECT_EQ(runner.memory().mmap(&runner.thread(), first, last - first + K_PAGE_SIZE,
                                   K_PROT_READ | K_PROT_WRITE, fixed, -1, 0),
              first);
    runner.memory().memcpy(oracle::memoryAddress(), in.memory, oracle::MEMORY_SIZE);
    CPU* cpu = runner.cpu();
    for (U32 r = 0; r < 8; ++r) {
        if (r != ESP)
            cpu->regs[r] = in.regs[r];
    }
    cpu->setFlags(in.flags, oracle::LOADED_FLAGS);
    const BlobRunResult result = runner.run();
    oracle::Outcome out;
    out.state = in;
    EXPECT_EQ(result.stop, BlobRunResult::Stop::Sentinel);
    for (U32 r = 0; r < 8; ++r) {
        if (r != ESP)
            out.state.regs[r] = result.regs[r];
    }
    out.state.flags = result.flags;
    runner.memory().memcpy(out.state.memory, oracle::memoryAddress(), oracle::MEMORY_SIZE);
    if (inspect)
        inspect(runner);
    return out;
}

}  // namespace blob_oracle
