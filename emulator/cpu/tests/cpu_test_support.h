// Test stand-ins for the CPU tests (see cpu_test_support.cpp), and a CPU over a small
// guest address space.
#pragma once

#include "cpu/cpu.h"
#include "memory/kmemory.h"

#include <memory>

struct RaisedException {
    bool raised = false;
    int exception = -1;
    int errorCode = -1;
};
// The last exception prepareException raised; tests clear it.
extern RaisedException lastException;

struct RaisedFpuException {
    bool raised = false;
    int code = -1;  // si_code
    int trap = -1;
    int errorCode = -1;
};
// The last SIGFPE prepareFpuException raised; tests clear it.
extern RaisedFpuException lastFpuException;
// Where a raised SIGFPE moves EIP, as delivery to a guest handler does; 0 leaves EIP.
extern U32 fpuExceptionHandlerEip;

// A CPU after reset, over its own address space.
struct TestCpu {
    KMemory memory{nullptr};
    std::unique_ptr<CPU> cpu{CPU::allocCPU(&memory)};

    TestCpu()
    {
        lastException = {};
        lastFpuException = {};
        fpuExceptionHandlerEip = 0;
    }
    CPU* operator->() { return cpu.get(); }
    CPU* get() { return cpu.get(); }
};

// The CPU for loops over many cases: one address space for the whole test program, the
// CPU reset and the recorded exceptions cleared before each case (a new address space
// per case costs a millisecond, which over a hundred thousand cases is minutes).
inline TestCpu& resetTestCpu()
{
    static TestCpu shared;
    shared->reset();
    lastException = {};
    lastFpuException = {};
    fpuExceptionHandlerEip = 0;
    return shared;
}
