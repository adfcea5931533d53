// Runs one piece of guest code through the interpreter for many oracle inputs, in one
// address space: the code at the runner's base, and a data page mapped at the address of a
// buffer (the oracle's memory buffer by default), so that the bytes see the same addresses
// as on the host or under qemu-i386. A new address space per input would cost a
// millisecond each.
#pragma once

#include "cpu/cpu.h"
#include "cpu/tests/oracle/oracle.h"
#include "memory/kmemory.h"
#include "tools/stillroom-run/blobrunner.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

class FormRunner {
public:
    // Maps `pages` pages from the page of bufferAddress.
    explicit FormRunner(const std::vector<U8>& code, U32 bufferAddress = oracle::memoryAddress(),
                        U32 pages = 1, const BlobRunOptions& options = {})
        : runner(code, options), buffer(bufferAddress), base(options.base)
    {
        const U32 first = bufferAddress & ~K_PAGE_MASK;
        const U32 last = (bufferAddress + oracle::MEMORY_SIZE - 1) & ~K_PAGE_MASK;
        const U32 length = std::max(last - first + K_PAGE_SIZE, pages * K_PAGE_SIZE);
        const S32 fixed = K_MAP_PRIVATE | K_MAP_ANONYMOUS | K_MAP_FIXED;
        EXPECT_EQ(runner.memory().mmap(&runner.thread(), first, length, K_PROT_READ | K_PROT_WRITE,
                                       fixed, -1, 0),
                  first);
    }

    BlobRunner& blob() { return runner; }

    // One input: registers (ESP too when keepEsp), the loaded flags and the buffer in; the
    // same fields out. A fault is reported as SIGSEGV with the fault's code and address.
    oracle::Outcome run(const oracle::State& in, bool keepEsp = false)
    {
        CPU* cpu = runner.cpu();
        runner.memory().memcpy(buffer, in.memory, oracle::MEMORY_SIZE);
        for (U32 r = 0; r < 8; ++r) {
            if (r != ESP || keepEsp)
                cpu->regs[r] = in.regs[r];
        }
        cpu->lazyKind = FLAGS_NONE;
        cpu->setFlags(in.flags, oracle::LOADED_FLAGS);
        cpu->eip = base;
        cpu->nextOp = nullptr;
        const BlobRunResult result = runner.run();
        oracle::Outcome out;
        out.state = in;
        if (result.stop == BlobRunResult::Stop::Fault) {
            out.fault.signal = 11;
            out.fault.code = int(result.fault.code);
            out.fault.address = result.fault.address;
            return out;
        }
        EXPECT_EQ(result.stop, BlobRunResult::Stop::Sentinel);
        for (U32 r = 0; r < 8; ++r) {
            if (r != ESP || keepEsp)
                out.state.regs[r] = result.regs[r];
        }
        out.state.flags = result.flags;
        runner.memory().memcpy(out.state.memory, buffer, oracle::MEMORY_SIZE);
        return out;
    }

private:
    BlobRunner runner;
    U32 buffer;
    U32 base;
};
