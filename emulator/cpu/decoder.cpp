#include "decoder.h"

#include "cpu/instruction_ids.h"
#include "decode_objects.h"
#include "instructions.h"

#include <vector>

namespace {

constexpr uint16_t INVALID = inst::invalid;
constexpr uint8_t SEG_SS = 2;
constexpr uint8_t SEG_DS = 3;

uint8_t modOf(uint8_t modrm)
{
    return modrm >> 6;
}

uint8_t regOf(uint8_t modrm)
{
    return (modrm >> 3) & 7;
}

uint8_t rmOf(uint8_t modrm)
{
    return modrm & 7;
}

// An encoding that names no instruction: the op reports what was seen (the ModRM byte
// and the table index) to the invalid-instruction handler.
void invalidModrm(DecodeData& data, DecodedOp* op, uint8_t modrm)
{
    op->inst = INVALID;
    op->reg = modrm;
    op->imm = data.inst;
}

// The 0F opcodes of the MMX and SSE sets that have no F2 or F3 form: with either prefix
// the processor refuses them with #UD. (Opcodes with F2 or F3 forms choose them instead;
// the hint NOPs, the SSE3 and SSE4a forms and the group 9 and 15 escapes are not here.)
bool undefinedWithRepPrefix(uint8_t byte)
{
    return (byte >= 0x13 && byte <= 0x15) || byte == 0x17 || byte == 0x28 || byte == 0x29 ||
           byte == 0x2E || byte == 0x2F || byte == 0x50 || (byte >= 0x54 && byte <= 0x57) ||
           (byte >= 0x60 && byte <= 0x6E) || (byte >= 0x71 && byte <= 0x77) ||
           (byte >= 0xC3 && byte <= 0xC6) || (byte >= 0xD1 && byte <= 0xD5) ||
           (byte >= 0xD7 && byte <= 0xEF) || (byte >= 0xF1 && byte <= 0xFE);
}

// Decodes the opcode byte at eip through the table part selected so far; an empty
// entry is the invalid instruction, which reports the table index.
void decodeOpcode(DecodeData& data, DecodedOp* op)
{
    const uint8_t byte = data.fetch8();
    data.inst = data.opCode + byte;
    if ((data.opCode & 256) && twoByteSelection[byte] != TWO_BYTE_BY_SIZE) {
        // The mandatory prefixes pick SSE and MMX forms, not the operand size: the 16-bit
        // column is the 66 form in 16-bit code as in 32-bit code, and an F2 or F3 form wins
        // over the 66 one (66 F2 0F 10 is MOVSD).
        bool withoutPrefix = !data.prefix66;
        if (twoByteSelection[byte] == TWO_BYTE_BY_66_F2_F3 && (op->flags & (OP_REPZ | OP_REPNZ))) {
            withoutPrefix = true;
        } else if ((op->flags & (OP_REPZ | OP_REPNZ)) && undefinedWithRepPrefix(byte)) {
            // An F2 or F3 prefix on an MMX or SSE opcode that has no form with it.
            op->inst = INVALID;
            op->imm = data.inst;
            return;
        }
        data.inst = (withoutPrefix ? 512 + 256 : 256) + byte;
    }
    const Decode* entry = decoder[data.inst];
    if (entry) {
        entry->decode(data, op);
    } else {
        op->inst = INVALID;
        op->imm = data.inst;
    }
}

// Decodes the byte after a prefix (or 0F) at the table base the prefix left.
void decodeNext(DecodeData& data, DecodedOp* op)
{
    if (data.opLen >= MAX_INSTRUCTION_LENGTH) {
        // Prefixes alone fill the longest instruction: with its opcode it would be longer,
        // which the processor refuses, and an endless run of prefixes must not be followed
        // further.
        op->inst = INVALID;
        op->imm = data.inst;
        op->flags |= OP_TOO_LONG;
        return;
    }
    decodeOpcode(data, op);
}

void decodeEa16(DecodeData& data, DecodedOp* op, uint8_t mod, uint8_t rm)
{
    // Base, index and default segment of the eight 16-bit forms.
    static constexpr uint8_t base[8] = {3, 3, 5, 5, 6, 7, 5, 3};
    static constexpr uint8_t index[8] = {6, 7, 6, 7, REG_NONE, REG_NONE, REG_NONE, REG_NONE};
    static constexpr bool stack[8] = {false, false, true, true, false, false, true, false};

    op->sibScale = 0;
    if (mod == 0 && rm == 6) {
        op->rm = REG_NONE;
        op->sibIndex = REG_NONE;
        op->seg = data.ds;
        op->disp = data.fetch16();
        return;
    }
    op->rm = base[rm];
    op->sibIndex = index[rm];
    op->seg = stack[rm] ? data.ss : data.ds;
    if (mod == 1) {
        op->disp = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(data.fetch8())));
    } else if (mod == 2) {
        op->disp = data.fetch16();
    }
}

