// The real gdb-multiarch, in batch mode, against rsp-test-server serving the fake core: connect,
// registers, memory, a breakpoint, a step, a watchpoint, a monitor command and detach, checked in
// what it prints.
#include "ChildProcess.h"
#include "Socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <span>
#include <string>
#include <vector>

namespace mvx::rsp {
namespace {

using test::Child;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Runs gdb-multiarch in batch mode on `commands` (each "PORT" replaced by the server's port)
// against a fresh rsp-test-server; both must exit 0 within the time bound. Returns what the
// debugger printed.
std::string debugSession(std::vector<std::string> commands) {
    const auto deadline = Clock::now() + 40s;
    Child server({MIRVEX_RSP_TEST_SERVER});
    EXPECT_TRUE(server.started());
    std::smatch port;
    const std::string banner = server.read(Clock::now() + 5s, "\n");
    if (!std::regex_search(banner, port, std::regex("port (\\d+)\n"))) {
        ADD_FAILURE() << "no port from rsp-test-server: " << banner;
        return {};
    }
    std::vector<std::string> argv{MIRVEX_GDB, "-nx", "-batch"};
    for (std::string& command : commands) {
        for (auto at = command.find("PORT"); at != std::string::npos; at = command.find("PORT")) {
            command.replace(at, 4, port[1].str());
        }
        argv.insert(argv.end(), {"-ex", command});
    }
    Child gdb(argv);
    EXPECT_TRUE(gdb.started());
    const std::string out = gdb.read(deadline);
    EXPECT_EQ(gdb.wait(deadline), 0) << out;
    const std::string serverOut = server.read(deadline);
    EXPECT_EQ(server.wait(deadline), 0) << "rsp-test-server:\n" << serverOut;
    return out;
}

void expectPrinted(const std::string& out, std::span<const char* const> patterns) {
    for (const char* pattern : patterns) {
        EXPECT_TRUE(std::regex_search(out, std::regex(pattern))) << pattern << "\nin:\n" << out;
    }
}

TEST(Gdb, ReadsRegistersAndMemorySetsABreakpointAndDetaches) {
    const std::string out = debugSession({
        "set architecture arm",
        "target remote 127.0.0.1:PORT",
        "info registers r0 r1 r2 sp pc",
        "print/x $xpsr",
        "print $msp",
        "x/2xw 0x20000000",
        "x/2xb 0x30000000",
        "set {int}0x20000010 = 0x5a5aa5a5",
        "x/xw 0x20000010",
        "break *0x100",
        "continue",
        "print/x $pc",
        "stepi",
        "print/x $pc",
        "delete 1",
        "rwatch *(int*)0x20000004",
        "continue",
        "monitor time",
        "detach",
    });
    const char* expected[] = {
        "0x00000080 in \\?\\? \\(\\)\n",
        "r0 +0x4 +4\n",
        "r1 +0x249 +585\n",
        "r2 +0x0 +0\n",
        "sp +0x20002000 +0x20002000\n",
        "pc +0x80 +0x80\n",
        "\\$1 = 0x1000000\n",
        "\\$2 = \\(void \\*\\) 0x20002000\n",
        "0x20000000:\t0x11223344\t0xdeadbeef\n",
        "Cannot access memory at address 0x30000000\n",
        "0x20000010:\t0x5a5aa5a5\n",
        "Breakpoint 1 at 0x100\n",
        "Breakpoint 1, 0x00000100 in \\?\\? \\(\\)\n",
        "\\$3 = 0x100\n",
        "\\$4 = 0x102\n",
        "Hardware read watchpoint 2: \\*\\(int\\*\\)0x20000004\n\nValue = -559038737\n",
        "time 1250 ns, 100 instructions\n",
        "detached\\]",
    };
    expectPrinted(out, expected);
}

TEST(Gdb, ASecondDebuggerIsToldWhyAndTheFirstCarriesOn) {
    // The second debugger runs from the first one's shell, so it connects while the first is
    // attached.
    const std::string out = debugSession({
        "set architecture arm",
        "target remote 127.0.0.1:PORT",
        std::string("shell ") + MIRVEX_GDB +
            " -nx -batch -ex 'set architecture arm' -ex 'target remote 127.0.0.1:PORT'",
        "print/x $pc",
        "detach",
    });
    const char* const expected[] = {
        "Remote failure reply: E\\.another debugger is attached to this bench, one at a time\n",
        "\\$1 = 0x80\n",
        "detached\\]",
    };
    expectPrinted(out, expected);
}

} // namespace
} // namespace mvx::rsp
