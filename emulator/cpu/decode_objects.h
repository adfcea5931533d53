// The decoder object classes. Their instances are generated from tables/opcodes.tsv
// (decoder_tables.cpp) and are immutable; this header is shared by the decoder and the
// generated tables only.
#pragma once

#include "decoder.h"

#include <cstdint>

// Id pair of an operand form: register form and memory form.
struct FormIds {
    uint16_t reg;
    uint16_t mem;
};

// Base of the classes whose objects carry one instruction id.
class DecodeId : public Decode {
public:
    constexpr DecodeId(uint16_t id, Imm imm = {}) : Decode(imm), id(id) {}

protected:
    uint16_t id;
};

class DecodeInst : public DecodeId {
public:
    using DecodeId::DecodeId;
    void decode(DecodeData& data, DecodedOp* op) const override;
};

class DecodeReg : public Decode {
public:
    constexpr DecodeReg(uint8_t reg, uint16_t id, Imm imm = {}) : Decode(imm), reg(reg), id(id) {}
    void decode(DecodeData& data, DecodedOp* op) const override;

private:
    uint8_t reg;
    uint16_t id;
};

class DecodeReg2 : public Decode {
public:
    constexpr DecodeReg2(uint8_t reg, uint8_t reg2, uint16_t id, Imm imm = {})
        : Decode(imm), reg(reg), reg2(reg2), id(id)
    {
    }
    void decode(DecodeData& data, DecodedOp* op) const override;

private:
    uint8_t reg;
    uint8_t reg2;
    uint16_t id;
};

// ModRM forms. RM: register form puts r/m into reg and reg into rm; RMr keeps them; E
// has one operand (r/m into reg). Memory forms put ModRM reg into reg.
class DecodeRM : public Decode {
public:
    constexpr DecodeRM(FormIds ids, Imm imm = {}) : Decode(imm), ids(ids) {}
    void decode(DecodeData& data, DecodedOp* op) const override;

protected:
    FormIds ids;
};

class DecodeRMr : public DecodeRM {
public:
    using DecodeRM::DecodeRM;
    void decode(DecodeData& data, DecodedOp* op) const override;
};

class DecodeE : public DecodeRM {
public:
    using DecodeRM::DecodeRM;
    void decode(DecodeData& data, DecodedOp* op) const override;
};

// Memory-only operand; a register operand makes the op invalid.
class DecodeMem : public DecodeId {
public:
    using DecodeId::DecodeId;
    void decode(DecodeData& data, DecodedOp* op) const override;
};

// As DecodeMem, forming a plain offset (no segment base).
class DecodeLea : public DecodeMem {
public:
    using DecodeMem::DecodeMem;
    void decode(DecodeData& data, DecodedOp* op) const override;
};

// MOV to or from a segment register (8C, 8E): RM, but ModRM reg must name ES to GS, and a
// load (8E) may not name CS. The other encodings are the invalid instruction, as on the
// processor.
class DecodeSregRM : public DecodeRM {
public:
    constexpr DecodeSregRM(FormIds ids, bool load) : DecodeRM(ids), load(load) {}
    void decode(DecodeData& data, DecodedOp* op) const override;

private:
    bool load;
};

class DecodeRMImm : public Decode {
public:
    constexpr DecodeRMImm(FormIds ids, uint32_t constant) : ids(ids), constant(constant) {}
    void decode(DecodeData& data, DecodedOp* op) const override;

private:
    FormIds ids;
    uint32_t constant;
};

class DecodeMaskRM : public DecodeRM {
public:
    constexpr DecodeMaskRM(FormIds ids, uint32_t mask, Imm imm) : DecodeRM(ids, imm), mask(mask) {}
    void decode(DecodeData& data, DecodedOp* op) const override;

private:
    uint32_t mask;
};

// Moffs forms: an absolute offset of the address size, in the default data segment.
class DecodeDirect : public DecodeId {
public:
    using DecodeId::DecodeId;
    void decode(DecodeData& data, DecodedOp* op) const override;
};

// Fixed-operand string forms and XLAT, whose segment a prefix can override.
class DecodeInstrMem : public DecodeId {
public:
    using DecodeId::DecodeId;
    void decode(DecodeData& data, DecodedOp* op) const override;
};

class DecodeZeroInst : public Decode {
public:
    constexpr DecodeZeroInst(uint16_t id, uint16_t f2Id, uint16_t f3Id, Imm imm = {})
        : Decode(imm), id(id), f2Id(f2Id), f3Id(f3Id)
    {
    }
    void decode(DecodeData& data, DecodedOp* op) const override;

private:
    uint16_t id, f2Id, f3Id;
};

// Far pointers: offset into disp, selector into imm.
class DecodeIwIw : public DecodeId {
public:
    using DecodeId::DecodeId;
    void decode(DecodeData& data, DecodedOp* op) const override;
};

class DecodeIdIw : public DecodeId {
public:
    using DecodeId::DecodeId;
    void decode(DecodeData& data, DecodedOp* op) const override;
};

class DecodeEnter : public DecodeId {
public:
    using DecodeId::DecodeId;
    void decode(DecodeData& data, DecodedOp* op) const override;
};

