// The cycle rules, from the core's instruction timings, with the bench's choice where the
// manual gives a range or leaves the figure to the neighbours of an instruction.
//
// Per instruction:
// - Data processing (moves, adds, logic, shifts, compares, tests, extends, bit fields), MUL: 1.
//   MLA, MLS: 2.
// - UMULL, SMULL: 5 and UMLAL, SMLAL: 7, the top of the manual's 3-5 and 4-7, and SDIV, UDIV: 12,
//   the top of 2-12 (the block cannot see the operands; `divide_cycles` gives the figure for
//   known operands, which the core model charges in place of 12 as each divide runs). Where the
//   time depends on data otherwise, the bench never runs faster than the chip.
// - Single loads (LDR, LDRB, LDRH, LDRSB, LDRSH, any addressing, LDREX*, and STREX*, which the
//   manual pipelines like a load): 2, or 1 when pipelined: the previous instruction of the block
//   is such a load and its destination is not among the registers this one's address is
//   computed from (base and offset).
// - Single stores (STR, STRB, STRH): 1, the data going out while the next instruction runs; 2
//   when the next instruction of the block is itself a memory access (nothing pipelines after a
//   store), unless the store is pipelined after a load as above. A store last in the block
//   counts 1.
// - LDRD, STRD: 1 + 2. LDM, STM, PUSH, POP: 1 + N, N the registers in the list (PC and LR
//   included). These never pipeline with their neighbours.
// - A load into PC (LDR pc, POP or LDM with pc) and TBB, TBH (2): the load, plus the refill of
//   the taken branch (see below).
// - Branches B, B<cc>, CBZ, CBNZ, BL, BX, BLX, MOV pc, ADD pc: 1, plus the refill when taken.
// - IT: 0 when folded onto the 16-bit instruction just before it in the block, else 1.
// - MRS 1, MSR 2 (the write must be in force for the next instruction), CPSID, CPSIE 1.
// - NOP and other hints, WFI, WFE, SEV (the wait itself is counted by the core model), DMB,
//   DSB, CLREX, SVC, BKPT, UDF: 1. ISB: 1 + the refill of the instruction after it (P for that
//   instruction, as after an early-known branch; 1 when the block ends at the ISB).
// - Anything not recognised (coprocessor space, encodings the M3 does not have): 1.
// Instructions made conditional by IT are charged as if their condition passed. Unaligned
// loads and stores, the extra fetch cycle a literal load may cost, and stalls of the bus are
// not modelled.
//
// Refill P of a taken branch, 1 to 3 by the target's width and alignment and by how early the
// core knows the target address:
// - target known at decode (B, B<cc>, CBZ, CBNZ, BL): 1 when the first fetched word holds the
//   whole target instruction (a 16-bit one, or a 32-bit one on a word boundary), 2 for a
//   32-bit target at an address that is 2 modulo 4 (it spans two words);
// - target from a register (BX, BLX, MOV pc, ADD pc), known only at execute: one more, 2 or 3;
// - target loaded from memory (LDR pc, POP or LDM with pc, TBB, TBH): 3.
//
// Flash wait states (`flash_wait_states`, 0 on the board's zero-wait-state flash at 16 MHz):
// each word the core must wait for from flash adds that many cycles: a refill from a flash
// target (one word, two for a 32-bit target spanning two words) and a literal load (a load
// whose address is PC-relative, so known here; two words for LDRD). Sequential fetches are
// taken as hidden by the prefetch, and loads through a register address are not charged: their
// address is not known from the code.
//
// A taken branch to the very next instruction looks like a fall-through and goes without its
// refill.
#include "bench/core/CycleCost.h"

#include "MirvexMemory.h"
#include "bench/core/ThumbCode.h"

#include <algorithm>
#include <bit>

