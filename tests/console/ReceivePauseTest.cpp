// The console's pause before each receive, as the report gives it, on the console image under
// both timings: the firmware's Delay1(0x6000) after the line's last byte, timed on its own
// by calling Delay1 from its symbol, is what each pause must come to, give or take the
// millisecond at which a script looks for a wait.
#include "ConsoleBench.h"
#include "bench/record/TimeText.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace mvx::console::testing {
namespace {

using ::testing::HasSubstr;

const std::string kConsole = firmware_image("ZorvanConsole.elf");

// The count ReceiveFromUart gives Delay1 before every receive.
constexpr std::uint32_t kDelayBeforeEachByte = 0x6000;
// A script looks at the receive flag every millisecond while a step waits for a wait; the
// call and return around Delay1 and the code to the flag's store take a few dozen cycles.
constexpr Cycles kSeenWithin = model::kCoreHz / 1000 + 200;

// Delay1(0x6000) alone, from its call to its return.
Cycles delay_before_each_byte(const bench::TimingOptions& timing) {
    bench::BenchRun run(kConsole);
    bench::Emulator& core = run.emulator();
    core.set_timing(timing);
    const auto delay1 = run.image().symbol_address("Delay1");
    EXPECT_TRUE(delay1);
    const std::uint32_t back = run.image().reset_vector() & ~1u;
    const std::array<std::uint32_t, 1> count{kDelayBeforeEachByte};
    core.call(delay1.value_or(0), count, back);
    bench::RunOptions options;
    options.stop_at_idle = false;
    options.breakpoint = back;
    options.until = 2 * model::kCoreHz;
    const Cycles start = core.now();
    EXPECT_EQ(core.run(options).reason, bench::StopReason::Breakpoint);
    return core.now() - start;
}

struct PauseCase {
    const char* name;
    bench::TimingOptions timing;
    // Where the pause must lie, from what the loop's round costs: under board timing the
    // review of the disassembly put a round at 12 to 17 cycles, 0.6 to 0.85 s for the pause;
    // one cycle per instruction gives its 8 instructions, some 0.4 s.
    double low_seconds;
    double high_seconds;
};

class ReceivePause : public ::testing::TestWithParam<PauseCase> {};

// muxout, then int's two bytes: three waits after a prompt's last byte and one after a reply
// byte, each of them the pause after the line's last byte.
TEST_P(ReceivePause, IsTheDelayBeforeEachByteAfterTheLinesLastByteInTextAndJson) {
    const PauseCase& c = GetParam();
    const Cycles delay = delay_before_each_byte(c.timing);
    const ConsoleRun run = run_console(kConsole, "wait 0x04; wait 0x02; wait 0x49", {}, false,
                                       60 * model::kCoreHz, c.timing);
    ASSERT_EQ(run.reason, bench::StopReason::Requested) << run.log;
    EXPECT_EQ(run.pauses.count, run.waits);
    EXPECT_GE(run.waits, 4u);
    EXPECT_GE(run.pauses.min, delay);
    EXPECT_LE(run.pauses.max, delay + kSeenWithin);
    EXPECT_GE(bench::to_seconds(run.pauses.min), c.low_seconds);
    EXPECT_LE(bench::to_seconds(run.pauses.max), c.high_seconds);

    // The shortest and the longest, in milliseconds to a tenth (one figure when they agree).
    EXPECT_THAT(run.summary, HasSubstr(fmt::format(", each begun {:.1f}",
                                                   bench::to_seconds(run.pauses.min) * 1e3)));
    EXPECT_THAT(run.summary, HasSubstr(fmt::format("{:.1f} ms after the line's last byte",
                                                   bench::to_seconds(run.pauses.max) * 1e3)));
    const nlohmann::json& pause = run.json["pause_before_receive"];
    EXPECT_EQ(pause["count"], run.pauses.count);
    EXPECT_EQ(pause["min"], run.pauses.min);
    EXPECT_EQ(pause["max"], run.pauses.max);
}

INSTANTIATE_TEST_SUITE_P(
    Timings, ReceivePause,
    ::testing::Values(PauseCase{"Board", {.timing = bench::Timing::board, .cycles = {}}, 0.6, 0.85},
                      PauseCase{"Instructions",
                                {.timing = bench::Timing::instructions, .cycles = {}},
                                0.35,
                                0.45}),
    [](const auto& info) { return std::string(info.param.name); });

// Before any wait, or in a run whose waits had no byte before them, there is no pause to give.
TEST(ReceivePauseReport, IsNullWithoutAWait) {
    const ConsoleRun run = run_console(kConsole, "", {}, false, model::kCoreHz / 100);
    EXPECT_EQ(run.waits, 0u);
    EXPECT_TRUE(run.json["pause_before_receive"].is_null());
    EXPECT_THAT(run.summary, ::testing::Not(HasSubstr("each begun")));
}

} // namespace
} // namespace mvx::console::testing
