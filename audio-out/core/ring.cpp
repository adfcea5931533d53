#include "ring.h"

namespace audioout {

void Ring::attach(uint8_t* base, uint32_t size)
{
    base_ = base;
    size_ = size;
    end_ = base + size;
    reset();
}

void Ring::reset()
{
    read_ = write_ = base_;
    wrapped_ = false;
}

uint32_t Ring::freeSpace() const
{
    uint32_t space;
    if (wrapped_) {
        space = static_cast<uint32_t>(read_ - write_);
    } else {
        uint32_t behind = static_cast<uint32_t>(end_ - write_);
        uint32_t before = static_cast<uint32_t>(read_ - base_);
        space = behind > before ? behind : before;
    }
    if (space > size_ / 2)
        space = size_ / 2;
    return space < size_ / 8 ? 0 : space;
}

bool Ring::reserve(uint32_t n, Reservation& out)
{
    out.oldWrite = write_;
    out.oldWrapped = wrapped_;
    if (wrapped_) {
        if (static_cast<uint32_t>(read_ - write_) < n)
            return false;
    } else if (static_cast<uint32_t>(end_ - write_) < n) {
        // Wrap to the base; the write pointer may come up to the read pointer but a full
        // wrapped ring keeps them apart by at least the piece just taken.
        if (static_cast<uint32_t>(read_ - base_) < n || n == 0)
            return false;
        write_ = base_;
        wrapped_ = true;
    }
    out.data = write_;
    write_ += n;
    return true;
}

void Ring::cancel(const Reservation& r)
{
    write_ = r.oldWrite;
    wrapped_ = r.oldWrapped;
    settle();
}

void Ring::release(const uint8_t* p)
{
    uint8_t* q = base_ + (p - base_);
    if (!wrapped_) {
        if (q >= read_)
            read_ = q;
    } else if (q <= write_) {
        read_ = q;
        wrapped_ = false;
    } else if (q > read_) {
        read_ = q;
    }
    settle();
}

void Ring::settle()
{
    if (!wrapped_ && read_ == write_)
        read_ = write_ = base_;
}

}  // namespace audioout
