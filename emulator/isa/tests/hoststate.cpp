#include "hoststate.h"

#include <cstring>
#include <stdexcept>
#include <sys/mman.h>

namespace host {
namespace {

constexpr U32 PAGE = 4096;

// The frame the generated code reads and writes, at the start of the low mapping.
struct alignas(16) Frame {
    U8 saved[512];  // the host's own state
    U8 in[512];
    U8 out[512];
    U8 memory[OPERAND_SIZE];
    U64 flags;
    U64 rax;
};
constexpr U32 SAVED = offsetof(Frame, saved);
constexpr U32 IN = offsetof(Frame, in);
constexpr U32 OUT = offsetof(Frame, out);
constexpr U32 FLAGS = offsetof(Frame, flags);
constexpr U32 RAX = offsetof(Frame, rax);
static_assert(sizeof(Frame) < PAGE);

U8* lowMapping()
{
    static U8* base = [] {
        void* p = mmap(nullptr, 3 * PAGE, PROT_READ | PROT_WRITE | PROT_EXEC,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
        if (p == MAP_FAILED) {
            throw std::runtime_error("no executable mapping below 2 GiB");
        }
        return static_cast<U8*>(p);
    }();
    return base;
}

Frame* frame()
{
    return reinterpret_cast<Frame*>(lowMapping());
}

void put32(std::vector<U8>& code, U32 value)
{
    for (int k = 0; k < 4; ++k) {
        code.push_back(static_cast<U8>(value >> (8 * k)));
    }
}

// An instruction with a ModRM of mod 10, base RDI and a 32-bit displacement.
void rdiForm(std::vector<U8>& code, std::vector<U8> opcode, int reg, U32 displacement)
{
    code.insert(code.end(), opcode.begin(), opcode.end());
    code.push_back(static_cast<U8>(0x87 | reg << 3));
    put32(code, displacement);
}

}  // namespace

U32 operandAddress()
{
    return static_cast<U32>(reinterpret_cast<uintptr_t>(frame()->memory));
}

std::vector<U8> operand(std::vector<U8> opcode, int digit, U32 offset)
{
    std::vector<U8> bytes = std::move(opcode);
    bytes.push_back(static_cast<U8>(digit << 3 | 4));
    bytes.push_back(0x25);
    put32(bytes, operandAddress() + offset);
    return bytes;
}

void run(const std::vector<U8>& bytes, Run& r)
{
    Frame* f = frame();
    std::vector<U8> code;
    rdiForm(code, {0x0F, 0xAE}, 0, SAVED);  // fxsave [rdi + saved]
    rdiForm(code, {0x0F, 0xAE}, 1, IN);     // fxrstor [rdi + in]
    rdiForm(code, {0xFF}, 6, FLAGS);        // push qword [rdi + flags]
    code.push_back(0x9D);                   // popfq
    rdiForm(code, {0x48, 0x8B}, 0, RAX);    // mov rax, [rdi + rax]
    code.insert(code.end(), bytes.begin(), bytes.end());
    code.push_back(0x9C);                   // pushfq
    rdiForm(code, {0x8F}, 0, FLAGS);        // pop qword [rdi + flags]
    rdiForm(code, {0x48, 0x89}, 0, RAX);    // mov [rdi + rax], rax
    rdiForm(code, {0x0F, 0xAE}, 0, OUT);    // fxsave [rdi + out]
    rdiForm(code, {0x0F, 0xAE}, 1, SAVED);  // fxrstor [rdi + saved]
    code.push_back(0xC3);                   // ret
    if (code.size() > 2 * PAGE) {
        throw std::runtime_error("host code too long");
    }
    U8* text = lowMapping() + PAGE;
    std::memcpy(text, code.data(), code.size());

    std::memcpy(f->in, r.in, sizeof f->in);
    std::memcpy(f->memory, r.memory, sizeof f->memory);
    // Bit 1 is always set; IF stays set (POPF at user level could not clear it anyway).
    f->flags = (r.flags & 0x8D5) | 0x202;
    f->rax = r.rax;
    auto entry = reinterpret_cast<void (*)(Frame*)>(text);
    asm volatile("" ::: "memory");
    entry(f);
    asm volatile("" ::: "memory");
    std::memcpy(r.out, f->out, sizeof r.out);
    std::memcpy(r.memory, f->memory, sizeof r.memory);
    r.flags = f->flags;
    r.rax = f->rax;
}

void initialImage(U8 image[512])
{
    Run r;
    // fninit; then a state with every x87 register empty and MXCSR at its reset value.
    std::memset(r.in, 0, sizeof r.in);
    r.in[0] = 0x7F;
    r.in[1] = 0x03;
    r.in[24] = 0x80;
    r.in[25] = 0x1F;
    run({0xDB, 0xE3}, r);
    std::memcpy(image, r.out, 512);
}

}  // namespace host
