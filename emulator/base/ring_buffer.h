// Byte queues. Ring_Buffer_Ex is a fixed-size circular buffer with all-or-nothing
// transfers; with Atomic = true it is safe for exactly one producer (put) and one consumer
// (get, peek, discard) on different threads without a lock. Soft_Ring_Buffer_Ex wraps a
// plain ring with a reader-writer lock and grows it on demand, so a writer never fails: it
// is the data queue of every local socket and pipe.
#pragma once

#include "base/log.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <type_traits>

template <bool Atomic> class Ring_Buffer_Ex {
public:
    explicit Ring_Buffer_Ex(U64 capacity) : size(capacity + 1), storage(new U8[capacity + 1]) {}
    ~Ring_Buffer_Ex() { delete[] storage; }
    Ring_Buffer_Ex(const Ring_Buffer_Ex&) = delete;
    Ring_Buffer_Ex& operator=(const Ring_Buffer_Ex&) = delete;

    U64 capacity() const { return size - 1; }
    U64 size_used() const { return used(loadRead(), loadWrite()); }
    U64 size_free() const { return size - 1 - size_used(); }
    bool can_extend() const { return false; }

    // Producer side.
    bool putbytes_(const void* source, U64 n)
    {
        if (n == 0)
            return true;
        const U64 write = loadOwn(writePos);
        const U64 read = loadRead();
        if (size - 1 - used(read, write) < n)
            return false;
        const U8* bytes = static_cast<const U8*>(source);
        const U64 first = n < size - write ? n : size - write;
        std::memcpy(storage + write, bytes, first);
        if (n > first)
            std::memcpy(storage, bytes + first, n - first);
        storeRelease(writePos, (write + n) % size);
        return true;
    }

    // Consumer side. A null destination with consume drops the bytes.
    bool getbytes_ex_(void* destination, U64 n, bool consume)
    {
        if (n == 0)
            return true;
        const U64 read = loadOwn(readPos);
        const U64 write = loadWrite();
        if (used(read, write) < n)
            return false;
        if (destination) {
            U8* bytes = static_cast<U8*>(destination);
            const U64 first = n < size - read ? n : size - read;
            std::memcpy(bytes, storage + read, first);
            if (n > first)
                std::memcpy(bytes + first, storage, n - first);
        }
        // Published with release ordering, so that the producer reuses the space only
        // after the bytes have been copied out.
        if (consume)
            storeRelease(readPos, (read + n) % size);
        return true;
    }
    bool getbytes_(void* destination, U64 n) { return getbytes_ex_(destination, n, true); }
    bool peekbytes_(void* destination, U64 n) { return getbytes_ex_(destination, n, false); }
    bool discard(U64 n) { return getbytes_ex_(nullptr, n, true); }

    // Replaces the storage with one of the given capacity holding the queued bytes in order
    // from its start. Needs outside locking (the soft ring's exclusive lock).
    void regrow(U64 newCapacity)
    {
        const U64 n = size_used();
        U8* fresh = new U8[newCapacity + 1];
        peekbytes_(fresh, n);
        delete[] storage;
        storage = fresh;
        size = newCapacity + 1;
        storeRelease(readPos, 0);
        storeRelease(writePos, n);
    }

private:
    using Position = std::conditional_t<Atomic, std::atomic<U64>, U64>;

    U64 used(U64 read, U64 write) const
    {
        return write >= read ? write - read : write + size - read;
    }

    // The side that owns a position reads it without ordering; the other side acquires it.
    static U64 loadOwn(const Position& p)
    {
        if constexpr (Atomic)
            return p.load(std::memory_order_relaxed);
        else
            return p;
    }
    static U64 loadAcquire(const Position& p)
    {
        if constexpr (Atomic)
            return p.load(std::memory_order_acquire);
        else
            return p;
    }
    static void storeRelease(Position& p, U64 value)
    {
        if constexpr (Atomic)
            p.store(value, std::memory_order_release);
        else
            p = value;
    }
    U64 loadRead() const { return loadAcquire(readPos); }
    U64 loadWrite() const { return loadAcquire(writePos); }

    U64 size;  // capacity + 1: one byte stays free, so read == write means empty
    Position readPos{0};
    Position writePos{0};
    U8* storage;
};

template <typename Mutex> class Soft_Ring_Buffer_Ex {
public:
    explicit Soft_Ring_Buffer_Ex(U64 capacity) : ring(capacity) {}

    // Read under the shared lock: a writer may be growing the ring.
    U64 capacity() const
    {
        std::shared_lock<Mutex> lock(mutex);
        return ring.capacity();
    }
    U64 size_used() const
    {
        std::shared_lock<Mutex> lock(mutex);
        return ring.size_used();
    }
    U64 size_free() const
    {
        std::shared_lock<Mutex> lock(mutex);
        return ring.size_free();
    }
    bool can_extend() const { return true; }

    bool peekbytes_(void* destination, U64 n)
    {
        std::shared_lock<Mutex> lock(mutex);
        return ring.peekbytes_(destination, n);
    }
    bool getbytes_(void* destination, U64 n)
    {
        std::unique_lock<Mutex> lock(mutex);
        return ring.getbytes_(destination, n);
    }
    bool discard(U64 n)
    {
        std::unique_lock<Mutex> lock(mutex);
        return ring.discard(n);
    }
    // Grows the ring when the bytes do not fit; always true.
    bool putbytes_(const void* source, U64 n)
    {
        std::unique_lock<Mutex> lock(mutex);
        const U64 needed = ring.size_used() + n;
        if (needed > ring.capacity())
            grow_(needed);
        const bool good = ring.putbytes_(source, n);
        BASSERT(good, "good");
        return true;
    }

    // Capacities run 16, 24, 36, 54, 81, ...: half again per step. The caller holds the
    // lock exclusively.
    void grow_(U64 needed)
    {
        U64 capacity = ring.capacity() < 17 ? 16 : ring.capacity();
        while (capacity < needed) {
            if (capacity > ~U64(0) / 3)
                throw std::bad_alloc();
            capacity += capacity / 2;
        }
        ring.regrow(capacity);
    }

private:
    Ring_Buffer_Ex<false> ring;
    mutable Mutex mutex;
};
