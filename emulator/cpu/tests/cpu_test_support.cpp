// Test stand-ins for what the CPU tests link without the rest of the emulator: the
// exception delivery records the raised exception instead of building a guest signal.

#include "cpu_test_support.h"

RaisedException lastException;

void CPU::prepareException(int exception, int errorCode)
{
    lastException.raised = true;
    lastException.exception = exception;
    lastException.errorCode = errorCode;
}

RaisedFpuException lastFpuException;
U32 fpuExceptionHandlerEip = 0;

void CPU::prepareFpuException(int code, int trap, int errorCode)
{
    lastFpuException.raised = true;
    lastFpuException.code = code;
    lastFpuException.trap = trap;
    lastFpuException.errorCode = errorCode;
    if (fpuExceptionHandlerEip)
        eip = fpuExceptionHandlerEip;
}
