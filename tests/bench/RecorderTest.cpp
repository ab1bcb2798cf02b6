// The recorder against the run's length: what it keeps stays the same however long a run
// goes, while the trace streams every access out; repeated events become runs of one spacing.
#include "bench/record/Trace.h"
#include "bench/run/BenchRun.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace mvx::bench {
namespace {

const std::string kPollImage = std::string(MIRVEX_TEST_IMAGE_DIR) + "/poll.elf";
const std::string kPowerOnImage = MIRVEX_FIRMWARE_IMAGE;
// Core cycles in one millisecond, 16000 at 16 MHz; the suites multiply by it for run lengths and
// divide by it to name their cases.
constexpr model::Cycles kMs = model::kCoreHz / 1000;

// Entries the recorder holds, of every kind it lists.
std::size_t kept(const Recorder& r) {
    // A watchdog run is one entry however many time-outs it covers, so eight evenly spaced ones
    // add 1 here, not 8.
    return r.frames.items.size() + r.latches.items.size() + r.uart_tx.items.size() +
           r.uart_rx.items.size() + r.watchdog.runs.size();
}

BenchOptions run_for(model::Cycles until) {
    BenchOptions o;
    o.until = Until::Time;
    o.until_time = until;
    return o;
}

class PollFor : public ::testing::TestWithParam<model::Cycles> {};

TEST_P(PollFor, KeepsNothingPerAccessWhileTheTraceStreamsEveryOne) {
    BenchRun run(kPollImage);
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::tmpfile(), &std::fclose);
    ASSERT_NE(out, nullptr);
    TraceWriter trace(out.get(), run.board(), TraceWriter::Form::Text);
    run.recorder().add_listener(trace);
    BenchOptions options = run_for(GetParam());
    options.timing.timing = Timing::instructions; // the poll's two instructions, two cycles
    run.run(options);
    trace.flush();

    const Recorder& r = run.recorder();
    EXPECT_GE(r.accesses, GetParam() / 2 - 2) << "one read every two cycles";
    EXPECT_EQ(trace.count(), r.accesses);
    EXPECT_GT(std::ftell(out.get()), 0) << "the lines went to the file";
    EXPECT_EQ(kept(r), 0u) << "the poll has nothing to list, whatever its length";
}

INSTANTIATE_TEST_SUITE_P(Lengths, PollFor, ::testing::Values(kMs, 50 * kMs, 500 * kMs),
                         [](const auto& info) { return std::to_string(info.param / kMs) + "ms"; });

class PowerOnFor : public ::testing::TestWithParam<model::Cycles> {};

TEST_P(PowerOnFor, TheWatchdogsTimeOutsAreOneRunOfTheirPeriod) {
    BenchRun run(kPowerOnImage);
    run.run(run_for(GetParam()));
    const Recorder& r = run.recorder();
    ASSERT_EQ(r.watchdog.runs.size(), 1u);
    const auto& timeouts = r.watchdog.runs[0];
    EXPECT_EQ(timeouts.kind, model::WatchdogAction::Interrupt);
    EXPECT_EQ(timeouts.every, 125 * kMs) << "bring-up's T3CON 0x62, T3LD 0x1000";
    // The first time-out counts as one and each full period after it adds one; integer division
    // drops the unfinished period. Were the first at 130 ms, a 1000 ms run would give 1 + 870 /
    // 125 = 7.
    EXPECT_EQ(timeouts.count, 1 + (GetParam() - timeouts.first) / timeouts.every);
    EXPECT_EQ(r.watchdog.count, timeouts.count);
    EXPECT_EQ(kept(r), 5u + 5u + 1u) << "five frames, five words, one run";
}

INSTANTIATE_TEST_SUITE_P(Lengths, PowerOnFor, ::testing::Values(1000 * kMs, 2000 * kMs, 4000 * kMs),
                         [](const auto& info) { return std::to_string(info.param / kMs) + "ms"; });