void decodeSib(DecodeData& data, DecodedOp* op, uint8_t mod)
{
    static constexpr uint8_t index[8] = {0, 1, 2, 3, REG_NONE, 5, 6, 7};
    uint8_t sib = data.fetch8();
    uint8_t base = sib & 7;
    op->sibScale = sib >> 6;
    op->sibIndex = index[(sib >> 3) & 7];
    if (mod == 0 && base == 5) {
        op->rm = REG_NONE;
        op->seg = data.ds;
        op->disp = data.fetch32();
        return;
    }
    op->rm = base;
    op->seg = (base == 4 || (base == 5 && mod != 0)) ? data.ss : data.ds;
}

void decodeEa32(DecodeData& data, DecodedOp* op, uint8_t mod, uint8_t rm)
{
    op->rm = REG_NONE;
    op->sibIndex = REG_NONE;
    op->sibScale = 0;
    if (rm == 4) {
        decodeSib(data, op, mod);
    } else if (rm == 5 && mod == 0) {
        op->seg = data.ds;
        op->disp = data.fetch32();
        return;
    } else {
        op->rm = rm;
        op->seg = (rm == 5) ? data.ss : data.ds;
    }
    if (mod == 1) {
        op->disp = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(data.fetch8())));
    } else if (mod == 2) {
        op->disp = data.fetch32();
    }
}

// The register operand of a memory-only form: the op is invalid, its operand fields
// decoded as usual.
void memoryOnly(DecodedOp* op, uint8_t modrm)
{
    op->inst = INVALID;
    op->reg = regOf(modrm);
    op->rm = rmOf(modrm);
}

}  // namespace

uint8_t DecodeData::fetch8()
{
    if (fetchRefused) {
        return 0;
    }
    if (!big && eip - callback->getCodeSegmentBase() > 0xFFFF) {
        // 16-bit code ends at offset 0xFFFF of its segment. An instruction that runs past
        // it ends the block before it, or leaves no block, like an unexecutable page: the
        // processor raises the general-protection fault there, with EIP at the instruction.
        fetchRefused = true;
        return 0;
    }
    if ((eip >> 12) != approvedPage) {
        // Every page the instruction reaches into must be executable; one that is not
        // ends the block before this instruction, so that its fault is raised when
        // execution gets there, with EIP at the instruction.
        if (!callback->isValidExecutableAddress(eip)) {
            fetchRefused = true;
            return 0;
        }
        approvedPage = eip >> 12;
    }
    opLen++;
    return callback->fetchByte(eip);
}

uint16_t DecodeData::fetch16()
{
    uint16_t low = fetch8();
    return static_cast<uint16_t>(low | (fetch8() << 8));
}

uint32_t DecodeData::fetch32()
{
    uint32_t low = fetch16();
    return low | (static_cast<uint32_t>(fetch16()) << 16);
}

void Decode::fetchImm(DecodeData& data, DecodedOp* op) const
{
    switch (immWidth) {
    case 32:
        op->imm = data.fetch32();
        break;
    case 16: {
        uint16_t v = data.fetch16();
        op->imm = immExtend == 32 ? static_cast<uint32_t>(static_cast<int16_t>(v)) : v;
        break;
    }
    case 8: {
        uint8_t v = data.fetch8();
        if (immExtend == 32) {
            op->imm = static_cast<uint32_t>(static_cast<int8_t>(v));
        } else if (immExtend == 16) {
            op->imm = static_cast<uint16_t>(static_cast<int8_t>(v));
        } else {
            op->imm = v;
        }
        break;
    }
    default:
        break;
    }
}

void decodeEa(DecodeData& data, DecodedOp* op, uint8_t modrm)
{
    uint8_t mod = modOf(modrm);
    uint8_t rm = rmOf(modrm);
    if (mod == 3) {
        // Not a memory operand; callers only get here for forms they make invalid.
        op->rm = rm;
        op->sibIndex = REG_NONE;
        op->seg = data.ds;
        return;
    }
    if (data.ea16) {
        decodeEa16(data, op, mod, rm);
    } else {
        decodeEa32(data, op, mod, rm);
    }
}

