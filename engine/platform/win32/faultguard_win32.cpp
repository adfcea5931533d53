// The fault guard on Windows: a vectored exception handler and a small entry routine.
//
// qen_guard_enter records the registers that its caller expects to keep (the callee-saved
// ones, the stack pointer and the return address; on i686 also the head of the thread's
// exception-registration chain) in a guard frame, then calls the body. The guard frames of
// a thread form a stack kept in a thread-local slot. When a fault (isFault below) reaches
// the handler while the faulting thread has a guard frame, the handler pops that frame and
// rewrites the thread's context so that it resumes as if qen_guard_enter had returned 1:
// the callee-saved registers, the stack pointer and the instruction pointer come from the
// frame. The system then continues the thread with that context, which is the documented
// way for a vectored handler to redirect a faulting thread; nothing is unwound.
//
// Every other exception (C++ exceptions are raised as exceptions on x86_64, debugger and
// stack-overflow events, arithmetic faults, faults of unguarded threads) is passed on
// untouched.
#include "platform/faultguard.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <windows.h>

namespace qen::platform {

namespace {

// The layout that the entry routine below writes; offsets are asserted.
struct GuardFrame {
#if defined(__x86_64__)
    uint64_t rbx, rbp, rdi, rsi, r12, r13, r14, r15;
    uint64_t sp;    // the stack pointer after qen_guard_enter returns
    uint64_t ip;    // its return address
    M128A xmm[10];  // xmm6 to xmm15
#elif defined(__i386__)
    uint32_t ebx, ebp, edi, esi;
    uint32_t sp;  // the stack pointer at entry (it points at the return address)
    uint32_t ip;
    uint32_t sehHead;  // the thread's exception-registration chain at entry
#else
#error "the fault guard knows x86_64 and i686 only"
#endif
    GuardFrame* previous = nullptr;
};

#if defined(__x86_64__)
static_assert(offsetof(GuardFrame, sp) == 64 && offsetof(GuardFrame, ip) == 72);
static_assert(offsetof(GuardFrame, xmm) == 80 && sizeof(M128A) == 16);
#else
static_assert(offsetof(GuardFrame, sp) == 16 && offsetof(GuardFrame, sehHead) == 24);
#endif

}  // namespace

}  // namespace qen::platform

// Returns 0 after body(context) returned; 1 when the handler resumed it after a fault.
// frame is the guard frame that it fills.
extern "C" int qen_guard_enter(void (*body)(void*), void* context, void* frame);
// i686 only: where a resumed thread continues, with the frame in eax and the stack pointer
// at the return address: restores the registration chain and returns 1.
extern "C" void qen_guard_resume();

#if defined(__x86_64__)
// Microsoft x64 calling convention: body in rcx, context in rdx, frame in r8. The unwind
// directives describe the 40-byte stack allocation (shadow space and alignment), so that
// the system's stack walks pass through this routine.
asm(R"(
    .text
    .globl qen_guard_enter
    .def qen_guard_enter; .scl 2; .type 32; .endef
    .seh_proc qen_guard_enter
qen_guard_enter:
    movq %rbx, 0(%r8)
    movq %rbp, 8(%r8)
    movq %rdi, 16(%r8)
    movq %rsi, 24(%r8)
    movq %r12, 32(%r8)
    movq %r13, 40(%r8)
    movq %r14, 48(%r8)
    movq %r15, 56(%r8)
    leaq 8(%rsp), %rax
    movq %rax, 64(%r8)
    movq (%rsp), %rax
    movq %rax, 72(%r8)
    movdqu %xmm6, 80(%r8)
    movdqu %xmm7, 96(%r8)
    movdqu %xmm8, 112(%r8)
    movdqu %xmm9, 128(%r8)
    movdqu %xmm10, 144(%r8)
    movdqu %xmm11, 160(%r8)
    movdqu %xmm12, 176(%r8)
    movdqu %xmm13, 192(%r8)
    movdqu %xmm14, 208(%r8)
    movdqu %xmm15, 224(%r8)
    subq $40, %rsp
    .seh_stackalloc 40
    .seh_endprologue
    movq %rcx, %rax
    movq %rdx, %rcx
    callq *%rax
    xorl %eax, %eax
    addq $40, %rsp
    ret
    .seh_endproc

    .globl qen_guard_resume
    .def qen_guard_resume; .scl 2; .type 32; .endef
qen_guard_resume:
    movl $1, %eax
    ret
)");
#else
// cdecl: body at 4(%esp), context at 8(%esp), frame at 12(%esp).
asm(R"(
    .text
    .globl _qen_guard_enter
    .def _qen_guard_enter; .scl 2; .type 32; .endef
_qen_guard_enter:
    movl 12(%esp), %eax
    movl %ebx, 0(%eax)
    movl %ebp, 4(%eax)
    movl %edi, 8(%eax)
    movl %esi, 12(%eax)
    movl %esp, 16(%eax)
    movl (%esp), %ecx
    movl %ecx, 20(%eax)
    movl %fs:0, %ecx
    movl %ecx, 24(%eax)
    movl 4(%esp), %ecx
    movl 8(%esp), %edx
    subl $12, %esp
    movl %edx, (%esp)
    calll *%ecx
    addl $12, %esp
    xorl %eax, %eax
    ret

    .globl _qen_guard_resume
    .def _qen_guard_resume; .scl 2; .type 32; .endef
_qen_guard_resume:
    movl 24(%eax), %ecx
    movl %ecx, %fs:0
    movl $1, %eax
    ret
)");
#endif

