// The console image on a line that misbehaves: a break or a garbled byte where the operator's
// reply should be, a modem input changing during the dialogue. The DISABLED_ tests state what
// the console must do; the TodaysFirmware tests show, on the bench, what it does now.
#include "ConsoleBench.h"
#include "PromptTable.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <optional>

namespace mvx::console::testing {
namespace {

using mvx::test::prompt_table;
using mvx::test::PromptEntry;
using ::testing::EndsWith;
using ::testing::HasSubstr;

const std::string kConsole = firmware_image("ZorvanConsole.elf");
constexpr int kUartSlot = 33;

// The whole dialogue, each prompt answered with its table's first reply, and the words the
// chip holds after it (control bits: the register number). At `prompt`, `steps` go before
// its reply; with `taken` they go instead of it, and the field holds `taken`.
struct Dialogue {
    std::string script;
    std::array<std::uint32_t, 5> words = {0, 1, 2, 3, 4};
};

Dialogue dialogue(std::string_view prompt, const std::string& steps,
                  std::optional<std::uint32_t> taken = std::nullopt) {
    Dialogue d;
    for (const PromptEntry& entry : prompt_table()) {
        const auto& answer = entry.cases.front();
        std::uint32_t value = answer.result;
        if (entry.name == prompt) {
            d.script += steps;
            value = taken.value_or(value);
        }
        if (entry.name != prompt || !taken) {
            d.script += wait_steps(answer.reply);
        }
        d.words[entry.reg] |= value << entry.shift;
    }
    return d;
}

void expect_chip_holds(const ConsoleRun& run, const Dialogue& d) {
    const auto chip = run.bench->board().chip_registers();
    for (unsigned r = 0; r < d.words.size(); ++r) {
        EXPECT_EQ(chip[r], std::optional<std::uint32_t>(d.words[r])) << "R" << r;
    }
}

// A character that is no reply, at the first prompt (MUXOUT, 0x00 to 0x0F, whose table reply
// is 0x0C): what today's firmware loads for it.
struct GarbledCase {
    const char* name;
    const char* steps;
    model::LineFault fault;
    std::uint32_t taken_today;
};

void PrintTo(const GarbledCase& c, std::ostream* out) {
    *out << c.name;
}

std::uint64_t faults_counted(const ConsoleRun& run, model::LineFault fault) {
    const auto& e = run.bench->recorder().line_errors;
    switch (fault) {
    case model::LineFault::Break:
        return e.breaks;
    case model::LineFault::Framing:
        return e.framing;
    case model::LineFault::Parity:
        return e.parity;
    case model::LineFault::None:
        break;
    }
    return 0;
}

class ConsoleGarbledReply : public ::testing::TestWithParam<GarbledCase> {};

// Today: the 0x00 or garbled byte is taken as the MUXOUT reply, the real one goes to INT.
TEST_P(ConsoleGarbledReply, DISABLED_IsNeverTakenAsAReply) {
    const Dialogue d = dialogue("DispMuxOut", GetParam().steps);
    const ConsoleRun run = run_console(kConsole, d.script);
    ASSERT_EQ(run.reason, bench::StopReason::Requested) << run.log;
    EXPECT_THAT(run.log,
                HasSubstr(std::string(" waiting ") + model::line_fault_name(GetParam().fault)))
        << "the garbled character reached a waiting receive";
    EXPECT_THAT(run.output, HasSubstr(" Read-back matches\r\n"));
    expect_chip_holds(run, d);
}

TEST_P(ConsoleGarbledReply, TodaysFirmwareTakesItAsAReply) {
    const Dialogue d = dialogue("DispMuxOut", GetParam().steps, GetParam().taken_today);
    const ConsoleRun run = run_console(kConsole, d.script);
    ASSERT_EQ(run.reason, bench::StopReason::Requested) << run.log;
    EXPECT_EQ(faults_counted(run, GetParam().fault), 1u);
    EXPECT_THAT(run.output, HasSubstr(" Read-back matches\r\n"));
    expect_chip_holds(run, d); // MUXOUT loaded with a value nobody typed
}

INSTANTIATE_TEST_SUITE_P(LineFaults, ConsoleGarbledReply,
                         ::testing::Values(GarbledCase{"ABreak", "wait break\n",
                                                       model::LineFault::Break, 0x00},
                                           GarbledCase{"AFramingError", "wait framing 0x05\n",
                                                       model::LineFault::Framing, 0x05},
                                           GarbledCase{"AParityError", "wait parity 0x05\n",
                                                       model::LineFault::Parity, 0x05}),
                         [](const auto& info) { return std::string(info.param.name); });

// Today: COMMSR is never read, the handler is re-entered for ever, the run hits its limit.
TEST(ConsoleModemLines, DISABLED_AChangeDuringTheDialogueLeavesItRunning) {
    // CTS and DSR come on while the console pauses before the INT value's first byte; the
    // run ends when the FRAC value's prompt waits.
    const auto& prompts = prompt_table();
    const std::string script = wait_steps(prompts[0].cases.front().reply) +
                               "after 50ms modem 0x30\n" +
                               wait_steps(prompts[1].cases.front().reply);
    const ConsoleRun run = run_console(kConsole, script, {}, false, 8 * model::kCoreHz);
    ASSERT_EQ(run.reason, bench::StopReason::Requested) << run.log;
    EXPECT_EQ(run.bench->recorder().modem_changes, 1u);
    EXPECT_THAT(run.output, EndsWith(prompts[0].shown + prompts[1].shown + prompts[2].shown));
    const auto& taken = run.bench->emulator().exceptions_taken();
    EXPECT_LT(taken.contains(kUartSlot) ? taken.at(kUartSlot) : 0, 1000u)
        << "one entry for the change, a few for each byte";
}

TEST(ConsoleModemLines, TodaysFirmwareIsStuckInTheModemInterrupt) {
    // CTS comes on once the first prompt waits; its reply follows 10 ms later.
    const ConsoleRun run =
        run_console(kConsole, "wait modem 0x10; after 10ms 0x0C", {}, false, 2 * model::kCoreHz);
    EXPECT_EQ(run.reason, bench::StopReason::TimeReached) << "the script never saw a wait again";
    EXPECT_EQ(run.bench->recorder().modem_changes, 1u);
    EXPECT_EQ(run.landed, 1u) << "the reply reached the waiting receive";
    EXPECT_THAT(run.output, EndsWith(prompt_table().front().shown))
        << "the main line never ran to take the reply and show the next prompt";
    const auto& taken = run.bench->emulator().exceptions_taken();
    ASSERT_TRUE(taken.contains(kUartSlot));
    EXPECT_GT(taken.at(kUartSlot), 100'000u) << "the handler entered again and again";
}

} // namespace
} // namespace mvx::console::testing
