// BHashTable: the emulator's one associative container. Open addressing with linear
// probing in a power-of-two slot array that grows before it is three quarters full.
// Removal frees a slot in place (no tombstones, no shifting), so a lookup scans as many
// slots as the longest probe any insertion needed since the array was last rebuilt.
// A table has no lock of its own; its owner guards it.
#pragma once

#include "base/log.h"
#include "base/types.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

// The default hash: the standard library's, except for integers and pointers. The home
// slot is taken from the low bits of the hash, so keys that hashed to themselves would
// crowd together whenever they share their low bits: page-aligned addresses (the heap's
// large blocks) or key codes in the high byte would all start at one slot and probe
// linearly. Integers are therefore mixed so that every key bit reaches the low bits, and
// pointers are mixed as their eight address bytes.
inline size_t bhashMixInteger(U64 key)
{
    key ^= key >> 33;
    key *= 0xFF51AFD7ED558CCDull;
    key ^= key >> 33;
    key *= 0xC4CEB9FE1A85EC53ull;
    key ^= key >> 33;
    return size_t(key);
}

template <typename K> struct BHashTableHash {
    size_t operator()(const K& key) const
    {
        if constexpr (std::is_integral_v<K>)
            return bhashMixInteger(U64(key));
        else
            return std::hash<K>{}(key);
    }
};

template <typename T> struct BHashTableHash<T*> {
    size_t operator()(T* key) const
    {
        const auto address = reinterpret_cast<uintptr_t>(key);
        return std::hash<std::string_view>{}(
            std::string_view(reinterpret_cast<const char*>(&address), sizeof address));
    }
};

template <typename K, typename V, typename Hash = BHashTableHash<K>,
          typename Equal = std::equal_to<K>>
class BHashTable {
public:
    struct Slot {
        K key{};
        V value{};
        bool used = false;

        bool equals(const K& other) const
        {
            BASSERT(used, "used");
            return Equal{}(key, other);
        }
    };

    template <typename Table, typename SlotType> class Iterator {
    public:
        Iterator(Table* table, size_t index) : table(table), index(index) {}
        SlotType* operator->() const
        {
            BASSERT(index < table->slots.size(), "cannot dereference end iterator");
            return &table->slots[index];
        }
        SlotType& operator*() const { return *operator->(); }
        Iterator& operator++()
        {
            BASSERT(index < table->slots.size(), "cannot increment end iterator");
            index = table->nextUsed(index + 1);
            return *this;
        }
        bool operator==(const Iterator& other) const
        {
            return table == other.table && index == other.index;
        }
        bool operator!=(const Iterator& other) const { return !(*this == other); }

    private:
        Table* table;
        size_t index;
    };
    using iterator = Iterator<BHashTable, Slot>;
    using const_iterator = Iterator<const BHashTable, const Slot>;

    // The slot that holds key, or null.
    Slot* get_slot(const K& key) { return const_cast<Slot*>(cthis()->get_slot(key)); }
    const Slot* get_slot(const K& key) const
    {
        if (slots.empty())
            return nullptr;
        size_t index = Hash{}(key)&mask();
        for (size_t i = 0; i <= longest; ++i) {
            const Slot& slot = slots[index];
            if (slot.used && slot.equals(key))
                return &slot;
            index = (index + 1) & mask();
        }
        return nullptr;
    }

    // Copies the value of key into value; false when the key is absent.
    bool get(const K& key, V& value) const
    {
        const Slot* slot = get_slot(key);
        if (!slot)
            return false;
        value = slot->value;
        return true;
    }

    // Inserts the pair or overwrites the value of a present key. Returns whether the key
    // was present; previous, when given, receives the value it had (empty for a new key).
    bool set(const K& key, V value, V* previous = nullptr)
    {
        if (Slot* slot = get_slot(key)) {
            if (previous)
                *previous = std::move(slot->value);
            slot->value = std::move(value);
            return true;
        }
        if (previous)
            *previous = V{};
        if (should_rehash())
            rehash(checked_growth_size(slots.size()));
        insert_nonexistent_norehash(key, std::move(value));
        return false;
    }

    // Frees the key's slot in place; returns whether the key was present.
    bool remove(const K& key)
    {
        if (count == 0)
            return false;
        Slot* slot = get_slot(key);
        if (!slot)
            return false;
        Slot empty;
        swap(*slot, empty);
        BASSERT(slot->used == false, "slot->used == false");
        --count;
        return true;
    }

    // Insertion without growth, for a key known to be absent.
    Slot* insert_nonexistent_norehash(K key, V value)
    {
        BASSERT(!should_rehash(), "should_rehash() == false");
        BASSERT(count < slots.size(), "size() < slots.size()");
        BASSERT(cthis()->get_slot(key) == nullptr, "cthis()->get_slot(key) == nullptr");
        size_t index = Hash{}(key)&mask();
        size_t steps = 0;
        while (slots[index].used) {
            index = (index + 1) & mask();
            ++steps;
        }
        Slot& slot = slots[index];
        slot.key = std::move(key);
        slot.value = std::move(value);
        slot.used = true;
        BASSERT(slots[index].used, "slots[i].used");
        ++count;
        if (steps > longest)
            longest = steps;
        return &slot;
    }

    // Rebuilds the table with n free slots and inserts every used slot in index order.
    void rehash(size_t n)
    {
        std::vector<Slot> old(n);
        old.swap(slots);
        count = 0;
        longest = 0;
        for (Slot& slot : old) {
            if (slot.used)
                insert_nonexistent_norehash(std::move(slot.key), std::move(slot.value));
        }
    }

    // Makes room for n pairs without growth.
    void reserve(size_t n)
    {
        if (n > (size_t(1) << 62) - 1)
            throw std::length_error("BHashTable capacity is too large");
        size_t target = 8;
        while (target < (4 * n + 2) / 3)
            target = checked_growth_size(target);
        if (slots.size() < target)
            rehash(target);
    }

    static size_t checked_growth_size(size_t n)
    {
        if (n == 0)
            return 8;
        if (n >= size_t(1) << 63)
            throw std::length_error("BHashTable capacity is too large");
        return 2 * n;
    }

    size_t mask() const
    {
        BASSERT((slots.size() & (slots.size() - 1)) == 0, "table size must be a power of two");
        return slots.size() - 1;
    }

    bool should_rehash() const { return slots.empty() || count >= slots.size() - slots.size() / 4; }
    size_t size() const { return count; }
    size_t slotCount() const { return slots.size(); }
    size_t longestProbe() const { return longest; }

    iterator begin() { return iterator(this, nextUsed(0)); }
    iterator end() { return iterator(this, slots.size()); }
    const_iterator begin() const { return const_iterator(this, nextUsed(0)); }
    const_iterator end() const { return const_iterator(this, slots.size()); }

    friend void swap(Slot& a, Slot& b)
    {
        using std::swap;
        swap(a.key, b.key);
        swap(a.value, b.value);
        swap(a.used, b.used);
    }

private:
    const BHashTable* cthis() const { return this; }

    size_t nextUsed(size_t index) const
    {
        while (index < slots.size() && !slots[index].used)
            ++index;
        return index;
    }

    std::vector<Slot> slots;
    size_t count = 0;
    size_t longest = 0;
};
