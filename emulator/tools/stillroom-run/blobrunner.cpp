#include "blobrunner.h"

#include "base/log.h"
#include "cpu/cpu.h"
#include "cpu/instructions.h"
#include "cpu/normalcpu.h"
#include "isa/handlers/handlers.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>

namespace {

constexpr U32 SIGTRAP_NUMBER = 5;
constexpr U32 SIGILL_NUMBER = 4;

U32 pagesFor(U32 length)
{
    return (length + K_PAGE_SIZE - 1) & ~(K_PAGE_SIZE - 1);
}

}  // namespace

BlobRunner::BlobRunner(const std::vector<U8>& code, const BlobRunOptions& options)
    : thread_(options.threadId), maxSeconds_(options.maxSeconds), maxRunSteps_(options.maxRunSteps)
{
    // Code, then one more byte for the sentinel.
    const U32 codeLength = pagesFor(U32(code.size()) + 1);
    const S32 all = K_PROT_READ | K_PROT_WRITE | K_PROT_EXEC;
    const S32 fixed = K_MAP_PRIVATE | K_MAP_ANONYMOUS | K_MAP_FIXED;
    if (memory_.mmap(&thread_, options.base, codeLength, all, fixed, -1, 0) != options.base)
        kpanic("stillroom-run: the code cannot be mapped");
    const U32 stackBase = options.stackTop - options.stackSize;
    if (memory_.mmap(&thread_, stackBase, options.stackSize, K_PROT_READ | K_PROT_WRITE, fixed, -1,
                     0) != stackBase)
        kpanic("stillroom-run: the stack cannot be mapped");
    if (!code.empty())
        memory_.memcpy(options.base, code.data(), U32(code.size()));

    cpu_.reset(CPU::allocCPU(&memory_));
    thread_.memory = &memory_;
    thread_.cpu = cpu_.get();
    thread_.faultEipSource = &cpu_->eip;
    cpu_->thread = &thread_;
    cpu_->eip = options.base;
    cpu_->regs[ESP] = options.stackTop;

    // The sentinel: an op that no opcode decodes to, cached right after the code, so that
    // the block running into it is linked to it and a jump to it finds it.
    sentinel = options.base + U32(code.size());
    DecodedOp* end = DecodedOp::alloc();
    end->inst = inst::onTestEnd;
    end->handler = normalOps[inst::onTestEnd];
    end->len = 1;
    end->codeFlags = OP_CODE32;
    std::lock_guard lock(memory_);
    memory_.addCode_nolock(sentinel, 1, end, 1);
}

BlobRunner::~BlobRunner()
{
    if (BGuestThread::running == &thread_)
        BGuestThread::running = nullptr;
    memory_.threadCleanup(thread_.id);
}

BlobRunResult BlobRunner::run(const std::function<void(CPU*)>& afterStep)
{
    BlobRunResult result;
    CPU* cpu = cpu_.get();
    BGuestThread* const previous = BGuestThread::running;
    BGuestThread::running = &thread_;
    cpu->updateDebugTrapActive();
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (maxSeconds_ > 0 &&
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >
                maxSeconds_) {
            result.stop = BlobRunResult::Stop::TimeLimit;
            break;
        }
        if (maxRunSteps_ > 0 && result.runSteps >= maxRunSteps_) {
            result.stop = BlobRunResult::Stop::StepLimit;
            break;
        }
        const U32 signals = thread_.signalCount;
        const size_t exceptions = thread_.deliveredSignals.size();
        // A processor exception raised from inside an access (a misaligned SSE operand)
        // abandons the instruction as a fault does, with its signal already delivered: it
        // stops the run as an exception below.
        try {
            cpu->run();
        } catch (int) {
            if (thread_.deliveredSignals.size() == exceptions) {
                result.stop = BlobRunResult::Stop::Fault;
                result.fault = thread_.lastSegFault;
                break;
            }
        }
        ++result.runSteps;
        // A processor exception (divide error, general protection, ...) delivered as a
        // signal: without a guest handler to run, the run stops at the instruction that
        // raised it. The signal's record gives its code and EIP; its trap goes in status.
        if (thread_.deliveredSignals.size() != exceptions) {
            result.stop = BlobRunResult::Stop::Exception;
            result.exception = thread_.deliveredSignals.back();
            const KSignalRecord& record = thread_.signalRecords[result.exception.signal];
            result.signal.signal = record.signal;
            result.signal.code = record.code;
            result.signal.status = result.exception.trap;
            result.signal.eip = record.eip;
            break;
        }
        if (thread_.signalCount != signals) {
            if (thread_.lastSignal.signal == SIGTRAP_NUMBER && thread_.lastSignal.code == 2) {
                ++result.singleStepTraps;
                if (afterStep)
                    afterStep(cpu);
            } else {
                result.stop = BlobRunResult::Stop::Signal;
                result.signal = thread_.lastSignal;
                if (result.signal.signal == SIGILL_NUMBER) {
                    // The op that raised it is the one at the signal's EIP.
                    if (const DecodedOp* op =
                            memory_.getDecodedOp(cpu->segs[CS].base + result.signal.eip)) {
                        result.instructionHandler = instructionHandlerName(op->inst);
                        result.instructionName = instructionName(op->inst);
                        result.notYetRunnable = normalOps[op->inst] == normal_invalid &&
                                                result.instructionHandler != "normal_invalid";
                    }
                }
                break;
            }
        }
        if (cpu->nextOp && cpu->nextOp->inst == inst::onTestEnd)
            break;
    }
    BGuestThread::running = previous;
    cpu->fillFlags();
    for (U32 i = 0; i < 8; ++i)
        result.regs[i] = cpu->regs[i];
    result.eip = cpu->getEipAddress();
    result.flags = cpu->flags;
    return result;
}

std::vector<U8> readBlobFile(const std::string& path, std::string& error)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot open " + path;
        return {};
    }
    return std::vector<U8>(std::istreambuf_iterator<char>(file), {});
}
