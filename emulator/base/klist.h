// KList: the emulator's intrusive doubly linked list of pointers. An object that can be on
// a list holds a KListNode for it; the list only links the nodes. No locking: the owner of
// a list guards it and its nodes.
#pragma once

#include "base/log.h"
#include "base/types.h"

template <typename T> class KList;

template <typename T> class KListNode {
public:
    explicit KListNode(T data) : data(data) {}
    KListNode(const KListNode&) = delete;
    KListNode& operator=(const KListNode&) = delete;
    ~KListNode() { remove(); }

    // Takes the node off its list; nothing when it is on none.
    void remove()
    {
        if (list)
            list->unlink(this);
    }
    bool isInList() const { return list != nullptr; }

    T data;
    KListNode* prev = nullptr;
    KListNode* next = nullptr;
    KList<T>* list = nullptr;
};

template <typename T> class KList {
public:
    KList() = default;
    KList(const KList&) = delete;
    KList& operator=(const KList&) = delete;
    ~KList()
    {
        while (first)
            unlink(first);
    }

    // Appends the node at the back. A node on a list already is a broken invariant.
    void addToBack(KListNode<T>* node)
    {
        if (node->list)
            kpanic("Node already in list");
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

    void unlink(KListNode<T>* node)
    {
        if (node->list != this)
            return;
        if (node->prev)
            node->prev->next = node->next;
        else
            first = node->next;
        if (node->next)
            node->next->prev = node->prev;
        else
            last = node->prev;
        node->prev = node->next = nullptr;
        node->list = nullptr;
        --count;
    }

    // Calls visit(node) for every node from first to last. The next node is taken before the
    // visit, so the visit may unlink the node it is given.
    template <typename Visit> void for_each(Visit visit)
    {
        for (KListNode<T>* node = first; node;) {
            KListNode<T>* const next = node->next;
            visit(node);
            node = next;
        }
    }

    U32 size() const { return count; }
    bool isEmpty() const { return count == 0; }
    KListNode<T>* front() const { return first; }

private:
    KListNode<T>* first = nullptr;
    KListNode<T>* last = nullptr;
    U32 count = 0;
};
