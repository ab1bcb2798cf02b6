// Counted delay loops moved past in whole rounds (DelayLoop.h), from the block hook at the
// loop's head, and the one place that credits what the core ran without the engine.
#include "bench/core/Emulator.h"

#include "MirvexMemory.h"
#include "bench/core/CoreRegisters.h"
#include "bench/core/DelayLoop.h"

#include <algorithm>
#include <array>
#include <vector>

namespace mvx::bench {

namespace {

constexpr std::uint32_t kNzcv = 0xF0000000u;
constexpr std::uint32_t kItBits = 0x0600FC00u; // an IT block in progress

// Code around the head that the nest's blocks must lie in.
constexpr std::uint32_t kNestReach = 256;

} // namespace

void Emulator::pass_delay_rounds(std::uint32_t head) {
    if (step_pending_ || position_hook_ || hit_in_slice_ || position_hit_) {
        return;
    }
    const std::uint32_t origin = std::max(head, memory::kFlashOrigin + kNestReach) - kNestReach;
    std::vector<std::uint8_t> code(2 * kNestReach);
    if (!engine_.read(origin, code)) {
        return;
    }
    const auto nest = delay_nest(code, origin, head);
    if (!nest) {
        return;
    }
    const std::uint32_t low = nest->low();
    const std::uint32_t high = nest->high();
    const auto in_loop = breakpoints_.lower_bound(low);
    if ((breakpoint_ >= low && breakpoint_ < high) ||
        (in_loop != breakpoints_.end() && in_loop->first < high)) {
        return; // the debugger stops in the loop: the core runs it
    }
    DelayInfos infos{};
    for (std::size_t b = 0; b < infos.size(); ++b) {
        infos[b] = counter_.info(nest->blocks[b].pc, nest->blocks[b].size);
        if (infos[b].needs_hooks) {
            return;
        }
    }
    const std::uint32_t counter = engine_.reg(engine_register(nest->counter));
    const std::uint32_t start = engine_.reg(engine_register(nest->start_value)) & 0xFFu;
    const std::uint32_t xpsr = engine_.reg(UC_ARM_REG_XPSR);
    const std::uint32_t byte = engine_.reg(UC_ARM_REG_SP) + nest->offset;
    if (counter == 0 || start > nest->limit || (xpsr & kItBits) != 0 || byte < memory::kRamOrigin ||
        byte - memory::kRamOrigin >= memory::kRamLength) {
        return; // a round that leaves, or is not the same as the next; a byte not in RAM
    }
    for (const Watchpoint& w : watchpoints_) {
        if (byte >= w.address && byte - w.address < w.length) {
            return;
        }
    }
    // Whole rounds whose blocks all start before the slice's deadline and end before its stop
    // position: the block after them (the head again) starts before the deadline too, so that
    // the engine goes on from there as it would have.
    const auto first_byte = static_cast<std::uint8_t>(start);
    const RoundCost first =
        delay_round_cost(*nest, infos, pending_branch_, fall_through_, first_byte);
    const RoundCost later = delay_round_cost(*nest, infos, infos[DelayNest::down].branch,
                                             nest->blocks[DelayNest::down].end(), first_byte);
    if (cycles_ + first.cycles >= deadline_ || later.cycles == 0 ||
        position_limit_ - std::min(position_limit_, instructions_) < first.instructions) {
        return;
    }
    std::uint64_t rounds = 1 + (deadline_ - 1 - cycles_ - first.cycles) / later.cycles;
    if (position_limit_ != kNoPosition) {
        rounds = std::min(rounds, 1 + (position_limit_ - instructions_ - first.instructions) /
                                          later.instructions);
    }
    rounds = std::min<std::uint64_t>(rounds, counter);
    const DelayRounds r =
        delay_rounds(*nest, infos, pending_branch_, fall_through_, counter, first_byte, rounds);
    engine_.set_reg(engine_register(nest->counter), r.counter);
    engine_.set_reg(engine_register(nest->scratch), r.scratch);
    engine_.set_reg(UC_ARM_REG_XPSR, (xpsr & ~kNzcv) | r.nzcv);
    const std::array<std::uint8_t, 1> value{r.byte};
    engine_.write(byte, value);
    credit_passed_run(r.run);
    delay_rounds_ += rounds;
}

void Emulator::credit_passed_run(const PassedRun& run) {
    cycles_ += run.cycles;
    instructions_ += run.instructions;
    const PassedBlock& last = run.blocks[run.last];
    if (tally_) {
        tally_->went_to(run.blocks[run.first].pc); // from the block before the stretch
        for (const PassedBlock& b : run.blocks) {
            tally_->add_entries(b.pc, b.size, b.entries);
        }
        for (const PassedTransition& t : run.transitions) {
            const PassedBlock& from = run.blocks[t.from];
            tally_->add_transitions(from.pc, from.size, run.blocks[t.to].pc, t.count);
        }
        tally_->ran_last(last.pc, last.size);
    }
    pending_branch_ = run.branch;
    fall_through_ = last.pc + last.size;
    tail_chain_ = false;
}

} // namespace mvx::bench
