// Running instruction bytes on the host processor in a forked child.

#include "oracle.h"

#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace oracle {
namespace {

constexpr U32 PAGE = 4096;

// Layout of the shared low mapping: the stub, the frame it loads from and stores to, and
// the memory-operand buffer, each on its own page.
struct Frame {
    U64 hostRsp;
    U64 flagsIn;
    U32 regsIn[8];
    U32 regsOut[8];
    U64 flagsOut;
    U32 hostMxcsr;
    U32 mxcsrIn;
    U32 mxcsrOut;
    U8 xmmIn[8][16];
    U8 xmmOut[8][16];
    U64 mmIn[8];
    U64 mmOut[8];
};
static_assert(sizeof(Frame) <= 4096);

struct CaseRecord {
    State out;
    Fault fault;
    U32 done;
};

struct LowArea {
    U8* base = nullptr;
    U8* code() const { return base; }
    Frame* frame() const { return reinterpret_cast<Frame*>(base + PAGE); }
    U8* memory() const { return base + 2 * PAGE; }
};

LowArea& lowArea()
{
    static LowArea area = [] {
        // Shared, so that the forked child's stores come back; below 2 GiB, so that an
        // absolute disp32 reaches the frame and a 32-bit address reaches the buffer.
        void* base = mmap(nullptr, 3 * PAGE, PROT_READ | PROT_WRITE | PROT_EXEC,
                          MAP_SHARED | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
        if (base == MAP_FAILED)
            throw std::runtime_error("oracle: no executable mapping below 2 GiB");
        LowArea made;
        made.base = static_cast<U8*>(base);
        return made;
    }();
    return area;
}

class StubWriter {
public:
    explicit StubWriter(U8* out) : out(out) {}

    void bytes(std::initializer_list<U8> list)
    {
        for (U8 byte : list)
            out[length++] = byte;
    }
    void bytes(const std::vector<U8>& list)
    {
        for (U8 byte : list)
            out[length++] = byte;
    }
    void disp32(const void* address)
    {
        const U32 value = U32(reinterpret_cast<uintptr_t>(address));
        for (U32 i = 0; i < 4; ++i)
            out[length++] = U8(value >> (8 * i));
    }
    // An absolute [disp32] operand: ModRM with mod 00, r/m 100, then SIB 25 (no base, no
    // index).
    void absolute(U8 opcodeReg, const void* address)
    {
        bytes({U8(0x04 | (opcodeReg << 3)), 0x25});
        disp32(address);
    }
    U32 size() const { return length; }

private:
    U8* out;
    U32 length = 0;
};

// The stub: save the host's callee-saved registers, stack pointer and MXCSR, load MXCSR,
// the XMM and MMX registers, FLAGS and the eight general registers (ESP last: from then on
// the stack is the guest's), run the bytes, store the general registers, return to the
// host stack, store FLAGS, clear DF, store the SIMD state and give the host its MXCSR and
// an empty x87 stack back.
void writeStub(const std::vector<U8>& instruction)
{
    LowArea& area = lowArea();
    if (instruction.size() > PAGE - 256)
        throw std::runtime_error("oracle: instruction bytes too long");
    Frame* frame = area.frame();
    StubWriter w(area.code());
    w.bytes({0x53, 0x55, 0x41, 0x54, 0x41, 0x55, 0x41, 0x56, 0x41, 0x57});  // push rbx .. r15
    w.bytes({0x48, 0x89});                                                  // mov [hostRsp], rsp
    w.absolute(4, &frame->hostRsp);
    w.bytes({0x0F, 0xAE});  // stmxcsr [hostMxcsr]
    w.absolute(3, &frame->hostMxcsr);
    w.bytes({0x0F, 0xAE});  // ldmxcsr [mxcsrIn]
    w.absolute(2, &frame->mxcsrIn);
    for (U8 reg = 0; reg < 8; ++reg) {
        w.bytes({0xF3, 0x0F, 0x6F});  // movdqu xmm, [xmmIn + 16 * reg]
        w.absolute(reg, frame->xmmIn[reg]);
        w.bytes({0x0F, 0x6F});  // movq mm, [mmIn + 8 * reg]
        w.absolute(reg, &frame->mmIn[reg]);
    }
    w.bytes({0xFF});  // push qword [flagsIn]
    w.absolute(6, &frame->flagsIn);
    w.bytes({0x9D});  // popfq
    for (U8 reg : {0, 1, 2, 3, 5, 6, 7, 4}) {
        w.bytes({0x8B});  // mov r32, [regsIn + 4 * reg]
        w.absolute(reg, &frame->regsIn[reg]);
    }
    w.bytes(instruction);
    for (U8 reg = 0; reg < 8; ++reg) {
        w.bytes({0x89});  // mov [regsOut + 4 * reg], r32
        w.absolute(reg, &frame->regsOut[reg]);
    }
    w.bytes({0x48, 0x8B});  // mov rsp, [hostRsp]
    w.absolute(4, &frame->hostRsp);
    w.bytes({0x9C, 0x8F});  // pushfq; pop qword [flagsOut]
    w.absolute(0, &frame->flagsOut);
    w.bytes({0xFC});  // cld: the host's code expects DF clear
    for (U8 reg = 0; reg < 8; ++reg) {
        w.bytes({0xF3, 0x0F, 0x7F});  // movdqu [xmmOut + 16 * reg], xmm
        w.absolute(reg, frame->xmmOut[reg]);
        w.bytes({0x0F, 0x7F});  // movq [mmOut + 8 * reg], mm
        w.absolute(reg, &frame->mmOut[reg]);
    }
    w.bytes({0x0F, 0x77});  // emms: the x87 stack is empty again for the host
    w.bytes({0x0F, 0xAE});  // stmxcsr [mxcsrOut]
    w.absolute(3, &frame->mxcsrOut);
    w.bytes({0x0F, 0xAE});  // ldmxcsr [hostMxcsr]
    w.absolute(2, &frame->hostMxcsr);
    w.bytes({0x41, 0x5F, 0x41, 0x5E, 0x41, 0x5D, 0x41, 0x5C, 0x5D, 0x5B, 0xC3});
    __builtin___clear_cache(reinterpret_cast<char*>(area.code()),
                            reinterpret_cast<char*>(area.code() + w.size()));
}

// The child's state for its signal handler.
sigjmp_buf faultJump;
Fault* volatile currentFault = nullptr;

void onFault(int signal, siginfo_t* info, void*)
{
    if (currentFault) {
        currentFault->signal = signal;
        currentFault->code = info->si_code;
        currentFault->address = U64(reinterpret_cast<uintptr_t>(info->si_addr));
    }
    siglongjmp(faultJump, 1);
}

[[noreturn]] void runChild(const std::vector<State>& inputs, CaseRecord* records)
{
    // The guest's ESP is the stack while the bytes run, so faults are handled on a stack
    // of their own.
    static U8 alternateStack[1 << 16];
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_sigaction = onFault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP})
        sigaction(signal, &action, nullptr);