void DecodeInst::decode(DecodeData& data, DecodedOp* op) const
{
    op->inst = id;
    fetchImm(data, op);
}

void DecodeReg::decode(DecodeData& data, DecodedOp* op) const
{
    op->inst = id;
    op->reg = reg;
    fetchImm(data, op);
}

void DecodeReg2::decode(DecodeData&, DecodedOp* op) const
{
    op->inst = id;
    op->reg = reg;
    op->rm = reg2;
}

namespace {

// ModRM with a register and a register-or-memory operand. The register form puts r/m
// into reg and ModRM reg into rm when `exchange` is set (RM), else keeps them (RMr).
void decodeRegMem(DecodeData& data, DecodedOp* op, FormIds ids, bool exchange)
{
    uint8_t modrm = data.fetch8();
    if (modOf(modrm) == 3) {
        op->inst = ids.reg;
        op->reg = exchange ? rmOf(modrm) : regOf(modrm);
        op->rm = exchange ? regOf(modrm) : rmOf(modrm);
    } else {
        op->inst = ids.mem;
        op->reg = regOf(modrm);
        decodeEa(data, op, modrm);
    }
}

}  // namespace

void DecodeRM::decode(DecodeData& data, DecodedOp* op) const
{
    decodeRegMem(data, op, ids, true);
    fetchImm(data, op);
}

void DecodeSregRM::decode(DecodeData& data, DecodedOp* op) const
{
    constexpr uint8_t SEG_CS = 1;
    constexpr uint8_t SEG_GS = 5;
    uint8_t modrm = data.fetch8();
    if (modOf(modrm) != 3) {
        decodeEa(data, op, modrm);
    }
    uint8_t seg = regOf(modrm);
    if (seg > SEG_GS || (load && seg == SEG_CS)) {
        invalidModrm(data, op, modrm);
        return;
    }
    if (modOf(modrm) == 3) {
        op->inst = ids.reg;
        op->reg = rmOf(modrm);
        op->rm = seg;
    } else {
        op->inst = ids.mem;
        op->reg = seg;
    }
}

void DecodeRMr::decode(DecodeData& data, DecodedOp* op) const
{
    decodeRegMem(data, op, ids, false);
    fetchImm(data, op);
}

void DecodeE::decode(DecodeData& data, DecodedOp* op) const
{
    uint8_t modrm = data.fetch8();
    if (modOf(modrm) == 3) {
        op->inst = ids.reg;
        op->reg = rmOf(modrm);
    } else {
        op->inst = ids.mem;
        decodeEa(data, op, modrm);
    }
    fetchImm(data, op);
}

void DecodeMem::decode(DecodeData& data, DecodedOp* op) const
{
    uint8_t modrm = data.fetch8();
    if (modOf(modrm) == 3) {
        // BOUND and LEA exist only with a memory operand: a register one would compute
        // an address from registers instead of raising the illegal-instruction signal.
        memoryOnly(op, modrm);
    } else {
        op->inst = id;
        op->reg = regOf(modrm);
        decodeEa(data, op, modrm);
    }
    fetchImm(data, op);
}

void DecodeLea::decode(DecodeData& data, DecodedOp* op) const
{
    DecodeMem::decode(data, op);
    op->seg = SEG_ZERO;
}

void DecodeRMImm::decode(DecodeData& data, DecodedOp* op) const
{
    decodeRegMem(data, op, ids, false);
    op->imm = constant;
}

void DecodeMaskRM::decode(DecodeData& data, DecodedOp* op) const
{
    DecodeRM::decode(data, op);
    op->imm &= mask;
    if (op->imm == 0) {
        op->inst = inst::nop;
    }
}

void DecodeDirect::decode(DecodeData& data, DecodedOp* op) const
{
    op->inst = id;
    op->rm = REG_NONE;
    op->sibIndex = REG_NONE;
    op->seg = data.ds;
    op->disp = data.ea16 ? data.fetch16() : data.fetch32();
}

void DecodeInstrMem::decode(DecodeData& data, DecodedOp* op) const
{
    op->seg = data.ds;
    op->inst = id;
}

