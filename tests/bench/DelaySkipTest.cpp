// Counted delay loops moved past in whole rounds give the run that runs them instruction by
// instruction: the same report (text and JSON, with its trace), UART bytes, waveform, coverage
// tracefile and saved states, whatever stops the core inside the delay (a slice's end, a byte
// or a break landing, a time bound, a state saved, a position the debugger goes back to).
#include "ProgramRun.h"

#include "bench/report/Report.h"
#include "bench/run/BenchRun.h"
#include "bench/run/Session.h"

#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <string>
#include <vector>

namespace mvx::bench {
namespace {

namespace fs = std::filesystem;
using testing::kConsoleImage;
using testing::kImage;
using testing::slurp;

constexpr Cycles kMs = model::kCoreHz / 1000;

// The console's whole dialogue for the settings template with mod = 1000, as `zorvan script`
// writes it.
constexpr const char* kDialogue =
    "expect \"MUXOUT settings\"; wait 0x04; expect \"Enter the INT value\"; wait 0x02; "
    "wait 0x49; expect \"Enter the FRAC value\"; wait 0x00; wait 0x00; "
    "expect \"Enter the PHASE value\"; wait 0x00; wait 0x01; expect \"NOISE MODE\"; wait 0x00; "
    "expect \"CYCLE SLIP REDUCTION\"; wait 0x00; expect \"CHARGE PUMP CURRENT SETTINGS\"; "
    "wait 0x03; expect \"PRESCALAR\"; wait 0x00; expect \"R-DIVIDER\"; wait 0x00; "
    "expect \"R-DOUBLER\"; wait 0x00; expect \"R-COUNTER DIVIDE RATIO\"; wait 0x01; "
    "expect \"MOD value\"; wait 0x03; wait 0xE8; expect \"SIGMA-DELTA RESET\"; wait 0x00; "
    "expect \"LOCK DETECT PRECISION\"; wait 0x01; expect \"PHASE DETECTOR POLARITY\"; "
    "wait 0x01; expect \"POWER DOWN\"; wait 0x00; expect \"CHARGE PUMP TRI-STATE\"; wait 0x00; "
    "expect \"COUNTER RESET\"; wait 0x00; expect \"CLOCK DIV MODE\"; wait 0x00; "
    "expect \"CLOCK DIVIDER VALUE\"; wait 0x00; wait 0x00";

struct ProgramCase {
    std::string name;
    bool console;       // the console image (else the power-on image)
    std::string script; // for --script ("": none)
    std::string args;   // besides the outputs compared
    bool save_state;    // --save-state at a time inside the first prompt's delay
    friend void PrintTo(const ProgramCase& c, std::ostream* out) { *out << c.name; }
};

class DelaySkipProgram : public testing::Program,
                         public ::testing::WithParamInterface<ProgramCase> {
  protected:
    struct Outputs {
        testing::Outcome run;
        std::string vcd;
        std::string coverage;
        std::string state;
    };
    // Each run in a folder of its own, its outputs by the same relative names, so that what it
    // says of them reads the same.
    Outputs run_with(bool skip) {
        const ProgramCase& c = GetParam();
        const fs::path folder = file(skip ? "skip" : "run");
        fs::create_directories(folder);
        std::string args = c.args + " --vcd run.vcd --coverage run.info";
        if (!c.script.empty()) {
            std::ofstream(file("dialogue.script")) << c.script << "\n";
            args += " --script " + file("dialogue.script").string();
        }
        if (c.save_state) {
            args += " --save-state run.state@350123us";
        }
        args += skip ? "" : " --no-delay-skip";
        Outputs o{run(args + " " + (c.console ? kConsoleImage : kImage), folder), "", "", ""};
        o.vcd = slurp(folder / "run.vcd");
        o.coverage = slurp(folder / "run.info");
        o.state = c.save_state ? slurp(folder / "run.state") : "";
        return o;
    }
};

TEST_P(DelaySkipProgram, GivesTheRunThatRunsTheDelays) {
    const Outputs skipped = run_with(true);
    const Outputs ran = run_with(false);
    EXPECT_EQ(skipped.run.status, 0) << skipped.run.err;
    EXPECT_EQ(skipped.run.status, ran.run.status);
    EXPECT_EQ(skipped.run.out, ran.run.out);
    EXPECT_EQ(skipped.run.err, ran.run.err);
    EXPECT_FALSE(skipped.vcd.empty());
    EXPECT_TRUE(skipped.vcd == ran.vcd) << "the waveforms differ";
    EXPECT_FALSE(skipped.coverage.empty());
    EXPECT_TRUE(skipped.coverage == ran.coverage) << "the tracefiles differ";
    EXPECT_TRUE(skipped.state == ran.state) << "the saved states differ";
    if (GetParam().save_state) {
        EXPECT_FALSE(skipped.state.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, DelaySkipProgram,
    ::testing::Values(
        ProgramCase{"power_on", false, "", "--json --trace", false},
        ProgramCase{"whole_dialogue", true, kDialogue, "--json --trace", false},
        ProgramCase{"whole_dialogue_text_wait_states", true, kDialogue,
                    "--trace --flash-wait-states 3", false},
        ProgramCase{"whole_dialogue_instruction_timing", true, kDialogue,
                    "--json --timing instructions", false},
        // A byte lands 300 ms into the 0.7 s delay after the first reply: its interrupt is
        // taken inside the loop, and the firmware drops the byte.
        ProgramCase{"byte_mid_delay", true, "wait 0x04; after 300ms 0x02; wait 0x02; wait 0x49",
                    "--json --trace", false},
        ProgramCase{"break_mid_delay", true, "wait 0x04; after 300ms break; wait 0x02; wait 0x49",
                    "--json --trace", false},
        // Stopped by a time bound and a state saved, both inside a delay, at odd cycles.
        ProgramCase{"stopped_mid_delay", true, "wait 0x04", "--json --until 11111111c", true},
        // The prompt after the first reply goes out from 3 ms to 11 ms after it, each
        // character followed by the transmit wait: a byte or a break lands 4 ms in, inside
        // one of those waits, and its interrupt is taken there.
        ProgramCase{"byte_mid_prompt", true, "wait 0x04; after 4ms 0x02; wait 0x02; wait 0x49",
                    "--json --trace", false},
        ProgramCase{"break_mid_prompt", true, "wait 0x04; after 4ms break; wait 0x02; wait 0x49",
                    "--json --trace", false},
        // The power-on prompt's transmit waits, stopped inside one at an odd cycle.
        ProgramCase{"stopped_mid_prompt", true, "", "--trace --until 650001c", false}),
    [](const auto& info) { return info.param.name; });

// A state saved inside a delay with the skip on goes on with it off (and the other way) as the
// run that saved it.
using DelaySkipState = testing::Program;

TEST_F(DelaySkipState, AStateSavedMidDelayLoadsUnderEitherSetting) {
    const std::string state_on = file("on.state").string();
    const std::string state_off = file("off.state").string();
    ASSERT_EQ(run("--until 400ms --save-state " + state_on + "@350123us " + kConsoleImage).status,
              0);
    ASSERT_EQ(run("--no-delay-skip --until 400ms --save-state " + state_off + "@350123us " +
                  kConsoleImage)
                  .status,
              0);
    ASSERT_EQ(slurp(state_on), slurp(state_off));
    const auto on_then_off =
        run("--json --no-delay-skip --until 2s --load-state " + state_on + " " + kConsoleImage);
    const auto off_then_on =
        run("--json --until 2s --load-state " + state_off + " " + kConsoleImage);
    const auto straight = run("--json --until 2s " + kConsoleImage);
    EXPECT_EQ(on_then_off.status, 0) << on_then_off.err;
    EXPECT_EQ(on_then_off.out, off_then_on.out);
    EXPECT_NE(on_then_off.out.find("\"stop\""), std::string::npos);
    // Loaded, the run reports from the state on; its core stands where the straight run's does.
    EXPECT_EQ(on_then_off.out.substr(on_then_off.out.find("\"registers\"")),
              straight.out.substr(straight.out.find("\"registers\"")));
}

// What a session sees of the core at a stop.
struct CoreAt {
    Cycles now;
    std::uint64_t position;
    std::array<std::uint32_t, 16> registers;
    std::vector<std::uint8_t> stack;
    bool operator==(const CoreAt&) const = default;
};

CoreAt core_at(BenchSession& s) {
    CoreAt c{s.now(), s.run().emulator().position(), {}, {}};
    for (int r = 0; r < 16; ++r) {
        c.registers[static_cast<std::size_t>(r)] = s.core_register(r);
    }
    c.stack = s.read(c.registers[13], 16);
    return c;
}

std::string temp_file(const std::string& name) {
    return (std::filesystem::temp_directory_path() /
            ("mirvex-delay-" + name + "-" + std::to_string(::getpid())))
        .string();
}

// Runs the console image in odd slices through its first delays, a byte sent mid-delay and
// one when a receive waits; the core at every stop, the coverage and the report at the end.
struct SlicedRun {
    std::vector<CoreAt> stops;
    std::string coverage;
    std::string report;
    std::string uart;
    std::uint64_t rounds_passed = 0;
    std::uint64_t poll_rounds_passed = 0;
};

SlicedRun sliced_run(bool skip) {
    SessionOptions options;
    options.timing.delay_skip = skip;
    options.coverage = true;
    BenchSession session(kConsoleImage, options);
    SlicedRun r;
    // Spans that end inside rounds, between them, in the inner loop and the outer.
    constexpr std::array<Cycles, 6> kSpans{7919, 1, 104729, 33, 1299709, 461};
    bool sent_mid_delay = false;
    for (std::size_t i = 0; session.now() < 2600 * kMs; ++i) {
        const RunResult stop = session.run_for(kSpans[i % kSpans.size()]);
        EXPECT_EQ(stop.reason, StopReason::TimeReached);
        r.stops.push_back(core_at(session));
        if (!sent_mid_delay && session.now() > 400 * kMs) {
            session.send("\x04"); // inside the delay before the first receive: dropped
            sent_mid_delay = true;
        }
    }
    session.send("\x04"); // the receive waits by now
    session.run_for(900 * kMs);
    r.stops.push_back(core_at(session));
    const std::string tracefile = temp_file(skip ? "skip.info" : "run.info");
    session.write_coverage(tracefile);
    r.coverage = slurp(tracefile);
    std::filesystem::remove(tracefile);
    std::ostringstream report;
    print_report(report, session.run(), nullptr);
    r.report = report.str();
    r.uart = std::string(session.uart_output());
    r.rounds_passed = session.run().emulator().delay_rounds_passed();
    r.poll_rounds_passed = session.run().emulator().poll_rounds_passed();
    session.finish();
    return r;
}

TEST(DelaySkip, ARunInOddSlicesStopsWhereTheRunThatRunsTheDelaysStops) {
    const SlicedRun skipped = sliced_run(true);
    const SlicedRun ran = sliced_run(false);
    EXPECT_GT(skipped.rounds_passed, 10000u) << "the delays were not moved past";
    EXPECT_EQ(ran.rounds_passed, 0u);
    EXPECT_GT(skipped.poll_rounds_passed, 10000u) << "the transmit waits were not passed over";
    EXPECT_EQ(ran.poll_rounds_passed, 0u);
    ASSERT_EQ(skipped.stops.size(), ran.stops.size());
    for (std::size_t i = 0; i < skipped.stops.size(); ++i) {
        ASSERT_TRUE(skipped.stops[i] == ran.stops[i])
            << "stop " << i << ": at " << skipped.stops[i].now << " and " << ran.stops[i].now
            << ", pc 0x" << std::hex << skipped.stops[i].registers[15] << " and 0x"
            << ran.stops[i].registers[15];
    }
    EXPECT_EQ(skipped.report, ran.report);
    EXPECT_EQ(skipped.uart, ran.uart);
    EXPECT_NE(skipped.uart.find("MUXOUT"), std::string::npos);
    EXPECT_FALSE(skipped.coverage.empty());
    EXPECT_TRUE(skipped.coverage == ran.coverage) << "the tracefiles differ";
}

// Where the debugger's steps back from `position` land: the core at each, then at the end of
// the replay forward and back at the present.
std::vector<std::pair<Place, std::vector<std::uint32_t>>> steps_back(bool skip,
                                                                     std::uint64_t position) {
    BenchRun run(kConsoleImage);
    BenchOptions options;
    options.timing.delay_skip = skip;
    options.history = 50 * kMs;
    options.stop_at_position = position;
    EXPECT_EQ(run.run(options).reason, StopReason::PositionReached);
    Replay* replay = run.replay();
    std::vector<std::pair<Place, std::vector<std::uint32_t>>> places;
    if (replay == nullptr) {
        ADD_FAILURE() << "no history";
        return places;
    }
    const auto look = [&] {
        std::vector<std::uint32_t> regs{static_cast<std::uint32_t>(run.emulator().now()),
                                        run.emulator().pc()};
        for (int r = 0; r < 13; ++r) {
            regs.push_back(run.emulator().reg(UC_ARM_REG_R0 + r));
        }
        regs.push_back(run.emulator().reg(UC_ARM_REG_XPSR));
        places.emplace_back(run.emulator().place(), regs);
    };
    look();
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(replay->step_back().kind, Replay::Back::Kind::Arrived);
        look();
    }
    EXPECT_EQ(replay->forward(true), Replay::End::Reached);
    look();
    replay->go_to_present();
    look();
    return places;
}

void expect_same_steps_back(std::uint64_t position) {
    const auto skipped = steps_back(true, position);
    const auto ran = steps_back(false, position);
    ASSERT_EQ(skipped.size(), ran.size());
    for (std::size_t i = 0; i < skipped.size(); ++i) {
        EXPECT_EQ(skipped[i].first, ran[i].first) << "step " << i;
        EXPECT_EQ(skipped[i].second, ran[i].second) << "step " << i;
    }
    ASSERT_FALSE(skipped.empty());
    EXPECT_EQ(skipped.back().first.position, position);
}

// The debugger's steps back replay from a kept state up to a position; inside a delay the
// replay stops at the instruction the run without the skip stops at.
TEST(DelaySkip, StepsBackIntoADelayLandWhereTheyLandWithoutTheSkip) {
    expect_same_steps_back(2736169); // inside the first prompt's delay, at 300 ms
}

// The same inside the power-on prompt's transmit waits, which the replay passes over.
TEST(DelaySkip, StepsBackIntoATransmitWaitLandWhereTheyLandWithoutTheSkip) {
    BenchRun run(kConsoleImage);
    BenchOptions options;
    options.until = Until::Time;
    options.until_time = 650001; // some 10 characters into the prompt
    EXPECT_EQ(run.run(options).reason, StopReason::TimeReached);
    expect_same_steps_back(run.emulator().position());
}

} // namespace
} // namespace mvx::bench
