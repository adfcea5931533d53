#include "kernel/startup/kmainloop.h"

constinit thread_local bool isMainThread = false;

bool isMainthread()
{
    return isMainThread;
}