TEST(Repeats, ARunEndsWhereTheKindOrTheSpacingChangesAndTheLimitCountsTheRest) {
    using Kind = model::WatchdogAction;
    struct Event {
        Kind kind;
        model::Cycles at;
    };
    // The second event of a run sets its spacing; a run of one has spacing 0. Events at 0, 10 and
    // 25 make two runs: 25 comes 15 after 10, so the first run ends with count 2.
    const struct {
        std::vector<Event> events;
        std::size_t runs;
        std::uint64_t first_count;
        model::Cycles first_every;
        // Events that found no room in the list of runs: in the last case Reset at 3 and at 4, so
        // 2, while the total still reaches 5.
        std::uint64_t unlisted;
    } cases[] = {
        {{{Kind::Interrupt, 5}}, 1, 1, 0, 0},
        {{{Kind::Interrupt, 0}, {Kind::Interrupt, 10}, {Kind::Interrupt, 20}}, 1, 3, 10, 0},
        {{{Kind::Interrupt, 0}, {Kind::Interrupt, 10}, {Kind::Interrupt, 25}}, 2, 2, 10, 0},
        {{{Kind::Interrupt, 0}, {Kind::Reset, 10}, {Kind::Reset, 20}}, 2, 1, 0, 0},
        // limit 3: the fourth run's events are only counted
        {{{Kind::Interrupt, 0},
          {Kind::Reset, 1},
          {Kind::Interrupt, 2},
          {Kind::Reset, 3},
          {Kind::Reset, 4}},
         3,
         1,
         0,
         2},
    };
    for (const auto& c : cases) {
        Repeats<Kind> r(3);
        for (const Event& e : c.events) {
            r.add(e.kind, e.at);
        }
        ASSERT_EQ(r.runs.size(), c.runs) << c.events.size();
        EXPECT_EQ(r.runs[0].count, c.first_count) << c.events.size();
        EXPECT_EQ(r.runs[0].every, c.first_every) << c.events.size();
        EXPECT_EQ(r.unlisted, c.unlisted) << c.events.size();
        EXPECT_EQ(r.count, c.events.size());
    }
}

TEST(Listed, KeepsTheFirstAndCountsAll) {
    // Empty, below the limit of 4, exactly at it and past it. Four items still count as all
    // listed; ten leave four in the list.
    for (const std::size_t n : {0u, 3u, 4u, 10u}) {
        Listed<int> l(4);
        for (std::size_t i = 0; i < n; ++i) {
            l.add(static_cast<int>(i));
        }
        EXPECT_EQ(l.items.size(), std::min<std::size_t>(n, 4)) << n;
        EXPECT_EQ(l.count, n);
        EXPECT_EQ(l.all_listed(), n <= 4) << n;
        // front() on an empty list is undefined, so the empty case skips it.
        if (n > 0) {
            EXPECT_EQ(l.items.front(), 0);
        }
    }
}

} // namespace
} // namespace mvx::bench

namespace mvx::bench {
namespace {

// The gap between words counts only frames of one load: a byte the firmware sends on the
// UART (the console's dialogue) ends a load, so the next frame's gap is not counted.
TEST(FrameGaps, AreTheShortestAndLongestChipSelectHighWithinALoad) {
    Recorder r;
    const auto frame = [&](model::Cycles start) { r.on_spi_frame({start, start + 448, {}, {}}); };
    frame(1000);
    EXPECT_EQ(r.frame_gaps.count, 0u);
    frame(2448); // 1000 cycles high
    frame(3848); // 952
    r.on_uart_tx(4000, 0x20);
    frame(900000); // another load: no gap counted
    frame(901500); // 1052
    EXPECT_EQ(r.frame_gaps.count, 3u);
    EXPECT_EQ(r.frame_gaps.min, 952u);
    EXPECT_EQ(r.frame_gaps.max, 1052u);
}

} // namespace
} // namespace mvx::bench
