// The debugger's history on its own: which states it keeps for its window, where a replay's
// inputs start, and that a full input log costs reach, never memory.
#include "bench/run/History.h"

#include <gtest/gtest.h>

namespace mvx::bench {
namespace {

constexpr Cycles kMs = model::kCoreHz / 1000;

BoardState state_at(Cycles at, std::uint64_t position) {
    return {at, position, std::vector<std::uint8_t>(1000, 0)};
}

TEST(History, KeepsTheStatesOfItsWindowAndTheOneBeforeIt) {
    History history(1000 * kMs); // one second: a state every 100 ms
    EXPECT_TRUE(history.due(0));
    for (Cycles t = 0; t <= 3000 * kMs; t += 100 * kMs) {
        ASSERT_TRUE(history.due(t)) << t;
        history.add_state(state_at(t, t / 2));
        EXPECT_FALSE(history.due(t + 99 * kMs));
    }
    // From 2 s to 3 s: the window, with its start.
    EXPECT_EQ(history.states(), 11u);
    EXPECT_EQ(history.oldest().at, 2000 * kMs);
    EXPECT_EQ(history.state_bytes(), 11u * 1000);

    EXPECT_EQ(history.state_at_or_before(1500 * kMs / 2), nullptr); // past the window
    const BoardState* s = history.state_at_or_before(2550 * kMs / 2);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->at, 2500 * kMs);
    const BoardState* before = history.state_before(*s);
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(before->at, 2400 * kMs);
    EXPECT_EQ(history.state_before(history.oldest()), nullptr);
    EXPECT_EQ(history.state_at_or_before(~std::uint64_t{0})->at, 3000 * kMs);

    // A short window holds a few states too.
    History short_one(10 * kMs);
    EXPECT_EQ(short_one.interval(), 1 * kMs);
}

TEST(History, AReplayStartsWithTheInputsOfItsStatesOwnBoundary) {
    History history(1000 * kMs);
    history.add_input(0, 0, {}); // before any state: nothing to replay it from
    EXPECT_EQ(history.inputs(), 0u);
    history.add_state(state_at(0, 0));
    const HostInput raise{.kind = HostInput::Kind::RaiseIrq, .irq = 5};
    history.add_input(0, 0, raise);
    history.add_input(10, 50, raise);
    history.add_state(state_at(100 * kMs, 40)); // taken before its boundary's inputs
    history.add_input(40, 100 * kMs, raise);
    history.add_input(41, 100 * kMs + 3, raise);

    const std::uint64_t first = history.first_input_after(history.oldest());
    ASSERT_NE(history.input(first), nullptr);
    EXPECT_EQ(history.input(first)->position, 0u);
    const std::uint64_t later = history.first_input_after(*history.state_at_or_before(40));
    EXPECT_EQ(later, first + 2);
    EXPECT_EQ(history.input(later)->at, 100 * kMs);
    EXPECT_EQ(history.input(later)->input.irq, 5);
    EXPECT_EQ(history.end_of_inputs(), first + 4);
    EXPECT_EQ(history.input(first + 4), nullptr);

    // The oldest state dropped: its inputs go, the others keep their numbers.
    for (Cycles t = 200 * kMs; t <= 1100 * kMs; t += 100 * kMs) {
        history.add_state(state_at(t, t));
    }
    EXPECT_EQ(history.oldest().at, 100 * kMs);
    EXPECT_EQ(history.input(first), nullptr);
    EXPECT_EQ(history.input(later)->position, 40u);

    history.clear();
    EXPECT_TRUE(history.empty());
    EXPECT_TRUE(history.due(1100 * kMs));
    EXPECT_EQ(history.inputs(), 0u);
}

TEST(History, AFullInputLogDropsTheOldestStatesNotTheLimit) {
    History history(1000 * kMs, 8);
    for (Cycles t = 0; t <= 300 * kMs; t += 100 * kMs) {
        history.add_state(state_at(t, t));
        for (Cycles i = 0; i < 3; ++i) {
            history.add_input(t + i, t + i, {});
        }
    }
    EXPECT_LE(history.inputs(), 8u);
    EXPECT_GE(history.inputs(), 6u);
    EXPECT_EQ(history.oldest().at, 200 * kMs) << "the states whose inputs no longer fit went";
    EXPECT_EQ(history.input(history.first_input_after(history.oldest()))->at, 200 * kMs);

    // More inputs since the one state left than the log holds: it starts again.
    History tight(1000 * kMs, 2);
    tight.add_state(state_at(0, 0));
    for (int i = 0; i < 3; ++i) {
        tight.add_input(static_cast<std::uint64_t>(i), i, {});
    }
    EXPECT_TRUE(tight.empty());
    EXPECT_LE(tight.inputs(), 2u);
}

} // namespace
} // namespace mvx::bench
