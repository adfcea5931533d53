// libFuzzer entry: the voice catalogue reader.
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return qen::fuzz::catalogue(data, size);
}
