#include "kernel/process/kelfloader.h"

#include "base/kabi.h"
#include "memory/kmemory.h"

#include <algorithm>
#include <memory>

namespace {

constexpr U64 ADDRESS_SPACE_END = U64(1) << 32;
// Fresh, private, anonymous and at the address given.
constexpr S32 IMAGE_PROTECTION = K_PROT_READ | K_PROT_WRITE | K_PROT_EXEC;
constexpr S32 IMAGE_MAP_FLAGS = K_MAP_PRIVATE | K_MAP_FIXED | K_MAP_ANONYMOUS;
// Segments are read into guest memory through a host buffer of this size.
constexpr U32 READ_CHUNK = 64 * 1024;

U16 read16(const U8* bytes)
{
    return U16(bytes[0] | bytes[1] << 8);
}

U32 read32(const U8* bytes)
{
    return U32(bytes[0]) | U32(bytes[1]) << 8 | U32(bytes[2]) << 16 | U32(bytes[3]) << 24;
}

U64 roundUpToPage(U64 value)
{
    return (value + K_PAGE_MASK) & ~U64(K_PAGE_MASK);
}

bool hasElfMagic(const U8* bytes, U32 length)
{
    return length >= 5 && bytes[0] == 0x7F && bytes[1] == 'E' && bytes[2] == 'L' &&
           bytes[3] == 'F' && bytes[4] == 1;
}

// The program headers of an accepted header, read at e_phoff + i * e_phentsize. False
// when one cannot be read whole or the entry size is below the record's.
bool readProgramHeaders(KElfSource& source, const ElfHeader& header,
                        std::vector<ElfProgramHeader>& headers)
{
    if (header.phnum && header.phentsize < ELF_PROGRAM_HEADER_SIZE)
        return false;
    headers.reserve(header.phnum);
    for (U32 i = 0; i < header.phnum; ++i) {
        U8 bytes[ELF_PROGRAM_HEADER_SIZE];
        const U64 offset = U64(header.phoff) + U64(i) * header.phentsize;
        if (source.readAt(offset, bytes, ELF_PROGRAM_HEADER_SIZE) != ELF_PROGRAM_HEADER_SIZE)
            return false;
        headers.push_back(ElfLoader::parseProgramHeader(bytes));
    }
    return true;
}

// Copies length bytes of the image at offset into guest memory at address, which is
// mapped writable. A short read leaves the rest as it was.
void readIntoGuest(KMemory& memory, KElfSource& source, U64 offset, U32 address, U32 length)
{
    std::unique_ptr<U8[]> buffer(new U8[std::min(length, READ_CHUNK)]);
    U32 done = 0;
    while (done < length) {
        const U32 want = std::min(length - done, READ_CHUNK);
        const S64 got = source.readAt(offset + done, buffer.get(), want);
        if (got <= 0)
            return;
        memory.memcpy(address + done, buffer.get(), U32(got));
        done += U32(got);
    }
}

}  // namespace

bool ElfLoader::parseHeader(const U8* bytes, U32 length, ElfHeader& header)
{
    if (length < ELF_HEADER_SIZE || !hasElfMagic(bytes, length) || bytes[5] != 1)
        return false;
    header.elfClass = bytes[4];
    header.data = bytes[5];
    header.entry = read32(bytes + 24);
    header.phoff = read32(bytes + 28);
    header.phentsize = read16(bytes + 42);
    header.phnum = read16(bytes + 44);
    return true;
}

ElfProgramHeader ElfLoader::parseProgramHeader(const U8* bytes)
{
    ElfProgramHeader header;
    header.type = read32(bytes);
    header.offset = read32(bytes + 4);
    header.vaddr = read32(bytes + 8);
    header.paddr = read32(bytes + 12);
    header.filesz = read32(bytes + 16);
    header.memsz = read32(bytes + 20);
    header.flags = read32(bytes + 24);
    header.align = read32(bytes + 28);
    return header;
}

BString ElfLoader::getInterpreter(KElfSource& source, bool& isElf)
{
    isElf = false;
    U8 bytes[ELF_HEADER_SIZE];
    const S64 read = source.readAt(0, bytes, ELF_HEADER_SIZE);
    if (read <= 0)
        return BString();
    const U32 length = U32(read);

    if (hasElfMagic(bytes, length)) {
        ElfHeader header;
        if (!parseHeader(bytes, length, header))
            return BString();
        isElf = true;
        if (header.phoff == 0)
            return BString();
        std::vector<ElfProgramHeader> headers;
        if (!readProgramHeaders(source, header, headers))
            return BString();
        for (const ElfProgramHeader& program : headers) {
            if (program.type != ELF_PT_INTERP)
                continue;
            const U32 want = std::min(program.filesz, ELF_MAX_INTERPRETER_LENGTH);
            char path[ELF_MAX_INTERPRETER_LENGTH + 1] = {};
            const S64 got = source.readAt(program.offset, reinterpret_cast<U8*>(path), want);
            if (got <= 0)
                return BString();
            path[got] = 0;
            return BString::copy(path);
        }
        return BString();
    }

    if (bytes[0] != '#' || length < 2)
        return BString();
    // "#!", the blanks after it, then the line up to its end or the bytes read.
    U32 at = 1;
    while (at < length && bytes[at] != '!')
        ++at;
    ++at;
    while (at < length && (bytes[at] == ' ' || bytes[at] == '\t'))
        ++at;
    U32 end = at;
    while (end < length && bytes[end] != '\n' && bytes[end] != '\r')
        ++end;
    if (at >= end)
        return BString();
    return BString::copy(reinterpret_cast<const char*>(bytes + at), end - at);
}

