// The initial stack of a Linux i386 program: what the program finds at ESP when it first
// runs. From ESP up: the argument count, the argument pointers and a 0, the environment
// pointers and a 0, the auxiliary vector (type, value pairs ending in AT_NULL), then the
// strings and the 16 random bytes they point to.
#pragma once

#include "base/bstring.h"
#include "base/types.h"

#include <vector>

class CPU;

// Most arguments and most environment entries a program is started with.
constexpr U32 K_MAX_STACK_ARGS = 1024;
constexpr U32 K_MAX_STACK_ENV = 1024;

// Auxiliary-vector types this kernel gives.
constexpr U32 K_AT_NULL = 0;
constexpr U32 K_AT_PHDR = 3;
constexpr U32 K_AT_PHENT = 4;
constexpr U32 K_AT_PHNUM = 5;
constexpr U32 K_AT_PAGESZ = 6;
constexpr U32 K_AT_BASE = 7;
constexpr U32 K_AT_ENTRY = 9;
constexpr U32 K_AT_UID = 11;
constexpr U32 K_AT_EUID = 12;
constexpr U32 K_AT_GID = 13;
constexpr U32 K_AT_EGID = 14;
constexpr U32 K_AT_PLATFORM = 15;
constexpr U32 K_AT_CLKTCK = 17;
constexpr U32 K_AT_SECURE = 23;
constexpr U32 K_AT_RANDOM = 25;

// The values of the auxiliary vector: where the loaded image lies and who runs it.
struct KAuxiliaryValues {
    U32 phdr = 0;
    U32 phentsize = 0;
    U32 phnum = 0;
    U32 loadAddress = 0;
    U32 entry = 0;
    U32 userId = 0;
    U32 effectiveUserId = 0;
    U32 groupId = 0;
    U32 effectiveGroupId = 0;
};

// Pushes the text with its terminating zero as whole 32-bit words, (length + 4) / 4 of
// them, and returns its address (the new ESP).
U32 writeStackString(CPU* cpu, const BString& text);

// Builds the initial stack on the CPU's stack from its current ESP down. The directories
// of an environment entry "PATH=..." are appended to path in their order. False, with the
// warning "Too many args: %d is max" or "Too many env: %d is max" and nothing pushed, when
// there are more than 1024 arguments or environment entries.
bool buildInitialStack(CPU* cpu, const BString& name, const std::vector<BString>& args,
                       const std::vector<BString>& env, const KAuxiliaryValues& aux,
                       std::vector<BString>& path);
