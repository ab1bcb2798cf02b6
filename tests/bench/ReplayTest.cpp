// The run's history and its replay without any debugger: the power-on image with the UART's
// interrupt raised at its start, stopped in the middle of its bring-up, then taken back to the
// oldest state and forward again (to the very state the run had live), one place back and one
// on, the raise given again from the log, the host's side never asked and the sinks still
// while the core replays.
#include "bench/run/BenchRun.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace mvx::bench {
namespace {

constexpr Cycles kMs = model::kCoreHz / 1000;
constexpr int kUartIrq = 17;
constexpr std::uint64_t kMidBringUp = 5000; // instructions: SPI frames still going out

// Counts the register accesses it is told of.
struct AccessCount : model::BoardObserver {
    std::uint64_t accesses = 0;
    void on_access(const model::Access&) override { ++accesses; }
};

TEST(Replay, GoesBackAndComesToTheLiveStatesAgainWithoutADebugger) {
    BenchRun run(MIRVEX_FIRMWARE_IMAGE);
    BenchOptions options;
    options.stop_at_position = kMidBringUp;
    options.raises = {IrqRaise{kUartIrq, 0}};
    options.history = kMs; // a state every 100 us
    AccessCount sink;
    run.recorder().add_listener(sink);
    options.still_while_replaying = {&sink};
    unsigned host_turns = 0;
    options.host = [&](Emulator&) {
        ++host_turns;
        return HostTurn{};
    };
    ASSERT_EQ(run.run(options).reason, StopReason::PositionReached);
    Emulator& core = run.emulator();
    ASSERT_EQ(core.exceptions_taken().count(kFirstInterrupt + kUartIrq), 1u);
    const BoardState present = capture_state(run);
    const Place present_place = core.place();
    const std::uint32_t present_pc = core.pc();

    Replay* replay = run.replay();
    ASSERT_NE(replay, nullptr);
    const History& history = replay->history();
    ASSERT_GE(history.states(), 2u);
    EXPECT_EQ(history.oldest().at, 0);
    bool raise_logged = false;
    for (std::uint64_t i = history.first_input_after(history.oldest());
         const InputAt* in = history.input(i); ++i) {
        raise_logged = raise_logged || (in->input.kind == HostInput::Kind::RaiseIrq &&
                                        in->input.irq == kUartIrq && in->at == 0);
    }
    EXPECT_TRUE(raise_logged);
    const unsigned live_turns = host_turns;
    EXPECT_GT(live_turns, 0u);
    const std::uint64_t live_accesses = sink.accesses;
    ASSERT_GT(live_accesses, 0u);

    // Nothing set to stop at: back to the oldest state, before the raise.
    EXPECT_EQ(replay->continue_back().kind, Replay::Back::Kind::HistoryBegin);
    EXPECT_TRUE(replay->replaying());
    EXPECT_EQ(core.now(), 0);
    EXPECT_EQ(core.exceptions_entered(), 0u);
    // On to the present: the raise comes from the log, the host's side is not asked.
    EXPECT_EQ(replay->forward(false), Replay::End::Reached);
    EXPECT_TRUE(replay->past_present());
    EXPECT_EQ(core.place(), present_place);
    EXPECT_EQ(core.now(), present.at);
    EXPECT_EQ(capture_state(run).bytes, present.bytes) << "the replay is not the live run";
    EXPECT_EQ(host_turns, live_turns);
    EXPECT_EQ(sink.accesses, live_accesses) << "a sink wrote the replay out";
    replay->go_to_present();
    EXPECT_FALSE(replay->replaying());
    EXPECT_EQ(capture_state(run).bytes, present.bytes);

    // One place back and one on again.
    const Replay::Back back = replay->step_back();
    EXPECT_EQ(back.kind, Replay::Back::Kind::Arrived);
    EXPECT_FALSE(back.hit.has_value());
    EXPECT_LT(core.place(), present_place);
    EXPECT_GE(core.place().position + 1, present_place.position);
    EXPECT_EQ(replay->forward(true), Replay::End::Reached);
    EXPECT_EQ(core.place(), present_place);
    // The same core; the board was brought up to date at the step's own boundary.
    EXPECT_EQ(core.now(), present.at);
    EXPECT_EQ(core.pc(), present_pc);
    replay->go_to_present();
    EXPECT_EQ(host_turns, live_turns);
    EXPECT_EQ(sink.accesses, live_accesses);

    // Live again: the sink is back on the recorder.
    RunOptions on;
    on.stop_at_idle = false;
    on.until = present.at + 20 * kMs; // past the last frames
    ASSERT_EQ(run.run_core(on).reason, StopReason::TimeReached);
    EXPECT_GT(sink.accesses, live_accesses);
    EXPECT_GT(host_turns, live_turns) << "live, the host's side takes its turn again";
    run.recorder().remove_listener(sink);
}

TEST(Replay, ARunThatGoesOnKeepsItsHistoryAndOneWithoutDropsIt) {
    BenchRun run(MIRVEX_FIRMWARE_IMAGE);
    BenchOptions options;
    options.history = kMs;
    options.stop_at_position = 2000;
    ASSERT_EQ(run.run(options).reason, StopReason::PositionReached);
    const Cycles first_end = run.emulator().now();
    Replay* replay = run.replay();
    ASSERT_NE(replay, nullptr);

    options.stop_at_position = 4000;
    ASSERT_EQ(run.run(options).reason, StopReason::PositionReached);
    ASSERT_EQ(run.replay(), replay);
    const Cycles second_end = run.emulator().now();
    EXPECT_EQ(replay->continue_back().kind, Replay::Back::Kind::HistoryBegin);
    EXPECT_LT(run.emulator().now(), first_end) << "back past where the second run started";
    replay->go_to_present();
    EXPECT_EQ(run.emulator().now(), second_end);

    options.history = 0;
    options.stop_at_position = 5000;
    ASSERT_EQ(run.run(options).reason, StopReason::PositionReached);
    EXPECT_EQ(run.replay(), nullptr);
}

} // namespace
} // namespace mvx::bench