ScriptInterpreter ElfLoader::splitScriptLine(const BString& line)
{
    ScriptInterpreter result;
    std::vector<BString> pieces;
    line.split(' ', pieces);
    if (pieces.empty())
        return result;
    result.interpreter = pieces[0];
    result.arguments.assign(pieces.begin() + 1, pieces.end());
    return result;
}

bool ElfLoader::loadImage(BGuestThread* thread, KMemory& memory, KElfSource& source,
                          ElfLoadResult& result, U32 highBase)
{
    U8 bytes[ELF_HEADER_SIZE];
    const S64 read = source.readAt(0, bytes, ELF_HEADER_SIZE);
    ElfHeader header;
    if (read <= 0 || !parseHeader(bytes, U32(read), header))
        return false;
    std::vector<ElfProgramHeader> headers;
    if (!readProgramHeaders(source, header, headers))
        return false;

    // The span of the loadable segments, by their physical addresses; a segment must lie
    // inside the address space and hold no more file bytes than memory.
    U32 low = 0xFFFFFFFF;
    U32 high = 0;
    for (const ElfProgramHeader& program : headers) {
        if (program.type != ELF_PT_LOAD)
            continue;
        if (program.filesz > program.memsz ||
            U64(program.paddr) + program.memsz >= ADDRESS_SPACE_END)
            return false;
        low = std::min(low, program.paddr);
        high = std::max(high, program.paddr + program.memsz);
    }

    // An image linked at or near 0 goes high in one mapping; any other at its own
    // addresses, one mapping per segment.
    U32 bias = 0;
    U32 size = high - low;
    const bool wholeImage = low <= ELF_LOW_IMAGE_LIMIT;
    if (wholeImage) {
        if (U64(highBase) + high >= ADDRESS_SPACE_END)
            return false;
        bias = highBase;
        low = highBase;
        size = high;
        if (high) {
            const U32 mapped = memory.mmap(thread, highBase, high, IMAGE_PROTECTION,
                                           IMAGE_MAP_FLAGS, -1, 0, true);
            if (kmemoryMapFailed(mapped))
                return false;
            low = mapped;
        }
    }
    result.loadAddress = low;
    result.brkEnd = low + size;
    result.phdr = 0;

    // The pages mapped so far, so that a segment starting in a page an earlier one
    // already holds does not map that page again over the earlier segment's bytes.
    std::vector<std::pair<U64, U64>> mappedRanges;
    for (const ElfProgramHeader& program : headers) {
        if (program.type != ELF_PT_LOAD)
            continue;
        const U32 address = bias + program.paddr;
        if (!wholeImage && program.memsz) {
            U64 start = program.paddr & ~K_PAGE_MASK;
            const U64 end = roundUpToPage(U64(program.paddr) + program.memsz);
            for (const auto& [from, to] : mappedRanges) {
                if (start >= from && start < to)
                    start = to;
            }
            if (start < end) {
                if (kmemoryMapFailed(memory.mmap(thread, U32(start), U32(end - start),
                                                 IMAGE_PROTECTION, IMAGE_MAP_FLAGS, -1, 0, true)))
                    return false;
                mappedRanges.emplace_back(start, end);
            }
        }
        if (program.filesz) {
            if (header.phoff >= program.offset &&
                U64(header.phoff) < U64(program.offset) + program.filesz)
                result.phdr = bias + header.phoff + program.paddr - program.offset;
            readIntoGuest(memory, source, program.offset, address, program.filesz);
        }
        // The rest of the last page that holds file bytes is zero (the start of the
        // segment's zero-filled part).
        if (program.memsz > program.filesz) {
            const U32 tail = address + program.filesz;
            const U64 pageEnd = roundUpToPage(tail);
            const U64 segmentEnd = U64(address) + program.memsz;
            const U32 count = U32(std::min(pageEnd, segmentEnd) - tail);
            if (count)
                memory.memset(tail, 0, count);
        }
    }

    result.phentsize = header.phentsize;
    result.phnum = header.phnum;
    result.entry = bias + header.entry;
    return true;
}
