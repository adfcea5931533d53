#include "kernel/kthread.h"

constinit thread_local KThread* KThread::runningThread = nullptr;
