// The host routine that ends a guest signal handler. Signal frames push 0xFFFF0000 as the
// handler's return address; the callback page there holds the stub whose op calls it.
#pragma once

class CPU;
struct DecodedOp;

void signalHandlerReturn(CPU* cpu, DecodedOp* op);
