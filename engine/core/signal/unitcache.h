// UNITCACHE: the last few decoded unit periods, so that the periods a stretched unit
// repeats are decoded once. Slots are overwritten round robin, whatever their use.
#pragma once

#include <cstdint>
#include <vector>

namespace qen {

struct UnitCacheRecord {
    uint32_t id;      // 0xFFFFFFFF: empty
    uint32_t length;  // bytes
    const uint8_t* buffer;
};

class UNITCACHE {
public:
    static constexpr uint32_t Empty = 0xFFFFFFFF;

    UNITCACHE(uint32_t slots, uint32_t capacity);

    // The first slot (from index 0) holding record.id: its length and the slot's own
    // buffer, valid until the slot is overwritten.
    bool Find(UnitCacheRecord& record) const;
    // Copies the record into the next slot; false (nothing changes) for an empty id, a
    // length above the slot capacity or a cache without slots.
    bool Put(const UnitCacheRecord& record);
    // Every slot empty; the next slot to write stays.
    void Clear();

    uint32_t slotCount() const { return static_cast<uint32_t>(slots_.size()); }
    uint32_t nextSlot() const { return next_; }
    uint32_t slotId(uint32_t i) const { return slots_[i].id; }

private:
    struct Slot {
        uint32_t id = Empty;
        uint32_t length = 0;
        std::vector<uint8_t> buffer;
    };
    std::vector<Slot> slots_;
    uint32_t capacity_;
    uint32_t next_ = 0;
};

}  // namespace qen