class DecodeIntIb : public Decode {
public:
    constexpr DecodeIntIb() : Decode(Imm{8, 0}) {}
    void decode(DecodeData& data, DecodedOp* op) const override;
};

class DecodeRdtsc : public DecodeId {
public:
    using DecodeId::DecodeId;
    void decode(DecodeData& data, DecodedOp* op) const override;
};

// Prefixes: change the decoding state, then decode the next byte.
class DecodeSeg : public Decode {
public:
    constexpr DecodeSeg(uint8_t seg) : seg(seg) {}
    void decode(DecodeData& data, DecodedOp* op) const override;

private:
    uint8_t seg;
};

// What a prefix (or the 0F escape) changes before the next byte is decoded.
using PrefixAction = void (*)(DecodeData& data, DecodedOp* op);

// 0F, 66, 67, LOCK, REP and REPNE: one class, its instances differing in their action.
class DecodePrefix : public Decode {
public:
    constexpr DecodePrefix(PrefixAction action) : action(action) {}
    void decode(DecodeData& data, DecodedOp* op) const override;

private:
    PrefixAction action;
};

// The actions; each ends by decoding the next byte.
void prefixTwoByte(DecodeData& data, DecodedOp* op);
void prefixOperandSize(DecodeData& data, DecodedOp* op);
void prefixAddressSize(DecodeData& data, DecodedOp* op);
void prefixLock(DecodeData& data, DecodedOp* op);
void prefixRepZ(DecodeData& data, DecodedOp* op);
void prefixRepNZ(DecodeData& data, DecodedOp* op);

// What follows the ModRM byte of a group form.
enum class GroupOperand : uint8_t {
    none,
    imm8,
    imm16,
    imm32,
    count8,
    count8rc,
    count16,
    count16rc,
    count32,
    bit16,
    bit32,
    callback,
};

// One ModRM reg value of a group: its ids (INVALID where the form does not exist).
struct GroupForm {
    uint16_t mem;
    uint16_t reg;
    GroupOperand operand;
};

// The group objects (80-83, C0-C1, D0-D3, F6-F7, FE-FF, 0F 00, 0F 01, 0F 18, 0F 71-73,
// 0F AE, 0F BA, 0F C7): the form chosen by ModRM reg; the register operand of a
// register form is r/m, in reg.
class DecodeGrp : public Decode {
public:
    constexpr DecodeGrp(const GroupForm* forms, bool one, Imm imm = {})
        : Decode(imm), forms(forms), one(one)
    {
    }
    void decode(DecodeData& data, DecodedOp* op) const override;

private:
    const GroupForm* forms;  // 8 entries
    bool one;                // shift count 1, no count byte
};

// One ModRM reg value of an x87 escape: the memory form and the register forms by r/m.
struct FpuForm {
    uint16_t mem;
    uint16_t reg[8];
};

// The x87 escapes D8 to DF. Every x87 op carries its opcode in `imm` as the environment
// images record it: the escape's low three bits above the ModRM byte.
class DecodeFPU : public Decode {
public:
    constexpr DecodeFPU(const FpuForm* forms, uint8_t escape) : forms(forms), escape(escape) {}
    void decode(DecodeData& data, DecodedOp* op) const override;

private:
    const FpuForm* forms;  // 8 entries
    uint8_t escape;        // 0 for D8 to 7 for DF
};

// 0F 19 to 0F 1E: a NOP whose ModRM operand is decoded and ignored.
class DecodeNopRm : public Decode {
public:
    void decode(DecodeData& data, DecodedOp* op) const override;
};

// The SSE forms chosen by the F3 and F2 prefixes (F3 first, then F2, else plain). The
// register form puts ModRM reg into reg and r/m into rm where its `direct` flag is set,
// and the other way round where it is clear. The F3 bit is used up by the choice.
struct SseForm {
    FormIds ids;
    bool direct;
};

class DecodeSSE2custom : public Decode {
public:
    constexpr DecodeSSE2custom(SseForm plain, SseForm f2, SseForm f3, Imm imm = {})
        : Decode(imm), plain(plain), f2(f2), f3(f3)
    {
    }
    void decode(DecodeData& data, DecodedOp* op) const override;

private:
    SseForm plain, f2, f3;
};

// SSE: no F2 form (F2 decodes the plain form).
class DecodeSSE : public DecodeSSE2custom {
public:
    constexpr DecodeSSE(FormIds plain, FormIds f3, Imm imm = {})
        : DecodeSSE2custom({plain, true}, {plain, true}, {f3, true}, imm)
    {
    }
};

class DecodeSSE2 : public DecodeSSE2custom {
public:
    constexpr DecodeSSE2(FormIds plain, FormIds f2, FormIds f3, Imm imm = {})
        : DecodeSSE2custom({plain, true}, {f2, true}, {f3, true}, imm)
    {
    }
};

class DecodeSSE2r : public DecodeSSE2custom {
public:
    constexpr DecodeSSE2r(FormIds plain, FormIds f2, FormIds f3, Imm imm = {})
        : DecodeSSE2custom({plain, false}, {f2, false}, {f3, false}, imm)
    {
    }
};
