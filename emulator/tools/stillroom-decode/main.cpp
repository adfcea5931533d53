// stillroom-decode: runs the emulator's decoder over a raw byte range of a file and
// prints one line per instruction: address, length, instruction name.
//
//   stillroom-decode FILE [--offset N] [--length N] [--base ADDR] [--16] [--ids]
//
// The range starts at byte --offset of FILE (default 0) and holds --length bytes
// (default: to the end of the file); its first byte has guest address --base (default 0).
// --16 decodes as a 16-bit code segment. --ids puts the instruction id (decimal) before
// the name. Numbers are decimal or 0x-prefixed hex.

#include "cpu/decoder.h"

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* const USAGE =
    "usage: stillroom-decode FILE [--offset N] [--length N] [--base ADDR] [--16] [--ids]\n";

// The byte range as the code the decoder reads: every byte of it is executable and
// nothing else is.
class RangeCode : public DecodeBlockCallback {
public:
    RangeCode(const std::vector<uint8_t>& bytes, uint32_t base) : bytes(bytes), base(base) {}

    uint8_t fetchByte(uint32_t& eip) override
    {
        uint32_t offset = eip - base;
        eip++;
        if (offset >= bytes.size()) {
            overrun = true;
            return 0;
        }
        return bytes[offset];
    }
    bool shouldContinue(uint32_t) override { return true; }
    DecodedOp** getOpLocation(uint32_t) override { return &targetSlot; }
    bool isValidExecutableAddress(uint32_t address) override
    {
        return address - base < bytes.size();
    }
    uint32_t getCodeSegmentBase() override { return 0; }

    bool overrun = false;

private:
    const std::vector<uint8_t>& bytes;
    uint32_t base;
    DecodedOp* targetSlot = nullptr;
};

bool parseNumber(const char* text, uint64_t& value)
{
    if (!*text || *text == '-' || *text == '+') {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    unsigned long long v = strtoull(text, &end, 0);
    if (errno != 0 || *end != '\0') {
        return false;
    }
    value = v;
    return true;
}

int fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

int fail(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    fputs("stillroom-decode: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
    return 1;
}

bool readRange(const char* path, uint64_t offset, bool hasLength, uint64_t& length,
               std::vector<uint8_t>& bytes)
{
    FILE* f = fopen(path, "rb");
    if (!f) {
        fail("cannot open %s: %s", path, strerror(errno));
        return false;
    }
    bool ok = false;
    long long size = -1;
    if (fseeko(f, 0, SEEK_END) == 0) {
        size = ftello(f);
    }
    if (size < 0) {
        fail("cannot read %s: %s", path, strerror(errno));
    } else if (offset > static_cast<uint64_t>(size)) {
        fail("offset %" PRIu64 " is past the end of %s (%lld bytes)", offset, path, size);
    } else {
        uint64_t available = static_cast<uint64_t>(size) - offset;
        if (!hasLength) {
            length = available;
        }
        if (length > available) {
            fail("range of %" PRIu64 " bytes at offset %" PRIu64 " runs past the end of %s (%lld "
                 "bytes)",
                 length, offset, path, size);
        } else if (length == 0) {
            fail("the range at offset %" PRIu64 " of %s is empty", offset, path);
        } else if (length > 0x100000000ull) {
            fail("a range of %" PRIu64 " bytes does not fit the 32-bit address space", length);
        } else {
            bytes.resize(length);
            if (fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0 ||
                fread(bytes.data(), 1, length, f) != length) {
                fail("cannot read %s: %s", path, strerror(errno));
            } else {
                ok = true;
            }
        }
    }
    fclose(f);
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* path = nullptr;
    uint64_t offset = 0, length = 0, base = 0;
    bool hasLength = false, big = true, ids = false;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        uint64_t* target = nullptr;
        if (arg == "--offset") {
            target = &offset;
        } else if (arg == "--length") {
            target = &length;
            hasLength = true;
        } else if (arg == "--base") {
            target = &base;
        } else if (arg == "--16") {
            big = false;
            continue;
        } else if (arg == "--ids") {
            ids = true;
            continue;
        } else if (arg.size() > 1 && arg[0] == '-') {
            fprintf(stderr, "stillroom-decode: unknown option %s\n%s", argv[i], USAGE);
            return 2;
        } else if (!path) {
            path = argv[i];
            continue;
        } else {
            fprintf(stderr, "stillroom-decode: more than one file given\n%s", USAGE);
            return 2;
        }
        if (i + 1 >= argc) {
            fprintf(stderr, "stillroom-decode: %s needs a value\n%s", argv[i], USAGE);
            return 2;
        }
        if (!parseNumber(argv[++i], *target)) {
            fprintf(stderr, "stillroom-decode: %s: %s is not a number\n%s", argv[i - 1], argv[i],
                    USAGE);
            return 2;
        }
    }
    if (!path) {
        fputs(USAGE, stderr);
        return 2;
    }
    if (base > 0xFFFFFFFFull) {
        return fail("base 0x%" PRIx64 " is not a 32-bit address", base);
    }

    std::vector<uint8_t> bytes;
    if (!readRange(path, offset, hasLength, length, bytes)) {
        return 1;
    }
    if (base + length > 0x100000000ull) {
        return fail("the range 0x%" PRIx64 "+%" PRIu64 " runs past the 32-bit address space", base,
                    length);
    }

    RangeCode code(bytes, static_cast<uint32_t>(base));
    uint64_t address = base;
    uint64_t end = base + length;
    int status = 0;
    while (address < end) {
        uint32_t count = 0, total = 0;
        // One instruction per call: maxOps 0 stops the block after its first op.
        DecodedOp* op = decodeBlock(code, static_cast<uint32_t>(address), big, count, total, 0);
        if (!op || code.overrun) {
            if (op) {
                op->dealloc();
            }
            status =
                fail("the instruction at 0x%08" PRIx64 " runs past the end of the range", address);
            break;
        }
        const char* name = op->name();
        if (ids) {
            printf("%08" PRIx64 " %2u %u %s\n", address, static_cast<unsigned>(op->len),
                   static_cast<unsigned>(op->inst), name);
        } else if (*name) {
            printf("%08" PRIx64 " %2u %s\n", address, static_cast<unsigned>(op->len), name);
        } else {
            printf("%08" PRIx64 " %2u #%u\n", address, static_cast<unsigned>(op->len),
                   static_cast<unsigned>(op->inst));
        }
        address += op->len;
        op->dealloc();
    }
    if (fflush(stdout) != 0) {
        return fail("cannot write the listing: %s", strerror(errno));
    }
    return status;
}
