// Runs instruction bytes on the host processor from a complete x87/MMX/SSE state: the
// state comes in as an FXSAVE image (loaded with FXRSTOR) and goes out as one (stored with
// FXSAVE), with RAX, the arithmetic flags and a 256-byte operand buffer around it. The
// host's own floating-point state is saved before and restored after, so the caller's
// doubles are untouched.
//
// The code and its frame live in one mapping below 2 GiB: an instruction addresses the
// operand buffer with an absolute 32-bit displacement (SIB form 04 25 disp32), which
// `operand(opcode, digit)` builds. The bytes run in the calling process: every exception
// must be masked in the loaded control word and MXCSR.
#pragma once

#include "base/types.h"

#include <vector>

namespace host {

constexpr U32 OPERAND_SIZE = 256;

struct alignas(16) Run {
    U8 in[512] = {};   // FXSAVE image loaded before the bytes run
    U8 out[512] = {};  // FXSAVE image stored after
    U8 memory[OPERAND_SIZE] = {};
    U64 rax = 0;
    U64 flags = 0;  // in: the arithmetic flags (0x8D5) are loaded; out: RFLAGS
};

// The 32-bit host address of the operand buffer.
U32 operandAddress();

// The bytes of an x87 or MMX memory form: opcode bytes, then ModRM with reg = digit and an
// absolute address of the operand buffer plus offset.
std::vector<U8> operand(std::vector<U8> opcode, int digit, U32 offset = 0);

// Runs the bytes once: copies run.in, memory, rax and flags in, and out, memory, rax and
// flags back.
void run(const std::vector<U8>& bytes, Run& run);

// The host's own FXSAVE image of a freshly initialised state (FNINIT, MXCSR 0x1F80): the
// base the tests build their input images on.
void initialImage(U8 image[512]);

}  // namespace host