    LowArea& area = lowArea();
    Frame* frame = area.frame();
    auto stub = reinterpret_cast<void (*)()>(area.code());
    for (size_t i = 0; i < inputs.size(); ++i) {
        const State& in = inputs[i];
        CaseRecord& record = records[i];
        record.out = in;
        frame->flagsIn = (in.flags & LOADED_FLAGS) | 0x2;
        std::memcpy(frame->regsIn, in.regs, sizeof in.regs);
        std::memcpy(frame->xmmIn, in.xmm, sizeof in.xmm);
        std::memcpy(frame->mmIn, in.mm, sizeof in.mm);
        frame->mxcsrIn = in.mxcsr;
        std::memcpy(area.memory(), in.memory, MEMORY_SIZE);
        currentFault = &record.fault;
        if (sigsetjmp(faultJump, 1) == 0) {
            stub();
            std::memcpy(record.out.regs, frame->regsOut, sizeof record.out.regs);
            record.out.flags = U32(frame->flagsOut);
            std::memcpy(record.out.xmm, frame->xmmOut, sizeof record.out.xmm);
            std::memcpy(record.out.mm, frame->mmOut, sizeof record.out.mm);
            record.out.mxcsr = frame->mxcsrOut;
            std::memcpy(record.out.memory, area.memory(), MEMORY_SIZE);
        } else {
            // The fault left the guest's MXCSR and MMX state behind.
            __asm__ volatile("emms\n\tldmxcsr %0" : : "m"(frame->hostMxcsr));
        }
        currentFault = nullptr;
        record.done = 1;
    }
    _exit(0);
}

}  // namespace

U32 memoryAddress()
{
    return U32(reinterpret_cast<uintptr_t>(lowArea().memory()));
}

std::vector<Outcome> runOnHost(const std::vector<U8>& bytes, const std::vector<State>& inputs)
{
    if (inputs.empty())
        return {};
    writeStub(bytes);
    const size_t length = (inputs.size() * sizeof(CaseRecord) + PAGE - 1) / PAGE * PAGE;
    void* shared = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED)
        throw std::runtime_error("oracle: no shared memory for the results");
    auto* records = static_cast<CaseRecord*>(shared);
    for (size_t i = 0; i < inputs.size(); ++i)
        new (&records[i]) CaseRecord{};

    const pid_t child = fork();
    if (child < 0) {
        munmap(shared, length);
        throw std::runtime_error("oracle: fork failed");
    }
    if (child == 0)
        runChild(inputs, records);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }

    std::vector<Outcome> outcomes(inputs.size());
    size_t done = 0;
    for (size_t i = 0; i < inputs.size(); ++i) {
        outcomes[i].state = records[i].out;
        outcomes[i].fault = records[i].fault;
        done += records[i].done;
    }
    munmap(shared, length);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || done != inputs.size())
        throw std::runtime_error("oracle: the host child died after " + std::to_string(done) +
                                 " of " + std::to_string(inputs.size()) + " cases (status " +
                                 std::to_string(status) + ")");
    return outcomes;
}

}  // namespace oracle
