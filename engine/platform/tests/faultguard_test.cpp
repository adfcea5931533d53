#include "platform/faultguard.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#endif

namespace qen::platform {
namespace {

TEST(FaultGuard, NullAndEmptyRanges)
{
    const char buffer[16] = {};
    EXPECT_TRUE(isReadable(nullptr, 0));
    EXPECT_FALSE(isReadable(nullptr, 1));
    EXPECT_TRUE(isReadable(buffer, sizeof buffer));
    // A range that would run past the end of the address space.
    EXPECT_FALSE(isReadable(buffer, SIZE_MAX));

    char out[4] = {1, 2, 3, 4};
    EXPECT_TRUE(copyFromCaller(out, nullptr, 0));
    EXPECT_FALSE(copyFromCaller(out, nullptr, 4));
    EXPECT_FALSE(copyToCaller(nullptr, buffer, 4));
    EXPECT_TRUE(copyToCaller(out, buffer, 4));
    EXPECT_EQ(out[3], 0);
}

TEST(FaultGuard, BodyThatReturnsCompletes)
{
    int runs = 0;
    EXPECT_TRUE(guarded([&] { ++runs; }));
    EXPECT_EQ(runs, 1);
}

TEST(FaultGuard, ExceptionsPassThroughTheGuard)
{
    EXPECT_THROW(guarded([] { throw std::runtime_error("from the body"); }), std::runtime_error);
    // The guard is left clean: a later body still runs and completes.
    EXPECT_TRUE(guarded([] {}));
}

#ifdef _WIN32

// An address that the compiler cannot see through (it warns about constant ones).
const volatile char* address(uintptr_t value)
{
    volatile uintptr_t a = value;
    return reinterpret_cast<const volatile char*>(a);
}

void readOne(const volatile char* p)
{
    (void)*p;
}

// Overwrites the registers that a caller expects a call to keep, then faults: only the
// guard's resumption can give the caller its values back.
void clobberAndFault()
{
#if defined(__x86_64__)
    asm volatile("movq $-1, %%rbx\n\tmovq $-1, %%rsi\n\tmovq $-1, %%rdi\n\t"
                 "movq $-1, %%r12\n\tmovq $-1, %%r13\n\tmovq $-1, %%r14\n\tmovq $-1, %%r15\n\t"
                 "pcmpeqd %%xmm6, %%xmm6\n\tpcmpeqd %%xmm7, %%xmm7\n\tpcmpeqd %%xmm8, %%xmm8\n\t"
                 "pcmpeqd %%xmm9, %%xmm9\n\tpcmpeqd %%xmm10, %%xmm10\n\t"
                 "pcmpeqd %%xmm11, %%xmm11\n\tpcmpeqd %%xmm12, %%xmm12\n\t"
                 "pcmpeqd %%xmm13, %%xmm13\n\tpcmpeqd %%xmm14, %%xmm14\n\t"
                 "pcmpeqd %%xmm15, %%xmm15"
                 :
                 :
                 : "rbx", "rsi", "rdi", "r12", "r13", "r14", "r15", "xmm6", "xmm7", "xmm8", "xmm9",
                   "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
#else
    asm volatile("movl $-1, %%ebx\n\tmovl $-1, %%esi\n\tmovl $-1, %%edi" : : : "ebx", "esi", "edi");
#endif
    readOne(address(8));
}

// Pages with a chosen protection, released at the end of the test.
class Pages {
public:
    Pages(size_t count, DWORD protect)
        : size_(count * pageSize()), base_(static_cast<char*>(VirtualAlloc(
                                         nullptr, size_, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)))
    {
        if (base_)
            std::memset(base_, 0x5a, size_);
        DWORD old = 0;
        if (base_ && protect != PAGE_READWRITE)
            VirtualProtect(base_, size_, protect, &old);
    }
    ~Pages()
    {
        if (base_)
            VirtualFree(base_, 0, MEM_RELEASE);
    }
    Pages(const Pages&) = delete;
    Pages& operator=(const Pages&) = delete;

    char* page(size_t i) const { return base_ + i * pageSize(); }
    void protect(size_t i, DWORD protect) const
    {
        DWORD old = 0;
        VirtualProtect(page(i), pageSize(), protect, &old);
    }

    static size_t pageSize()
    {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        return info.dwPageSize;
    }

private:
    size_t size_;
    char* base_;
};

TEST(FaultGuardWindows, CatchesFaults)
{
    ASSERT_TRUE(faultGuardCatches());
}

TEST(FaultGuardWindows, ReadableMemoryTest)
{
    const size_t page = Pages::pageSize();
    Pages pages(3, PAGE_READWRITE);
    pages.protect(1, PAGE_NOACCESS);
    pages.protect(2, PAGE_READONLY | PAGE_GUARD);

    EXPECT_TRUE(isReadable(pages.page(0), page));
    EXPECT_FALSE(isReadable(pages.page(1), 1));
    // A range that starts readable and runs into the inaccessible page.
    EXPECT_FALSE(isReadable(pages.page(0) + page - 8, 16));
    EXPECT_TRUE(isReadable(pages.page(0) + page - 8, 8));
    EXPECT_FALSE(isReadable(pages.page(2), 4));

    Pages readOnly(2, PAGE_READONLY);
    EXPECT_TRUE(isReadable(readOnly.page(0), 2 * page));
    Pages executable(1, PAGE_EXECUTE_READ);
    EXPECT_TRUE(isReadable(executable.page(0), page));

    // Released memory and reserved-only memory are not readable.
    char* released = Pages(1, PAGE_READWRITE).page(0);
    EXPECT_FALSE(isReadable(released, 1));
    void* reserved = VirtualAlloc(nullptr, page, MEM_RESERVE, PAGE_READWRITE);
    ASSERT_NE(reserved, nullptr);
    EXPECT_FALSE(isReadable(reserved, 1));
    VirtualFree(reserved, 0, MEM_RELEASE);

    // The test itself faults nowhere: the guard page keeps its guard.
    EXPECT_FALSE(isReadable(pages.page(2), 4));
}

TEST(FaultGuardWindows, GuardedReadOfBadPointersReportsFailure)
{
    Pages pages(2, PAGE_READWRITE);
    pages.protect(1, PAGE_NOACCESS);
    const size_t page = Pages::pageSize();

    struct Case {
        const char* what;
        const void* from;
        size_t length;
    };
    const Case cases[] = {
        {"near null", const_cast<const char*>(address(16)), 4},
        {"inaccessible page", pages.page(1), 4},
        {"across into the inaccessible page", pages.page(0) + page - 2, 4},
        {"top of the address space", const_cast<const char*>(address(UINTPTR_MAX - 15)), 8},
    };
    for (const Case& c : cases) {
        char to[8] = {};
        EXPECT_FALSE(copyFromCaller(to, c.from, c.length)) << c.what;
    }
    char to[4] = {};
    EXPECT_TRUE(copyFromCaller(to, pages.page(0), 4));
    EXPECT_EQ(to[0], 0x5a);
}

TEST(FaultGuardWindows, GuardedWriteToReadOnlyMemoryReportsFailure)
{
    Pages pages(1, PAGE_READONLY);
    const int32_t values[4] = {1, 2, 3, 4};
    EXPECT_FALSE(copyToCaller(pages.page(0), values, sizeof values));
    EXPECT_EQ(static_cast<unsigned char>(pages.page(0)[0]), 0x5a);
}

TEST(FaultGuardWindows, GuardPageFaultIsCaught)
{
    Pages pages(1, PAGE_READWRITE | PAGE_GUARD);
    char to[4] = {};
    EXPECT_FALSE(copyFromCaller(to, pages.page(0), 4));
}

// The code after a caught fault sees the values that it held before the guard, in the
// callee-saved registers as well as in memory. Many live values force the compiler to keep
// some in callee-saved registers (integer and, on x86_64, vector) across the call.
TEST(FaultGuardWindows, CallerStateSurvivesAFault)
{
    volatile int seed = 7;
    const int a = seed, b = seed * 3, c = seed * 5, d = seed * 11, e = seed * 13;
    const double x = seed * 0.5, y = seed * 1.25, z = seed * 2.75, w = seed * 4.5;
    const bool completed = guarded([] { clobberAndFault(); });
    EXPECT_FALSE(completed);
    EXPECT_EQ(a + b + c + d + e, 7 + 21 + 35 + 77 + 91);
    EXPECT_EQ(x + y + z + w, 3.5 + 8.75 + 19.25 + 31.5);
    EXPECT_EQ(a * b - c, 7 * 21 - 35);
    EXPECT_EQ(x * w, 3.5 * 31.5);
}

TEST(FaultGuardWindows, GuardsNestAndStayBalanced)
{
    Pages pages(1, PAGE_NOACCESS);
    const char* bad = pages.page(0);
    int innerResult = -1;
    int afterInner = 0;
    // An inner fault is caught by the inner guard; the outer body goes on.
    const bool outer = guarded([&] {
        innerResult = guarded([&] { readOne(bad); }) ? 1 : 0;
        afterInner = 1;
    });
    EXPECT_TRUE(outer);
    EXPECT_EQ(innerResult, 0);
    EXPECT_EQ(afterInner, 1);

    // A fault after the inner guard returned is the outer guard's.
    int reached = 0;
    const bool outer2 = guarded([&] {
        (void)guarded([] {});
        reached = 1;
        readOne(bad);
        reached = 2;
    });
    EXPECT_FALSE(outer2);
    EXPECT_EQ(reached, 1);

    // Many faults in a row: neither the stack nor the frame chain grows.
    for (int i = 0; i < 2000; ++i)
        ASSERT_FALSE(copyFromCaller(&reached, bad, sizeof reached)) << i;
    EXPECT_TRUE(guarded([] {}));
}

// Each thread has its own guard frames: a fault on one thread resumes that thread only.
TEST(FaultGuardWindows, ThreadsAreGuardedApart)
{
    Pages pages(1, PAGE_NOACCESS);
    struct Shared {
        const char* bad;
        LONG faults = 0;
        LONG completions = 0;
    } shared{pages.page(0)};
    struct Worker {
        static DWORD WINAPI run(void* p)
        {
            auto& s = *static_cast<Shared*>(p);
            for (int i = 0; i < 200; ++i) {
                int v = 0;
                if (!copyFromCaller(&v, s.bad, sizeof v))
                    InterlockedIncrement(&s.faults);
                if (guarded([] {}))
                    InterlockedIncrement(&s.completions);
            }
            return 0;
        }
    };
    HANDLE threads[4];
    for (HANDLE& t : threads) {
        t = CreateThread(nullptr, 0, &Worker::run, &shared, 0, nullptr);
        ASSERT_NE(t, nullptr);
    }
    WaitForMultipleObjects(4, threads, TRUE, INFINITE);
    for (HANDLE t : threads)
        CloseHandle(t);
    EXPECT_EQ(shared.faults, 800);
    EXPECT_EQ(shared.completions, 800);
}

// The fault leaves the thread's last error as the body had it.
TEST(FaultGuardWindows, LastErrorIsKept)
{
    SetLastError(1234);
    EXPECT_FALSE(guarded([] { readOne(address(4)); }));
    EXPECT_EQ(GetLastError(), 1234u);
}

#else

TEST(FaultGuardPosix, GuardRunsItsBodyPlainly)
{
    EXPECT_FALSE(faultGuardCatches());
    int value = 0;
    const int source = 42;
    EXPECT_TRUE(copyFromCaller(&value, &source, sizeof value));
    EXPECT_EQ(value, 42);
}

#endif

}  // namespace
}  // namespace qen::platform
