// NormalCPU: the threaded-code interpreter, the only concrete CPU.
#pragma once

#include "cpu.h"

class NormalCPU : public CPU {
public:
    explicit NormalCPU(KMemory* memory);

    // Decoder callbacks and the run loop. The interpreter loop and the decoded-op cache
    // are not part of this library yet: until they are, no op is ever cached, decoding
    // goes on to the block's natural end, and run returns at once.
    bool shouldContinue(uint32_t address) override;
    DecodedOp** getOpLocation(uint32_t address) override;
    DecodedOp* getOp(U32 address, U32 flags) override;
    bool isValidExecutableAddress(uint32_t address) override;
    void run() override;

private:
    void* reserved;  // zeroed by the constructor
};
