#include "markers.h"

#include <new>

namespace audioout {

bool MarkerList::stage(int32_t type, int32_t value, uint64_t position)
{
    MarkerNode* n = free_;
    if (n) {
        free_ = n->next;
    } else {
        n = new (std::nothrow) MarkerNode;
        if (!n)
            return false;
    }
    *n = MarkerNode{type, value, position, nullptr};
    if (stagedTail_)
        stagedTail_->next = n;
    else
        stagedHead_ = n;
    stagedTail_ = n;
    return true;
}

void MarkerList::commit()
{
    if (!stagedHead_)
        return;
    if (tail_)
        tail_->next = stagedHead_;
    else
        head_ = stagedHead_;
    tail_ = stagedTail_;
    stagedHead_ = stagedTail_ = nullptr;
}

void MarkerList::giveBack(MarkerNode* first, MarkerNode* last)
{
    if (!first)
        return;
    last->next = free_;
    free_ = first;
}

void MarkerList::dropStaged()
{
    giveBack(stagedHead_, stagedTail_);
    stagedHead_ = stagedTail_ = nullptr;
}

void MarkerList::popFront()
{
    MarkerNode* n = head_;
    if (!n)
        return;
    head_ = n->next;
    if (!head_)
        tail_ = nullptr;
    giveBack(n, n);
}

void MarkerList::clear()
{
    giveBack(head_, tail_);
    head_ = tail_ = nullptr;
    dropStaged();
}

void MarkerList::freeChain(MarkerNode* n)
{
    while (n) {
        MarkerNode* next = n->next;
        delete n;
        n = next;
    }
}

void MarkerList::freeAll()
{
    clear();
    freeChain(free_);
    free_ = nullptr;
}

}  // namespace audioout
