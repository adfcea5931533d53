// ElfLoader: what a program start or an exec loads, and the loading itself. It tells an
// ELF image (and the ELF interpreter it names) from a #! script (and the interpreter of
// its first line), and loads a 32-bit little-endian ELF image into an address space:
// fresh anonymous mappings for the loadable segments, the file bytes read into them.
//
// The loader reads the image through KElfSource, the few reads it needs of an open file;
// over the file tree that is the program's open node.
#pragma once

#include "base/bstring.h"
#include "base/types.h"

#include <memory>
#include <vector>

class BGuestThread;
class FsNode;
class KMemory;
class KThread;

// Sizes and fields of the records the loader reads (all little endian).
constexpr U32 ELF_HEADER_SIZE = 52;
constexpr U32 ELF_PROGRAM_HEADER_SIZE = 32;
constexpr U32 ELF_PT_LOAD = 1;
constexpr U32 ELF_PT_INTERP = 3;
// An image whose lowest segment lies at or below this address is placed at
// ELF_HIGH_LOAD_BASE (an ELF interpreter linked at 0).
constexpr U32 ELF_LOW_IMAGE_LIMIT = 0x10000;
constexpr U32 ELF_HIGH_LOAD_BASE = 0xF0000000;
// Where the ELF interpreter goes when the program itself took ELF_HIGH_LOAD_BASE.
constexpr U32 ELF_INTERPRETER_LOAD_BASE = 0xE0000000;
// The interpreter path of PT_INTERP is cut to this many bytes.
constexpr U32 ELF_MAX_INTERPRETER_LENGTH = 1023;

// The bytes of an image: reads at an offset, returning the count read (short at the end
// of the file) or a negative value on failure.
class KElfSource {
public:
    virtual ~KElfSource() = default;
    virtual S64 readAt(U64 offset, U8* buffer, U32 length) = 0;
};

struct ElfHeader {
    U8 elfClass = 0;  // EI_CLASS: 1 is 32-bit
    U8 data = 0;      // EI_DATA: 1 is little endian
    U32 entry = 0;
    U32 phoff = 0;
    U16 phentsize = 0;
    U16 phnum = 0;
};

struct ElfProgramHeader {
    U32 type = 0;
    U32 offset = 0;
    U32 vaddr = 0;
    U32 paddr = 0;
    U32 filesz = 0;
    U32 memsz = 0;
    U32 flags = 0;
    U32 align = 0;
};

// What a load leaves for the process and its initial stack.
struct ElfLoadResult {
    U32 loadAddress = 0;  // lowest loaded address (AT_BASE)
    U32 phdr = 0;         // address of the program headers in memory, 0 when not loaded
    U32 phnum = 0;
    U32 phentsize = 0;
    U32 entry = 0;   // where the program starts (AT_ENTRY and the first EIP)
    U32 brkEnd = 0;  // the program break: the end of the image
};

// The interpreter line of a #! script in the first bytes of a file, split at spaces:
// the interpreter, then its arguments.
struct ScriptInterpreter {
    BString interpreter;
    std::vector<BString> arguments;
};

class ElfLoader {
public:
    // The 52-byte header at the start of bytes, when it is an image this loader accepts:
    // all 52 bytes there, the magic, 32-bit class and little-endian data.
    static bool parseHeader(const U8* bytes, U32 length, ElfHeader& header);
    static ElfProgramHeader parseProgramHeader(const U8* bytes);

    // What the first bytes of a file (at most 52 are looked at) ask to run it with:
    // - an accepted ELF image: isElf, and the path of its PT_INTERP entry (empty for a
    //   static program);
    // - a file beginning with #: not isElf, and the text of its first line after "#!" and
    //   the blanks that follow (interpreter and arguments), cut at the 52nd byte;
    // - anything else (a big-endian or 64-bit ELF image too): not isElf, empty.
    static BString getInterpreter(KElfSource& source, bool& isElf);
    // Splits a script's interpreter line at spaces.
    static ScriptInterpreter splitScriptLine(const BString& line);

    // Loads the image into memory for thread. False, with nothing mapped, when the header
    // is not accepted or a program header cannot be read or describes a segment that does
    // not fit the 32-bit address space (file size above memory size, an end beyond 4 GB);
    // false too when a segment's pages cannot be mapped (what was mapped stays).
    // An image linked near 0 goes to highBase.
    static bool loadImage(BGuestThread* thread, KMemory& memory, KElfSource& source,
                          ElfLoadResult& result, U32 highBase = ELF_HIGH_LOAD_BASE);

    // ---- over the file tree

    // What runs node: node itself, its ELF interpreter, or the interpreter of the script
    // it is (and that one's ELF interpreter). interpreter receives the ELF interpreter's
    // path, scriptInterpreter and interpreterArgs the script line's interpreter and
    // arguments. None when node is neither an ELF image nor a script, or a script's
    // interpreter is missing (warning "Interpreter not found: %s").
    static std::shared_ptr<FsNode> inspectNode(const BString& currentDirectory,
                                               const std::shared_ptr<FsNode>& node,
                                               BString& interpreter, BString& scriptInterpreter,
                                               std::vector<BString>& interpreterArgs);
    // The node's bytes, opened read-only; none when the node does not open.
    static std::unique_ptr<KElfSource> openImage(const std::shared_ptr<FsNode>& node);
    // Loads the image into the thread's process and records its facts there (load
    // address, program headers, entry, break); eip receives the entry. With an ELF
    // interpreter, that is loaded too (above the program when the program went high) and
    // started instead: eip is its entry and the load address (AT_BASE) its own, while the
    // program headers and the entry (AT_ENTRY) stay the program's. False as loadImage.
    static bool loadProgram(KThread* thread, KElfSource& image, U32& eip,
                            KElfSource* interpreter = nullptr);
};
