// KList: an intrusive doubly linked list of pointers. Each element embeds its KListNode,
// so linking and unlinking never allocate; a node knows the list it is on, so unlinking
// needs only the node. The list has no lock of its own; its owner guards it.
#pragma once

#include "core/base/types.h"

template <typename T> class KList;

template <typename T> class KListNode {
public:
    explicit KListNode(T data) : data(data) {}
    ~KListNode() { remove(); }
    KListNode(const KListNode&) = delete;
    KListNode& operator=(const KListNode&) = delete;

    // Takes the node off its list; nothing when it is on none.
    void remove();
    bool isInList() const { return list != nullptr; }

    T data;
    KListNode* prev = nullptr;
    KListNode* next = nullptr;
    KList<T>* list = nullptr;
};

template <typename T> class KList {
public:
    KList() = default;
    // Nodes still linked are detached (not destroyed: their owners hold them).
    ~KList()
    {
        while (first)
            first->remove();
    }
    KList(const KList&) = delete;
    KList& operator=(const KList&) = delete;

    // Appends node at the back; a node on a list is taken off that list first.
    void addToBack(KListNode<T>* node)
    {
        node->remove();
        node->list = this;
        node->prev = last;
        node->next = nullptr;
        if (last)
            last->next = node;
        else
            first = node;
        last = node;
        ++count;
    }

    // Calls f with each node in order. The next node is taken before the call, so f may
    // unlink the node it was given.
    template <typename F> void for_each(F f)
    {
        KListNode<T>* node = first;
        while (node) {
            KListNode<T>* next = node->next;
            f(node);
            node = next;
        }
    }

    bool isEmpty() const { return count == 0; }
    U32 size() const { return count; }

private:
    friend class KListNode<T>;
    KListNode<T>* first = nullptr;
    KListNode<T>* last = nullptr;
    U32 count = 0;
};

template <typename T> void KListNode<T>::remove()
{
    if (!list)
        return;
    if (prev)
        prev->next = next;
    else
        list->first = next;
    if (next)
        next->prev = prev;
    else
        list->last = prev;
    --list->count;
    list = nullptr;
    prev = next = nullptr;
}
