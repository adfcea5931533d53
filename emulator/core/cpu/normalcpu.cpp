#include "normalcpu.h"

NormalCPU::NormalCPU(KMemory* memory) : CPU(memory), reserved(nullptr)
{
    (void)reserved;
}

bool NormalCPU::shouldContinue(uint32_t)
{
    return true;
}

DecodedOp** NormalCPU::getOpLocation(uint32_t)
{
    return nullptr;
}

DecodedOp* NormalCPU::getOp(U32, U32)
{
    return nullptr;
}

bool NormalCPU::isValidExecutableAddress(uint32_t)
{
    return false;
}

void NormalCPU::run() {}

CPU* CPU::allocCPU(KMemory* memory)
{
    return new NormalCPU(memory);
}
