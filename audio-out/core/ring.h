// The sample ring of the wave-out library: one fixed block from which contiguous pieces are
// handed out in order and given back in the same order. A piece never wraps: when it does
// not fit before the end it is taken from the base, and the ring is then "wrapped" (the
// write pointer lies before the read pointer) until the read pointer catches up.
#pragma once

#include <cstdint>

namespace audioout {

class Ring {
public:
    // What a reservation changed, so that the newest one can be taken back.
    struct Reservation {
        uint8_t* data = nullptr;
        uint8_t* oldWrite = nullptr;
        bool oldWrapped = false;
    };

    void attach(uint8_t* base, uint32_t size);

    // The larger contiguous free region, at most half the ring, and 0 when it is below a
    // quarter of it: a piece is only handed out while a good share of the ring is free.
    uint32_t freeSpace() const;

    // Reserves n contiguous bytes; false when they are not free.
    bool reserve(uint32_t n, Reservation& out);

    // Takes back the newest reservation (the device refused its piece).
    void cancel(const Reservation& r);

    // Moves the read pointer to p, the end of the oldest piece still held.
    void release(const uint8_t* p);

    // Forgets every piece.
    void reset();

    uint8_t* base() const { return base_; }
    uint32_t size() const { return size_; }
    bool wrapped() const { return wrapped_; }
    uint32_t readOffset() const { return static_cast<uint32_t>(read_ - base_); }
    uint32_t writeOffset() const { return static_cast<uint32_t>(write_ - base_); }

private:
    void settle();

    uint8_t* base_ = nullptr;
    uint8_t* end_ = nullptr;
    uint8_t* read_ = nullptr;
    uint8_t* write_ = nullptr;
    uint32_t size_ = 0;
    bool wrapped_ = false;
};

}  // namespace audioout
