// Polling waits passed over in whole rounds (PollWait.h): from the block hook, a round of a
// loop is recorded from its head to its head again; one that proves the rounds after it alike
// lets those before the slice's next stop pass at once, their register reads reported to the
// board's observers at their own cycles.
#include "bench/core/Emulator.h"

#include "MirvexMemory.h"

#include <algorithm>
#include <memory>

namespace mvx::bench {

namespace {

// Rounds a loop that failed to prove a wait runs before it is recorded again, at most: a loop
// that counts pays the recording once in this many rounds.
constexpr unsigned kRestShiftMost = 6;

bool in_flash(std::uint32_t pc) {
    return pc - memory::kFlashOrigin < memory::kFlashLength;
}

} // namespace

void Emulator::watch_poll(std::uint32_t pc, std::uint32_t size, const BlockInfo& info) {
    if (poll_after_tail_ && pc != fall_through_) {
        at_loop_head(pc); // the tail's branch back was taken
    }
    if (poll_recording_ && !poll_.enter(pc, size, info)) {
        poll_missed(poll_.head()); // more blocks than a wait's round has, or a store
    }
    poll_after_tail_ = info.loop_tail;
    poll_watch_ = poll_after_tail_ || poll_recording_;
}

void Emulator::at_loop_head(std::uint32_t pc) {
    if (!in_flash(pc)) {
        poll_recording_ = false;
        return;
    }
    if (!poll_recording_ && poll_rest_ > 0 && pc == poll_miss_head_) {
        --poll_rest_;
        return;
    }
    PollRegisters registers{};
    engine_.read_regs(poll_register_ids(), registers);
    if (poll_recording_ && poll_.head() == pc) {
        if (const auto proof = prove_poll_round(poll_, registers, cycles_, instructions_, board_)) {
            if (poll_miss_head_ == pc) {
                poll_misses_ = 0;
            }
            if (may_pass_poll()) {
                pass_poll_rounds(*proof);
            }
        } else {
            poll_missed(pc); // a round unlike the next: a counter, a read that cleared bits
            return;
        }
    }
    poll_.start(pc, cycles_, instructions_, registers);
    poll_recording_ = true;
}

// Not while the debugger has something the rounds could meet: a step, a position it stops at
// in this slice, a breakpoint in the round's code, a watchpoint (a wait reads registers, may
// read RAM); nor for code the tally does not count.
// A loop whose round proved no wait may still settle into one (its first read cleared bits):
// it is recorded again after a rest, longer each time it fails in a row.
void Emulator::poll_missed(std::uint32_t head) {
    poll_misses_ = poll_miss_head_ == head ? std::min(poll_misses_ + 1, kRestShiftMost) : 1;
    poll_miss_head_ = head;
    poll_rest_ = (1u << poll_misses_) - 1;
    poll_recording_ = false;
}

bool Emulator::may_pass_poll() const {
    if (step_pending_ || position_hook_ || hit_in_slice_ || position_hit_ ||
        !watchpoints_.empty()) {
        return false;
    }
    for (const PassedBlock& b : poll_.blocks()) {
        const std::uint32_t end = b.pc + b.size;
        const auto breakpoint = breakpoints_.lower_bound(b.pc);
        const auto hooked = hooked_.lower_bound(b.pc);
        if (!in_flash(b.pc) || (breakpoint_ >= b.pc && breakpoint_ < end) ||
            (breakpoint != breakpoints_.end() && breakpoint->first < end) ||
            (hooked != hooked_.end() && *hooked < end)) {
            return false;
        }
    }
    return true;
}

// Whole rounds whose blocks all start before the slice's deadline (the board's next event at
// the latest, so every read in them is made before anything it reads can change) and end
// before the stop position: the head after them starts before the deadline too, so that the
// engine goes on from there as it would have, and runs the round in which the change is seen.
void Emulator::pass_poll_rounds(const PollProof& proof) {
    if (cycles_ >= deadline_) {
        return;
    }
    std::uint64_t rounds = (deadline_ - 1 - cycles_) / proof.cycles;
    if (position_limit_ != kNoPosition) {
        rounds = std::min(rounds, (position_limit_ - std::min(position_limit_, instructions_)) /
                                      proof.instructions);
    }
    if (rounds == 0) {
        return;
    }
    const Cycles start = cycles_;
    if (poll_.reads().empty()) {
        // A wait on RAM alone: no register read to report.
    } else if (!board_.hears_each_access()) {
        // Nobody looks at each read: their number, the board at the last one's cycle.
        board_.pass_reads(rounds * poll_.reads().size(),
                          start + (rounds - 1) * proof.cycles + poll_.reads().back().offset);
    } else {
        // The core shows each read's own block and registers while the board reports it.
        const auto shown = std::unique_ptr<const PollRead*, void (*)(const PollRead**)>(
            &poll_replay_, [](const PollRead** p) { *p = nullptr; });
        for (std::uint64_t k = 0; k < rounds; ++k) {
            for (const PollRead& r : poll_.reads()) {
                poll_replay_ = &r;
                board_.repeat_read(r.address, r.width, r.value,
                                   start + k * proof.cycles + r.offset);
            }
        }
    }
    PollRounds passed;
    poll_rounds(poll_, proof, rounds, passed);
    credit_passed_run(passed.run);
    poll_rounds_ += rounds;
}

void Emulator::record_poll_read(std::uint32_t address, unsigned width, std::uint32_t value) {
    PollRead r{address, width, value, 0, block_, block_end_, {}};
    engine_.read_regs(poll_register_ids().first<15>(), r.registers);
    if (!poll_.read(r, cycles_)) {
        stop_poll_round();
    }
}

std::uint32_t Emulator::replayed_reg(int id) const {
    const auto ids = poll_register_ids().first<15>();
    const auto it = std::find(ids.begin(), ids.end(), id);
    return it != ids.end() ? poll_replay_->registers[static_cast<std::size_t>(it - ids.begin())]
                           : engine_.reg(id);
}

} // namespace mvx::bench
