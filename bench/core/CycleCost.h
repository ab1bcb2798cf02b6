// Cortex-M3 cycle timing of a translated block (a run of Thumb code ending in at most one
// branch), figured once when the block is first seen from the core's instruction timings; the
// rules the bench takes where the manual gives a range are listed in CycleCost.cpp.
//
// Use: `block_cycles` once per block, charging `cycles_if_not_taken` each time it runs. When
// the next block does not start where this one falls through and no exception came between,
// the branch was taken: add `branch_refill`. An exception entry, return or tail-chain is
// charged its constant below instead of that refill.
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
