// Stand-ins for the CPU's exception entries: the bodies' tests link the CPU without the
// kernel's signal delivery.

#include "isa_test_support.h"

RaisedException lastException;
RaisedFpuException lastFpuException;

void CPU::prepareException(int exception, int errorCode)
{
    lastException = {true, exception, errorCode};
}

void CPU::prepareFpuException(int code, int trap, int errorCode)
{
    lastFpuException = {true, code, trap, errorCode, eip};
}
