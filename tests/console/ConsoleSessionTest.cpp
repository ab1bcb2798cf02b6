// The session between the run loop and an endpoint: when a receive wait begins, when the
// line counts as idle (an interactive console sleeps then), and the line log it writes.
#include "bench/console/ConsoleSession.h"

#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

namespace mvx::console {
namespace {

// Records what the session tells it and sends what the test gives it.
class RecordingEndpoint final : public ConsoleEndpoint {
  public:
    void firmware_sent(Cycles, std::uint8_t byte) override { sent.push_back(byte); }
    void poll(Cycles, const LineState& line, std::vector<std::uint8_t>& out) override {
        // This copies the state before anything is handed over, so what a poll records never
        // reflects the bytes that same poll supplies.
        seen.push_back(line);
        out.insert(out.end(), to_send.begin(), to_send.end());
        // Clearing the queue makes one assignment by a test go out in a single poll; otherwise
        // later boundaries would send it again.
        to_send.clear();
    }
    // The plain bytes as poll() gives them, then the test's faults and modem inputs.
    void poll_line(Cycles now, const LineState& line, std::vector<HostAction>& out) override {
        // The base class goes first so that plain bytes precede the faults; the expected logs
        // depend on that order.
        ConsoleEndpoint::poll_line(now, line, out);
        out.insert(out.end(), actions_to_send.begin(), actions_to_send.end());
        actions_to_send.clear();
    }
    Cycles next_deadline(Cycles now) const override { return now + 100; }
    bool finished(const LineState&) const override { return false; }
    const char* finish_reason() const override { return ""; }

    std::vector<std::uint8_t> sent;
    std::vector<std::uint8_t> to_send;
    std::vector<HostAction> actions_to_send;
    std::vector<LineState> seen;
};

class ConsoleSessionTest : public ::testing::Test {
  protected:
    ConsoleSessionTest() {
        auto owned = std::make_unique<RecordingEndpoint>();
        // The raw pointer has to be taken before the move, which empties owned. The session then
        // owns the endpoint, so the pointer is good only while the session lives.
        endpoint = owned.get();
        session = std::make_unique<ConsoleSession>(std::move(owned),
                                                   std::make_unique<ConsoleLog>(log_path));
    }
    // The session is still alive here, since members are destroyed after this body. Unlinking
    // removes the name even if the log is still open.
    ~ConsoleSessionTest() override { ::unlink(log_path.c_str()); }

