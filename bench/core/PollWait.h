// Polling waits the core passes over in whole rounds: a loop that spins on a status register
// until the board changes it (the UART's transmitter empty, say). The rule: a round is the
// blocks from a loop's head (where a block's branch back goes) to that head again, a call and
// its return allowed. When a round the engine ran
//   - brings the core back to the head with every register and flag as they were,
//   - has no instruction that changes more than registers and flags (no store of any kind, no
//     exclusive access, svc, bkpt, wfi, msr, cps, divide),
//   - and reads nothing on the peripheral bus but registers the board says read the same and
//     change nothing on a repeat read until its next event (Board::quiet_read), each with the
//     value it gives now,
// then every round after it runs the same blocks, makes the same reads at the same offsets and
// leaves the same registers, until the board's next event: the code is the same, and so are
// its registers, the memory it reads and the values of its reads. So whole rounds before the
// slice's end (which the board's next event bounds) pass at once: the clock, the instructions
// and the coverage tally credited as if they ran, and each read reported to the board's
// observers at its own cycle, with the block and the registers it was made with.
#pragma once

#include "bench/core/BlockCost.h"
#include "bench/core/DelayLoop.h"

#include "Board.h"

#include <array>
#include <cstdint>
#include <span>

namespace mvx::bench {

// What the block cache marks of a block for the polling waits (BlockInfo): whether it ends in
// a direct branch back, near enough for a loop's, and whether an instruction in it may change
// more than registers and flags.
struct PollTraits {
    bool loop_tail = false;
    bool side_effects = false;
};
PollTraits poll_traits(std::span<const std::uint8_t> block, std::uint32_t address);

// The registers a round must leave as it found them: r0 to r12, sp, lr, then xPSR.
constexpr std::size_t kPollRegisters = 16;
using PollRegisters = std::array<std::uint32_t, kPollRegisters>;
// The engine's ids of those, in that order.
std::span<const int, kPollRegisters> poll_register_ids();

// A register read of a round as it was made: the access, its cycle from the round's start,
// the block that made it and r0 to r14 then, so that a read passed over is reported with what
// the one made showed (a trace gives it the same instruction).
struct PollRead {
    std::uint32_t address = 0;
    unsigned width = 0;
    std::uint32_t value = 0;
    model::Cycles offset = 0;
    std::uint32_t block = 0;
    std::uint32_t block_end = 0;
    std::array<std::uint32_t, 15> registers{};
};

// One round of a loop as the engine runs it, from its head to its head again.
class PollRound {
  public:
    static constexpr std::size_t kBlocksMost = 8;
    static constexpr std::size_t kReadsMost = 4;

    // The round starts at the head `pc` with the core's time, instructions and registers.
    void start(std::uint32_t head, model::Cycles cycles, std::uint64_t instructions,
               const PollRegisters& registers);
    std::uint32_t head() const { return head_; }
    // A block of the round entered (the head's own first); false once the round has more
    // blocks than a wait has or one with side effects: it is no wait.
    bool enter(std::uint32_t pc, std::uint32_t size, const BlockInfo& info);
    // A register read the round made at `cycles`; false once it has more than a wait makes.
    bool read(const PollRead& read, model::Cycles cycles);
    model::Cycles started() const { return cycles_; }
    std::uint64_t started_instructions() const { return instructions_; }
    const PollRegisters& registers() const { return registers_; }
    std::span<const PassedBlock> blocks() const { return std::span(blocks_).first(count_); }
    std::span<const PollRead> reads() const { return std::span(reads_).first(read_count_); }
    BranchTarget tail_branch() const { return tail_branch_; }

  private:
    std::uint32_t head_ = 0;
    model::Cycles cycles_ = 0;
    std::uint64_t instructions_ = 0;
    PollRegisters registers_{};
    std::array<PassedBlock, kBlocksMost> blocks_{};
    std::size_t count_ = 0;
    std::array<PollRead, kReadsMost> reads_{};
    std::size_t read_count_ = 0;
    BranchTarget tail_branch_ = BranchTarget::none;
};

// Whether the round that started as `round` says and stands at its head again with
// `registers`, `cycles` and `instructions` proves the rounds after it alike: its registers
// back as they were, time and instructions gone on, every read quiet now on `board` with the
// value it gave.
struct PollProof {
    model::Cycles cycles = 0;       // a round's
    std::uint64_t instructions = 0; // and its instructions
};
std::optional<PollProof> prove_poll_round(const PollRound& round, const PollRegisters& registers,
                                          model::Cycles cycles, std::uint64_t instructions,
                                          const model::Board& board);

// `rounds` (at least 1) rounds of `round`, each `proof`'s, entered from its own tail: the
// blocks and transitions credit_passed_run counts.
struct PollRounds {
    std::array<PassedBlock, PollRound::kBlocksMost> blocks{};
    std::array<PassedTransition, PollRound::kBlocksMost> transitions{};
    PassedRun run;
    PollRounds() = default;
    PollRounds(const PollRounds&) = delete;
    PollRounds& operator=(const PollRounds&) = delete;
};
void poll_rounds(const PollRound& round, const PollProof& proof, std::uint64_t rounds,
                 PollRounds& out);

} // namespace mvx::bench
