#include "signal/unitcache.h"

#include <cstring>

namespace qen {

UNITCACHE::UNITCACHE(uint32_t slots, uint32_t capacity) : slots_(slots), capacity_(capacity)
{
    for (Slot& s : slots_)
        s.buffer.assign(capacity, 0);
}

bool UNITCACHE::Find(UnitCacheRecord& record) const
{
    for (const Slot& s : slots_)
        if (s.id == record.id && s.id != Empty) {
            record.length = s.length;
            record.buffer = s.buffer.data();
            return true;
        }
    return false;
}

bool UNITCACHE::Put(const UnitCacheRecord& record)
{
    if (slots_.empty() || record.id == Empty || record.length > capacity_ || capacity_ == 0)
        return false;
    Slot& s = slots_[next_];
    std::memcpy(s.buffer.data(), record.buffer, record.length);
    s.id = record.id;
    s.length = record.length;
    next_ = (next_ + 1) % slotCount();
    return true;
}

void UNITCACHE::Clear()
{
    for (Slot& s : slots_) {
        s.id = Empty;
        s.length = 0;
    }
}

}  // namespace qen
