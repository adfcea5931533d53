// libFuzzer entry: the driver's text path.
#include "fuzz_textpath.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return kestzil::fuzz::textPath(data, size);
}
