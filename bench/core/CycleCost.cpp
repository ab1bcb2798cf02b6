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
#include "bench/core/ThumbDecode.h"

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

void single_load(Instruction& d, int rt, std::uint32_t address_registers) {
    d.access = Access::load;
    d.cycles = 2;
    d.loaded = rt;
    d.address_registers = address_registers;
}

void multiple(Instruction& d, unsigned registers) {
    d.access = Access::other;
    d.cycles = 1 + registers;
}

// What the instruction costs and how it uses the bus, by the rules above.
Instruction cost_of(const ThumbInstruction& t) {
    Instruction d;
    d.bytes = t.bytes;
    if (t.cut) {
        return d;
    }
    const ThumbMemory& m = t.memory;
    const std::uint32_t address_registers =
        (m.base >= 0 ? reg(static_cast<unsigned>(m.base)) : 0) |
        (m.index >= 0 ? reg(static_cast<unsigned>(m.index)) : 0);
    switch (t.kind) {
    case ThumbKind::load:
        if (t.writes_pc) { // the load, then the branch's refill
            d.access = Access::other;
            d.cycles = 2;
            d.branch = BranchTarget::loaded;
        } else {
            single_load(d, t.rt, address_registers);
        }
        d.literal = t.literal;
        break;
    case ThumbKind::load_exclusive:
    case ThumbKind::store_exclusive: // pipelined like a load
        single_load(d, t.rt, address_registers);
        break;
    case ThumbKind::store:
        d.access = Access::store;
        d.address_registers = address_registers;
        break;
    case ThumbKind::load_dual:
        multiple(d, 2);
        d.literal = t.literal;
        d.literal_words = 2;
        break;
    case ThumbKind::store_dual:
        multiple(d, 2);
        break;
    case ThumbKind::load_multiple:
    case ThumbKind::store_multiple:
        multiple(d, m.words);
        d.branch = t.writes_pc ? BranchTarget::loaded : BranchTarget::none;
        break;
    case ThumbKind::table_branch:
        d.access = Access::other;
        d.cycles = 2;
        d.branch = BranchTarget::loaded;
        d.literal = t.literal;
        break;
    case ThumbKind::branch:
        d.branch = BranchTarget::immediate;
        d.direct_target = t.target;
        break;
    case ThumbKind::branch_register:
        d.branch = BranchTarget::register_value;
        break;
    case ThumbKind::it:
        d.it = true;
        break;
    case ThumbKind::isb:
        d.isb = true;
        break;
    case ThumbKind::msr: // the write must be in force for the next instruction
    case ThumbKind::multiply_accumulate:
        d.cycles = 2;
        break;
    case ThumbKind::long_multiply:
        d.cycles = kLongMultiplyCycles;
        break;
    case ThumbKind::long_multiply_accumulate:
        d.cycles = kLongMultiplyAccumulateCycles;
        break;
    case ThumbKind::divide:
        d.cycles = kDivideStaticCycles;
        d.divide = true;
        break;
    default: // data processing, multiply, hints, cps, svc, bkpt, udf, anything unrecognised: 1
        break;
    }
    return d;
}

std::optional<Instruction> decode_at(std::span<const std::uint8_t> code, std::size_t at,
                                     std::uint32_t address) {
    if (at >= code.size()) {
        return std::nullopt;
    }
    const auto t = decode_thumb(code.subspan(at), address);
    return t ? std::optional(cost_of(*t)) : std::nullopt;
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
    const auto t = decode_thumb(code, 0);
    if (!t || t->kind != ThumbKind::divide) {
        return std::nullopt;
    }
    return DivideRegisters{t->dividend, t->divisor, t->is_signed};
}

} // namespace mvx::bench
