// Expect and fail steps in the bench's scripts on the console image, the bench run as a
// program: a check met or not, the one line a failed check gives (the script's file and line,
// the text, the emulated time waited, the output's last line, escaped) as the verdict and on
// standard error, where the run stopped, a bad step refused before the run, and runs loaded
// from a state saved in the middle of a text that end as the straight run.
#include "ProgramRun.h"
#include "bench/core/Image.h"
#include "bench/record/TimeText.h"
#include "bench/run/StateFile.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <functional>

namespace {

using namespace mvx::bench;
using namespace mvx::bench::testing;
using mvx::model::Cycles;
using mvx::model::kCoreHz;
using nlohmann::json;

std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

// What a scripted run gave, with the times a failure line is made of.
struct ScriptRun {
    Outcome outcome;
    json report;
    std::vector<Cycles> host_queued; // when each host byte went on the line (the UART log)
    // When the byte that completed the first `text` the firmware sent at or after `from`
    // finished, or nothing.
    std::optional<Cycles> sent(std::string_view text, Cycles from = 0) const {
        std::string bytes;
        std::vector<Cycles> at;
        for (const json& b : report["uart_tx"]) {
            if (b["at"].get<Cycles>() >= from) {
                bytes += static_cast<char>(b["byte"].get<int>());
                at.push_back(b["at"].get<Cycles>());
            }
        }
        const auto found = bytes.find(text);
        return found == std::string::npos ? std::nullopt
                                          : std::optional(at[found + text.size() - 1]);
    }
    Cycles stopped() const { return report["stop"]["at_cycles"].get<Cycles>(); }
};

class ScriptChecks : public Program {
  protected:
    ScriptRun run_script(const std::string& script, const std::string& args = "") const {
        std::ofstream(file("checks.script")) << script;
        ScriptRun r;
        r.outcome = run("--json --uart-log " + quoted(file("uart.log")) + " --script " +
                        quoted(file("checks.script")) + " " + args + " " + kConsoleImage);
        r.report = json::parse(r.outcome.out, nullptr, false);
        std::istringstream log(slurp(file("uart.log")));
        for (std::string line; std::getline(log, line);) {
            std::istringstream words(line);
            Cycles at = 0;
            std::string seconds, event;
            if (words >> at >> seconds >> event && event == "host") {
                r.host_queued.push_back(at);
            }
        }
        return r;
    }
    std::string script_name() const { return file("checks.script").string(); }
};

// A check's case: the script, the run's status and the failure line the run must give ("" for
// none), made from what the run itself recorded.
struct CheckCase {
    const char* name;
    std::string script;
    std::string args;
    int status;
    std::function<std::string(const ScriptRun&, const std::string& file)> line;
    // Where the run must have stopped, if it matters (nullopt: anywhere).
    std::function<std::optional<Cycles>(const ScriptRun&)> stop = {};
};

void PrintTo(const CheckCase& c, std::ostream* out) {
    *out << c.name;
}

class ScriptCheckCase : public ScriptChecks, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(ScriptCheckCase, EndsWithItsStatusAndOneLineNamingTheCheck) {
    const CheckCase& c = GetParam();
    const ScriptRun r = run_script(c.script, c.args);
    ASSERT_FALSE(r.report.is_discarded()) << r.outcome.out << r.outcome.err;
    EXPECT_EQ(r.outcome.status, c.status) << r.outcome.err;
    EXPECT_EQ(r.report["exit_status"], c.status);
    const std::string line = c.line(r, script_name());
    if (line.empty()) {
        EXPECT_EQ(r.outcome.err, "");
        EXPECT_EQ(r.report["verdict"], "ran as asked; the chip latched 5 words");
    } else {
        EXPECT_EQ(r.outcome.err, "mirvex-bench: " + line + "\n");
        EXPECT_EQ(r.report["verdict"], line);
    }
    if (c.stop) {
        const std::optional<Cycles> stop = c.stop(r);
        ASSERT_TRUE(stop) << "the run never came to where it should stop";
        EXPECT_GE(r.stopped(), *stop);
        // The bench stops at the first slice boundary from there on: an instruction's end
        // or two, well within one character time (2815 cycles at 5682 baud).
        EXPECT_LT(r.stopped() - *stop, 64u) << "stopped at " << format_time(r.stopped())
                                            << ", not right after " << format_time(*stop);
    }
}

constexpr Cycles kMs = kCoreHz / 1000;

INSTANTIATE_TEST_SUITE_P(
    Program, ScriptCheckCase,
    ::testing::Values(
        CheckCase{"met",
                  "expect \"MUXOUT settings\"\nexpect \"Type\"\nwait 0x04\n"
                  "expect \"Enter the INT value\" within 2s\nexpect \"\\x0D\\x0A Type\\r\\n\"\n"
                  "wait 0x02\n",
                  "", 0, [](const ScriptRun&, const std::string&) { return std::string(); }},
        // The prompts before its step are not a fail text's: only those after it.
        CheckCase{"fail_text_before_its_step",
                  "expect \"MUXOUT\"\nwait 0x04\nfail \"MUXOUT\"\nfail \"R0 Settings\"\n"
                  "expect \"INT value\"\nwait 0x02\n",
                  "", 0, [](const ScriptRun&, const std::string&) { return std::string(); }},
        CheckCase{
            "not_met_in_time",
            "wait 0x04\n# the INT prompt comes, and then nothing\n"
            "expect \"nonsense\" within 500ms\n",
            "", 1,
            [](const ScriptRun& r, const std::string& file) {
                const Cycles from = r.host_queued.at(0);
                return fmt::format("{}: script line 3: expect \"nonsense\" not met within "
                                   "500 ms of emulated time (waited from {} to {}); the "
                                   "output's last line: \" Type\"",
                                   file, format_time(from), format_time(from + 500 * kMs));
            },
            [](const ScriptRun& r) { return std::optional(r.host_queued.at(0) + 500 * kMs); }},
        // Escapes in the text; shown escaped in the line.
        CheckCase{"escapes",
                  "wait 0x04\nexpect \"0x01F to 0xFFF\\r\\n Type\\r\\n\\r\\n\"\n"
                  "expect \"\\x1B[2J\\x07\" within 150us\n",
                  "", 1,
                  [](const ScriptRun& r, const std::string& file) {
                      const Cycles from = *r.sent("0x01F to 0xFFF\r\n Type\r\n\r\n");
                      return fmt::format("{}: script line 3: expect \"\\x1B[2J\\x07\" not met "
                                         "within 150 us of emulated time (waited from {} to {}); "
                                         "the output's last line: \" Type\"",
                                         file, format_time(from), format_time(from + 2'400));
                  }},
        CheckCase{"fail_text_appearing", "fail \"INT\"\nwait 0x04\nexpect \"never\"\n", "", 1,
                  [](const ScriptRun& r, const std::string& file) {
                      return fmt::format("{}: script line 1: fail text \"INT\" appeared at {} of "
                                         "emulated time; the output's last line: \" Enter the "
                                         "INT\"",
                                         file, format_time(r.sent("INT").value_or(0)));
                  },
                  [](const ScriptRun& r) { return r.sent("INT"); }},
        // The run's --limit ends it first: the line says how long the expect had waited.
        CheckCase{"limit_first", "wait 0x04\nexpect \"never\" within 60s\n", "--limit 3s", 1,
                  [](const ScriptRun& r, const std::string& file) {
                      const Cycles from = r.host_queued.at(0);
                      return fmt::format("{}: script line 2: expect \"never\" not met: the run "
                                         "ended after {} of the 60 s it may wait (waited from {} "
                                         "to {}); the output's last line: \" Type\"",
                                         file, spacing_text(r.stopped() - from), format_time(from),
                                         format_time(r.stopped()));
                  },
                  [](const ScriptRun&) { return std::optional<Cycles>(3 * kCoreHz); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScriptChecks, AFailTextStopsTheRunBeforeTheFirmwareSendsMore) {
    const ScriptRun r = run_script("fail \"INT\"\nwait 0x04\n");
    ASSERT_TRUE(r.sent("INT"));
    EXPECT_EQ(r.report["uart_tx"].back()["at"], *r.sent("INT")) << "nothing sent after the text";
    EXPECT_EQ(r.report["console"]["reason"],
              "a check of the script failed, and the run ended there");
    // The text report carries the line as its result.
    const Outcome text = run("--script " + quoted(file("checks.script")) + " " + kConsoleImage);
    EXPECT_EQ(text.status, 1);
    EXPECT_NE(
        text.out.find("Result: " + r.report["verdict"].get<std::string>() + " (exit status 1)\n"),
        std::string::npos)
        << text.out;
}

TEST_F(ScriptChecks, ABadCheckIsRefusedBeforeTheRunWithTheScriptsFileAndLine) {
    struct Bad {
        std::string args;
        std::string err;
    };
    std::ofstream(file("bad.script")) << "wait 0x04\nexpect \"Type\" within soon\n";
    // A name is outside text too: shown escaped, never as the raw bytes.
    std::ofstream(file("odd\x1B[2J.script")) << "expect \"a\" in 2s\n";
    for (const Bad& bad : {
             Bad{"--script " + quoted(file("bad.script")), file("bad.script").string() +
                                                               ": script line 2: 'soon' is " +
                                                               time_problem("soon")},
             Bad{"--script " + quoted(file("odd\x1B[2J.script")),
                 file("odd").string() + "\\x1B[2J.script: script line 1: 'in 2s' after the "
                                        "text of 'expect' (expect \"Type\" or expect \"Type\" "
                                        "within 2s)"},
             Bad{"--send 'wait 0x04; expect Type'",
                 "script line 1: 'expect' needs a quoted text (expect \"Type\" or expect "
                 "\"Type\" within 2s)"},
             Bad{"--send 'fail \"\"'", "script line 1: 'fail' needs a text of one byte at "
                                       "least: \"\" is found anywhere"},
         }) {
        const Outcome o = run(bad.args + " " + kConsoleImage);
        EXPECT_EQ(o.status, 2) << bad.args;
        EXPECT_EQ(o.err, "mirvex-bench: " + bad.err + "\n");
        EXPECT_EQ(o.out, "") << "nothing ran";
    }
}

// A state saved in the middle of a text, loaded with the same script: the run goes on with
// the search where it stood and ends exactly as the straight run, report and line alike.
struct MidText {
    const char* name;
    std::string script;
    int status;
};

void PrintTo(const MidText& c, std::ostream* out) {
    *out << c.name;
}

class ScriptCheckState : public ScriptChecks, public ::testing::WithParamInterface<MidText> {};

TEST_P(ScriptCheckState, ARunLoadedMidTextEndsAsTheStraightRun) {
    const MidText& c = GetParam();
    const ScriptRun straight = run_script(c.script);
    ASSERT_EQ(straight.outcome.status, c.status) << straight.outcome.err;
    // 757 ms: the firmware is sending "Enter the INT value", the script's texts part found.
    const ScriptRun saved =
        run_script(c.script, "--save-state " + quoted(file("s.state")) + "@757ms");
    EXPECT_EQ(saved.report, straight.report) << "taking the state changes nothing";
    const BoardState state = read_state_file(file("s.state").string(), Image::load(kConsoleImage));
    ASSERT_LT(straight.sent("Enter").value(), state.at);
    ASSERT_GT(straight.sent("INT value").value(), state.at);

    const ScriptRun loaded = run_script(c.script, "--load-state " + quoted(file("s.state")));
    EXPECT_EQ(loaded.outcome.status, c.status) << loaded.outcome.err;
    EXPECT_EQ(loaded.outcome.err, straight.outcome.err) << "the same line, or none";
    EXPECT_EQ(loaded.report, straight.report);
}

INSTANTIATE_TEST_SUITE_P(
    Program, ScriptCheckState,
    ::testing::Values(
        MidText{"expect_met", "wait 0x04\nexpect \"Enter the INT value\" within 1s\nwait 0x02\n",
                0},
        MidText{"fail_text_appearing",
                "wait 0x04\nfail \"the INT value\"\nexpect \"nonsense\" within 2s\n", 1},
        MidText{"expect_late", "wait 0x04\nexpect \"Enter the INT value.\" within 2s\n", 1}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
