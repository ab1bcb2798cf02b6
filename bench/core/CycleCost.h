// Cortex-M3 cycle timing of a translated block: the engine hands over a run of Thumb code
// (straight-line, ending in at most one branch) and its address; the cost is figured once per
// block from the instruction timings of the core's reference manual, with the rules below where
// the manual gives a range or leaves the figure to the neighbours of an instruction.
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
// Use per block: `block_cycles` once when the block is first seen (a flash block's figure can
// be kept with its count), charging `cycles_if_not_taken` each time it runs. When the next
// block entered does not start where this one falls through and no exception came between,
// the branch was taken: add `branch_refill(branch, next address, next block's first
// halfword)`. An exception entry, return or tail-chain is charged its constant below instead
// of that refill. (A taken branch to the very next instruction looks like a fall-through and
// goes without its refill.)
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace mvx::bench {

// Exception timing, charged by the core model in place of a refill: entry (stacking eight words
// while the vector is fetched, then the refill at the handler), return (unstacking and the
// refill at the interrupted code), and tail-chaining (a return straight into the next pending
// handler, neither unstacking nor stacking again).
inline constexpr std::uint32_t kExceptionEntryCycles = 12;
inline constexpr std::uint32_t kExceptionReturnCycles = 10;
inline constexpr std::uint32_t kTailChainCycles = 6;

// Fixed figures for the data-dependent instructions (see above).
inline constexpr std::uint32_t kLongMultiplyCycles = 5;           // UMULL, SMULL: 3 to 5
inline constexpr std::uint32_t kLongMultiplyAccumulateCycles = 7; // UMLAL, SMLAL: 4 to 7
inline constexpr std::uint32_t kDivideStaticCycles = 12;          // SDIV, UDIV: 2 to 12

// How the core learns where the branch at the end of a block goes: this sets its refill.
enum class BranchTarget : std::uint8_t {
    none,           // the block ends in no branch (or in SVC, whose cost is the exception entry)
    immediate,      // B, B<cc>, CBZ, CBNZ, BL: known at decode
    register_value, // BX, BLX, MOV pc, ADD pc
    loaded,         // LDR pc, POP or LDM with pc, TBB, TBH
};

struct CycleOptions {
    std::uint32_t flash_wait_states = 0;
    bool operator==(const CycleOptions&) const = default;
};

// The most --flash-wait-states takes: more than any flash this core would be run from.
constexpr std::uint32_t kFlashWaitStatesMost = 15;

struct BlockCycles {
    // Cycles of every instruction in the block when it runs through to its end with the last
    // branch not taken (or with no branch at all).
    std::uint32_t cycles_if_not_taken = 0;
    BranchTarget branch = BranchTarget::none;   // the block's last instruction
    std::optional<std::uint32_t> direct_target; // where an immediate branch at the end goes
    std::uint32_t instructions = 0;
    std::uint32_t divides = 0; // SDIV, UDIV in the block, each counted kDivideStaticCycles
};

// The cost of `code`, a whole number of Thumb encodings starting at `address`. A 32-bit
// encoding cut short by the end of `code` counts as one unrecognised instruction.
BlockCycles block_cycles(std::span<const std::uint8_t> code, std::uint32_t address,
                         const CycleOptions& options = {});

// Extra cycles when the block's last branch is taken: the refill P at `target`, whose first
// halfword is `first_halfword`, with the flash wait states. 0 for BranchTarget::none.
std::uint32_t branch_refill(BranchTarget branch, std::uint32_t target, std::uint16_t first_halfword,
                            const CycleOptions& options = {});

// Cycles of SDIV (`is_signed`) or UDIV on these operands. The manual gives 2 to 12, ending
// early by the operands' leading zeros (of the magnitudes, for SDIV): here the quotient may
// have q = bits(dividend) - bits(divisor) + 1 significant bits, and the divide takes one cycle
// plus one for every three of them, at least 2: q up to 3 (and a zero quotient or divisor) 2,
// q = 32 takes 12.
std::uint32_t divide_cycles(std::uint32_t dividend, std::uint32_t divisor, bool is_signed);

// The registers of an SDIV or UDIV at the start of `code`, for a core model that corrects the
// block's static figure with `divide_cycles` on the values it finds in them.
struct DivideRegisters {
    unsigned dividend, divisor; // Rn, Rm
    bool is_signed;
};
std::optional<DivideRegisters> divide_at(std::span<const std::uint8_t> code);

} // namespace mvx::bench