namespace mvx::bench {
namespace {

// How an instruction uses the data bus, for the pipelining rules.
enum class Access : std::uint8_t {
    none,
    load,  // a single load, or LDREX / STREX: pipelines after a load, and lets the next pipeline
    store, // a single store
    other, // LDRD, STRD, LDM, STM, PUSH, POP, TBB, TBH, a load into PC: never pipelined
};

struct Instruction {
    unsigned bytes = 2;
    std::uint32_t cycles = 1;
    Access access = Access::none;
    int loaded = -1;                      // the register a single load writes
    std::uint32_t address_registers = 0;  // the registers its address is computed from
    std::optional<std::uint32_t> literal; // the address of a PC-relative load
    std::uint32_t literal_words = 1;      // words it reads there
    BranchTarget branch = BranchTarget::none;
    std::optional<std::uint32_t> direct_target;
    bool it = false;
    bool isb = false;
    bool divide = false;
};

constexpr std::uint32_t reg(unsigned r) {
    return 1u << r;
}

bool in_flash(std::uint32_t address) {
    return address - memory::kFlashOrigin < memory::kFlashLength;
}

// PC as a PC-relative load or a branch sees it: the instruction's address + 4, word-aligned
// for loads.
constexpr std::uint32_t literal_base(std::uint32_t address) {
    return (address + 4) & ~3u;
}

constexpr std::uint32_t sign_extend(std::uint32_t value, unsigned bits) {
    const std::uint32_t sign = 1u << (bits - 1);
    return (value ^ sign) - sign;
}

void single_load(Instruction& d, unsigned rt, std::uint32_t address_registers) {
    d.access = Access::load;
    d.cycles = 2;
    d.loaded = static_cast<int>(rt);
    d.address_registers = address_registers;
}

void single_store(Instruction& d, std::uint32_t address_registers) {
    d.access = Access::store;
    d.address_registers = address_registers;
}

void multiple(Instruction& d, unsigned registers) {
    d.access = Access::other;
    d.cycles = 1 + registers;
}

void immediate_branch(Instruction& d, std::uint32_t address, std::uint32_t offset) {
    d.branch = BranchTarget::immediate;
    d.direct_target = address + 4 + offset;
}

Instruction decode16(std::uint16_t hw, std::uint32_t address) {
    Instruction d;
    const unsigned low = hw & 7;        // Rt or Rd
    const unsigned mid = (hw >> 3) & 7; // Rn
    if ((hw & 0xF800) == 0x4800) {      // ldr rt, [pc, #imm8 * 4]
        single_load(d, (hw >> 8) & 7, reg(15));
        d.literal = literal_base(address) + (hw & 0xFFu) * 4;
    } else if ((hw & 0xF000) == 0x5000) { // register offset: str, strh, strb, then five loads
        const std::uint32_t regs = reg(mid) | reg((hw >> 6) & 7);
        if (((hw >> 9) & 7) < 3) {
            single_store(d, regs);
        } else {
            single_load(d, low, regs);
        }
    } else if ((hw & 0xE000) == 0x6000 || (hw & 0xF000) == 0x8000) { // imm5: word, byte, half
        if ((hw & 0x0800) != 0) {
            single_load(d, low, reg(mid));
        } else {
            single_store(d, reg(mid));
        }
    } else if ((hw & 0xF000) == 0x9000) { // sp-relative
        if ((hw & 0x0800) != 0) {
            single_load(d, (hw >> 8) & 7, reg(13));
        } else {
            single_store(d, reg(13));
        }
    } else if ((hw & 0xFF00) == 0x4700 || (hw & 0xFD87) == 0x4487) { // bx, blx; add, mov pc
        d.branch = BranchTarget::register_value;
    } else if ((hw & 0xF500) == 0xB100) { // cbz, cbnz
        immediate_branch(d, address, ((hw >> 3) & 0x1Fu) << 1 | ((hw >> 9) & 1u) << 6);
    } else if ((hw & 0xFE00) == 0xB400) { // push, LR in bit 8
        multiple(d, std::popcount(hw & 0x1FFu));
    } else if ((hw & 0xFE00) == 0xBC00) { // pop, PC in bit 8
        multiple(d, std::popcount(hw & 0x1FFu));
        if ((hw & 0x0100) != 0) {
            d.branch = BranchTarget::loaded;
        }
    } else if ((hw & 0xF000) == 0xC000) { // stmia, ldmia
        multiple(d, std::popcount(hw & 0xFFu));
    } else if ((hw & 0xFF00) == 0xBF00 && (hw & 0xF) != 0) {
        d.it = true;
    } else if ((hw & 0xF000) == 0xD000 && ((hw >> 8) & 0xF) < 0xE) { // b<cc>; not udf, svc
        immediate_branch(d, address, sign_extend((hw & 0xFFu) << 1, 9));
    } else if ((hw & 0xF800) == 0xE000) { // b
        immediate_branch(d, address, sign_extend((hw & 0x7FFu) << 1, 12));
    }
    return d; // everything else: data processing, multiply, hints, cps, svc, bkpt, udf: 1
}

// Load and store multiple, dual and exclusive, table branch: op1 01, op2 00xxxxx.
Instruction decode_load_store_multiple(std::uint16_t hw1, std::uint16_t hw2,
                                       std::uint32_t address) {
    Instruction d;
    d.bytes = 4;
    const unsigned rn = hw1 & 0xF;
    const bool load = (hw1 & 0x0010) != 0;
    const unsigned op1 = (hw1 >> 7) & 3;
    const unsigned op2 = (hw1 >> 4) & 3;
    if ((hw1 & 0x0040) == 0) { // ldm, stm: increment after (1) or decrement before (2)
        if (op1 == 1 || op1 == 2) {
            multiple(d, std::popcount(hw2 & (load ? 0xDFFFu : 0x5FFFu)));
            if (load && (hw2 & 0x8000) != 0) {
                d.branch = BranchTarget::loaded;
            }
        }
    } else if (op1 == 0 && op2 == 0) { // strex rd, rt, [rn]
        single_load(d, (hw2 >> 8) & 0xF, reg(rn));
    } else if (op1 == 0 && op2 == 1) { // ldrex rt, [rn]
        single_load(d, hw2 >> 12, reg(rn));
    } else if ((op1 & 2) != 0 || (op2 & 2) != 0) { // ldrd, strd
        multiple(d, 2);
        if (load && rn == 15) {
            const std::uint32_t offset = (hw2 & 0xFFu) * 4;
            d.literal = (hw1 & 0x0080) != 0 ? literal_base(address) + offset
                                            : literal_base(address) - offset;
            d.literal_words = 2;
        }
    } else if (op1 == 1 && ((hw2 >> 4) & 0xE) == 0) { // tbb, tbh
        d.access = Access::other;
        d.cycles = 2;
        d.branch = BranchTarget::loaded;
        if (rn == 15) {
            d.literal = address + 4; // the table follows the instruction
        }
    } else if (op1 == 1) { // ldrexb, ldrexh, strexb, strexh
        single_load(d, load ? hw2 >> 12 : hw2 & 0xF, reg(rn));
    }
    return d;
}

// Branches and miscellaneous control: op1 10, op 1.
Instruction decode_branch_control(std::uint16_t hw1, std::uint16_t hw2, std::uint32_t address) {
    Instruction d;
    d.bytes = 4;
    const std::uint32_t s = (hw1 >> 10) & 1;
    const std::uint32_t j1 = (hw2 >> 13) & 1;
    const std::uint32_t j2 = (hw2 >> 11) & 1;
    const std::uint32_t imm11 = hw2 & 0x7FFu;
    switch (((hw2 >> 12) & 1) | ((hw2 >> 13) & 2)) { // bits 14 and 12 of the second halfword
    case 0:
        if (((hw1 >> 7) & 7) != 7) { // b<cc>.w
            const std::uint32_t offset =
                s << 20 | j2 << 19 | j1 << 18 | (hw1 & 0x3Fu) << 12 | imm11 << 1;
            immediate_branch(d, address, sign_extend(offset, 21));
        } else if ((hw1 & 0xFFE0) == 0xF380) { // msr
            d.cycles = 2;
        } else if (hw1 == 0xF3BF && ((hw2 >> 4) & 0xF) == 6) {
            d.isb = true;
        } // mrs, hints, dsb, dmb, clrex, udf: 1
        break;
    case 1:   // b.w
    case 3: { // bl
        const std::uint32_t i1 = ~(j1 ^ s) & 1;
        const std::uint32_t i2 = ~(j2 ^ s) & 1;
        const std::uint32_t offset =
            s << 24 | i1 << 23 | i2 << 22 | (hw1 & 0x3FFu) << 12 | imm11 << 1;
        immediate_branch(d, address, sign_extend(offset, 25));
        break;
    }
    default: // blx to ARM code: the M3 has none
        break;
    }
    return d;
}

// Single loads and stores: op1 11, op2 00xxxxx.
Instruction decode_load_store_single(std::uint16_t hw1, std::uint16_t hw2, std::uint32_t address) {
    Instruction d;
    d.bytes = 4;
    const unsigned rn = hw1 & 0xF;
    const unsigned rt = hw2 >> 12;
    const bool imm12 = (hw1 & 0x0080) != 0;
    std::uint32_t regs = reg(rn);
    if (!imm12 && rn != 15 && (hw2 & 0x0FC0) == 0) { // register offset, shifted by 0-3
        regs |= reg(hw2 & 0xF);
    }
    if ((hw1 & 0x0010) == 0) {
        if ((hw1 & 0x0100) == 0) {
            single_store(d, regs);
        }
        return d;
    }
    const unsigned size = (hw1 >> 5) & 3;
    if (size == 3) {
        return d; // unallocated
    }
    if (rt == 15) {
        if (size != 2) {
            return d; // pld, pli and hints: 1
        }
        d.access = Access::other; // ldr pc: the load, then the branch's refill
        d.cycles = 2;
        d.branch = BranchTarget::loaded;
    } else {
        single_load(d, rt, regs);
    }
    if (rn == 15) {
        const std::uint32_t offset = hw2 & 0xFFFu;
        d.literal =
            (hw1 & 0x0080) != 0 ? literal_base(address) + offset : literal_base(address) - offset;
    }
    return d;
}

// Multiply, multiply-accumulate, long multiply and divide: op1 11, op2 011xxxx.
Instruction decode_multiply(std::uint16_t hw1, std::uint16_t hw2) {
    Instruction d;
    d.bytes = 4;
    const unsigned op1 = (hw1 >> 4) & 7;
    if ((hw1 & 0x0080) == 0) {
        const unsigned op2 = (hw2 >> 4) & 3;
        if (op1 == 0 && op2 == 0) {
            d.cycles = (hw2 >> 12) == 15 ? 1 : 2; // mul, or mla with an accumulator
        } else if (op1 == 0 && op2 == 1) {
            d.cycles = 2; // mls
        }
        return d;
    }
    const unsigned op2 = (hw2 >> 4) & 0xF;
    if (op2 == 0 && (op1 == 0 || op1 == 2)) { // smull, umull
        d.cycles = kLongMultiplyCycles;
    } else if (op2 == 0 && (op1 == 4 || op1 == 6)) { // smlal, umlal
        d.cycles = kLongMultiplyAccumulateCycles;
    } else if (op2 == 0xF && (op1 == 1 || op1 == 3)) { // sdiv, udiv
        d.cycles = kDivideStaticCycles;
        d.divide = true;
    }
    return d;
}

Instruction decode32(std::uint16_t hw1, std::uint16_t hw2, std::uint32_t address) {
    const unsigned op1 = (hw1 >> 11) & 3;
    const unsigned op2 = (hw1 >> 4) & 0x7F;
    if (op1 == 1 && (op2 & 0x60) == 0) {
        return decode_load_store_multiple(hw1, hw2, address);
    }
    if (op1 == 2 && (hw2 & 0x8000) != 0) {
        return decode_branch_control(hw1, hw2, address);
    }
    if (op1 == 3 && (op2 & 0x60) == 0) {
        return decode_load_store_single(hw1, hw2, address);
    }
    if (op1 == 3 && (op2 & 0x70) == 0x30) {
        return decode_multiply(hw1, hw2);
    }
    Instruction d; // data processing; coprocessor and unallocated space: 1
    d.bytes = 4;
    return d;
}

std::optional<Instruction> decode_at(std::span<const std::uint8_t> code, std::size_t at,
                                     std::uint32_t address) {
    if (at + 1 >= code.size()) {
        return std::nullopt;
    }
    const std::uint16_t hw1 = halfword(code, at);
    if (!starts_32bit_encoding(hw1)) {
        return decode16(hw1, address);
    }
    if (at + 3 >= code.size()) {
        Instruction cut;
        cut.bytes = static_cast<unsigned>(code.size() - at);
        return cut;
    }
    return decode32(hw1, halfword(code, at + 2), address);
}

// P at `target` when the core learns the address at decode; `wait_states` per flash word.
std::uint32_t refill_at(std::uint32_t target, std::uint16_t first_halfword,
                        std::uint32_t wait_states) {
    const bool spans_two_words = starts_32bit_encoding(first_halfword) && (target & 2) != 0;
    const std::uint32_t words = spans_two_words ? 2 : 1;
    return words + (in_flash(target) ? words * wait_states : 0);
}

std::uint32_t magnitude(std::uint32_t value, bool is_signed) {
    return is_signed && (value & 0x80000000u) != 0 ? 0u - value : value;
}

} // namespace

BlockCycles block_cycles(std::span<const std::uint8_t> code, std::uint32_t address,
                         const CycleOptions& options) {
    BlockCycles block;
    std::optional<Instruction> previous;
    std::optional<Instruction> current = decode_at(code, 0, address);
    std::size_t at = 0;
    while (current) {
        const std::uint32_t next_address =
            address + static_cast<std::uint32_t>(at) + current->bytes;
        const std::optional<Instruction> next = decode_at(code, at + current->bytes, next_address);
        const bool pipelined = previous && previous->access == Access::load &&
                               (current->address_registers & reg(previous->loaded)) == 0;
        std::uint32_t cycles = current->cycles;
        if (current->access == Access::load && pipelined) {
            cycles = 1;
        } else if (current->access == Access::store) {
            cycles = pipelined || !next || next->access == Access::none ? 1 : 2;
        } else if (current->it) {
            cycles = previous && previous->bytes == 2 ? 0 : 1;
        } else if (current->isb) {
            cycles = 1 + (next ? refill_at(next_address, halfword(code, at + current->bytes),
                                           options.flash_wait_states)
                               : 1);
        }
        if (current->literal && in_flash(*current->literal)) {
            cycles += current->literal_words * options.flash_wait_states;
        }
        block.cycles_if_not_taken += cycles;
        block.instructions += 1;
        block.divides += current->divide ? 1 : 0;
        if (!next) {
            block.branch = current->branch;
            block.direct_target = current->direct_target;
        }
        at += current->bytes;
        previous = current;
        current = next;
    }
    return block;
}

std::uint32_t branch_refill(BranchTarget branch, std::uint32_t target, std::uint16_t first_halfword,
                            const CycleOptions& options) {
    const std::uint32_t early = refill_at(target, first_halfword, 0);
    const std::uint32_t waits =
        refill_at(target, first_halfword, options.flash_wait_states) - early;
    switch (branch) {
    case BranchTarget::none:
        return 0;
    case BranchTarget::immediate:
        return early + waits;
    case BranchTarget::register_value:
        return early + 1 + waits;
    case BranchTarget::loaded:
        return 3 + waits;
    }
    return 0;
}

std::uint32_t divide_cycles(std::uint32_t dividend, std::uint32_t divisor, bool is_signed) {
    const std::uint32_t n = magnitude(dividend, is_signed);
    const std::uint32_t d = magnitude(divisor, is_signed);
    if (d == 0 || n < d) {
        return 2; // a zero divisor or a zero quotient ends at once
    }
    const unsigned quotient_bits = std::countl_zero(d) - std::countl_zero(n) + 1;
    return std::max(2u, 1 + (quotient_bits + 2) / 3);
}

std::optional<DivideRegisters> divide_at(std::span<const std::uint8_t> code) {
    if (code.size() < 4) {
        return std::nullopt;
    }
    const std::uint16_t hw1 = halfword(code, 0);
    const std::uint16_t hw2 = halfword(code, 2);
    if ((hw1 & 0xFFD0) != 0xFB90 || (hw2 & 0x00F0) != 0x00F0) { // sdiv FB9x, udiv FBBx
        return std::nullopt;
    }
    return DivideRegisters{hw1 & 0xFu, hw2 & 0xFu, (hw1 & 0x0020) == 0};
}

} // namespace mvx::bench
