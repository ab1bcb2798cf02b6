/*
 * Turns the raw Thumb bytes of a block into its cost and into flags for what the block needs or
 * how it ends. The free functions judge a single instruction or a one-block loop from its bytes;
 * count applies most of them to a whole block read from the engine and files the result in the
 * flash table. A lookup through info falls back to count when the table has no matching entry. The
 * figures depend on the timing options, so changing those empties the table.
 */
#include "bench/core/BlockCost.h"

#include "bench/core/DelayLoop.h"
#include "bench/core/Engine.h"
#include "bench/core/PollWait.h"

#include <algorithm>

namespace mvx::bench {

bool is_branch_to_self(std::span<const std::uint8_t> code) {
    const auto t = decode_thumb(code, 0);
    // The code is decoded as if it lay at address 0, so a branch to itself has target 0 wherever
    // the block really is.
    return t && t->kind == ThumbKind::branch && !t->conditional && !t->link && t->target == 0u;
}

bool is_wait_for_interrupt(std::span<const std::uint8_t> code) {
    const auto t = decode_thumb(code, 0);
    return t && t->kind == ThumbKind::wfi;
}

bool writes_interrupt_masks(std::span<const std::uint8_t> code) {
    const auto t = decode_thumb(code, 0);
    return t && (t->kind == ThumbKind::cps || t->kind == ThumbKind::msr);
}

std::optional<AlignedAccess> aligned_access(std::span<const std::uint8_t> code) {
    const auto t = decode_thumb(code, 0);
    if (!t || t->memory.base == 13 || t->memory.base == 15) {
        return std::nullopt;
    }
    const bool down = t->memory.down;
    const char* name = nullptr;
    std::uint32_t mask = 3;
    switch (t->kind) {
    case ThumbKind::load_multiple:
        name = down ? "ldmdb" : "ldm";
        break;
    case ThumbKind::store_multiple:
        name = down ? "stmdb" : "stm";
        break;
    case ThumbKind::load_dual:
        name = "ldrd";
        break;
    case ThumbKind::store_dual:
        name = "strd";
        break;
    case ThumbKind::load_exclusive:
    case ThumbKind::store_exclusive: {
        const bool load = t->kind == ThumbKind::load_exclusive;
        // A byte-wide exclusive matches neither width, leaves the name null and is not reported,
        // since a single byte has no alignment to break.
        if (t->memory.width == 32) {
            name = load ? "ldrex" : "strex";
        } else if (t->memory.width == 16 && t->memory.known) {
            name = load ? "ldrexh" : "strexh";
            mask = 1;
        }
        break;
    }
    default:
        break;
    }
    if (name == nullptr) {
        return std::nullopt;
    }
    return AlignedAccess{name, t->memory.base, mask};
}

const char* to_string(Timing timing) {
    return timing == Timing::board ? "board" : "instructions";
}

std::optional<LoopRound> loop_round(std::span<const std::uint8_t> code, std::uint32_t address,
                                    const TimingOptions& timing) {
    // The loop's block ends at its first branch; it is a loop when that goes back to the start.
    std::size_t size = 0;
    // The prefix grows by one instruction per pass and is costed again until its last instruction
    // branches. Code that runs out before any branch gives no round.
    while (size + 1 < code.size()) {
        size += thumb_instruction_bytes(code.subspan(size));
        // The min keeps the prefix inside the span when a 32-bit instruction is cut off by the end
        // of the code.
        const BlockCycles block =
            block_cycles(code.first(std::min(size, code.size())), address, timing.cycles);
        if (block.branch == BranchTarget::none) {
            continue;
        }
        if (block.direct_target != address) {
            return std::nullopt;
        }
        if (timing.timing == Timing::instructions) {
            return LoopRound{block.instructions, block.instructions,
                             static_cast<std::uint32_t>(size)};
        }
        // The block's cost leaves its final branch untaken, so the refill for going back to the
        // start is added to make a full round.
        return LoopRound{block.instructions,
                         block.cycles_if_not_taken +
                             branch_refill(block.branch, address, halfword(code, 0), timing.cycles),
                         static_cast<std::uint32_t>(size)};
    }
    return std::nullopt;
}

BlockCost::BlockCost(const Engine& engine, const TimingOptions& timing)
    : engine_(engine), timing_(timing), flash_(memory::kFlashLength / 2) {}

BlockInfo BlockCost::count(std::uint32_t address, std::uint32_t size) {
    scratch_.resize(size);
    if (size == 0 || !engine_.read(address, scratch_)) {
        // The engine faults on such a fetch; charge the one attempt.
        BlockInfo attempt;
        // The early return also keeps this made-up cost out of the flash table, so the next lookup
        // tries the read again.
        attempt.instructions = 1;
        attempt.cycles = 1;
        return attempt;
    }
    unsigned n = 0;
    std::size_t last = 0;
    bool hooked = false;
    const bool board = timing_.timing == Timing::board;
    const std::span<const std::uint8_t> code(scratch_);
    for (std::size_t at = 0; at + 1 < code.size(); ++n) {
        last = at;
        // Once one instruction needs a hook the rest are not checked, though the loop still runs
        // on to count them. Divides matter under board timing alone.
        hooked = hooked || aligned_access(code.subspan(at)).has_value() ||
                 (board && divide_at(code.subspan(at)).has_value());
        at += starts_32bit_encoding(halfword(code, at)) ? 4 : 2;
    }
    BlockInfo info;
    info.instructions = n == 0 ? 1u : n;
    // One cycle per instruction stands under instruction timing; board timing replaces it below.
    info.cycles = info.instructions;
    info.branch_to_self = n == 1 && is_branch_to_self(code);
    info.ends_in_wfi = n != 0 && is_wait_for_interrupt(code.subspan(last));
    info.writes_masks = n != 0 && writes_interrupt_masks(code.subspan(last));
    info.needs_hooks = hooked;
    // Flash blocks are figured once: the nest is looked for only in blocks that may be in one.
    info.delay_head = timing_.delay_skip && n <= 3 && may_be_in_delay_nest(code) &&
                      read_delay_nest(engine_, address).has_value();
    if (timing_.delay_skip && n != 0) {
        const PollTraits poll = poll_traits(code, address);
        info.loop_tail = poll.loop_tail;
        info.side_effects = poll.side_effects;
    }
    if (board && n != 0) {
        const BlockCycles cycles = block_cycles(code, address, timing_.cycles);
        info.cycles = cycles.cycles_if_not_taken;
        info.branch = cycles.branch;
        // The refill hangs on the branch that led here, which belongs to another block, so it is
        // worked out for each kind of branch. The entry for no branch stays 0.
        for (const BranchTarget kind :
             {BranchTarget::immediate, BranchTarget::register_value, BranchTarget::loaded}) {
            info.refill_into[static_cast<std::size_t>(kind)] = static_cast<std::uint8_t>(
                branch_refill(kind, address, halfword(code, 0), timing_.cycles));
        }
    }
    // The subtraction is unsigned, so an address below flash wraps to a huge index and the one
    // comparison rejects addresses on either side.
    const std::uint32_t index = (address - memory::kFlashOrigin) >> 1;
    if (index < flash_.size()) {
        // Each start address holds one entry, so the same start seen with another size replaces
        // the earlier figures.
        flash_[index] = {size, info};
    }
    return info;
}

// Emptied entries have size 0, which info never accepts as a hit. Blocks figured again report
// needs_hooks anew, even where it had been cleared.
void BlockCost::set_timing(const TimingOptions& timing) {
    timing_ = timing;
    std::fill(flash_.begin(), flash_.end(), Entry{});
}

void BlockCost::clear_needs_hooks(std::uint32_t address, std::uint32_t size) {
    const std::uint32_t index = (address - memory::kFlashOrigin) >> 1;
    // The size must match too, or the flag would be cleared for a block of another length that now
    // holds the entry.
    if (index < flash_.size() && flash_[index].size == size) {
        flash_[index].info.needs_hooks = false;
    }
}

} // namespace mvx::bench
