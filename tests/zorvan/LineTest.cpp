// The terminal line as zorvan program meets it on the bench's pseudo-terminal: the other end
// closing, and Ctrl-C ending a wait on the line at once.
#include "Interrupt.h"
#include "TerminalLine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pty.h>
#include <thread>
#include <unistd.h>

namespace zorvan {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

struct Pty {
    int controller = -1, terminal = -1;
    std::string path;
    Pty() {
        EXPECT_EQ(::openpty(&controller, &terminal, nullptr, nullptr, nullptr), 0);
        path = ::ttyname(terminal);
    }
    ~Pty() {
        close_controller();
        ::close(terminal);
    }
    void close_controller() {
        if (controller >= 0) {
            ::close(controller);
            controller = -1;
        }
    }
};

TEST(TerminalLine, TheOtherEndClosingIsSaidSoForReadsAndWrites) {
    for (const bool reading : {true, false}) {
        SCOPED_TRACE(reading ? "reading" : "writing");
        Pty pty;
        TerminalLine line(pty.path, nullptr);
        pty.close_controller();
        std::array<std::uint8_t, 16> buffer = {};
        try {
            if (reading) {
                line.read_some(buffer, 5s);
            } else {
                line.write_byte(0x41, 5s);
            }
            ADD_FAILURE() << "no error";
        } catch (const LineError& e) {
            EXPECT_EQ(std::string(e.what()), pty.path + ": the other end has closed the line");
        }
    }
}

// The wait is far longer than the test's own time-out: only the signal can end it in time.
TEST(TerminalLine, CtrlCEndsAWaitOnTheLine) {
    Pty pty;
    const InterruptWatch interrupt;
    TerminalLine line(pty.path, &interrupt);
    std::thread ctrl_c([] {
        std::this_thread::sleep_for(50ms);
        ::kill(::getpid(), SIGINT);
    });
    std::array<std::uint8_t, 16> buffer = {};
    int signal = 0;
    try {
        line.read_some(buffer, 600s);
    } catch (const Interrupted& e) {
        signal = e.signal();
    }
    ctrl_c.join();
    EXPECT_EQ(signal, SIGINT);
}

} // namespace
} // namespace zorvan
