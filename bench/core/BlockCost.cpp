#include "bench/core/BlockCost.h"

#include "bench/core/Engine.h"
#include "bench/core/ThumbCode.h"

#include <algorithm>

namespace mvx::bench {

unsigned thumb_instruction_count(std::span<const std::uint8_t> code) {
    unsigned count = 0;
    for (std::size_t at = 0; at + 1 < code.size(); ++count) {
        at += starts_32bit_encoding(halfword(code, at)) ? 4 : 2;
    }
    return count;
}

unsigned thumb_instruction_bytes(std::span<const std::uint8_t> code) {
    return code.size() >= 4 && starts_32bit_encoding(halfword(code, 0)) ? 4 : 2;
}

bool is_branch_to_self(std::span<const std::uint8_t> code) {
    if (code.size() >= 2 && halfword(code, 0) == 0xE7FE) { // b.n with offset -4 + 4 = 0
        return true;
    }
    return code.size() >= 4 && halfword(code, 0) == 0xF7FF && halfword(code, 2) == 0xBFFE;
}

bool is_wait_for_interrupt(std::span<const std::uint8_t> code) {
    if (code.size() >= 2 && halfword(code, 0) == 0xBF30) {
        return true;
    }
    return code.size() >= 4 && halfword(code, 0) == 0xF3AF && halfword(code, 2) == 0x8003;
}

bool writes_interrupt_masks(std::span<const std::uint8_t> code) {
    if (code.size() >= 2 && (halfword(code, 0) & 0xFFE8) == 0xB660) { // cpsie, cpsid
        return true;
    }
    return code.size() >= 4 && (halfword(code, 0) & 0xFFE0) == 0xF380 && // msr
           (halfword(code, 2) & 0xD000) == 0x8000;
}

std::optional<AlignedAccess> aligned_access(std::span<const std::uint8_t> code) {
    if (code.size() < 2) {
        return std::nullopt;
    }
    const std::uint16_t hw1 = halfword(code, 0);
    std::optional<AlignedAccess> a;
    if ((hw1 & 0xF000) == 0xC000) { // 16-bit stmia, ldmia
        a = AlignedAccess{(hw1 & 0x0800) != 0 ? "ldm" : "stm", (hw1 >> 8) & 7, 3};
    } else if (code.size() >= 4 && (hw1 & 0xFE00) == 0xE800) {
        const bool load = (hw1 & 0x0010) != 0;
        const int rn = hw1 & 0xF;
        const unsigned op = (hw1 >> 7) & 3; // P and U
        const bool writeback = (hw1 & 0x0020) != 0;
        if ((hw1 & 0x0040) == 0) { // ldm, stm: increment after (op 1), decrement before (op 2)
            if (op == 1 || op == 2) {
                a = AlignedAccess{load ? (op == 1 ? "ldm" : "ldmdb") : (op == 1 ? "stm" : "stmdb"),
                                  rn, 3};
            }
        } else if (op == 0 && !writeback) {
            a = AlignedAccess{load ? "ldrex" : "strex", rn, 3};
        } else if (op == 1 && !writeback) {
            const unsigned op3 = (halfword(code, 2) >> 4) & 0xF; // tbb, tbh, byte: no rule
            if (op3 == 0b0101) {
                a = AlignedAccess{load ? "ldrexh" : "strexh", rn, 1};
            }
        } else {
            a = AlignedAccess{load ? "ldrd" : "strd", rn, 3};
        }
    }
    if (a && (a->base == 13 || a->base == 15)) {
        return std::nullopt;
    }
    return a;
}

const char* to_string(Timing timing) {
    return timing == Timing::board ? "board" : "instructions";
}

std::optional<LoopRound> loop_round(std::span<const std::uint8_t> code, std::uint32_t address,
                                    const TimingOptions& timing) {
    // The loop's block ends at its first branch; it is a loop when that goes back to the start.
    std::size_t size = 0;
    while (size + 1 < code.size()) {
        size += thumb_instruction_bytes(code.subspan(size));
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
        hooked = hooked || aligned_access(code.subspan(at)).has_value() ||
                 (board && divide_at(code.subspan(at)).has_value());
        at += starts_32bit_encoding(halfword(code, at)) ? 4 : 2;
    }
    BlockInfo info;
    info.instructions = n == 0 ? 1u : n;
    info.cycles = info.instructions;
    info.branch_to_self = n == 1 && is_branch_to_self(code);
    info.ends_in_wfi = n != 0 && is_wait_for_interrupt(code.subspan(last));
    info.writes_masks = n != 0 && writes_interrupt_masks(code.subspan(last));
    info.needs_hooks = hooked;
    if (board && n != 0) {
        const BlockCycles cycles = block_cycles(code, address, timing_.cycles);
        info.cycles = cycles.cycles_if_not_taken;
        info.branch = cycles.branch;
        for (const BranchTarget kind :
             {BranchTarget::immediate, BranchTarget::register_value, BranchTarget::loaded}) {
            info.refill_into[static_cast<std::size_t>(kind)] = static_cast<std::uint8_t>(
                branch_refill(kind, address, halfword(code, 0), timing_.cycles));
        }
    }
    const std::uint32_t index = (address - memory::kFlashOrigin) >> 1;
    if (index < flash_.size()) {
        flash_[index] = {size, info};
    }
    return info;
}

void BlockCost::set_timing(const TimingOptions& timing) {
    timing_ = timing;
    std::fill(flash_.begin(), flash_.end(), Entry{});
}

void BlockCost::clear_needs_hooks(std::uint32_t address, std::uint32_t size) {
    const std::uint32_t index = (address - memory::kFlashOrigin) >> 1;
    if (index < flash_.size() && flash_[index].size == size) {
        flash_[index].info.needs_hooks = false;
    }
}

} // namespace mvx::bench
