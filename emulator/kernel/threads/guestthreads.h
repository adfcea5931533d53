// Host threads of guest threads: each guest thread runs on a detached host thread of its
// own, which loops on the CPU's run step until the thread is told to exit; the last one to
// leave posts the quit request.
//
// Until the kernel keeps processes, the running guest threads are listed here (the
// process's thread list stands in as this one list): scheduleThread takes ownership of
// the thread and its CPU, and the thread body deletes both when the thread ends.
#pragma once

#include "core/base/types.h"

#include <atomic>

class CPU;
class KThread;

// Guest threads that have a host thread.
extern std::atomic<U32> platformThreadCount;

// Starts the host thread of a guest thread whose `cpu` and `memory` are set.
void scheduleThread(KThread* thread);
// Does nothing: the host thread ends by itself.
void unscheduleThread(KThread* thread);
// Makes the calling guest thread stop at the end of its current run step.
void terminateCurrentThread(KThread* thread);
// Makes another guest thread stop and waits until it is gone.
void terminateOtherThread(U32 threadId);

// Starts a detached host thread running body(cpu), which first stores its handle in the
// CPU; 0 or the error.
int platformStartThread(CPU* cpu, void (*body)(CPU* cpu));
