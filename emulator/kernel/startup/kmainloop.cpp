#include "kernel/kmainloop.h"

constinit thread_local bool isMainThread = false;

bool isMainthread()
{
    return isMainThread;
}
