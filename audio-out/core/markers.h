// A queue of markers waiting for a sample position, with the markers of the call in
// progress staged apart until the call is sure to take its samples, and a free list that
// recycles nodes, so a steady stream of calls allocates nothing once warmed up.
// Single-threaded: its owner serialises the calls.
#pragma once

#include <cstdint>

namespace audioout {

struct MarkerNode {
    int32_t type;
    int32_t value;
    uint64_t position;  // absolute: frames since playback last started
    MarkerNode* next;
};

class MarkerList {
public:
    MarkerList() = default;
    ~MarkerList() { freeAll(); }
    MarkerList(const MarkerList&) = delete;
    MarkerList& operator=(const MarkerList&) = delete;

    // Adds a marker to the staged list; false when no node could be allocated.
    bool stage(int32_t type, int32_t value, uint64_t position);
    // Moves the staged markers behind the active queue, in order.
    void commit();
    // Gives the staged markers back to the free list.
    void dropStaged();

    // The oldest active marker, or null.
    const MarkerNode* front() const { return head_; }
    // Retires the oldest active marker.
    void popFront();
    // Retires every active and staged marker.
    void clear();
    // Releases every node, free ones included.
    void freeAll();

    bool empty() const { return head_ == nullptr; }

private:
    static void freeChain(MarkerNode* n);
    void giveBack(MarkerNode* first, MarkerNode* last);

    MarkerNode* head_ = nullptr;
    MarkerNode* tail_ = nullptr;
    MarkerNode* stagedHead_ = nullptr;
    MarkerNode* stagedTail_ = nullptr;
    MarkerNode* free_ = nullptr;
};

}  // namespace audioout
