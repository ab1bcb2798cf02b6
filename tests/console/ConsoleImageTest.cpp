// The console on the bench with the real ARM images and scripted host input: the transport
// byte for byte (ConsoleProbe shows every call's result), every prompt's text and result
// mapping from the shared table, the byte-loss rules of the receiver, the interrupt
// identifications the handler must ignore, and the console image's whole dialogue.
#include "ConsoleBench.h"
#include "PromptTable.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace mvx::console::testing {
namespace {

using ::testing::HasSubstr;

constexpr std::uint32_t kComTx = 0x40005000;
constexpr std::uint32_t kComIir = 0x40005008;
constexpr int kUartIrq = 17;
// One character on the line: 10 bits at 57600 baud.
constexpr Cycles kCharacterTime = model::kCoreHz * 10 / 57600;

const std::string kProbe = firmware_image("test-images/ConsoleProbe.elf");
const std::string kConsole = firmware_image("ZorvanConsole.elf");

// ConsoleProbe's transport part: the replies, each sent once the firmware waits for it,
// and what the probe shows for them.
constexpr const char* kTransportReplies =
    "wait 0x01; wait 0x02; wait 0x03; wait 0x04\n"              // ReceiveFromUart(4)
    "wait 0xFF\n";                                              // ReceiveFromUart(1)
constexpr const char* kTwoByteReply = "wait 0x12; wait 0x34\n"; // ReceiveFromUart(2)
const std::string kTransportShown = " = 00000000\r\n"           // PutString("") returned 0
                                    "abcde = 00000005\r\n"      // PutString("abcde") returned 5
                                    "00000000FFFFFFFF000009AF\r\n"
                                    " = 00000000\r\n" // ReceiveFromUart(0)
                                    " = 01020304\r\n" // four bytes, first one highest
                                    " = 000000FF\r\n" // no sign extension
                                    " = 00001234\r\n";
const std::string kDumpsShown = " Contents of R0:\r\n00000000"
                                "\r\n\r\n Contents of R1:\r\n12345678"
                                "\r\n\r\n Contents of R2:\r\n9ABCDEF0"
                                "\r\n\r\n Contents of R3:\r\nFFFFFFFF"
                                "\r\n\r\n Contents of R4:\r\n000009AF\r\n";

using mvx::test::prompt_table;
using mvx::test::PromptEntry;
using PromptCase = mvx::test::PromptReply;

std::size_t count_lines(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST(ConsoleTransport, ShowsEveryResultByteForByte) {
    const ConsoleRun run = run_console(kProbe, std::string(kTransportReplies) + kTwoByteReply);
    ASSERT_EQ(run.reason, bench::StopReason::Requested) << "the script never ended: " << run.log;
    const PromptEntry& first = prompt_table().front();
    EXPECT_EQ(run.output, kTransportShown + kDumpsShown + first.shown);
    EXPECT_EQ(run.waits, 8u) << "seven replies and the first prompt's wait; none for "
                                "ReceiveFromUart(0)";
    EXPECT_EQ(run.landed, 7u);
}

TEST(ConsoleTransport, ReceiveOfNoBytesReturnsAtOnce) {
    const ConsoleRun run = run_console(kProbe, "");
    // The run ends at the first wait, ReceiveFromUart(4)'s; ReceiveFromUart(0) came before.
    const std::string before = " = 00000000\r\nabcde = 00000005\r\n00000000FFFFFFFF000009AF\r\n";
    ASSERT_EQ(run.output, before + " = 00000000\r\n");
    // No Delay1(0x6000) between the hexadecimal line and ReceiveFromUart(0)'s result: the
    // next byte follows one character time later, plus a few instructions.
    const auto& tx = run.events->uart_tx;
    const std::size_t first_of_result = before.size();
    EXPECT_LT(tx[first_of_result].at - tx[first_of_result - 1].at, 2 * kCharacterTime);
    EXPECT_EQ(run.waits, 1u);
}

// The receiver's byte-loss rules, at ReceiveFromUart(2), which must return 0x1234 each
// time: the script tail is what the host sends for it.
struct LossCase {
    const char* name;
    const char* script;
    std::size_t lost; // bytes that land while no receive waits
};

void PrintTo(const LossCase& c, std::ostream* out) {
    *out << c.name;
}

class ConsoleByteLoss : public ::testing::TestWithParam<LossCase> {};

TEST_P(ConsoleByteLoss, ReturnsOnlyBytesThatArriveWhileAReceiveWaits) {
    const ConsoleRun run = run_console(kProbe, std::string(kTransportReplies) + GetParam().script);
    ASSERT_EQ(run.reason, bench::StopReason::Requested) << run.log;
    EXPECT_THAT(run.output, HasSubstr(" = 000000FF\r\n = 00001234\r\n"));
    EXPECT_EQ(count_lines(run.log, " not-waiting"), GetParam().lost) << run.log;
}

INSTANTIATE_TEST_SUITE_P(
    Receiver, ConsoleByteLoss,
    ::testing::Values(
        LossCase{"Paced", "wait 0x12; wait 0x34", 0},
        // 10 ms after the last reply the firmware is in the delay before the next receive.
        LossCase{"ByteBeforeTheReceiveWaits", "after 10ms 0x77; wait 0x12; wait 0x34", 1},
        LossCase{"TwoBytesBeforeTheFirstWait", "after 10ms 0x55 0x66; wait 0x12; wait 0x34", 2},
        // The second of two back-to-back bytes lands in the delay before the second receive;
        // the call completes with the next byte sent after that delay.
        LossCase{"BackToBackOnceWaiting", "wait 0x12 0x99; wait 0x34", 1},
        LossCase{"ByteInTheDelayBetweenTheTwo", "wait 0x12; after 10ms 0x99; wait 0x34", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Every prompt's text and result mapping, one table, one round of all twenty prompts per
// column of replies, through ConsoleProbe, which shows each result.
class ConsolePromptTable : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ConsolePromptTable, EachPromptShowsItsTextAndReturnsItsMapping) {
    const std::size_t column = GetParam();
    std::string script = std::string(kTransportReplies) + kTwoByteReply;
    std::string expected;
    for (const PromptEntry& entry : prompt_table()) {
        const PromptCase& c = entry.cases[column % entry.cases.size()];
        script += wait_steps(c.reply);
        expected += entry.shown + " = " + hex8(c.result) + "\r\n";
    }
    expected += prompt_table().front().shown; // the next round has begun and waits
    const ConsoleRun run = run_console(kProbe, script);
    ASSERT_EQ(run.reason, bench::StopReason::Requested) << run.log;
    const std::string before = kTransportShown + kDumpsShown;
    ASSERT_EQ(run.output.substr(0, before.size()), before);
    EXPECT_EQ(run.output.substr(before.size()), expected);
}

INSTANTIATE_TEST_SUITE_P(Prompts, ConsolePromptTable, ::testing::Range<std::size_t>(0, 7),
                         [](const auto& info) {
                             return "ReplyColumn" + std::to_string(info.param);
                         });

// The handler's answer to each identification, while ReceiveFromUart(1) waits: bit 2 clear
// (0x0, 0x1, 0x2) leaves both shared variables alone, so the receive still returns the next
// byte (0xFF), not the mailbox's stale 0x04; 0x6 delivers what COMRX holds, as 0x4 does,
// which is that stale 0x04, and the 0xFF sent later is lost in the delay that follows.
struct IdentificationCase {
    const char* name;
    std::uint8_t identification;
    std::function<void(model::Board&)> cause;
    std::string shown; // from the cause's own bytes to ReceiveFromUart(1)'s result
};

void PrintTo(const IdentificationCase& c, std::ostream* out) {
    *out << c.name;
}

class ConsoleIdentification : public ::testing::TestWithParam<IdentificationCase> {};

TEST_P(ConsoleIdentification, TakesTheByteOnlyWithBit2Set) {
    const IdentificationCase& c = GetParam();
    bool caused = false;
    Cycles caused_at = 0;
    const auto cause = [&](bench::Emulator& core, const ConsoleSession& session) {
        if (!caused && session.waits_begun() == 5) { // ReceiveFromUart(1) waits
            caused = true;
            caused_at = core.now();
            c.cause(core.board());
        }
    };
    // The reply comes 5 ms after the wait began, when the handler has long run.
    const ConsoleRun run = run_console(
        kProbe, "wait 0x01; wait 0x02; wait 0x03; wait 0x04; wait 5ms 0xFF", cause, true);
    ASSERT_TRUE(caused);
    EXPECT_THAT(run.output, HasSubstr(" = 01020304\r\n" + c.shown + "\r\n"));

    std::vector<std::uint32_t> identifications;
    for (const model::Access& a : run.events->accesses) {
        if (a.dir == model::Dir::Read && a.address == kComIir && a.at >= caused_at &&
            a.at < caused_at + 5 * model::kCoreHz / 1000) {
            identifications.push_back(a.value);
        }
    }
    EXPECT_THAT(identifications, ::testing::Contains(c.identification))
        << "the handler never saw the identification the test meant to cause";
}

// A pended UART interrupt with an identification forced at the board, for one COMIIR read:
// the UART's own modem status needs a modem input to change (see ConsoleLineFaultTest.cpp),
// and its own line status is gone by the time the handler reads COMIIR (it reads COMLSR
// first, which clears the line-status condition). A forced 0x6 comes with no error bit in
// COMLSR, so the handler delivers the byte as for 0x4.
std::function<void(model::Board&)> forced(std::uint8_t identification) {
    return [identification](model::Board& b) {
        b.uart_force_identification(identification);
        b.pend_irq(kUartIrq);
    };
}

INSTANTIATE_TEST_SUITE_P(
    Handler, ConsoleIdentification,
    ::testing::Values(
        IdentificationCase{"ModemStatus", 0x00, forced(0x00), " = 000000FF"},
        // The interrupt pended with no cause in the UART: COMIIR reads "none pending".
        IdentificationCase{"NoInterruptPending", 0x01,
                           [](model::Board& b) { b.pend_irq(kUartIrq); }, " = 000000FF"},
        // A byte written to COMTX from the board's side: once it has moved on, the UART
        // raises its transmit-buffer-empty interrupt.
        IdentificationCase{"TransmitBufferEmpty", 0x02,
                           [](model::Board& b) { b.write(kComTx, 8, 'Z'); }, "Z = 000000FF"},
        IdentificationCase{"ReceiveLineStatus", 0x06, forced(0x06), " = 00000004"}),
    [](const auto& info) { return std::string(info.param.name); });

// The console image's dialogue, scripted: a reply outside a prompt's range or choices gets
// the short message and the same prompt again; then the words written and read back.
TEST(ConsoleDialogue, RefusesOutOfRangeRepliesThenLoadsAndReadsBack) {
    std::string script;
    std::string expected_prompts;
    std::array<std::uint32_t, 5> words = {0, 1, 2, 3, 4}; // control bits: the register number
    for (const PromptEntry& entry : prompt_table()) {
        const PromptCase& c = entry.cases.front(); // each first case lies within its range
        words[entry.reg] |= c.result << entry.shift;
        if (entry.name == "DispMuxOut") {
            script += wait_steps({0x1F}); // above 0x0F
            expected_prompts += entry.shown + " Out of range\r\n\r\n";
        }
        if (entry.name == "DispCsr") {
            script += wait_steps({0x02}); // neither 0x00 nor 0x01
            expected_prompts += entry.shown + " Not one of the choices\r\n\r\n";
        }
        script += wait_steps(c.reply);
        expected_prompts += entry.shown;
    }
    const ConsoleRun run = run_console(kConsole, script);
    ASSERT_EQ(run.reason, bench::StopReason::Requested) << run.log;
    expect_dialogue_pass(run, expected_prompts, words);
}

} // namespace
} // namespace mvx::console::testing
