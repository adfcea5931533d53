#include "memory/tests/guestmemory_double.h"

#include <cerrno>
#include <cstdio>
#include <string>

namespace {

std::string faultText(U32 address)
{
    char text[64];
    std::snprintf(text, sizeof text, "guest fault at 0x%08X", address);
    return text;
}

}  // namespace

GuestFault::GuestFault(U32 address) : std::runtime_error(faultText(address)), address(address) {}

U8& KMemoryData::byte(U32 address)
{
    auto page = pages.find(address >> 12);
    if (page == pages.end())
        throw GuestFault(address);
    return page->second[address & 0xFFF];
}

KMemory::KMemory(KProcess* process) : process(process), data(new KMemoryData()) {}

KMemory::~KMemory()
{
    delete data;
}

U32 KMemory::mmap(BGuestThread*, U32 address, U32 length, S32 protection, S32 flags, FD fildes, U64)
{
    ++data->mapCalls;
    if (data->failMappings || length == 0 || fildes != -1 || !(flags & K_MAP_ANONYMOUS) ||
        !(protection & K_PROT_WRITE))
        return U32(-ENOMEM);
    const U32 count = (length + 4095) >> 12;
    // The emulator's own mappings are placed from 0xC0000 up, in the first free run.
    U32 first = (flags & K_MAP_INTERNAL) ? 0xC0 : 0x10;
    if (address)
        first = address >> 12;
    for (;;) {
        U32 run = 0;
        while (run < count && !data->pages.count(first + run))
            ++run;
        if (run == count)
            break;
        first += run + 1;
        if (first + count > 0xFFFFF)
            return U32(-ENOMEM);
    }
    for (U32 i = 0; i < count; ++i)
        data->pages[first + i].fill(0);
    return first << 12;
}

S32 KMemory::unmap(U32 address, U32 length)
{
    for (U32 page = address >> 12; page < (address + length + 4095) >> 12; ++page)
        data->pages.erase(page);
    return 0;
}

namespace {

// Little-endian accesses of `size` bytes. A write checks every byte's page first, so a
// faulting write changes nothing.
U64 readBytes(KMemoryData* data, U32 address, U32 size)
{
    U64 value = 0;
    for (U32 i = 0; i < size; ++i)
        value |= U64(data->byte(address + i)) << (8 * i);
    return value;
}

void writeBytes(KMemoryData* data, U32 address, U32 size, U64 value)
{
    for (U32 i = 0; i < size; ++i)
        data->byte(address + i);
    for (U32 i = 0; i < size; ++i)
        data->byte(address + i) = U8(value >> (8 * i));
}

}  // namespace

U8 KMemory::readb(U32 address)
{
    return U8(readBytes(data, address, 1));
}

U16 KMemory::readw(U32 address)
{
    return U16(readBytes(data, address, 2));
}

U32 KMemory::readd(U32 address)
{
    return U32(readBytes(data, address, 4));
}

U64 KMemory::readq(U32 address)
{
    return readBytes(data, address, 8);
}

void KMemory::writeb(U32 address, U8 value)
{
    writeBytes(data, address, 1, value);
}

void KMemory::writew(U32 address, U16 value)
{
    writeBytes(data, address, 2, value);
}

void KMemory::writed(U32 address, U32 value)
{
    writeBytes(data, address, 4, value);
}

void KMemory::writeq(U32 address, U64 value)
{
    writeBytes(data, address, 8, value);
}

void KMemory::memset(U32 address, U8 value, U32 length)
{
    for (U32 i = 0; i < length; ++i)
        data->byte(address + i) = value;
}

bool KMemory::canRead(U32 address, U32 length)
{
    if (length == 0)
        return true;
    const U32 last = address + length - 1;
    if (last < address)
        return false;
    for (U32 page = address >> 12; page <= last >> 12; ++page)
        if (!data->pages.count(page))
            return false;
    return true;
}
