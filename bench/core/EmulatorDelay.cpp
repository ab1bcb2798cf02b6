// Counted delay loops moved past in whole rounds (DelayLoop.h), from the block hook at the
// loop's head, and the one place that credits what the core ran without the engine.
#include "bench/core/Emulator.h"

#include "MirvexMemory.h"
#include "bench/core/CoreRegisters.h"
#include "bench/core/DelayLoop.h"

#include <algorithm>
#include <array>

namespace mvx::bench {

namespace {

constexpr std::uint32_t kNzcv = 0xF0000000u;
constexpr std::uint32_t kItBits = 0x0600FC00u; // an IT block in progress

} // namespace

void Emulator::pass_delay_rounds(std::uint32_t pc) {
    if (step_pending_ || position_hook_ || hit_in_slice_ || position_hit_) {
        return;
    }
    // Flash code never changes under the core: the nest last found there is kept.
    const bool in_flash = pc < memory::kFlashOrigin + memory::kFlashLength;
    const auto kept = std::find_if(delay_nests_.begin(), delay_nests_.end(),
                                   [pc](const FoundNest& f) { return f.nest && f.pc == pc; });
    FoundNest* found = in_flash && kept != delay_nests_.end() ? &*kept : nullptr;
    if (found == nullptr) {
        found = &delay_nests_[delay_nest_next_];
        delay_nest_next_ = (delay_nest_next_ + 1) % delay_nests_.size();
        *found = {pc, read_delay_nest(engine_, pc)};
    }
    const std::optional<DelayNest>& nest = found->nest;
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
    const std::uint32_t xpsr = engine_.reg(UC_ARM_REG_XPSR);
    const std::uint32_t byte = engine_.reg(UC_ARM_REG_SP) + nest->offset;
    if ((xpsr & kItBits) != 0 || byte < memory::kRamOrigin ||
        byte - memory::kRamOrigin >= memory::kRamLength) {
        return;
    }
    for (const Watchpoint& w : watchpoints_) {
        if (byte >= w.address && byte - w.address < w.length) {
            return;
        }
    }
    // The outer rounds from the head start the byte at rZ's low byte; the inner ones from the
    // test go on from the byte as it is. Rounds that would leave the loop, or not be alike,
    // are the engine's.
    const bool outer = pc == nest->blocks[DelayNest::head].pc;
    const std::uint32_t counter = engine_.reg(engine_register(nest->counter));
    std::array<std::uint8_t, 1> value{};
    if (outer) {
        value[0] = static_cast<std::uint8_t>(engine_.reg(engine_register(nest->start_value)));
    } else if (!engine_.read(byte, value)) {
        return;
    }
    const std::uint8_t first_byte = value[0];
    if (first_byte > nest->limit || (outer && counter == 0)) {
        return;
    }
    const std::uint64_t most = outer ? counter : nest->limit + 1u - first_byte;
    const BlockInfo& last_info = infos[outer ? DelayNest::down : DelayNest::step];
    const std::uint32_t last_end = nest->blocks[outer ? DelayNest::down : DelayNest::step].end();
    const RoundCost first =
        outer ? delay_round_cost(*nest, infos, pending_branch_, fall_through_, first_byte)
              : delay_inner_round_cost(*nest, infos, pending_branch_, fall_through_);
    const RoundCost later =
        outer ? delay_round_cost(*nest, infos, last_info.branch, last_end, first_byte)
              : delay_inner_round_cost(*nest, infos, last_info.branch, last_end);
    // Whole rounds whose blocks all start before the slice's deadline and end before its stop
    // position: the block after them starts before the deadline too, so that the engine goes
    // on from there as it would have.
    if (cycles_ + first.cycles >= deadline_ || later.cycles == 0 ||
        position_limit_ - std::min(position_limit_, instructions_) < first.instructions) {
        return;
    }
    std::uint64_t rounds = 1 + (deadline_ - 1 - cycles_ - first.cycles) / later.cycles;
    if (position_limit_ != kNoPosition) {
        rounds = std::min(rounds, 1 + (position_limit_ - instructions_ - first.instructions) /
                                          later.instructions);
    }
    rounds = std::min(rounds, most);
    DelayRounds r;
    if (outer) {
        delay_rounds(*nest, infos, pending_branch_, fall_through_, counter, first_byte, rounds, r);
        engine_.set_reg(engine_register(nest->counter), r.counter);
    } else {
        delay_inner_rounds(*nest, infos, pending_branch_, fall_through_, first_byte, rounds, r);
    }
    engine_.set_reg(engine_register(nest->scratch), r.scratch);
    engine_.set_reg(UC_ARM_REG_XPSR, (xpsr & ~kNzcv) | r.nzcv);
    value[0] = r.byte;
    engine_.write(byte, value);
    credit_passed_run(r.run);
    delay_rounds_ += rounds;
}

void Emulator::credit_passed_run(const PassedRun& run) {
    cycles_ += run.cycles;
    instructions_ += run.instructions;
    passed_instructions_ += run.instructions;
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
    if (edges_) {
        edges_->add_passed(run);
    }
    pending_branch_ = run.branch;
    fall_through_ = last.pc + last.size;
    tail_chain_ = false;
    stop_poll_round();
}

} // namespace mvx::bench
