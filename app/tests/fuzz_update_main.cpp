// libFuzzer entry of the updater's fuzz target (./tessera fuzz).
#include "fuzz_update.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tessera::app::testing::fuzzUpdateInput(data, size);
    return 0;
}
