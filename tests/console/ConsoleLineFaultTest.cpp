// The console image on a line that misbehaves: a break or a garbled byte where the operator's
// reply should be, a modem input changing during the dialogue. The handler drops a byte that
// came with a line error and reads COMMSR on a modem change, so the dialogue goes on with the
// bytes the operator typed.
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
// its reply.
struct Dialogue {
    std::string script;
    std::array<std::uint32_t, 5> words = {0, 1, 2, 3, 4};
};

Dialogue dialogue(std::string_view prompt, const std::string& steps) {
    Dialogue d;
    for (const PromptEntry& entry : prompt_table()) {
        const auto& answer = entry.cases.front();
        if (entry.name == prompt) {
            d.script += steps;
        }
        d.script += wait_steps(answer.reply);
        d.words[entry.reg] |= answer.result << entry.shift;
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
// is 0x0C). Each of them, taken as a reply, would load MUXOUT with a value nobody typed.
struct GarbledCase {
    const char* name;
    const char* steps;
    model::LineFault fault;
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

// The garbled character goes to the receive that waits, which goes on waiting: the reply that
// follows is the one loaded.
TEST_P(ConsoleGarbledReply, IsNeverTakenAsAReply) {
    const Dialogue d = dialogue("DispMuxOut", GetParam().steps);
    const ConsoleRun run = run_console(kConsole, d.script);
    ASSERT_EQ(run.reason, bench::StopReason::Requested) << run.log;
    EXPECT_THAT(run.log,
                HasSubstr(std::string(" waiting ") + model::line_fault_name(GetParam().fault)))
        << "the garbled character reached a waiting receive";
    EXPECT_THAT(run.output, HasSubstr(" Read-back matches\r\n"));
    expect_chip_holds(run, d);
}

// The dropped character is still read from COMRX: the UART is clear for the reply, which
// lands with no overrun, and the handler runs a few times per byte, not for ever.
TEST_P(ConsoleGarbledReply, IsReadAndDroppedLeavingTheLineClear) {
    const Dialogue d = dialogue("DispMuxOut", GetParam().steps);
    const ConsoleRun run = run_console(kConsole, d.script);
    ASSERT_EQ(run.reason, bench::StopReason::Requested) << run.log;
    EXPECT_EQ(faults_counted(run, GetParam().fault), 1u);
    EXPECT_EQ(run.bench->recorder().line_errors.overruns, 0u);
    const auto& taken = run.bench->emulator().exceptions_taken();
    ASSERT_TRUE(taken.contains(kUartSlot));
    EXPECT_LT(taken.at(kUartSlot), 100'000u);
}

INSTANTIATE_TEST_SUITE_P(
    LineFaults, ConsoleGarbledReply,
    ::testing::Values(GarbledCase{"ABreak", "wait break\n", model::LineFault::Break},
                      GarbledCase{"AFramingError", "wait framing 0x05\n",
                                  model::LineFault::Framing},
                      GarbledCase{"AParityError", "wait parity 0x05\n", model::LineFault::Parity}),
    [](const auto& info) { return std::string(info.param.name); });

// The handler reads COMMSR on the change, so it is entered once for it and the dialogue runs
// on.
TEST(ConsoleModemLines, AChangeDuringTheDialogueLeavesItRunning) {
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

TEST(ConsoleModemLines, AChangeWhileAPromptWaitsLeavesTheReplyToIt) {
    // CTS comes on once the first prompt waits; its reply follows 10 ms later and is taken.
    const ConsoleRun run =
        run_console(kConsole, "wait modem 0x10; after 10ms 0x0C", {}, false, 2 * model::kCoreHz);
    ASSERT_EQ(run.reason, bench::StopReason::Requested) << run.log;
    EXPECT_EQ(run.bench->recorder().modem_changes, 1u);
    EXPECT_EQ(run.landed, 1u) << "the reply reached the waiting receive";
    EXPECT_THAT(run.output, EndsWith(prompt_table()[0].shown + prompt_table()[1].shown))
        << "the main line took the reply and showed the next prompt";
    const auto& taken = run.bench->emulator().exceptions_taken();
    ASSERT_TRUE(taken.contains(kUartSlot));
    EXPECT_LT(taken.at(kUartSlot), 1000u) << "one entry for the change, a few for each byte";
}

} // namespace
} // namespace mvx::console::testing
