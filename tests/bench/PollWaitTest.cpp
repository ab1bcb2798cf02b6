// Polling waits passed over in whole rounds: what the block cache marks, and on a small image
// (images/waits.S) that the wait whose rounds are all alike is passed over and gives the run
// that runs it, while loops that read a data register, store or count each round are run.
#include "bench/core/PollWait.h"
#include "BoardEvents.h"
#include "EventLog.h"
#include "ThumbBytes.h"
#include "bench/core/Emulator.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace mvx::bench {
namespace {

struct TraitsCase {
    std::string name;
    std::vector<std::uint16_t> code; // a block at 0x100
    bool loop_tail;
    bool side_effects;
    friend void PrintTo(const TraitsCase& c, std::ostream* out) { *out << c.name; }
};

class PollTraitsOf : public ::testing::TestWithParam<TraitsCase> {};

TEST_P(PollTraitsOf, ABlock) {
    const TraitsCase& c = GetParam();
    const auto bytes = halfwords(c.code);
    const PollTraits t = poll_traits(bytes, 0x100);
    EXPECT_EQ(t.loop_tail, c.loop_tail);
    EXPECT_EQ(t.side_effects, c.side_effects);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, PollTraitsOf,
    ::testing::Values(
        // lsls r3, r0, #25; bpl.n 0xFA: the firmware's test of TEMT, back to its head
        TraitsCase{"test_and_branch_back", {0x0643, 0xD5FA}, true, false},
        // ldrb r0, [r0, #20]; bx lr: the status accessor
        TraitsCase{"read_and_return", {0x7D00, 0x4770}, false, false},
        // mov r0, r4; bl: a call ends the block, going on elsewhere
        TraitsCase{"call", {0x4620, 0xF000, 0xF94B}, false, false},
        // lsls; bpl.n 0x10A: forward, out of a loop
        TraitsCase{"branch_forward", {0x0643, 0xD502}, false, false},
        // b.n 0x100 from 0x102: an unconditional branch back is a tail too
        TraitsCase{"jump_back", {0xBF00, 0xE7FD}, true, false},
        // str r0, [sp]; bpl.n back
        TraitsCase{"store", {0x9000, 0xD5FD}, true, true},
        // push {r4, lr}
        TraitsCase{"push", {0xB510, 0xD5FD}, true, true},
        // strex r1, r0, [r2]
        TraitsCase{"store_exclusive", {0xE842, 0x0100}, false, true},
        // cpsid i
        TraitsCase{"masks", {0xB672}, false, true},
        // udiv r0, r0, r1
        TraitsCase{"divide", {0xFBB0, 0xF0F1}, false, true},
        // a 32-bit encoding cut short: not known to leave memory alone
        TraitsCase{"cut", {0xF000}, false, true}),
    [](const auto& info) { return info.param.name; });

// Three blocks of a round, five rounds: each block entered five times, each on to the next
// five times and the last back to the head four (the fifth goes on as the core runs on).
TEST(PollRounds, CreditEveryBlockAndTransitionOfTheRoundsOnce) {
    PollRound round;
    round.start(0xAC0, 1000, 500, {});
    BlockInfo direct{};
    direct.branch = BranchTarget::immediate;
    BlockInfo returns{};
    returns.branch = BranchTarget::register_value;
    ASSERT_TRUE(round.enter(0xAC0, 6, direct));
    ASSERT_TRUE(round.enter(0xD5C, 4, returns));
    ASSERT_TRUE(round.enter(0xAC6, 4, direct));
    const PollProof proof{17, 6};
    PollRounds r;
    poll_rounds(round, proof, 5, r);
    ASSERT_EQ(r.run.blocks.size(), 3u);
    for (const PassedBlock& b : r.run.blocks) {
        EXPECT_EQ(b.entries, 5u) << std::hex << b.pc;
    }
    ASSERT_EQ(r.run.transitions.size(), 3u);
    const std::vector<std::array<std::uint64_t, 3>> want{{0, 1, 5}, {1, 2, 5}, {2, 0, 4}};
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(r.run.transitions[i].from, want[i][0]);
        EXPECT_EQ(r.run.transitions[i].to, want[i][1]);
        EXPECT_EQ(r.run.transitions[i].count, want[i][2]);
    }
    EXPECT_EQ(r.run.first, 0u);
    EXPECT_EQ(r.run.last, 2u);
    EXPECT_EQ(r.run.cycles, 85u);
    EXPECT_EQ(r.run.instructions, 30u);
    EXPECT_EQ(r.run.branch, BranchTarget::immediate);
    // No round has more blocks than a wait has, nor one with side effects.
    BlockInfo stores{};
    stores.side_effects = true;
    EXPECT_FALSE(round.enter(0xACA, 2, stores));
    for (std::size_t i = round.blocks().size(); i < PollRound::kBlocksMost; ++i) {
        EXPECT_TRUE(round.enter(0xB00 + 2 * static_cast<std::uint32_t>(i), 2, BlockInfo{}));
    }
    EXPECT_FALSE(round.enter(0xC00, 2, BlockInfo{}));
}

