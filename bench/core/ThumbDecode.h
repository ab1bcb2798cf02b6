// One Thumb instruction (every ARMv7-M encoding) decoded as the bench needs it: its size, its
// kind, a direct branch's target and a load's or store's operands. The cycle costs, the access
// sites, the block counts, coverage and the report's call chain all read code through here;
// each decodes a block once, when it first sees it.
#pragma once

#include "bench/core/ThumbCode.h"

#include <cstdint>
#include <optional>
#include <span>

namespace mvx::bench {

enum class ThumbKind : std::uint8_t {
    other,          // data processing, MRS, hints, barriers, UDF, coprocessor and unallocated space
    load,           // LDR, LDRB, LDRH, LDRSB, LDRSH, any addressing (LDR pc: writes_pc)
    store,          // STR, STRB, STRH
    load_exclusive, // LDREX, LDREXB, LDREXH
    store_exclusive, // STREX, STREXB, STREXH
    load_dual,       // LDRD
    store_dual,      // STRD
    load_multiple,   // LDM, LDMDB, POP
    store_multiple,  // STM, STMDB, PUSH
    table_branch,    // TBB, TBH
    branch,          // B, B<cc>, CBZ, CBNZ, BL: the target known at decode
    branch_register, // BX, BLX, MOV pc, ADD pc
    it,
    isb,
    msr,
    cps,
    wfi,
    svc,
    bkpt,
    multiply,                 // MUL
    multiply_accumulate,      // MLA, MLS
    long_multiply,            // UMULL, SMULL
    long_multiply_accumulate, // UMLAL, SMLAL
    divide,                   // SDIV, UDIV
};

// The few 16-bit data-processing forms the bench reads the operands of (a counting loop's
// steps): MOVS, CMP, ADDS and SUBS with an immediate (ADDS and SUBS Rd, Rn, #imm3 too), UXTB.
enum class ThumbData : std::uint8_t {
    none,
    move_immediate,
    compare_immediate,
    add_immediate,
    subtract_immediate,
    zero_extend_byte
};
struct ThumbOperation {
    ThumbData op = ThumbData::none;
    int rd = -1; // the register written (CMP: none)
    int rn = -1; // the register read
    std::uint32_t immediate = 0;
};

// Where a load or store reaches: base + (index << shift) + offset (before the base's
// write-back; the base alone for post-indexed forms), `words` accesses of `width` bits from
// there (downwards for LDMDB, STMDB, PUSH). `known` is false for an encoding whose address
// form the architecture leaves undefined.
struct ThumbMemory {
    int base = -1;  // register number; 15 for a PC-relative address
    int index = -1; // register number, or -1
    unsigned shift = 0;
    std::int32_t offset = 0;
    unsigned width = 32;
    unsigned words = 1; // 2 for LDRD, STRD; the registers of the list for LDM, STM, PUSH, POP
    bool down = false;
    bool known = true;
};

struct ThumbInstruction {
    unsigned bytes = 2; // 2 or 4; what is left of a 32-bit encoding cut short by the code's end
    bool cut = false;   // such an encoding: nothing else is decoded
    ThumbKind kind = ThumbKind::other;
    bool conditional = false;             // B<cc>, CBZ, CBNZ
    bool link = false;                    // BL, BLX rm
    bool writes_pc = false;               // a load into the pc: LDR pc, POP or LDM with pc
    bool ends_block = false;              // the engine ends its translated block after it
    std::optional<std::uint32_t> target;  // where a branch of kind `branch` goes
    std::optional<std::uint32_t> literal; // the data address of a PC-relative load
    int rt = -1;        // the register a single load writes (for STREX, its status register)
    ThumbMemory memory; // every load and store kind, and TBB, TBH
    // B<cc>: its condition (0 to 13). CBZ, CBNZ: the register tested, and whether the branch
    // is taken on a value that is not zero.
    int condition = -1;
    int tested = -1;
    bool on_nonzero = false;
    // A single store: the register whose value it writes. A single load or store with an
    // immediate offset: whether its base is written back (pre- or post-indexed).
    int source = -1;
    bool writeback = false;
    ThumbOperation data; // other: the forms ThumbData names
    // SDIV, UDIV: dividend and divisor registers.
    unsigned dividend = 0;
    unsigned divisor = 0;
    bool is_signed = false;
};

// The instruction at the start of `code`, which lies at `address`; none when fewer than two
// bytes are left.
std::optional<ThumbInstruction> decode_thumb(std::span<const std::uint8_t> code,
                                             std::uint32_t address);

// Number of instructions in `code`, a whole number of Thumb encodings.
unsigned thumb_instruction_count(std::span<const std::uint8_t> code);

// Bytes of the instruction at the start of `code`: 2, or 4 for a 32-bit encoding.
unsigned thumb_instruction_bytes(std::span<const std::uint8_t> code);

} // namespace mvx::bench
