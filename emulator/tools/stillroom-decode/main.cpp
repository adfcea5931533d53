// stillroom-decode: runs the emulator's decoder over a raw byte range of a file and
// prints one line per instruction: address, length, instruction name.
//
//   stillroom-decode FILE [--offset N] [--length N] [--base ADDR] [--16] [--ids]
//                    [--ranges LIST]
//
// The range starts at byte --offset of FILE (default 0) and holds --length bytes
// (default: to the end of the file); its first byte has guest address --base (default 0).
// --16 decodes as a 16-bit code segment. --ids puts the instruction id (decimal) before
// the name. Numbers are decimal or 0x-prefixed hex.
// --ranges decodes, instead of the whole range, each of the pieces that the file LIST
// names, one "ADDRESS LENGTH" a line (guest addresses inside the range), each from its own
// first byte as if it were the range: one run for many restarts of a listing. A piece
// whose last instruction runs past its end is reported and ends there; the others go on.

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
    "usage: stillroom-decode FILE [--offset N] [--length N] [--base ADDR] [--16] [--ids]\n"
    "                        [--ranges LIST]\n";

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

// Decodes bytes, whose first byte is at guest address base, one instruction at a time and
// prints a line for each; 1 when the last instruction runs past the end of the bytes.
int decodeRange(const std::vector<uint8_t>& bytes, uint32_t base, bool big, bool ids)
{
    RangeCode code(bytes, base);
    uint64_t address = base;
    uint64_t end = uint64_t(base) + bytes.size();
    while (address < end) {
        uint32_t count = 0, total = 0;
        // One instruction per call: maxOps 0 stops the block after its first op.
        DecodedOp* op = decodeBlock(code, static_cast<uint32_t>(address), big, count, total, 0);
        if (!op || code.overrun) {
            if (op) {
                op->dealloc();
            }
            return fail("the instruction at 0x%08" PRIx64 " runs past the end of the range",
                        address);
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
    return 0;
}

struct Piece {
    uint64_t address;
    uint64_t length;
};

// The pieces of --ranges: each a non-empty run of guest addresses inside the range of
// length bytes at base.
bool readPieces(const char* path, uint64_t base, uint64_t length, std::vector<Piece>& pieces)
{
    FILE* f = fopen(path, "r");
    if (!f) {
        fail("cannot open %s: %s", path, strerror(errno));
        return false;
    }
    bool ok = true;
    char line[256];
    for (unsigned number = 1; ok && fgets(line, sizeof line, f); number++) {
        char address[128], size[128], extra[2];
        const int fields = sscanf(line, "%127s %127s %1s", address, size, extra);
        Piece piece{};
        if (fields == EOF || (fields >= 1 && address[0] == '#')) {
            continue;
        }
        if (fields != 2 || !parseNumber(address, piece.address) ||
            !parseNumber(size, piece.length)) {
            ok = !fail("%s:%u: a piece is \"ADDRESS LENGTH\"", path, number);
        } else if (piece.length == 0 || piece.address < base || piece.address - base > length ||
                   piece.length > length - (piece.address - base)) {
            ok =
                !fail("%s:%u: the piece 0x%" PRIx64 "+%" PRIu64 " is empty or not inside the range",
                      path, number, piece.address, piece.length);
        } else {
            pieces.push_back(piece);
        }
    }
    if (ok && ferror(f)) {
        ok = !fail("cannot read %s: %s", path, strerror(errno));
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
    const char* rangesPath = nullptr;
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
        } else if (arg == "--ranges") {
            if (i + 1 >= argc) {
                fprintf(stderr, "stillroom-decode: %s needs a value\n%s", argv[i], USAGE);
                return 2;
            }
            rangesPath = argv[++i];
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

    int status = 0;
    if (!rangesPath) {
        status = decodeRange(bytes, static_cast<uint32_t>(base), big, ids);
    } else {
        std::vector<Piece> pieces;
        if (!readPieces(rangesPath, base, length, pieces)) {
            return 1;
        }
        for (const Piece& piece : pieces) {
            const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(piece.address - base);
            const std::vector<uint8_t> part(first,
                                            first + static_cast<std::ptrdiff_t>(piece.length));
            if (decodeRange(part, static_cast<uint32_t>(piece.address), big, ids) != 0) {
                status = 1;
            }
        }
    }
    if (fflush(stdout) != 0) {
        return fail("cannot write the listing: %s", strerror(errno));
    }
    return status;
}
