// Loops the core only spins in (a branch to itself, a receive wait): the time passes over
// them in whole rounds of the loop, as running them would pass it, unless the debugger has
// something set in them.
#include "bench/core/Emulator.h"

#include "bench/core/AccessSites.h"
#include "bench/core/CoreRegisters.h"

#include <algorithm>
#include <array>

namespace mvx::bench {

std::optional<LoopRound> Emulator::loop_at_pc() const {
    std::array<std::uint8_t, 64> code{};
    std::size_t readable = code.size();
    while (readable >= 2 && !engine_.read(pc_, std::span(code).first(readable))) {
        readable /= 2;
    }
    return timing().timing == Timing::board && readable >= 2
               ? loop_round(std::span(code).first(readable), pc_, timing())
               : std::nullopt;
}

// The time passes as the loop's rounds would pass it; its instructions are counted by the
// loop's round (one instruction per cycle where the code at the pc is no single-block loop).
// A stop position within the span ends it where the position's round ends, the time skipped
// in two parts adding up to the time skipped in one: a run stopped there and resumed counts
// as the run that went on.
bool Emulator::step_over(Cycles wake) {
    if (wake <= cycles_) {
        return true;
    }
    Cycles span = wake - cycles_;
    const std::uint64_t room = position_target_ - position(); // the run loop checked >= 0
    const auto round = loop_at_pc();
    if (!round || round->cycles == 0) {
        span = std::min(span, room);
        skipped_ += span;
        cycles_ += span;
        skipped_instructions_ += span;
        return true;
    }
    bool whole = true;
    if ((skip_carry_ + span) / round->cycles * round->instructions > room) {
        // Up to the end of the last round that the position does not pass.
        const std::uint64_t rounds = room / round->instructions;
        whole = rounds * round->instructions == room;
        span = rounds == 0 ? 0 : rounds * round->cycles - skip_carry_;
    }
    skipped_ += span;
    cycles_ += span;
    skip_carry_ += span;
    skipped_instructions_ += skip_carry_ / round->cycles * round->instructions;
    skip_carry_ %= round->cycles;
    return whole;
}

// A breakpoint or a step on a branch to itself, which the engine never runs more than once a
// slice: the core stops at the breakpoint once it has paid the branch into it; a step, or a
// resume from that stop, runs one round (the branch, and its refill at the next round) before
// it stops there again, as the board's core.
void Emulator::spin_for_debugger() {
    const std::uint32_t bytes = instruction_bytes(pc_);
    const BlockInfo info = counter_.info(pc_, bytes);
    const Cycles start =
        cycles_ +
        (pc_ != fall_through_ ? info.refill_into[static_cast<std::size_t>(pending_branch_)] : 0);
    if (breakpoints_.contains(pc_) && !passes(pc_, start)) {
        cycles_ = start;
        forget_branch();
        debug_stop_ = DebugStop{DebugStop::Kind::Breakpoint, pc_};
        pass_pc_ = pc_;
        pass_cycles_ = cycles_;
        debugger_boundary_ = true;
        if (step_pending_) {
            end_step();
        }
        return;
    }
    if (tally_) {
        tally_->entered(pc_, bytes);
    }
    cycles_ = start + info.cycles;
    instructions_ += info.instructions;
    pending_branch_ = info.branch;
    fall_through_ = pc_ + bytes;
    tail_chain_ = false;
}

bool Emulator::passes_over_wait() const {
    if (step_pending_ || (breakpoints_.empty() && watchpoints_.empty())) {
        return !step_pending_;
    }
    const auto round = loop_at_pc();
    if (!round) {
        return false; // no loop the debugger's hooks can be checked against: the core runs
    }
    const auto in_loop = breakpoints_.lower_bound(pc_);
    if (in_loop != breakpoints_.end() && in_loop->first < pc_ + round->bytes) {
        return false;
    }
    if (watchpoints_.empty()) {
        return true;
    }
    // The loop's loads and stores, at the addresses its registers give them now (a wait loop
    // does not move its base).
    std::vector<std::uint8_t> code(round->bytes);
    if (!engine_.read(pc_, code)) {
        return false;
    }
    std::array<std::uint32_t, kCoreRegisterCount> regs{};
    for (unsigned r = 0; r < kPcNumber; ++r) {
        regs[r] = engine_.reg(engine_register(r));
    }
    for (const MemoryOperand& op : memory_operands(code, pc_)) {
        regs[15] = op.pc + 4;
        const std::uint32_t bytes = op.width / 8 * op.words;
        const std::uint32_t first = operand_address(op, regs) - (op.down ? bytes : 0);
        const model::Dir dir = op.load ? model::Dir::Read : model::Dir::Write;
        for (const Watchpoint& w : watchpoints_) {
            const bool overlaps = std::uint64_t{first} < std::uint64_t{w.address} + w.length &&
                                  w.address < std::uint64_t{first} + bytes;
            const bool kind = w.kind == WatchKind::Access ||
                              (w.kind == WatchKind::Write) == (dir == model::Dir::Write);
            if (overlaps && kind) {
                return false;
            }
        }
    }
    return true;
}

// Running the loop, the core comes to a boundary only at the start of a round: its first
// round pays the refill of the branch into it (none when the code before fell through), each
// one after it the refill of its own branch back. The wait passes over to where running it
// would have stopped, so that a wait run (the debugger's hooks in it) and one passed over
// meet the board's events and the host's bytes at the same cycles.
bool Emulator::pass_over_wait(Cycles wake) {
    const auto round = loop_at_pc();
    if (!round || round->cycles == 0) {
        return step_over(wake);
    }
    if (wake <= cycles_) {
        return true;
    }
    const BlockInfo info = counter_.info(pc_, round->bytes);
    const auto again =
        static_cast<std::int64_t>(info.refill_into[static_cast<std::size_t>(info.branch)]);
    const auto first =
        pc_ != fall_through_
            ? static_cast<std::int64_t>(info.refill_into[static_cast<std::size_t>(pending_branch_)])
            : 0;
    const auto per_round = static_cast<std::int64_t>(round->cycles);
    // After k rounds (k >= 1) the core stands at the next start at cycles_ + first - again +
    // k * per_round.
    const auto need = static_cast<std::int64_t>(wake - cycles_) - (first - again);
    std::uint64_t rounds =
        need <= per_round ? 1 : static_cast<std::uint64_t>((need + per_round - 1) / per_round);
    const std::uint64_t room = position_target_ - position();
    bool whole = true;
    if (rounds * round->instructions > room) {
        rounds = room / round->instructions;
        whole = rounds * round->instructions == room;
        if (rounds == 0) {
            return false;
        }
    }
    const auto span =
        static_cast<Cycles>(first - again + static_cast<std::int64_t>(rounds) * per_round);
    skipped_ += span;
    cycles_ += span;
    skipped_instructions_ += rounds * round->instructions;
    pending_branch_ = info.branch;
    fall_through_ = pc_ + round->bytes;
    tail_chain_ = false;
    return whole;
}

} // namespace mvx::bench
