// One execution of the console image as the fuzzer runs it: its script, run by the bench from
// power-on, gives the very same run (output, landed characters, latches, each at its cycle);
// and each kind of finding on a fixture that shows it, the saved state changed first.
#include "bench/fuzz/ConsoleTarget.h"
#include "Mirvex.h"
#include "ProgramRun.h"
#include "bench/fuzz/Seeds.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <functional>

namespace mvx::fuzz {
namespace {

using bench::testing::kConsoleImage;
using Kind = UartEvent::Kind;
using model::LineFault;

// Hit counters that the fixture's target and the targets built case by case below all write to,
// 4096 one-byte slots. Nothing in these tests zeroes it between targets, so a test that compares
// its content must fill it with 0 right before the execution it looks at.
std::array<std::uint8_t, 1 << 12> counters;

class ConsoleExecution : public bench::testing::Program {
  protected:
    // Googletest builds a new fixture object for each test, so every test starts with a newly
    // constructed target and no test sees the state another one left.
    ConsoleTarget target_{kConsoleImage, counters};
};

// Takes whichever program stands first in the seeds, so reordering the seeds changes what the
// tests below run.
std::vector<UartEvent> whole_dialogue() {
    return decode_program(seed_programs().front());
}

// The report holds null for a character that landed without a fault. It is mapped to the same text
// the comparison below uses when line_fault_name gives no name, so both sides can be compared as
// plain strings.
std::string line_error(const nlohmann::json& e) {
    return e["line_error"].is_null() ? "" : e["line_error"].get<std::string>();
}

// Each program runs twice: in this process through target_, then as a script given to the bench,
// whose JSON report is compared with what target_ recorded. The ASSERTs end the whole test, so a
// failing program also keeps the later ones from running.
TEST_F(ConsoleExecution, ItsScriptRunsTheSameRunFromPowerOn) {
    const std::vector<std::vector<UartEvent>> programs = {
        whole_dialogue(),
        // A break and a garbled byte the receive drops, a byte mid-delay, back to back bytes,
        // a modem change and a pause.
        {{Kind::LineFault, 0, LineFault::Break},
         {Kind::Reply, 0x04},
         {Kind::MidDelay, 0x66, LineFault::None, 300'000},
         {Kind::Modem, 0x30},
         {Kind::LineFault, 0x41, LineFault::Framing},
         {Kind::Reply, 0x02},
         {Kind::BackToBack, 0x49},
         {Kind::Pause, 0, LineFault::None, 1'500},
         {Kind::LineFault, 0x41, LineFault::Parity},
         {Kind::Reply, 0x49}},
        // Out of range at the first prompt, then taken.
        {{Kind::Reply, 0x1F}, {Kind::Reply, 0x0F}},
    };
    for (std::size_t i = 0; i < programs.size(); ++i) {
        SCOPED_TRACE("program " + std::to_string(i));
        const auto& finding = target_.execute(programs[i]);
        ASSERT_FALSE(finding) << finding->why;
        // A run cut off at the time bound has no finished dialogue, while the report below must
        // say that the console finished.
        ASSERT_FALSE(target_.ended_at_time_bound());
        const std::string output(target_.uart_output());
        const std::vector<model::ChipLatch> latches(target_.chip_latches().begin(),
                                                    target_.chip_latches().end());
        const std::string script = target_.script(std::nullopt);
        // The stream is a temporary: it is destroyed at the end of this statement, which flushes
        // and closes the file before the bench opens it. A named stream still in scope could leave
        // the script partly unwritten.
        std::ofstream(file("run.script")) << script;
        const auto run =
            this->run("--json --script " + file("run.script").string() + " " + kConsoleImage);
        ASSERT_EQ(run.status, 0) << run.err << script;
        const auto report = nlohmann::json::parse(run.out);
        EXPECT_TRUE(report["console"]["finished"].get<bool>()) << script;

        std::string sent;
        for (const auto& b : report["uart_tx"]) {
            sent += static_cast<char>(b["byte"].get<int>());
        }
        // The total is counted apart from the listed bytes. Checking it first shows that the list
        // is complete, so that the comparison of the texts covers the whole output.
        ASSERT_EQ(report["uart_tx_total"].get<std::size_t>(), sent.size());
        EXPECT_EQ(sent, output) << script;

        // Every character landed at the cycle the script's run landed it, with its fault.
        const auto steps = target_.line_steps();
        // Only character steps have an entry in uart_rx. Modem steps are left out here, or the
        // indexes of the two lists would drift apart, and are counted at the end instead.
        std::vector<LineStep> characters;
        for (const LineStep& s : steps) {
            if (s.kind == LineStep::Kind::Character) {
                characters.push_back(s);
            }
        }
        ASSERT_EQ(report["uart_rx"].size(), characters.size()) << script;
        for (std::size_t c = 0; c < characters.size(); ++c) {
            const auto& e = report["uart_rx"][c];
            EXPECT_EQ(e["byte"].get<int>(), characters[c].byte) << c;
            const char* fault = model::line_fault_name(characters[c].fault);
            EXPECT_EQ(line_error(e), fault ? fault : "") << c;
            // A step's cycle is compared as a lower bound only: the character must land strictly
            // after it. The latches below are held to the exact cycle.
            EXPECT_GT(e["at"].get<model::Cycles>(), characters[c].at) << c;
        }
        ASSERT_EQ(report["chip_latches"].size(), latches.size());
        for (std::size_t l = 0; l < latches.size(); ++l) {
            const auto& e = report["chip_latches"][l];
            EXPECT_EQ(e["at"].get<model::Cycles>(), latches[l].at) << l;
            EXPECT_EQ(e["bits"].get<unsigned>(), latches[l].bits) << l;
            EXPECT_EQ(e["word"].get<std::uint32_t>(), latches[l].word) << l;
        }
        EXPECT_EQ(report["uart_modem_changes"].get<int>(),
                  std::count_if(steps.begin(), steps.end(),
                                [](const LineStep& s) { return s.kind == LineStep::Kind::Modem; }));
    }
}

// Three executions of one program, the third after a longer, different one. The first gives the
// expected output and steps, the second the expected counters; anything the dialogue in between
// left behind would show up in the third.
TEST_F(ConsoleExecution, ExecutionsFromTheSameStateAreTheSameRun) {
    const std::vector<UartEvent> first = {{Kind::Reply, 0x04}, {Kind::Reply, 0x02}};
    target_.execute(first);
    // Copies, because the same target executes again before they are compared, and its accessors
    // then describe the newer run.
    const std::string output(target_.uart_output());
    const std::vector<LineStep> steps(target_.line_steps().begin(), target_.line_steps().end());
    std::fill(counters.begin(), counters.end(), 0);
    target_.execute(first);
    const std::vector<std::uint8_t> seen(counters.begin(), counters.end());
    target_.execute(whole_dialogue()); // something else in between
    std::fill(counters.begin(), counters.end(), 0);
    target_.execute(first);
    EXPECT_EQ(std::string(target_.uart_output()), output);
    EXPECT_EQ(std::vector<LineStep>(target_.line_steps().begin(), target_.line_steps().end()),
              steps);
    EXPECT_EQ(std::vector<std::uint8_t>(counters.begin(), counters.end()), seen);
    // Two maps full of zeros would also be equal. Asking for at least eleven counters in use makes
    // the comparison above mean something.
    EXPECT_GT(std::count_if(seen.begin(), seen.end(), [](std::uint8_t c) { return c != 0; }), 10);
    // The division rounds down and the comparison is strict, so with 101 blocks in the image at
    // least 51 must have been reached.
    EXPECT_GT(target_.blocks_reached(), target_.blocks_in_image() / 2);
    EXPECT_LE(target_.blocks_reached(), target_.blocks_in_image());
}

// The delay loops the core moves past count their transitions as running them counts them.
TEST(ConsoleEdges, AreTheSameWithAndWithoutTheDelaySkip) {
    const std::vector<UartEvent> program = {{Kind::Reply, 0x04},
                                            {Kind::MidDelay, 0x41, LineFault::None, 300000},
                                            {Kind::Reply, 0x02},
                                            {Kind::LineFault, 0x00, LineFault::Break},
                                            {Kind::Reply, 0x49}};
    std::vector<std::vector<std::uint8_t>> seen;
    std::vector<std::string> outputs;
    for (const bool skip : {true, false}) {
        // Each target gets a map of its own, declared before the target so that it outlives it.
        std::vector<std::uint8_t> map(1 << 12);
        ConsoleTarget target(kConsoleImage, map, TargetOptions{.delay_skip = skip});
        // Zeroed after the constructor, so that anything counted while the target was being set up
        // stays out of the comparison.
        std::fill(map.begin(), map.end(), 0);
        EXPECT_FALSE(target.execute(program).has_value());
        seen.push_back(map);
        outputs.emplace_back(target.uart_output());
    }
    // Index 0 is the run with the delay skip, index 1 the one that executes every round.
    EXPECT_EQ(outputs[0], outputs[1]);
    EXPECT_EQ(seen[0], seen[1]);
    // Delay1's rounds saturate their counters: the skip credited them.
    EXPECT_GT(std::count(seen[0].begin(), seen[0].end(), std::uint8_t{0xFF}), 2);
}

// A null why marks the case that must give no finding; its kind is then not looked at.
struct FindingCase {
    const char* name;
    std::function<void(ConsoleTarget&)> fixture; // changes the saved state
    std::vector<UartEvent> program;
    FindingKind kind;
    const char* why; // a part of the reason
};

// A failed ASSERT returns from this helper only, not from the test that called it: the failure is
// recorded and the case runs on. The same holds for an ASSERT inside a fixture lambda.
void set_register(ConsoleTarget& t, int id, std::uint32_t value) {
    ASSERT_TRUE(t.session().run().emulator().set_debug_register(id, value));
}

void write_byte(ConsoleTarget& t, std::uint32_t address, std::uint8_t value) {
    const std::array<std::uint8_t, 1> b{value};
    t.session().write(address, b);
}

TEST_F(ConsoleExecution, EachKindOfFindingOnAFixtureThatShowsIt) {
    // The address is looked up once and stays valid for the targets built below, since they load
    // the same image. The stack case sets SP 8 bytes above it, room for two words: a push of three
    // registers would end 4 bytes below the region.
    const std::uint32_t stack = target_.session().address_of("Stack_Mem");
    const std::vector<FindingCase> cases = {
        {"nothing", [](ConsoleTarget&) {}, {{Kind::Reply, 0x04}}, FindingKind::Fault, nullptr},
        {"fault",
         [](ConsoleTarget& t) { set_register(t, UC_ARM_REG_PC, 0x1FFF0000); },
         {},
         FindingKind::Fault,
         "0x1FFF0000"},
        // A fault taken, and another while HardFault runs.
        {"lockup",
         [](ConsoleTarget& t) {
             set_register(t, UC_ARM_REG_PC, 0x1FFF0000);
             // Lets the core run for a thousandth of a second's worth of cycles, enough to take
             // the first fault and enter HardFault. The check after it matters: were the handler
             // not active, the second bad PC would only be a first fault again, not a lockup.
             t.session().run_for(model::kCoreHz / 1000);
             ASSERT_EQ(t.session().run().emulator().active_exception(), bench::kHardFault);
             set_register(t, UC_ARM_REG_PC, 0x1FFF0000);
         },
         {},
         FindingKind::Lockup,
         ""},
        {"watchdog-reset",
         [](ConsoleTarget& t) {
             // Both bytes are read and written back so that the other settings keep their values.
             // Clearing the bit in control[0] works because T3CON_IRQ_EN lies in the low byte,
             // which comes first.
             auto control = t.session().read(MVX_T3CON_ADDR, 2);
             control[0] &= static_cast<std::uint8_t>(~T3CON_IRQ_EN);
             t.session().write(MVX_T3CON_ADDR, control); // time-outs reset the core
         },
         {{Kind::Reply, 0x04}},
         FindingKind::WatchdogReset,
         "watchdog"},
        {"stack",
         [stack](ConsoleTarget& t) { set_register(t, UC_ARM_REG_SP, stack + 8); },
         {{Kind::Reply, 0x04}},
         FindingKind::Stack,
         "below the stack's region"},
        {"ram-write",
         [](ConsoleTarget& t) { set_register(t, UC_ARM_REG_SP, 0x20001800); },
         {{Kind::Reply, 0x04}},
         FindingKind::RamWrite,
         "unused RAM"},
        // The wait loop reads a byte of unused RAM, which nothing clears.
        {"hang",
         [](ConsoleTarget& t) { set_register(t, UC_ARM_REG_R3, 0x20001F00); },
         {{Kind::Reply, 0x04}},
         FindingKind::Hang,
         "no output and no receive waiting"},
        // A reply the UART never delivered: the dialogue goes on without it.
        {"wrong-result",
         [](ConsoleTarget& t) {
             // Imitates what UART_Int_Handler leaves after a delivery: the byte in ucComRx and the
             // wait flag at 0. The receive loop then ends and takes 0x05 as a reply, although the
             // empty program sent no character.
             write_byte(t, t.session().address_of("ucComRx"), 0x05);
             write_byte(t, t.session().address_of("ucWaitForRX"), 0x00);
         },
         {},
         FindingKind::WrongResult,
         ""},
    };
    for (const FindingCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new target for each case, because the fixtures damage registers and memory that the
        // next case needs intact.
        ConsoleTarget target(kConsoleImage, counters);
        c.fixture(target);
        // Makes the state as the fixture changed it the one that executions start from. Without
        // this call, execute would go back to the state saved before, and the fixture would have
        // no effect, on the first run or on the repeat below.
        target.restart_here();
        const auto& finding = target.execute(c.program);
        if (c.why == nullptr) {
            EXPECT_FALSE(finding) << finding->why;
            continue;
        }
        ASSERT_TRUE(finding);
        // One side is wrapped in std::string so that the names are compared by content, not as
        // pointers; names also make a failure readable where enum values would not.
        EXPECT_EQ(finding_name(finding->kind), std::string(finding_name(c.kind))) << finding->why;
        EXPECT_NE(finding->why.find(c.why), std::string::npos) << finding->why;
        const std::string script = target.script(finding);
        // The script opens with the finding as a comment line, so the text up to the first newline
        // must be the kind and the full reason.
        EXPECT_EQ(script.substr(0, script.find('\n')),
                  std::string("# ") + finding_name(c.kind) + ": " + finding->why);
        // The same finding again has the same signature: it goes to the same file.
        const auto again = target.execute(c.program);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->signature, finding->signature);
    }
}

} // namespace
} // namespace mvx::fuzz
