#include "kernel/threads/ksignalreturn.h"

#include "core/base/log.h"

// Stands in until signal delivery restores the interrupted context here; nothing can reach
// it before guest signal handlers can run.
void signalHandlerReturn(CPU*, DecodedOp*)
{
    kpanic("signalHandlerReturn: guest signal handlers are not supported yet");
}
