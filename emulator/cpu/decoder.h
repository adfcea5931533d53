// The decoder: guest x86 code of 16- and 32-bit code segments into blocks of DecodedOps.
//
// It is table driven: every opcode byte indexes a table of 1024 immutable decoder
// objects (one-byte and 0F maps, 16- and 32-bit operand size), generated from
// tables/opcodes.tsv. An object fetches the rest of its instruction through the
// DecodeBlockCallback and fills the op. The decoder never writes guest memory and knows
// nothing of the op cache: it asks its caller for bytes, for branch-target slots and
// whether to go on.
#pragma once

#include "decodedop.h"

#include <cstdint>

// What the decoder needs of the address space it decodes from (the CPU implements it
// over the guest's memory; tests and tools over a byte buffer).
class DecodeBlockCallback {
public:
    virtual ~DecodeBlockCallback() = default;
    // The byte at linear address eip; advances eip. The decoder asks only for bytes on
    // pages that isValidExecutableAddress approved.
    virtual uint8_t fetchByte(uint32_t& eip) = 0;
    // False when decoding should stop before address (code already decoded there).
    virtual bool shouldContinue(uint32_t address) = 0;
    // The cache slot that holds (or will hold) the op at address, for a branch target.
    virtual DecodedOp** getOpLocation(uint32_t address) = 0;
    // Whether the page of address may be executed.
    virtual bool isValidExecutableAddress(uint32_t address) = 0;
    // Linear base of the code segment, against which 16-bit branch targets wrap.
    virtual uint32_t getCodeSegmentBase() = 0;
};

// Decodes the block at linear address `address` of 16-bit (big false) or 32-bit code.
// opCount receives the number of ops, totalLength the sum of their lengths. A block
// ends after a control transfer, an invalid instruction, before code that is already
// cached, after maxOps + 1 ops or after 1001 ops (then cut: its last op leads to the
// done op), and before an instruction that cannot be fetched from executable pages or, in
// 16-bit code, runs past offset 0xFFFF of the code segment. Null when not even the first
// instruction can be: the caller raises the fetch fault (the general-protection fault for
// the segment's end).
DecodedOp* decodeBlock(DecodeBlockCallback& callback, uint32_t address, bool big, uint32_t& opCount,
                       uint32_t& totalLength, uint32_t maxOps);

// Most ops a block holds; the last one is then cut.
constexpr uint32_t MAX_BLOCK_OPS = 1001;
// Longest instruction; longer ones read this length and end their block.
constexpr uint32_t MAX_INSTRUCTION_LENGTH = 15;
// The page where the emulator places its call-back stubs (FE /7 and 8 bytes): the only
// place the decoder takes FE /7 for the call-back escape.
constexpr uint32_t CALLBACK_PAGE_ADDRESS = 0xFFFF0000;

// State of the instruction being decoded.
struct DecodeData {
    uint8_t ds;       // default segment of data references (a segment prefix sets it)
    uint8_t ss;       // default segment of EBP/ESP-based references (a prefix sets it too)
    uint8_t ea16;     // 1 for 16-bit addressing
    uint8_t big;      // 1 in a 32-bit code segment
    uint32_t opCode;  // table part: 0 or 512 by operand size, plus 256 after 0F
    uint32_t inst;    // table index of the byte being decoded
    DecodeBlockCallback* callback;
    uint32_t eip;           // linear address of the next byte
    uint32_t blockOpIndex;  // ops decoded before this one in the block
    uint8_t opLen;          // bytes taken for this instruction so far
    // Page last approved for execution, and whether a fetch was refused (the
    // instruction then cannot be run and the block ends before it).
    uint32_t approvedPage;
    bool fetchRefused;
    // An operand-size prefix was seen: it, not the operand size, selects the SSE and MMX
    // forms of the 0F map.
    uint8_t prefix66;

    uint8_t fetch8();
    uint16_t fetch16();
    uint32_t fetch32();
};

// Immediate of a decoder object: width in bits (0 none, 8, 16, 32) and the width it is
// sign-extended to (0 none, 16, 32).
struct Imm {
    uint8_t width = 0;
    uint8_t extend = 0;
};

class Decode {
public:
    constexpr explicit Decode(Imm imm = {}) : immWidth(imm.width), immExtend(imm.extend) {}
    virtual void decode(DecodeData& data, DecodedOp* op) const = 0;

protected:
    ~Decode() = default;
    void fetchImm(DecodeData& data, DecodedOp* op) const;

    uint8_t immWidth;
    uint8_t immExtend;
};

// The decoder table: 0-255 one-byte opcodes, 256-511 0F opcodes, with 16-bit operand
// size; 512-767 and 768-1023 the same with 32-bit operand size. Null: invalid.
extern const Decode* const decoder[1024];

// How the 0F map chooses between its two columns for each opcode byte: by the operand size
// (TWO_BYTE_BY_SIZE), or, for the SSE and MMX opcodes, by whether a 66 prefix is present
// whatever the code size, so that the 16-bit column holds the 66-prefixed forms in 16-bit
// code too (TWO_BYTE_BY_66); TWO_BYTE_BY_66_F2_F3 is the same, except that an F2 or F3
// prefix selects its form from the unprefixed column even after a 66.
enum : uint8_t { TWO_BYTE_BY_SIZE = 0, TWO_BYTE_BY_66 = 1, TWO_BYTE_BY_66_F2_F3 = 2 };
extern const uint8_t twoByteSelection[256];

// Effective address of a memory operand from its ModRM byte (16- or 32-bit addressing).
void decodeEa(DecodeData& data, DecodedOp* op, uint8_t modrm);
