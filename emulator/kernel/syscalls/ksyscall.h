// The system-call dispatcher: what INT 0x80 calls with the calling thread's CPU and the
// length of the instruction. The call number is EAX, the arguments EBX, ECX, EDX, ESI, EDI
// and EBP; the handlers are listed in syscalls.tsv, from which the build generates the
// dispatch table (kernel/syscalls/syscall_table.h).
#pragma once

#include "base/types.h"
#include "kernel/syscalls/syscall_table.h"

class CPU;

// A handler's result telling that it set the CPU state itself: EAX and EIP stay as they are.
constexpr S32 K_CPU_CHANGED = -998;
// Handled like K_CPU_CHANGED.
constexpr S32 K_RESTART_SYSCALL = -999;

// Serves the call in the CPU's registers: ends a terminating thread, delivers a pending
// signal first (the call then runs again when its handler returns), runs the number's
// handler, stores the result in EAX and moves EIP past the instruction, and adds the time
// spent to the thread's systemTime. An unknown or empty number gives -ENOSYS.
void ksyscall(CPU* cpu, U32 instructionLength);

// The same over a table of SYSCALL_COUNT handlers (ksyscall's is syscallFunc); tests give
// their own to reach the paths no served call takes yet.
void dispatchSystemCall(CPU* cpu, U32 instructionLength, const SyscallHandler* table);
