// Processor exceptions as guest signals. No guest process can install a signal handler
// yet, so every exception takes the path of a process without one: it is fatal.
#include "core/base/log.h"
#include "cpu.h"

void CPU::prepareException(int exception, int errorCode)
{
    kpanic_fmt("unhandled exception: code=%d error=%d", exception, errorCode);
}
