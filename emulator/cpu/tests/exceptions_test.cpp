// Processor exceptions as guest signals: the delivery record, the signal the thread
// delivers, and the stack trace logged for a guest without a handler.
#include "thread_cpu.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace threadcpu;

namespace {

constexpr U32 FAULT_EIP = 0x8049123;

struct ExceptionCase {
    const char* what;
    int vector;
    int error;
    KSignalRecord record;  // signal, error, si_code, address, trap
    U32 contextError;      // the error code the signal frame carries
};

const ExceptionCase exceptionCases[] = {
    {"general protection", 13, 0x5C, {K_SIGNAL_SEGV, 0x5C, 0, 0, 13}, 0x5C},
    {"general protection, INT 0x21", 13, 0x10A, {K_SIGNAL_SEGV, 0x10A, 0, 0, 13}, 0x10A},
    {"stack fault", 12, 0x3C, {K_SIGNAL_SEGV, 0, 0, FAULT_EIP, 12}, 0x3C},
    {"segment not present", 11, 0x3C, {K_SIGNAL_SEGV, 0, 0, FAULT_EIP, 11}, 0x3C},
    {"divide by zero", 0, 0, {K_SIGNAL_FPE, 0, 1, FAULT_EIP, 0}, 0},
    {"quotient overflow", 0, 1, {K_SIGNAL_FPE, 0, 2, FAULT_EIP, 4}, 0},
    {"bound range", 5, 0, {K_SIGNAL_SEGV, 0, 0, FAULT_EIP, 5}, 0},
};

TEST(Exceptions, SignalTable)
{
    for (const ExceptionCase& c : exceptionCases) {
        SCOPED_TRACE(c.what);
        ThreadCpu cpu;
        cpu->eip = FAULT_EIP;
        cpu->prepareException(c.vector, c.error);
        const KSignalRecord& r = cpu.thread.signalRecords[c.record.signal];
        EXPECT_EQ(r.signal, c.record.signal);
        EXPECT_EQ(r.error, c.record.error);
        EXPECT_EQ(r.code, c.record.code);
        EXPECT_EQ(r.address, c.record.address);
        EXPECT_EQ(r.trap, c.record.trap);
        EXPECT_EQ(r.eip, FAULT_EIP);
        EXPECT_TRUE(cpu.deliveredOnly(c.record.signal, c.record.trap, c.contextError));
        // Delivery moves EIP, not the exception entry.
        EXPECT_EQ(cpu->eip, FAULT_EIP);
    }
}

TEST(Exceptions, FpuExceptionGivesSigfpeWithItsCode)
{
    ThreadCpu cpu;
    cpu->eip = FAULT_EIP;
    cpu->prepareFpuException(7, 19, 0);  // FPE_FLTINV, SIMD floating-point exception
    const KSignalRecord& r = cpu.thread.signalRecords[K_SIGNAL_FPE];
    EXPECT_EQ(r.code, 7u);
    EXPECT_EQ(r.trap, 19u);
    EXPECT_EQ(r.address, FAULT_EIP);
    EXPECT_TRUE(cpu.deliveredOnly(K_SIGNAL_FPE, 19, 0));
}

// Captures what the log writes to the console while f runs.
template <typename F> std::string logOf(F f)
{
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    f();
    return ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
}

TEST(Exceptions, WithoutAHandlerTheStackIsLoggedAndTheSignalStillDelivered)
{
    ThreadCpu cpu;
    cpu.thread.signalHandlers[K_SIGNAL_FPE] = 0;
    cpu->eip = FAULT_EIP;
    // Two frames: EBP -> {0x10A00, 0x8049555} -> {0, 0x8049999}.
    cpu->regs[EBP] = 0x10900;
    cpu.memory.writed(0x10900, 0x10A00);
    cpu.memory.writed(0x10904, 0x8049555);
    cpu.memory.writed(0x10A00, 0);
    cpu.memory.writed(0x10A04, 0x8049999);
    const std::string log = logOf([&] { cpu->prepareException(0, 0); });
    EXPECT_NE(log.find("unhandled exception: code=0 error=0"), std::string::npos) << log;
    EXPECT_NE(log.find("08049123 / 08049123"), std::string::npos) << log;
    EXPECT_NE(log.find("08049555 / 08049555"), std::string::npos) << log;
    EXPECT_EQ(log.find("08049999"), std::string::npos) << log;
    EXPECT_NE(log.find("   Unknown "), std::string::npos) << log;
    // The process's default action is the kernel's: the emulator goes on.
    EXPECT_TRUE(cpu.deliveredOnly(K_SIGNAL_FPE, 0, 0));
}

TEST(Exceptions, StackWalkStopsAtUnreadableMemoryAndOnALoop)
{
    ThreadCpu cpu;
    std::string log = logOf([&] { cpu->walkStack(0x1000, 0xFFFFFFFC, 0); });
    EXPECT_NE(log.find("00001000"), std::string::npos);

    // A frame that points at itself is followed a bounded number of times.
    cpu.memory.writed(0x10900, 0x10900);
    cpu.memory.writed(0x10904, 0x2000);
    log = logOf([&] { cpu->walkStack(0x1000, 0x10900, 0); });
    size_t lines = 0;
    for (char ch : log)
        lines += ch == '\n';
    EXPECT_GT(lines, 2u);
    EXPECT_LE(lines, 100u);
}

TEST(ExceptionsDeathTest, AnUnknownVectorIsABrokenInvariant)
{
    EXPECT_EXIT(
        {
            // No display: the fatal error's message box fails at once instead of waiting.
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            ThreadCpu cpu;
            cpu->prepareException(6, 0);
        },
        ::testing::ExitedWithCode(1), "unhandled exception: code=6 error=0");
}

}  // namespace