const std::string kWaitsImage = std::string(MIRVEX_TEST_IMAGE_DIR) + "/waits.elf";

// The run of one wait function from reset's idle to its return.
struct WaitRun {
    Cycles now = 0;
    std::uint64_t position = 0;
    std::vector<std::uint32_t> registers;
    testing::Events events;
    std::uint64_t rounds_passed = 0;
};

WaitRun run_wait(const char* function, bool skip, Cycles max_slice) {
    const Image image = Image::load(kWaitsImage);
    model::EventLog log;
    model::Board board(&log);
    TimingOptions timing;
    timing.delay_skip = skip;
    Emulator core(image, board, timing);
    RunOptions to_idle;
    EXPECT_EQ(core.run(to_idle).reason, StopReason::Idle);
    const auto idle = image.symbol_address("idle");
    const auto entry = image.symbol_address(function);
    EXPECT_TRUE(idle && entry) << function;
    core.call(entry.value_or(0), {}, idle.value_or(0));
    RunOptions options;
    options.breakpoint = idle;
    options.max_slice = max_slice;
    options.until = core.now() + 100'000;
    EXPECT_EQ(core.run(options).reason, StopReason::Breakpoint) << function;
    WaitRun r{
        core.now(), core.position(), {}, testing::events_from(log, {}), core.poll_rounds_passed()};
    for (int id : poll_register_ids()) {
        r.registers.push_back(core.reg(id));
    }
    return r;
}

struct WaitCase {
    std::string name;
    const char* function;
    bool passed;
    friend void PrintTo(const WaitCase& c, std::ostream* out) { *out << c.name; }
};

class PollWaitOnTheCore : public ::testing::TestWithParam<WaitCase> {};

TEST_P(PollWaitOnTheCore, GivesTheRunThatRunsIt) {
    const WaitCase& c = GetParam();
    // Slices of the default length, and short odd ones that end inside rounds.
    for (const Cycles slice : {model::kCoreHz / 100, Cycles{997}}) {
        const WaitRun skipped = run_wait(c.function, true, slice);
        const WaitRun ran = run_wait(c.function, false, slice);
        EXPECT_EQ(ran.rounds_passed, 0u);
        if (c.passed) {
            // A character is 5120 cycles, a round a dozen or so: nearly all of them passed.
            EXPECT_GT(skipped.rounds_passed, 200u) << "slice " << slice;
        } else {
            EXPECT_EQ(skipped.rounds_passed, 0u) << "slice " << slice;
        }
        EXPECT_GT(skipped.now, 5120u);
        EXPECT_EQ(skipped.now, ran.now) << "slice " << slice;
        EXPECT_EQ(skipped.position, ran.position) << "slice " << slice;
        EXPECT_EQ(skipped.registers, ran.registers) << "slice " << slice;
        EXPECT_GT(skipped.events.accesses.size(), 200u);
        EXPECT_TRUE(skipped.events == ran.events)
            << "slice " << slice << ": the board saw another run ("
            << skipped.events.accesses.size() << " and " << ran.events.accesses.size()
            << " accesses)";
    }
}

INSTANTIATE_TEST_SUITE_P(Waits, PollWaitOnTheCore,
                         ::testing::Values(WaitCase{"quiet", "quiet_wait", true},
                                           WaitCase{"reads_a_data_register", "reads_data", false},
                                           WaitCase{"stores", "stores", false},
                                           WaitCase{"counts", "counts", false}),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace mvx::bench