void DecodeZeroInst::decode(DecodeData& data, DecodedOp* op) const
{
    if (op->flags & OP_REPNZ) {
        op->inst = f2Id;
    } else if (op->flags & OP_REPZ) {
        op->inst = f3Id;
    } else {
        op->inst = id;
    }
    fetchImm(data, op);
}

void DecodeIwIw::decode(DecodeData& data, DecodedOp* op) const
{
    op->inst = id;
    op->disp = data.fetch16();
    op->imm = data.fetch16();
}

void DecodeIdIw::decode(DecodeData& data, DecodedOp* op) const
{
    op->inst = id;
    op->disp = data.fetch32();
    op->imm = data.fetch16();
}

void DecodeEnter::decode(DecodeData& data, DecodedOp* op) const
{
    op->inst = id;
    op->imm = data.fetch16();
    op->disp = data.fetch8() & 0x1F;
}

void DecodeIntIb::decode(DecodeData& data, DecodedOp* op) const
{
    fetchImm(data, op);
    switch (op->imm) {
    case 0x80:
        op->inst = inst::int80;
        break;
    case 0x99:
        op->inst = inst::int99;
        op->imm = data.fetch32();
        break;
    case 0x9A:
        op->inst = inst::int9A;
        break;
    case 0x9B:
        op->inst = inst::int9B;
        break;
    default:
        op->inst = inst::intIb;
        break;
    }
}

void DecodeRdtsc::decode(DecodeData& data, DecodedOp* op) const
{
    op->inst = id;
    op->imm = data.blockOpIndex;
}

void DecodeSeg::decode(DecodeData& data, DecodedOp* op) const
{
    data.ds = seg;
    data.ss = seg;
    decodeNext(data, op);
}

void DecodePrefix::decode(DecodeData& data, DecodedOp* op) const
{
    action(data, op);
}

void prefixTwoByte(DecodeData& data, DecodedOp* op)
{
    data.opCode += 256;
    decodeNext(data, op);
}

// The size prefixes select the size other than the code segment's, however often and
// in whatever order they appear: after a 66 the one-byte map is read from the 16-bit
// half in 32-bit code, where a second 66 or a 67 must not flip back to 32 bits.
void prefixOperandSize(DecodeData& data, DecodedOp* op)
{
    data.prefix66 = 1;
    data.opCode = data.big ? 0 : 512;
    decodeNext(data, op);
}

void prefixAddressSize(DecodeData& data, DecodedOp* op)
{
    data.ea16 = data.big ? 1 : 0;
    decodeNext(data, op);
}

void prefixLock(DecodeData& data, DecodedOp* op)
{
    op->flags |= OP_LOCK;
    decodeNext(data, op);
}

void prefixRepZ(DecodeData& data, DecodedOp* op)
{
    op->flags |= OP_REPZ;
    decodeNext(data, op);
}

void prefixRepNZ(DecodeData& data, DecodedOp* op)
{
    op->flags |= OP_REPNZ;
    decodeNext(data, op);
}

void DecodeGrp::decode(DecodeData& data, DecodedOp* op) const
{
    uint8_t modrm = data.fetch8();
    const GroupForm& form = forms[regOf(modrm)];
    bool memory = modOf(modrm) != 3;

    if (form.operand == GroupOperand::callback) {
        // The emulator's private escape, honoured only where the emulator put it: an
        // unprefixed FE /7 in its call-back page, with 8 bytes of its own after the ModRM
        // byte that the handler never reads. Anywhere else FE /7 is no instruction, as on
        // the processor.
        const uint32_t start = data.eip - data.opLen;
        if (data.opLen == 2 && (start & ~0xFFFu) == CALLBACK_PAGE_ADDRESS) {
            for (int i = 0; i < 8; i++) {
                data.fetch8();
            }
            op->inst = form.mem;
            return;
        }
        if (memory) {
            decodeEa(data, op, modrm);
        }
        invalidModrm(data, op, modrm);
        return;
    }
    if (memory) {
        decodeEa(data, op, modrm);
    }
    if (form.mem == INVALID && form.reg == INVALID) {
        invalidModrm(data, op, modrm);
        return;
    }
    if (memory) {
        op->inst = form.mem;
    } else {
        op->inst = form.reg;
        op->reg = rmOf(modrm);
    }

    switch (form.operand) {
    case GroupOperand::none:
        fetchImm(data, op);
        break;
    case GroupOperand::imm8:
        op->imm = data.fetch8();
        break;
    case GroupOperand::imm16:
        op->imm = data.fetch16();
        break;
    case GroupOperand::imm32:
        op->imm = data.fetch32();
        break;
    case GroupOperand::bit16:
        op->imm = 1u << (data.fetch8() & 15);
        break;
    case GroupOperand::bit32:
        op->imm = 1u << (data.fetch8() & 31);
        break;
    default: {
        // Shift and rotate counts: masked to 5 bits; 0 changes nothing and runs as NOP;
        // RCL and RCR of bytes and words rotate through CF, modulo 9 and 17.
        uint32_t count = one ? 1 : (data.fetch8() & 0x1F);
        if (count == 0) {
            op->inst = inst::nop;
        } else if (form.operand == GroupOperand::count8rc) {
            count %= 9;
        } else if (form.operand == GroupOperand::count16rc) {
            count %= 17;
        }
        op->imm = count;
        break;
    }
    }
}

