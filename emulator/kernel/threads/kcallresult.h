// What a kernel operation answers when it has set the calling CPU's state itself (a wait
// broken by a signal whose handler now runs, an exec, a thread's end): the dispatcher then
// leaves EAX and EIP as they are. Any floor of the kernel may give them.
#pragma once

#include "base/types.h"

// A handler's result telling that it set the CPU state itself: EAX and EIP stay as they are.
constexpr S32 K_CPU_CHANGED = -998;
// Handled like K_CPU_CHANGED.
constexpr S32 K_RESTART_SYSCALL = -999;