    // Runs one boundary and returns the state the endpoint was last polled with. The reference
    // points into a growing vector, so a later call may invalidate it; use it or copy it first.
    const LineState& boundary(Cycles now, bool waiting, bool busy = false) {
        session->at_boundary(board, now, waiting, busy);
        return endpoint->seen.back();
    }
    // Reads the file while the session still exists, so it sees just what the log has written out
    // by then.
    std::string log_text() {
        std::ifstream in(log_path);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The process id keeps test processes running side by side from sharing a log.
    const std::string log_path = (std::filesystem::temp_directory_path() /
                                  ("mirvex-session-test-" + std::to_string(::getpid()) + ".log"))
                                     .string();
    model::Board board;
    RecordingEndpoint* endpoint = nullptr;
    std::unique_ptr<ConsoleSession> session;
};

// The count rises when waiting goes from false to true: at 10, and again at 40 after the gap at
// 30.
TEST_F(ConsoleSessionTest, CountsEachWaitOnceFromItsBeginning) {
    EXPECT_EQ(boundary(0, false).waits_begun, 0u);
    EXPECT_EQ(boundary(10, true).waits_begun, 1u);
    EXPECT_EQ(boundary(20, true).waits_begun, 1u) << "the same wait";
    EXPECT_EQ(boundary(30, false).waits_begun, 1u);
    const LineState& again = boundary(40, true);
    EXPECT_EQ(again.waits_begun, 2u);
    EXPECT_TRUE(again.firmware_waiting);
}

TEST_F(ConsoleSessionTest, TheLineIsBusyWhileAByteIsQueued) {
    EXPECT_TRUE(boundary(0, true).line_idle);
    endpoint->to_send = {0x41};
    // The endpoint is polled before it hands over the byte, so the state seen at 10 cannot show
    // it; the check has to come at the next boundary.
    boundary(10, true);
    // The board's UART is not set up here, so the byte stays queued for good.
    EXPECT_FALSE(boundary(20, true).line_idle) << "the byte is still on its way";
}

TEST_F(ConsoleSessionTest, TheLineIsBusyUntilALandedByteHasBeenTaken) {
    EXPECT_TRUE(boundary(0, true).line_idle);
    // The last two arguments are overrun, then waiting: a clean byte landing in an open receive.
    session->uart_rx(30, 0x41, false, true);
    EXPECT_FALSE(boundary(30, true).line_idle) << "landed, the handler has not run yet";
    EXPECT_FALSE(boundary(30, true, true).line_idle) << "the handler is pending or running";
    EXPECT_TRUE(boundary(60, true).line_idle);
}

TEST_F(ConsoleSessionTest, CountsABytePastNoWaitingReceiveAsLostNotLanded) {
    // The first and last arrivals land, giving 2. The middle two are lost, giving 2, and the
    // second of the four shows that a byte can be lost without an overrun.
    const struct {
        bool waiting;
        bool overrun;
    } arrivals[] = {{true, false}, {false, false}, {false, true}, {true, false}};
    for (const auto& a : arrivals) {
        session->uart_rx(10, 0x41, a.overrun, a.waiting);
    }
    EXPECT_EQ(session->bytes_landed(), 2u);
    EXPECT_EQ(session->bytes_lost(), 2u);
}

TEST_F(ConsoleSessionTest, LogsBothDirectionsWithTheirTimes) {
    session->uart_tx(16, 'A');
    boundary(32, true);
    endpoint->to_send = {0x12};
    boundary(48, true);
    session->uart_rx(3000, 0x12, false, true);
    session->uart_rx(6000, 0x13, true, false);
    boundary(6000, false);
    // Seconds are cycles over 16,000,000: 3000 gives 0.0001875, printed as 0.000188. The second
    // waiting boundary at 48 adds no wait line, and the end of the wait at 6000 adds none either.
    EXPECT_EQ(log_text(), "#        cycle       seconds  event  byte\n"
                          "            16      0.000001  tx     41 'A'\n"
                          "            32      0.000002  wait\n"
                          "            48      0.000003  host   12\n"
                          "          3000      0.000188  rx     12 waiting\n"
                          "          6000      0.000375  rx     13 not-waiting overrun\n");
    EXPECT_EQ(endpoint->sent, std::vector<std::uint8_t>{'A'});
    // Host input holds what the endpoint sent, not what landed: 0x13 arrived through uart_rx alone
    // and is absent.
    EXPECT_EQ(session->host_input(), std::vector<std::uint8_t>{0x12});
}

// A line fault goes to the board with its character, modem inputs straight to COMMSR; both
// are logged, and a character that lands with a fault says so.
TEST_F(ConsoleSessionTest, PassesFaultsAndModemInputsToTheBoardAndLogsThem) {
    endpoint->to_send = {0x31};
    endpoint->actions_to_send = {{HostAction::Kind::Character, 0x00, model::LineFault::Break},
                                 {HostAction::Kind::ModemInputs, 0x90}};
    boundary(16, true);
    EXPECT_EQ(board.uart_host_queue(), 2u) << "the byte and the break, not the modem inputs";
    // The high four bits are the input levels, CTS 0x10 and DCD 0x80; the low four flag changes,
    // bit 0 for CTS and bit 3 for DCD, so the read gives 0x99.
    EXPECT_EQ(board.read(0x40005018, 8), 0x90u | 0x09u) << "COMMSR: CTS and DCD, both changed";
    session->uart_rx(3000, 0x00, false, true, model::LineFault::Break);
    // 0x31 counts although it never landed, and the break counts as its character, 0x00.
    EXPECT_EQ(session->host_input(), (std::vector<std::uint8_t>{0x31, 0x00}));
    EXPECT_EQ(log_text(), "#        cycle       seconds  event  byte\n"
                          "            16      0.000001  wait\n"
                          "            16      0.000001  host   31\n"
                          "            16      0.000001  host   00 break\n"
                          "            16      0.000001  modem  90\n"
                          "          3000      0.000188  rx     00 waiting break\n");
}

} // namespace
} // namespace mvx::console

namespace mvx::console {
namespace {

// However long the session, it keeps the first bytes and counts the rest; the transcript,
// written as the bytes come, has them all.
TEST(ConsoleSessionMemory, KeepsTheFirstBytesCountsAllAndTheTranscriptTakesEveryOne) {
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("mirvex-transcript-test-" + std::to_string(::getpid())))
                                 .string();
    // One byte, exactly the limit, and 1000 past it, where the kept output and the total must
    // part.
    for (const std::size_t sent :
         {std::size_t{1}, ConsoleSession::kKeptBytes, ConsoleSession::kKeptBytes + 1000}) {
        // Mode "wb" truncates, so each round starts from an empty transcript at the same path.
        ConsoleSession session(std::make_unique<RecordingEndpoint>(), nullptr,
                               std::fopen(path.c_str(), "wb"));
        for (std::size_t i = 0; i < sent; ++i) {
            session.uart_tx(i, static_cast<std::uint8_t>(i));
        }
        // The transcript has to be finished before it is read back, because the session is still
        // alive at that point.
        ASSERT_TRUE(session.finish_transcript());
        EXPECT_EQ(session.firmware_bytes(), sent);
        EXPECT_EQ(session.firmware_output().size(), std::min(sent, ConsoleSession::kKeptBytes));
        std::ifstream in(path, std::ios::binary);
        const std::string written{std::istreambuf_iterator<char>(in), {}};
        ASSERT_EQ(written.size(), sent);
        // Byte i carries i modulo 256, so the last must be sent - 1 cut to eight bits: 0 for a
        // single byte. In the longest round it lies beyond the kept bytes, so it can't have come
        // from them.
        EXPECT_EQ(static_cast<std::uint8_t>(written.back()), static_cast<std::uint8_t>(sent - 1));
    }
    ::unlink(path.c_str());
}

} // namespace
} // namespace mvx::console