namespace qen::platform {

namespace {

// The faults that the guard catches. An illegal or privileged instruction counts as well:
// where the processor is emulated, a bad access can reach the system without its page-fault
// trap number and is then reported as an illegal instruction at the faulting access.
bool isFault(DWORD code)
{
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_GUARD_PAGE:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
        return true;
    default:
        return false;
    }
}

// The thread-local slot of the innermost guard frame, and the handler, installed once for
// the life of the module: the destructor removes the handler when the library is unloaded,
// so that no handler is left pointing into freed code.
class Guard {
public:
    Guard() : slot_(TlsAlloc()), handler_(AddVectoredExceptionHandler(1, &Guard::handle))
    {
        instance_.store(this, std::memory_order_release);
    }
    ~Guard()
    {
        if (handler_)
            RemoveVectoredExceptionHandler(handler_);
        instance_.store(nullptr, std::memory_order_release);
        if (slot_ != TLS_OUT_OF_INDEXES)
            TlsFree(slot_);
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    bool usable() const { return slot_ != TLS_OUT_OF_INDEXES && handler_ != nullptr; }

    // TlsGetValue clears the thread's last error: neither the guarded code nor its caller
    // may see that.
    GuardFrame* innermost() const
    {
        const DWORD lastError = GetLastError();
        auto* frame = static_cast<GuardFrame*>(TlsGetValue(slot_));
        SetLastError(lastError);
        return frame;
    }
    void setInnermost(GuardFrame* frame) const { TlsSetValue(slot_, frame); }

private:
    static LONG CALLBACK handle(EXCEPTION_POINTERS* info)
    {
        Guard* self = instance_.load(std::memory_order_acquire);
        if (!self || !isFault(info->ExceptionRecord->ExceptionCode))
            return EXCEPTION_CONTINUE_SEARCH;
        GuardFrame* frame = self->innermost();
        if (!frame)
            return EXCEPTION_CONTINUE_SEARCH;
        self->setInnermost(frame->previous);
        resume(*info->ContextRecord, *frame);
        return EXCEPTION_CONTINUE_EXECUTION;
    }

    static void resume(CONTEXT& c, const GuardFrame& f)
    {
#if defined(__x86_64__)
        c.Rbx = f.rbx;
        c.Rbp = f.rbp;
        c.Rdi = f.rdi;
        c.Rsi = f.rsi;
        c.R12 = f.r12;
        c.R13 = f.r13;
        c.R14 = f.r14;
        c.R15 = f.r15;
        c.Xmm6 = f.xmm[0];
        c.Xmm7 = f.xmm[1];
        c.Xmm8 = f.xmm[2];
        c.Xmm9 = f.xmm[3];
        c.Xmm10 = f.xmm[4];
        c.Xmm11 = f.xmm[5];
        c.Xmm12 = f.xmm[6];
        c.Xmm13 = f.xmm[7];
        c.Xmm14 = f.xmm[8];
        c.Xmm15 = f.xmm[9];
        c.Rsp = f.sp;
        c.Rip = f.ip;
        c.Rax = 1;
#else
        c.Ebx = f.ebx;
        c.Ebp = f.ebp;
        c.Edi = f.edi;
        c.Esi = f.esi;
        c.Esp = f.sp;
        c.Eip = static_cast<DWORD>(reinterpret_cast<uintptr_t>(&qen_guard_resume));
        c.Eax = static_cast<DWORD>(reinterpret_cast<uintptr_t>(&f));
#endif
    }

    // Read by the handler on whichever thread faults.
    static inline std::atomic<Guard*> instance_{nullptr};
    DWORD slot_;
    PVOID handler_;
};

const Guard& guard()
{
    static const Guard g;
    return g;
}

bool isReadableProtection(DWORD protect)
{
    if (protect & (PAGE_GUARD | PAGE_NOACCESS))
        return false;
    return (protect & (PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                       PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY)) != 0;
}

}  // namespace

bool isReadable(const void* address, size_t length)
{
    if (length == 0)
        return true;
    const auto start = reinterpret_cast<uintptr_t>(address);
    if (!address || start + (length - 1) < start)
        return false;
    const uintptr_t last = start + (length - 1);
    uintptr_t at = start;
    for (;;) {
        MEMORY_BASIC_INFORMATION region;
        if (VirtualQuery(reinterpret_cast<const void*>(at), &region, sizeof region) == 0)
            return false;
        if (region.State != MEM_COMMIT || !isReadableProtection(region.Protect))
            return false;
        const uintptr_t next = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize;
        if (next == 0 || next > last)
            return true;
        at = next;
    }
}

bool faultGuardCatches()
{
    return guard().usable();
}

bool runGuarded(void (*body)(void* context), void* context)
{
    const Guard& g = guard();
    if (!g.usable()) {
        body(context);
        return true;
    }
    GuardFrame frame;
    frame.previous = g.innermost();
    g.setInnermost(&frame);
    if (qen_guard_enter(body, context, &frame) != 0)
        return false;  // the handler has popped the frame
    g.setInnermost(frame.previous);
    return true;
}

}  // namespace qen::platform