void DecodeFPU::decode(DecodeData& data, DecodedOp* op) const
{
    uint8_t modrm = data.fetch8();
    const FpuForm& form = forms[regOf(modrm)];
    if (modOf(modrm) != 3) {
        decodeEa(data, op, modrm);
        if (form.mem == INVALID) {
            invalidModrm(data, op, modrm);
        } else {
            op->inst = form.mem;
            op->imm = static_cast<uint32_t>(escape) << 8 | modrm;
        }
        return;
    }
    uint16_t id = form.reg[rmOf(modrm)];
    if (id == INVALID) {
        invalidModrm(data, op, modrm);
    } else {
        op->inst = id;
        op->reg = rmOf(modrm);
        op->imm = static_cast<uint32_t>(escape) << 8 | modrm;
    }
}

void DecodeNopRm::decode(DecodeData& data, DecodedOp* op) const
{
    uint8_t modrm = data.fetch8();
    if (modOf(modrm) != 3) {
        decodeEa(data, op, modrm);
    }
    op->inst = inst::nop;
}

void DecodeSSE2custom::decode(DecodeData& data, DecodedOp* op) const
{
    uint8_t modrm = data.fetch8();
    const SseForm& form = (op->flags & OP_REPZ) ? f3 : (op->flags & OP_REPNZ) ? f2 : plain;
    op->flags &= ~OP_REPZ;
    if (modOf(modrm) == 3) {
        op->inst = form.ids.reg;
        op->reg = form.direct ? regOf(modrm) : rmOf(modrm);
        op->rm = form.direct ? rmOf(modrm) : regOf(modrm);
    } else {
        op->inst = form.ids.mem;
        op->reg = regOf(modrm);
        decodeEa(data, op, modrm);
    }
    fetchImm(data, op);
}

namespace {

// Decodes one instruction at `address` into op. False when it cannot be fetched.
bool decodeOne(DecodeData& data, DecodedOp* op, uint32_t address, bool big)
{
    data.ds = SEG_DS;
    data.ss = SEG_SS;
    data.big = big ? 1 : 0;
    data.ea16 = big ? 0 : 1;
    data.opCode = big ? 512 : 0;
    data.prefix66 = 0;
    data.opLen = 0;
    data.eip = address;
    decodeOpcode(data, op);
    if (data.fetchRefused) {
        return false;
    }

    // LOCK: the memory forms of XCHG lock without the prefix; a LOCK prefix on an
    // instruction without a locked form (a register destination, a form that only reads
    // memory, anything outside the lockable read-modify-write set) is undefined, and the
    // processor refuses it with #UD.
    if (op->inst == inst::xchge8r8 || op->inst == inst::xchge16r16 ||
        op->inst == inst::xchge32r32) {
        op->flags |= OP_LOCK;
    }
    if ((op->flags & OP_LOCK) && op->inst != INVALID) {
        if (uint16_t locked = lockedInstruction(op->inst)) {
            op->inst = locked;
        } else {
            op->inst = INVALID;
        }
    }

    uint32_t len = data.opLen;
    op->len = len < 1 ? 1 : (len > MAX_INSTRUCTION_LENGTH ? MAX_INSTRUCTION_LENGTH : len);
    op->flags = static_cast<uint8_t>((op->flags & ~OP_ADDRESS16) | (data.ea16 ? OP_ADDRESS16 : 0));
    op->codeFlags = big ? OP_CODE32 : 0;
    return true;
}

// The cache slot of a direct branch target. With a 16-bit operand size the target
// offset wraps at 64 KB within the code segment; imm is rewritten so that the end of
// the instruction plus imm is the wrapped offset for the handler too.
uint32_t resolveDirectTarget(DecodeData& data, DecodedOp* op)
{
    uint32_t target = data.eip + op->imm;
    if ((data.opCode & 512) == 0) {
        uint32_t base = data.callback->getCodeSegmentBase();
        uint32_t after = data.eip - base;
        uint32_t wrapped = (after + op->imm) & 0xFFFF;
        op->imm = wrapped - after;
        target = base + wrapped;
    }
    op->disp = reinterpret_cast<uintptr_t>(data.callback->getOpLocation(target));
    return target;
}

// Moves the count ops decoded side by side in scratch into pool records, a run of records
// side by side when the pool has one (so that an op's successor is the record after it,
// which the handlers count on to pass control on quickly) and else one by one, linked in
// order. The last op keeps the link it was decoded with.
DecodedOp* placeBlock(DecodedOp* scratch, uint32_t count)
{
    DecodedOp* const run = DecodedOp::allocRun(count);
    if (!run && (instructionBranchClass(scratch[count - 1].inst) & BRANCH_DIRECT)) {
        scratch[count - 1].reg = 0;  // its ops are not side by side: no loop distance
    }
    DecodedOp* first = nullptr;
    DecodedOp* previous = nullptr;
    for (uint32_t i = 0; i < count; i++) {
        DecodedOp* const op = run ? run + i : DecodedOp::alloc();
        *op = scratch[i];
        if (previous) {
            previous->next = op;
        } else {
            first = op;
        }
        previous = op;
    }
    return first;
}

}  // namespace

