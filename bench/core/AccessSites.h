// The instruction that made a register access. Inside an access the engine tells no exact pc
// (its pc register is not even kept up to date from one chained block to the next), but the
// block running is known (RunningBlock::block_start) and the registers are up to date: the
// block's loads and stores are decoded (Thumb-2, every ARMv7-M form) and the access is given
// to the first of them, at or after the one that made the block's previous access, whose
// operands, read from the registers now, give the access's address, direction and width.
#pragma once

#include "Board.h"
#include "bench/core/RunningBlock.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

namespace mvx::bench {

// One load or store of a block: its address is base + (index << shift) + offset (before
// the base's write-back), or base alone for post-indexed forms; a multiple or doubleword
// transfer covers `words` words from there (downwards for a decrement-before LDM/STM).
struct MemoryOperand {
    std::uint32_t pc;
    bool load;
    unsigned width; // bits per access
    int base;       // register number; 15 (pc) for literal loads
    int index = -1; // register number, or -1
    unsigned shift = 0;
    std::int32_t offset = 0;
    unsigned words = 1; // accesses the instruction makes (1, 2 for LDRD/STRD, n for LDM/STM)
    bool down = false;  // LDMDB, STMDB: the words lie below the base
};

// The loads and stores of the Thumb code at `address`, from its start to its end or the first
// instruction that may branch (where the engine ends its blocks).
std::vector<MemoryOperand> memory_operands(std::span<const std::uint8_t> code,
                                           std::uint32_t address);

// The first address `op` reaches, with the register values `regs` (r0 to r15).
std::uint32_t operand_address(const MemoryOperand& op, std::span<const std::uint32_t, 16> regs);

class AccessSites {
  public:
    // Counted::yes: every access of the memory hooks' directions is told, to site_of or to
    // pass, so that the count of a block run's accesses of a direction places the next one
    // among the block's loads or stores (at least that far: a load or store skipped by its IT
    // condition puts it later). Without the count, an access whose earlier neighbours in the
    // block were not told may be given to one of them, whose registers have moved on to it.
    enum class Counted : std::uint8_t { no, yes };
    explicit AccessSites(const RunningBlock& core, Counted counted = Counted::no)
        : core_(core), counted_(counted == Counted::yes) {}

    // The instruction that made `a`, an access of the block running now, or none when no
    // load or store of the block gives it.
    std::optional<std::uint32_t> site_of(const model::Access& a);
    // An access of the block running now whose site is not needed: only counted.
    void pass(const model::Access& a) { ++counted_run(a); }

  private:
    const std::vector<MemoryOperand>& operands_of(std::uint32_t block, std::uint32_t end);

    // The accesses of `a`'s direction in its block run so far, the run counted anew.
    unsigned& counted_run(const model::Access& a);

    const RunningBlock& core_;
    bool counted_;
    std::uint32_t counted_block_ = 0xFFFFFFFFu;
    model::Cycles counted_at_ = 0;
    std::array<unsigned, 2> counts_{};                                     // stores, loads
    std::unordered_map<std::uint64_t, std::vector<MemoryOperand>> blocks_; // flash, by start, end
    std::vector<MemoryOperand> elsewhere_; // the block in RAM decoded last
    // The block run of the last access (a block's start and the time, which moves on at
    // every block entry), the operand that made it and how many of its accesses were seen.
    std::uint32_t last_block_ = 0xFFFFFFFFu;
    model::Cycles last_at_ = 0;
    std::size_t last_operand_ = 0;
    unsigned last_used_ = 0;
};

} // namespace mvx::bench
