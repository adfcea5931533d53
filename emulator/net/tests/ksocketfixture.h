// The fixture the socket tests share: a kernel process with one thread (the running one)
// and 256 KiB of guest memory at base, and the system calls made through the dispatcher on
// any thread of it.
#pragma once

#include "cpu/cpu.h"
#include "kernel/syscalls/ksyscall.h"
#include "kernel/tests/kprocessfixture.h"
#include "memory/kmemory.h"

#include <future>
#include <mutex>
#include <vector>

namespace sockettest {

// The thread sits in a wait on some condition.
inline bool isWaiting(KThread* thread)
{
    std::lock_guard lock(thread->waitingCondMutex);
    return thread->waitingCond != nullptr;
}

class KSocketCallTest : public kprocesstest::KProcessTest {
protected:
    void SetUp() override
    {
        KProcessTest::SetUp();
        process = start();
        thread = threads[0];
        memory = process->memory.get();
        base = memory->mmap(thread, 0, 0x40000, K_PROT_READ | K_PROT_WRITE,
                            K_MAP_PRIVATE | K_MAP_ANONYMOUS, -1, 0);
    }
    void TearDown() override
    {
        memory = nullptr;
        process.reset();
        KProcessTest::TearDown();
    }

    // A call through the dispatcher on thread t (the test's thread by default); EAX after.
    S32 call(U32 number, std::vector<U32> args, KThread* t = nullptr)
    {
        static const U32 order[6] = {EBX, ECX, EDX, ESI, EDI, EBP};
        CPU* const cpu = (t ? t : thread)->cpu;
        args.resize(6);
        cpu->regs[EAX] = number;
        for (U32 i = 0; i < 6; ++i)
            cpu->regs[order[i]] = args[i];
        ksyscall(cpu, 2);
        return S32(cpu->regs[EAX]);
    }
    // A second thread of the process, for a call made on a host thread of its own.
    KThread* secondThread()
    {
        KThread* const t = process->createThread();
        threads.push_back(t);
        return t;
    }
    std::future<S32> callOn(KThread* t, U32 number, std::vector<U32> args)
    {
        return std::async(std::launch::async, [=, this] {
            BGuestThread::running = t;
            const S32 result = call(number, args, t);
            BGuestThread::running = nullptr;
            return result;
        });
    }

    std::shared_ptr<KProcess> process;
    KThread* thread = nullptr;
    KMemory* memory = nullptr;
    U32 base = 0;
};

}  // namespace sockettest
