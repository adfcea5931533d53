#include "base/bguestthread.h"

constinit thread_local BGuestThread* BGuestThread::running = nullptr;