DecodedOp* decodeBlock(DecodeBlockCallback& callback, uint32_t address, bool big, uint32_t& opCount,
                       uint32_t& totalLength, uint32_t maxOps)
{
    opCount = 0;
    totalLength = 0;
    if (!callback.isValidExecutableAddress(address)) {
        return nullptr;
    }

    DecodeData data{};
    data.callback = &callback;
    data.approvedPage = address >> 12;

    // The block is decoded into this thread's scratch ops first: how many ops it has is
    // known only at its end.
    thread_local std::vector<DecodedOp> scratch(MAX_BLOCK_OPS);
    thread_local std::vector<uint32_t> starts(MAX_BLOCK_OPS);
    uint32_t eip = address;
    while (true) {
        starts[opCount] = eip;
        DecodedOp* const op = &scratch[opCount];
        op->reset();
        if (!decodeOne(data, op, eip, big)) {
            // The instruction reaches into a page that may not be executed: the block
            // ends before it, or there is none when it is the first.
            if (opCount == 0) {
                return nullptr;
            }
            break;
        }
        eip = data.eip;
        op->end = starts[opCount] + op->len;
        totalLength += op->len;
        opCount++;
        data.blockOpIndex++;

        if (data.opLen > MAX_INSTRUCTION_LENGTH) {
            // The processor refuses an instruction longer than 15 bytes with #GP before it
            // does anything: the op becomes the invalid one, marked for that fault.
            op->inst = INVALID;
            op->flags |= OP_TOO_LONG;
        }
        if (op->inst == INVALID) {
            break;
        }
        uint8_t branch = instructionBranchClass(op->inst);
        if (branch & BRANCH_DIRECT) {
            // A branch back to an op of its own block (a loop) keeps in reg how many ops
            // back that op lies (at most 255; 0 for none), so that with the block's ops
            // side by side the branch has its target op at hand (cachedBranchTarget).
            const uint32_t target = resolveDirectTarget(data, op);
            op->reg = 0;
            for (uint32_t i = opCount - 1; i-- > 0 && opCount - 1 - i <= UINT8_MAX;) {
                if (starts[i] == target) {
                    op->reg = uint8_t(opCount - 1 - i);
                    break;
                }
            }
        }
        if (!callback.shouldContinue(eip) || opCount > maxOps) {
            break;
        }
        if ((branch & BRANCH_ENDS_BLOCK) || op->inst == inst::callJw || op->inst == inst::callJd) {
            break;
        }
        if (opCount >= MAX_BLOCK_OPS) {
            op->flags |= OP_CUT;
            op->next = DecodedOp::allocDone();
            break;
        }
        if (branch & BRANCH_DIRECT) {
            break;
        }
    }
    return placeBlock(scratch.data(), opCount);
}
