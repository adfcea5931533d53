// libFuzzer entry: the exceptions loader.
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return qen::fuzz::exceptions(data, size);
}
