// Counted delay loops the core moves past in one step: an outer loop counting a register down
// to 0 around an inner loop that counts a byte on the stack up to a limit (a volatile counter,
// so that the compiler keeps every load and store of it). Such a nest touches nothing but its
// two registers, its flags and its one byte, and every round of the outer loop runs the same
// blocks with the same effect, so that any number of whole rounds can be credited at once.
//
// The nest, with its blocks as the engine cuts them (each ends at its branch):
//
//   head:  cbnz  rC, start       ; block "head": rC == 0 leaves the nest
//   start: strb  rZ, [sp, #k]    ; block "start" runs on through the inner test
//   test:  ldrb  rT, [sp, #k]    ; block "test"
//          cmp   rT, #L
//          bls   step
//          subs  rC, #1          ; block "down"
//          b     head
//   step:  ldrb  rT, [sp, #k]    ; block "step"
//          adds  rT, #1
//          uxtb  rT, rT
//          strb  rT, [sp, #k]
//          b     test
//
// rZ is written by none of them, so every round starts the byte at the same value. The inner
// loop's rounds (test, then step) are alike too: each counts the byte up by one, and what
// they leave in rT and the flags hangs on nothing but the byte. So whole rounds of either
// loop move on at once: the outer ones from the head, the inner ones from the test.
#pragma once

#include "bench/core/BlockCost.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace mvx::bench {

struct DelayBlock {
    std::uint32_t pc = 0;
    std::uint32_t size = 0;
    std::uint32_t end() const { return pc + size; }
};

struct DelayNest {
    enum Block : std::uint8_t { head, start, test, down, step };
    std::array<DelayBlock, 5> blocks;
    int counter = -1;         // rC, counted down by one a round
    int start_value = -1;     // rZ, whose low byte the byte starts each round at
    int scratch = -1;         // rT, the byte as last loaded
    std::uint32_t offset = 0; // k: the byte is at sp + k
    std::uint32_t limit = 0;  // L: the inner loop ends when the byte passes it
    // The lowest and highest address of the nest's code, [low, high).
    std::uint32_t low() const;
    std::uint32_t high() const;
};

// The nest whose head is at `head`, read from `code` (which lies at `origin` and holds every
// block of it), or none when the code there is not such a nest.
std::optional<DelayNest> delay_nest(std::span<const std::uint8_t> code, std::uint32_t origin,
                                    std::uint32_t head);
// The nest whose head or inner test is at `pc`.
std::optional<DelayNest> delay_nest_at(std::span<const std::uint8_t> code, std::uint32_t origin,
                                       std::uint32_t pc);

class Engine;

// The nest whose head or inner test is at `pc`, from the code the engine holds around it.
std::optional<DelayNest> read_delay_nest(const Engine& engine, std::uint32_t pc);

// Whether the block `block` can be a nest's head (a lone CBNZ) or its inner test (LDRB from
// the stack, CMP with an immediate, BLS): the block cache keeps it, so that the core looks for
// the rest only there.
bool may_be_in_delay_nest(std::span<const std::uint8_t> block);

// Blocks the core ran without the engine, and the transitions between them: what the coverage
// tally, the instruction count and the clock are credited with for a stretch passed over.
struct PassedBlock {
    std::uint32_t pc = 0;
    std::uint32_t size = 0;
    std::uint64_t entries = 0;
};
struct PassedTransition {
    std::size_t from = 0; // indices into PassedRun::blocks
    std::size_t to = 0;
    std::uint64_t count = 0;
};
struct PassedRun {
    std::span<const PassedBlock> blocks;
    // Between blocks of the stretch; the one into its first block from the block before, and
    // the one out of its last, are the run's own (they are counted as the core goes on).
    std::span<const PassedTransition> transitions;
    std::size_t first = 0; // the stretch starts by entering this block
    std::size_t last = 0;  // and ends after this one ran, with its branch taken
    std::uint64_t cycles = 0;
    std::uint64_t instructions = 0;
    BranchTarget branch = BranchTarget::none; // how the last block ends
};

// What a number of rounds do: the blocks they ran and the state they leave.
struct DelayRounds {
    std::array<PassedBlock, 5> blocks{};           // in DelayNest::Block order
    std::array<PassedTransition, 6> transitions{}; // the first `transition_count`
    std::size_t transition_count = 0;
    PassedRun run;             // over the two above: a DelayRounds is not copied
    std::uint32_t counter = 0; // rC after them
    std::uint32_t scratch = 0; // rT
    std::uint8_t byte = 0;     // the byte at sp + k
    std::uint32_t nzcv = 0;    // the flags, in bits 31 to 28 as in xPSR
    DelayRounds() = default;
    DelayRounds(const DelayRounds&) = delete;
    DelayRounds& operator=(const DelayRounds&) = delete;
};

// The blocks' figures, in DelayNest::Block order, as the block cache gives them.
using DelayInfos = std::array<BlockInfo, 5>;

// What one round costs when it is entered by `branch` from a block that falls through to
// `fall_through`, with the byte starting at `first_byte` (at most the limit): its cycles and
// instructions as the block hook charges them block by block.
struct RoundCost {
    std::uint64_t cycles = 0;
    std::uint64_t instructions = 0;
};
RoundCost delay_round_cost(const DelayNest& nest, const DelayInfos& infos, BranchTarget branch,
                           std::uint32_t fall_through, std::uint8_t first_byte);

// `rounds` (at least 1) rounds from the head with the counter at `counter` (at least
// `rounds`), entered by `branch` from a block falling through to `fall_through`.
void delay_rounds(const DelayNest& nest, const DelayInfos& infos, BranchTarget branch,
                  std::uint32_t fall_through, std::uint32_t counter, std::uint8_t first_byte,
                  std::uint64_t rounds, DelayRounds& out);

// One inner round (the test with its branch taken, then the step) entered by `branch` from a
// block falling through to `fall_through`.
RoundCost delay_inner_round_cost(const DelayNest& nest, const DelayInfos& infos,
                                 BranchTarget branch, std::uint32_t fall_through);
// `rounds` (at least 1) inner rounds from the test with the byte at `byte`, `byte + rounds` at
// most the limit + 1. The counter is left as it is (`counter` in the result is not set).
void delay_inner_rounds(const DelayNest& nest, const DelayInfos& infos, BranchTarget branch,
                        std::uint32_t fall_through, std::uint8_t byte, std::uint64_t rounds,
                        DelayRounds& out);

} // namespace mvx::bench
