#include "base/growarray.h"

#include <cstdlib>

namespace qen {

void GROWARRAY::init(uint32_t elementsPerGranule, uint32_t elementBytes)
{
    data = nullptr;
    granule = static_cast<uint32_t>(uint64_t{elementsPerGranule} * elementBytes);
    elementSize = elementBytes;
    capacity = 0;
}

void* GROWARRAY::reserve(uint32_t count)
{
    if (granule == 0)
        return nullptr;
    if (count == 0)
        return data;

    const uint64_t needed = uint64_t{count} * elementSize;
    if (data && capacity >= needed && capacity < needed + granule)
        return data;

    const uint64_t rounded = (needed + granule - 1) / granule * granule;
    if (rounded > UINT32_MAX) {
        capacity = 0;
        return nullptr;
    }
    void* block = std::realloc(data, static_cast<size_t>(rounded));
    if (!block) {
        capacity = 0;
        return nullptr;
    }
    data = block;
    capacity = static_cast<uint32_t>(rounded);
    return data;
}

void GROWARRAY::free()
{
    std::free(data);
    data = nullptr;
    capacity = 0;
}

}  // namespace qen
