// The real gdb-multiarch in batch mode against mirvex-bench --gdb on the firmware images,
// checked in what the debugger prints and in the bench's report; Ctrl-C, which batch mode
// cannot send, through a raw socket (also while the console image waits for a byte); debuggers
// that come after a detach, and port probes. Every bench and debugger is killed on every path.
#include "ChildProcess.h"
#include "Packet.h"
#include "Socket.h"
#include "bench/core/Image.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <sys/socket.h>
#include <thread>

namespace mvx::rsp {
namespace {

using test::Child;
using test::Clock;
using namespace std::chrono_literals;

// The directory macros must expand to string literals, since they are joined to the file names as
// adjacent literals.
const std::string kPowerOnImage = MIRVEX_FIRMWARE_DIR "/ZorvanTest.elf";
const std::string kConsoleImage = MIRVEX_FIRMWARE_DIR "/ZorvanConsole.elf";
const std::string kFaultImage = MIRVEX_TEST_IMAGE_DIR "/fault.elf";
const std::string kLockupImage = MIRVEX_TEST_IMAGE_DIR "/lockup.elf";
const std::string kBkptImage = MIRVEX_TEST_IMAGE_DIR "/bkpt.elf";

// The test's name and the process id keep tests that run side by side out of each other's files.
// It has to be called while a test runs, because there is no current test info outside one.
std::string temp_file(const std::string& tag) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return ::testing::TempDir() + "mirvex-debug-" + test->name() + "-" + tag + "-" +
           std::to_string(::getpid());
}

// A file that cannot be opened gives an empty text and no error, so a test that compares two files
// has to make sure that there is something in them.
std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// mirvex-bench --gdb 0 with its report going to a file; the port read from its message.
class Bench {
  public:
    // Starts the bench and reads its messages until the suggested debugger command appears, which
    // comes after the line with the port, or until 20 s have passed. If the port is not found it
    // stays 0, which is why each test checks it first. `report_path_` is declared before `child_`
    // because the child is started with it.
    explicit Bench(const std::vector<std::string>& args)
        : report_path_(temp_file("report")), child_(argv(args), report_path_) {
        const std::string message = child_.read(Clock::now() + 20s, "\n  gdb-multiarch");
        std::smatch port;
        if (std::regex_search(message, port,
                              std::regex("halted at the reset entry, waiting for the debugger "
                                         "on 127\\.0\\.0\\.1:(\\d+)\n"))) {
            port_ = static_cast<std::uint16_t>(std::stoi(port[1].str()));
        }
    }
    ~Bench() { std::remove(report_path_.c_str()); }

    std::uint16_t port() const { return port_; }
    void signal(int number) { child_.signal(number); }
    // What the bench said on standard error, all of it once it has finished.
    std::string messages() { return child_.read(Clock::now() + 2s); }
    // Exit status (-1: still running at the time bound, killed); the report is read then.
    int finish() {
        const int status = child_.wait(Clock::now() + 60s);
        report_ = file_text(report_path_);
        return status;
    }
    const std::string& report() const { return report_; }

  private:
    // Port 0 leaves the choice of a free port to the system, so benches can run side by side; the
    // constructor learns the number from the message. The caller's options and image follow.
    static std::vector<std::string> argv(const std::vector<std::string>& args) {
        std::vector<std::string> all{MIRVEX_BENCH_PROGRAM, "--gdb", "0"};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }
    std::string report_path_;
    Child child_;
    std::uint16_t port_ = 0;
    std::string report_;
};

// gdb-multiarch -batch on `image` with `commands`, "PORT" in them replaced; what it printed.
std::string run_gdb(const std::string& image, std::uint16_t port,
                    std::vector<std::string> commands) {
    // `-nx` keeps the user's own gdb start-up files from changing the output, and `-batch` ends
    // gdb after the last command.
    std::vector<std::string> argv{MIRVEX_GDB, "-nx", "-batch", image};
    for (std::string& command : commands) {
        // Searches from the start after each replacement; the loop ends because the digits put in
        // cannot form "PORT" again. The commands were passed by value, so the caller's are not
        // changed.
        for (auto at = command.find("PORT"); at != std::string::npos; at = command.find("PORT")) {
            command.replace(at, 4, std::to_string(port));
        }
        argv.insert(argv.end(), {"-ex", command});
    }
    Child gdb(argv);
    EXPECT_TRUE(gdb.started());
    const auto deadline = Clock::now() + 60s;
    // The output is taken before the wait for the exit, and one deadline covers both, so the
    // debugger has 60 s in all.
    const std::string out = gdb.read(deadline);
    EXPECT_EQ(gdb.wait(deadline), 0) << out;
    return out;
}

// Each pattern is searched for on its own, so the order of the list is not checked. Where the
// order matters, one pattern spans the places with `[\s\S]*`, since a dot does not match a line
// feed.
void expect_printed(const std::string& out, std::initializer_list<const char*> patterns) {
    for (const char* pattern : patterns) {
        EXPECT_TRUE(std::regex_search(out, std::regex(pattern))) << pattern << "\nin:\n" << out;
    }
}

// The cycle counts of every "monitor time" answer, in order.
std::vector<long long> monitor_cycles(const std::string& out) {
    std::vector<long long> cycles;
    // Captures the number in the brackets: "emulated time 32000.0000000 ms (512000000 cycles)"
    // gives 512000000. The expression needs a name, because the iterator keeps a pointer to it and
    // a temporary would be gone.
    const std::regex time("emulated time [^(]*\\((\\d+) cycles\\)");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), time); it != std::sregex_iterator();
         ++it) {
        cycles.push_back(std::stoll((*it)[1].str()));
    }
    return cycles;
}

// "" when the two texts are the same, else their first line that differs (below).
std::string first_difference(const std::string& a, const std::string& b);

TEST(GdbOnBench, BreakAtReg0ShowsThePowerOnArgumentsFinishesAndUnwindsThroughMain) {
    Bench bench({kPowerOnImage});
    ASSERT_NE(bench.port(), 0);
    // At the breakpoint the first three arguments are still in r0 to r2, so the registers and the
    // named arguments must agree: r1 is 0x249, which is 585. `finish` then returns to main, and
    // `detach` lets the image run on to its normal end.
    const std::string out =
        run_gdb(kPowerOnImage, bench.port(),
                {"target remote :PORT", "break Reg0", "continue", "info registers r0 r1 r2",
                 "info args", "backtrace", "finish", "monitor report", "detach"});
    expect_printed(out, {
                            "Reset_Handler \\(\\) at .*startup/mirvex\\.S:\\d+\n",
                            "Breakpoint 1, Reg0 \\(MuxOut=MuxOut@entry=4, "
                            "INT_Value=INT_Value@entry=585, FRAC_Value=FRAC_Value@entry=0,",
                            "r0 +0x4 +4\nr1 +0x249 +585\nr2 +0x0 +0\n",
                            "MuxOut = 4\nINT_Value = 585\nFRAC_Value = 0\n",
                            "#0  Reg0 \\(.*synth/Zorvan\\.cpp:\\d+\n#1  0x[0-9a-f]+ in main "
                            "\\(\\) at .*app/ZorvanTest\\.cpp:\\d+\n",
                            "\nmain \\(\\) at .*app/ZorvanTest\\.cpp:\\d+\n",
                            // Brought up, nothing sent yet.
                            "The run's report so far[^\n]*\n[\\s\\S]*SPI0 +SPICON +0x40004010 "
                            "+0x09C3\n[\\s\\S]*SPI frames on port 0 \\(0\\)",
                            "detached\\]",
                        });
    EXPECT_EQ(bench.finish(), 0) << bench.report();
    EXPECT_NE(bench.report().find("ran as asked"), std::string::npos) << bench.report();
}

TEST(GdbOnBench, PeripheralRegistersReadAtTheirOwnWidthAndMonitorResetResetsTheBoard) {
    Bench bench({kPowerOnImage});
    ASSERT_NE(bench.port(), 0);
    // The same register is read before and after the reset, so 0x09c3 turning into 0x0000 shows
    // that the board was reset along with the core.
    const std::string out = run_gdb(
        kPowerOnImage, bench.port(),
        {"source " MIRVEX_SOURCE_DIR "/scripts/mirvex.gdb", "mirvex-connect PORT", "break Reg0",
         "continue", "x/hx 0x40004010", "x/wx 0x40004010", "x/hx 0x40004012", "x/wx 0xE000E100",
         "mirvex-reset", "info registers pc", "x/hx 0x40004010", "kill"});
    // SPICON after bring-up; a 32-bit read of the 16-bit register and a read where no register
    // is answer with an error, not a bus fault of the firmware; after the reset the board's
    // registers hold their reset values and the core stands at the reset entry.
    expect_printed(out, {
                            "0x40004010:\t0x09c3\n",
                            "Cannot access memory at address 0x40004010\n",
                            "Cannot access memory at address 0x40004012\n",
                            "0xe000e100:\t0x00020000\n", // ISER0: the UART's interrupt enabled
                            "core and board reset: pc Reset_Handler at 0x[0-9A-F]+\n",
                            "pc +0x[0-9a-f]+ +0x[0-9a-f]+ <Reset_Handler>\n",
                            "0x09c3[\\s\\S]*0x40004010:\t0x0000\n",
                        });
    EXPECT_EQ(bench.finish(), 3);
    EXPECT_NE(bench.report().find("killed by the debugger"), std::string::npos) << bench.report();
    // The refused reads were the debugger's own, so they must not show up in the report as a fault
    // of the firmware.
    EXPECT_EQ(bench.report().find("fault"), std::string::npos) << bench.report();
}

TEST(GdbOnBench, WatchpointsOnPeripheralRegistersStopInTheDriverThatMakesTheAccess) {
    Bench bench({kPowerOnImage});
    ASSERT_NE(bench.port(), 0);
    // The first watchpoint is deleted before the read watchpoint is set, so the second stop can
    // come only from the status register. Two frames of backtrace are enough to show the driver
    // function and its caller. The new value 2499 is 0x09C3 in decimal.
    const std::string out = run_gdb(
        kPowerOnImage, bench.port(),
        {"target remote :PORT", "watch *(unsigned short*)0x40004010", "continue", "backtrace 2",
         "delete", "rwatch *(unsigned short*)0x40004000", "continue", "backtrace 2", "kill"});
    // SPICON written by SpiCfg in bring-up; SPISTA read by SpiSta, polled from SpiFunction.
    expect_printed(out, {
                            "Hardware watchpoint 1: \\*\\(unsigned short\\*\\)0x40004010\n\nOld "
                            "value = 0\nNew value = 2499\nSpiCfg \\(",
                            "#1  0x[0-9a-f]+ in MirvexInitialise \\(\\)",
                            "Hardware read watchpoint 2: \\*\\(unsigned short\\*\\)0x40004000\n\n"
                            "Value = \\d+\n0x[0-9a-f]+ in SpiSta \\(",
                            "#1  0x[0-9a-f]+ in SpiFunction \\(",
                        });
    EXPECT_EQ(bench.finish(), 3);
    EXPECT_EQ(bench.report().find("bus fault"), std::string::npos) << bench.report();
}

// SPITX is write-only: the debugger reads it as the byte last written, so that `watch` sees
// each new byte (the core's own read of it is unchanged) and stops in SpiTx, byte after byte.
TEST(GdbOnBench, AWatchOnTheWriteOnlyTransmitRegisterStopsInSpiTxAtEachNewByte) {
    Bench bench({kPowerOnImage});
    ASSERT_NE(bench.port(), 0);
    const std::string out =
        run_gdb(kPowerOnImage, bench.port(),
                {"target remote :PORT", "watch *(volatile unsigned char*)0x40004008", "continue",
                 "backtrace 2", "continue", "x/1xb 0x40004008", "kill"});
    expect_printed(out,
                   {
                       "Hardware watchpoint 1: \\*\\(volatile unsigned char\\*\\)0x40004008\n\n"
                       "Old value = 0 '\\\\000'\nNew value = (\\d+) .*\nSpiTx \\(",
                       "#1  0x[0-9a-f]+ in SpiFunction \\(",
                       "New value = \\d+ .*\nSpiTx \\([\\s\\S]*New value = \\d+ .*\nSpiTx \\(",
                   });
    EXPECT_EQ(out.find("unreadable"), std::string::npos) << out;
    EXPECT_EQ(bench.finish(), 3);
}

TEST(GdbOnBench, SteppingThroughDelay1AdvancesTimeByTheCyclesOfEachInstruction) {
    // Stepped: seven instructions, then to the return. Not stepped: a breakpoint at the
    // return. Both must see the same times. The seven under board timing: movs 1, sub 1, cbnz
    // taken 1, strb.w 2 (a load follows), ldrb.w 2, cmp 1, bls taken 1: a stop at a taken
    // branch's target, at the end of a step or at a breakpoint, stands before the branch's
    // refill, which the next step's time shows: 1 for the call into Delay1 in the first step,
    // 2 for the cbnz's in the fourth.
    Bench stepped({kPowerOnImage});
    ASSERT_NE(stepped.port(), 0);
    const std::string a =
        run_gdb(kPowerOnImage, stepped.port(),
                {"target remote :PORT", "break Delay1", "continue", "monitor time", "stepi 7",
                 "monitor time", "finish", "monitor time", "kill"});
    Bench direct({kPowerOnImage});
    ASSERT_NE(direct.port(), 0);
    const std::string b =
        run_gdb(kPowerOnImage, direct.port(),
                {"target remote :PORT", "break Delay1", "continue", "monitor time",
                 "break *($lr & ~1)", "continue", "monitor time", "kill"});
    const auto ta = monitor_cycles(a);
    const auto tb = monitor_cycles(b);
    ASSERT_EQ(ta.size(), 3u) << a;
    ASSERT_EQ(tb.size(), 2u) << b;
    EXPECT_EQ(ta[1] - ta[0], (1 + 1) + 1 + 1 + (2 + 2) + 2 + 1 + 1);
    EXPECT_EQ(ta[0], tb[0]);
    EXPECT_GT(ta[2] - ta[0], 40 * 32); // Delay1(40): 32 rounds a unit, several instructions each
    EXPECT_EQ(ta[2] - ta[0], tb[1] - tb[0]) << a << b;
    expect_printed(a, {"Breakpoint 1, Delay1 \\(DelayTime=DelayTime@entry=40\\)",
                       "\nmain \\(\\) at .*app/ZorvanTest\\.cpp:\\d+\n"});
    stepped.finish();
    direct.finish();
}

// Breakpoints and watchpoints retranslate only the code they need: a breakpoint put into the
// Delay1 loop after it has run stops at the next round, and a read watchpoint on the loop's
// counter (loads look for read hooks only in code translated after one came) stops at each of
// the loop's two loads of it, GDB stepping each load before it shows the value.
TEST(GdbOnBench, BreakpointsAndReadWatchpointsSetInCodeThatHasRunStopThere) {
    Bench bench({kPowerOnImage});
    ASSERT_NE(bench.port(), 0);
    const std::string out =
        run_gdb(kPowerOnImage, bench.port(),
                {"target remote :PORT", "break Delay1", "continue", "stepi 4", "delete",
                 "break *$pc", "continue", "monitor time", "continue", "monitor time", "delete",
                 "eval \"rwatch *(unsigned char*)%u\", $sp + 7", "continue", "x/i $pc", "continue",
                 "x/i $pc", "kill"});
    const auto t = monitor_cycles(out);
    ASSERT_EQ(t.size(), 2u) << out;
    EXPECT_GT(t[1], t[0]) << out;
    expect_printed(out, {
                            "Breakpoint 2, Delay1 [^\n]*\n[^\n]*\nemulated time[^\n]*\n"
                            "\nBreakpoint 2, Delay1",
                            "Hardware read watchpoint 3: [^\n]*\n\nValue = \\d+ [^\n]*\n"
                            "0x[0-9a-f]+ in Delay1 [^\n]*\n[^\n]*\n=> [^\n]*adds\tr3, #1",
                            "Value = \\d+ [^\n]*\n0x[0-9a-f]+ in Delay1 [^\n]*\n[^\n]*\n=> "
                            "[^\n]*cmp\tr3, #31",
                        });
    EXPECT_EQ(bench.finish(), 3);
}

// The bench steps over the idle loop (b .) rather than run it; a breakpoint there stops the
// core each time it comes to it, as on the board: first on its arrival, then after each round
// of the loop, one instruction each, and once deleted the run ends at idle.
TEST(GdbOnBench, ABreakpointOnTheIdleLoopStopsThereOnArrivalAndAfterEachRound) {
    Bench bench({kPowerOnImage});
    ASSERT_NE(bench.port(), 0);
    const std::string out = run_gdb(kPowerOnImage, bench.port(),
                                    {"target remote :PORT", "break ZorvanTest.cpp:36", "continue",
                                     "monitor time", "continue", "monitor time", "continue",
                                     "monitor time", "x/i $pc", "delete", "continue"});
    expect_printed(out, {"Breakpoint 1, main \\(\\) at [^\n]*ZorvanTest\\.cpp:36\n[^\n]*\nemulated "
                         "time[^\n]*\n\nBreakpoint 1, main [\\s\\S]*\nBreakpoint 1, main ",
                         "=> 0x38e <main\\(\\)\\+\\d+>:\tb\\.n\t0x38e", "exited normally"});
    const auto t = monitor_cycles(out);
    ASSERT_EQ(t.size(), 3u) << out;
    // GDB steps off the breakpoint before it goes on: each continue runs the b.n once (one
    // cycle), the second also paying the refill of the first's branch back (one to three).
    EXPECT_EQ(t[1] - t[0], 1) << out;
    EXPECT_GE(t[2] - t[1], 2) << out;
    EXPECT_LE(t[2] - t[1], 4) << out;
    std::vector<long long> run;
    const std::regex instructions("\\((\\d+) run, 0 in idle loops");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), instructions);
         it != std::sregex_iterator(); ++it) {
        run.push_back(std::stoll((*it)[1].str()));
    }
    ASSERT_EQ(run.size(), 3u) << out;
    EXPECT_EQ(run[1] - run[0], 1) << out;
    EXPECT_EQ(run[2] - run[1], 1) << out;
    EXPECT_EQ(bench.finish(), 0);
    EXPECT_NE(bench.report().find("Stopped: idle in main at 0x0000038E"), std::string::npos)
        << bench.report();
}

// A breakpoint, a watchpoint or steps in the console's receive path change nothing but where
// the core halts: the report (with the register trace) and the UART log of the scripted run
// are those of the same run without a debugger, whatever was set and continued.
TEST(GdbOnBench, AConsoleRunWithBreakpointsWatchpointsOrStepsIsTheRunWithoutThem) {
    struct Case {
        const char* name;
        std::vector<std::string> commands;
    };
    const std::vector<Case> cases{
        {"breakpoint", {"break RecString", "continue", "continue", "continue"}},
        {"watchpoint",
         {"break main", "continue", "watch ucWaitForRX", "continue", "continue", "continue",
          "delete", "detach"}},
        {"steps in the wait",
         {"break RecString", "continue", "stepi 6", "delete", "break UART_Int_Handler", "continue",
          "stepi 3", "delete", "detach"}},
    };
    const std::string plain_log = temp_file("plain.log");
    const std::string plain_report = temp_file("plain-report");
    {
        Child plain({MIRVEX_BENCH_PROGRAM, "--send", "wait 0x31", "--trace", "--uart-log",
                     plain_log, kConsoleImage},
                    plain_report);
        ASSERT_EQ(plain.wait(Clock::now() + 60s), 0);
    }
    const std::string expected_report = file_text(plain_report);
    const std::string expected_log = file_text(plain_log);
    ASSERT_NE(expected_log.find("host   31"), std::string::npos) << expected_log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string log = temp_file("debugged.log");
        Bench bench({"--send", "wait 0x31", "--trace", "--uart-log", log, kConsoleImage});
        ASSERT_NE(bench.port(), 0);
        std::vector<std::string> commands{"target remote :PORT"};
        commands.insert(commands.end(), c.commands.begin(), c.commands.end());
        const std::string out = run_gdb(kConsoleImage, bench.port(), commands);
        expect_printed(out, {"(Breakpoint 1, RecString|Hardware watchpoint 2: ucWaitForRX)"});
        EXPECT_EQ(bench.finish(), 0) << out;
        EXPECT_EQ(first_difference(bench.report(), expected_report), "");
        EXPECT_EQ(first_difference(file_text(log), expected_log), "");
        std::remove(log.c_str());
    }
    std::remove(plain_log.c_str());
    std::remove(plain_report.c_str());
}

TEST(GdbOnBench, WatchpointOnTheReceiveFlagStopsInRecStringThenInTheUartHandler) {
    // The scripted byte is sent only once the firmware waits, so the flag is set before the byte
    // can clear it.
    Bench bench({"--send", "wait 0x31", kConsoleImage});
    ASSERT_NE(bench.port(), 0);
    // The watchpoint is set only after main is reached, so writes made by the start-up code do not
    // stop the run. The first stop is RecString raising the flag and the second is the handler
    // clearing it; the longer backtrace there shows the interrupted RecString below the signal
    // frame.
    const std::string out =
        run_gdb(kConsoleImage, bench.port(),
                {"target remote :PORT", "break main", "continue", "watch ucWaitForRX", "continue",
                 "backtrace 1", "continue", "backtrace 3", "kill"});
    expect_printed(out, {
                            "Hardware watchpoint 2: ucWaitForRX\n\nOld value = 0 '\\\\000'\nNew "
                            "value = 1 '\\\\001'\nRecString \\(\\) at .*MirvexDriver\\.cpp:\\d+\n",
                            "Old value = 1 '\\\\001'\nNew value = 0 '\\\\000'\n.*UART_Int_Handler "
                            "\\(\\) at .*MirvexDriver\\.cpp:\\d+\n",
                            "#1  <signal handler called>\n#2  (0x[0-9a-f]+ in )?RecString \\(\\)",
                        });
    EXPECT_EQ(bench.finish(), 3);
    EXPECT_NE(bench.report().find("1 landed while a receive waited"), std::string::npos)
        << bench.report();
}

// Two watchpoints on neighbouring bytes, written one instruction apart in the handler: each
// stops at its own store, in order.
TEST(GdbOnBench, TwoWatchpointsOnNeighbouringBytesStopEachAtItsOwnStore) {
    Bench bench({"--send", "wait 0x31", kConsoleImage});
    ASSERT_NE(bench.port(), 0);
    const std::string out =
        run_gdb(kConsoleImage, bench.port(),
                {"target remote :PORT", "break main", "continue", "watch ucWaitForRX",
                 "watch ucComRx", "continue", "continue", "continue", "kill"});
    expect_printed(out,
                   {
                       "Hardware watchpoint 2: ucWaitForRX\n\nOld value = 0 '\\\\000'\nNew "
                       "value = 1 '\\\\001'\nRecString \\(\\)",
                       "Hardware watchpoint 3: ucComRx\n\nOld value = 0 '\\\\000'\nNew "
                       "value = 49 '1'\nUART_Int_Handler \\(\\)[^\n]*\n[^\n]*ucWaitForRX = 0;\n"
                       "\nHardware watchpoint 2: ucWaitForRX\n\nOld value = 1 '\\\\001'\n"
                       "New value = 0 '\\\\000'\n[^\n]*UART_Int_Handler",
                   });
    EXPECT_EQ(bench.finish(), 3);
}

TEST(GdbOnBench, AFaultStopsTheCoreAndIsNamedWithItsAddress) {
    Bench bench({kFaultImage});
    ASSERT_NE(bench.port(), 0);
    const std::string out =
        run_gdb(kFaultImage, bench.port(),
                {"target remote :PORT", "continue", "info registers pc", "continue"});
    expect_printed(out, {
                            "HardFault: bus fault: read of unmapped address 0x30000000 \\(4 "
                            "bytes\\), in start at 0x[0-9A-F]+; the core stands at the entry of "
                            "hardfault at 0x[0-9A-F]+\n",
                            "Program received signal SIGSEGV",
                            "pc +0x[0-9a-f]+ +0x[0-9a-f]+ <hardfault>\n",
                            // Going on, the handler spins: the run ends as it would without
                            // the debugger, which is told.
                            "\\[Inferior 1 \\(Remote target\\) exited with code 01\\]",
                        });
    EXPECT_EQ(bench.finish(), 1);
    EXPECT_NE(bench.report().find("faulted"), std::string::npos) << bench.report();
}

TEST(GdbOnBench, ALockupStopsTheCoreAndMonitorResetStartsItAgain) {
    Bench bench({kLockupImage});
    ASSERT_NE(bench.port(), 0);
    const std::string out =
        run_gdb(kLockupImage, bench.port(),
                {"target remote :PORT", "continue", "continue", "monitor reset",
                 "maintenance flush register-cache", "info registers pc", "continue", "kill"});
    expect_printed(out, {
                            "HardFault: bus fault: read of unmapped address 0x30000000[^\n]*in "
                            "start at 0x[0-9A-F]+;[^\n]*\n\nProgram received signal SIGSEGV",
                            "lockup: bus fault: read of unmapped address 0x30000000 \\(4 "
                            "bytes\\), in hardfault at 0x[0-9A-F]+; the core is locked up",
                            "Program received signal SIGABRT",
                            "pc +0x[0-9a-f]+ +0x[0-9a-f]+ <start>\n[\\s\\S]*Program received "
                            "signal SIGSEGV",
                        });
    // Killed after a fault: the verdict is the fault's, as after a stop signal.
    EXPECT_EQ(bench.finish(), 1);
    EXPECT_NE(bench.report().find("faulted"), std::string::npos) << bench.report();
}

TEST(GdbOnBench, ABkptInstructionStopsTheCoreUntilThePcIsMovedPastIt) {
    Bench bench({kBkptImage});
    ASSERT_NE(bench.port(), 0);
    const std::string out = run_gdb(kBkptImage, bench.port(),
                                    {"target remote :PORT", "continue", "print $pc", "continue",
                                     "print $pc", "set var $pc = $pc + 2", "continue"});
    expect_printed(out, {
                            "bkpt #7 in start at 0x0000000A\n\nProgram received signal SIGTRAP",
                            "\\$1 = \\(void \\(\\*\\)\\(\\)\\) 0xa <start\\+1>\nbkpt #7 in "
                            "start at 0x0000000A\n[^$]*\\$2 = \\(void \\(\\*\\)\\(\\)\\) 0xa ",
                            // Past it the image settles; it never programs the chip.
                            "\\[Inferior 1 \\(Remote target\\) exited with code 01\\]",
                        });
    EXPECT_EQ(bench.finish(), 1);
    EXPECT_NE(bench.report().find("never programmed"), std::string::npos) << bench.report();
}

TEST(GdbOnBench, AWatchdogResetStopsTheCoreAtTheResetEntry) {
    // The image never touches the watchdog, which resets the core 32 s after power-on.
    Bench bench({"--until", "40s", kBkptImage});
    ASSERT_NE(bench.port(), 0);
    const std::string out =
        run_gdb(kBkptImage, bench.port(),
                {"target remote :PORT", "continue", "set var $pc = $pc + 2", "continue",
                 "monitor time", "info registers pc", "continue", "kill"});
    expect_printed(out, {
                            "watchdog reset: watchdog time-out: core and board reset, in "
                            "start at 0x0000000E; the core stands at the reset entry, start at "
                            "0x00000008\n\nProgram received signal SIGABRT",
                            "emulated time 32000\\.0000000 ms \\(512000000 cycles\\)",
                            "pc +0x8 +0x8 <start>\n",
                            // Started again: the bkpt once more.
                            "pc +0x8[\\s\\S]*bkpt #7 in start at 0x0000000A\n",
                        });
    EXPECT_EQ(bench.finish(), 3);
}

TEST(GdbOnBench, DetachLetsTheRunEndWithTheReportTraceAndWaveformOfAnUndebuggedRun) {
    const std::string plain_report = temp_file("plain-report");
    const std::string plain_vcd = temp_file("plain.vcd");
    const std::string debugged_vcd = temp_file("debugged.vcd");
    int plain_status = -1;
    {
        Child plain({MIRVEX_BENCH_PROGRAM, "--trace", "--vcd", plain_vcd, kPowerOnImage},
                    plain_report);
        // The undebugged run comes first and is over before the bench starts; its status and files
        // are the reference for the checks below.
        plain_status = plain.wait(Clock::now() + 60s);
    }
    Bench bench({"--trace", "--vcd", debugged_vcd, kPowerOnImage});
    ASSERT_NE(bench.port(), 0);
    // Halted at a breakpoint, stepped, watched, the registers and RAM read: none of it
    // changes what the run does.
    const std::string out = run_gdb(kPowerOnImage, bench.port(),
                                    {"target remote :PORT", "break Reg0", "continue", "stepi 5",
                                     "next", "watch *(int*)$sp", "continue", "delete",
                                     "info registers", "x/8xw $sp", "detach"});
    expect_printed(out, {"Breakpoint 1, Reg0", "detached\\]"});
    EXPECT_EQ(bench.finish(), plain_status);
    EXPECT_EQ(plain_status, 0);
    const std::string expected = file_text(plain_report);
    // A report that could not be read would be an empty text, and two empty texts would compare as
    // equal.
    EXPECT_FALSE(expected.empty());
    // The two runs were given different waveform paths, and only one had a debugger, so the report
    // must mention neither for the texts to match.
    EXPECT_EQ(bench.report(), expected);
    EXPECT_EQ(file_text(debugged_vcd), file_text(plain_vcd));
    // The bench object removes its own report; these three files belong to the test.
    for (const std::string& path : {plain_report, plain_vcd, debugged_vcd}) {
        std::remove(path.c_str());
    }
}

// `m ADDR,2`: the two bytes at an address.
std::string read_two_bytes(std::uint32_t address) {
    std::ostringstream packet;
    packet << 'm' << std::hex << address << ",2";
    return packet.str();
}

// A debugger's half of the protocol over a plain socket, acknowledging every packet.
class RawDebugger {
  public:
    explicit RawDebugger(std::uint16_t port) : socket_(connect_tcp("127.0.0.1", port)) {}
    bool connected() const { return static_cast<bool>(socket_); }
    void send_raw(std::string_view bytes) { EXPECT_TRUE(send_all(socket_, bytes)); }
    void send(std::string_view payload) { send_raw(frame(payload)); }
    // The next packet that is not console output, acknowledged; "" at the time bound.
    std::string reply(std::chrono::milliseconds within = 10s) {
        const auto deadline = Clock::now() + within;
        while (const auto payload = next_packet(deadline)) {
            if (payload->empty() || (*payload)[0] != 'O' || *payload == "OK") {
                return *payload;
            }
            if (const auto text = from_hex(std::string_view(*payload).substr(1))) {
                output_.append(text->begin(), text->end());
            }
        }
        return "";
    }
    // A monitor command's output (its console packets, decoded), up to its closing OK.
    std::string monitor(std::string_view command) {
        send("qRcmd," + to_hex(command));
        std::string text;
        const auto deadline = Clock::now() + 10s;
        while (const auto payload = next_packet(deadline)) {
            if (*payload == "OK") {
                break;
            }
            if (!payload->empty() && (*payload)[0] == 'O') {
                if (const auto bytes = from_hex(std::string_view(*payload).substr(1))) {
                    text.append(bytes->begin(), bytes->end());
                }
            }
        }
        return text;
    }
    void close() { socket_.reset(); }
    // The console output (`O` packets) that came with the replies so far, taken.
    std::string take_output() { return std::exchange(output_, {}); }

  private:
    // The next packet, acknowledged and decoded; none at the deadline or a closed connection.
    std::optional<std::string> next_packet(Clock::time_point deadline) {
        while (Clock::now() < deadline) {
            for (; at_ < buffered_.size(); ++at_) {
                const auto input = reader_.feed(buffered_[at_]);
                if (input && input->kind == InputKind::Packet) {
                    send_raw("+");
                    if (auto payload = run_length_decode(input->payload)) {
                        ++at_;
                        return payload;
                    }
                }
            }
            pollfd fd{socket_.get(), POLLIN, 0};
            if (::poll(&fd, 1, 50) > 0) {
                char buffer[1024];
                const ssize_t count = ::recv(socket_.get(), buffer, sizeof buffer, 0);
                if (count <= 0) {
                    return std::nullopt;
                }
                buffered_.append(buffer, static_cast<std::size_t>(count));
            }
        }
        return std::nullopt;
    }

    FileDescriptor socket_;
    std::string output_;
    PacketReader reader_;
    std::string buffered_;
    std::size_t at_ = 0;
};

TEST(GdbOnBench, AnInterruptHaltsTheIdleLoopAndAClosedConnectionEndsTheRun) {
    Bench bench({"--until", "never", kPowerOnImage});
    ASSERT_NE(bench.port(), 0);
    RawDebugger debugger(bench.port());
    ASSERT_TRUE(debugger.connected());
    debugger.send("c");
    // The power-on path takes a few ms of emulated time, here held to the wall clock.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(debugger.reply(100ms), ""); // still running: no stop reply before Ctrl-C
    debugger.send_raw("\x03");
    const std::string stop = debugger.reply();
    std::smatch pc;
    ASSERT_TRUE(std::regex_search(stop, pc, std::regex("^T02.*0f:([0-9a-f]{8});"))) << stop;
    const auto address = parse_hex32_little_endian(pc[1].str());
    ASSERT_TRUE(address);
    // Halted in the idle loop: a branch to itself (b.n ., 0xe7fe).
    debugger.send(read_two_bytes(*address));
    EXPECT_EQ(debugger.reply(), "fee7");
    debugger.send("qRcmd," + to_hex(std::string_view("time")));
    EXPECT_EQ(debugger.reply(), "OK");
    debugger.close(); // no detach
    EXPECT_EQ(bench.finish(), 3);
    EXPECT_NE(bench.report().find("the debugger's connection closed without a detach"),
              std::string::npos)
        << bench.report();
}

// The terminal of `--console pty`, held open by a client that reads what comes and types
// nothing; the firmware's output until it has been quiet for a while.
std::string read_until_quiet(int terminal, std::chrono::milliseconds quiet) {
    std::string got;
    const auto deadline = Clock::now() + 20s;
    while (Clock::now() < deadline) {
        pollfd fd{terminal, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(quiet.count())) <= 0) {
            if (!got.empty()) {
                break;
            }
            continue;
        }
        char buffer[1024];
        const ssize_t count = ::read(terminal, buffer, sizeof buffer);
        if (count <= 0) {
            break;
        }
        got.append(buffer, static_cast<std::size_t>(count));
    }
    return got;
}

// The console image on `--console pty` under the debugger. The bench removes its link when it
// ends; the lock file beside it stays by design, and goes here.
struct PtyBench {
    struct RemovedAtEnd {
        std::string path;
        ~RemovedAtEnd() { ::unlink(path.c_str()); }
    };
    std::string link = temp_file("console");
    RemovedAtEnd lock{link + ".lock"};
    Bench bench{{"--console", "pty", "--link", link, kConsoleImage}};
};

TEST(GdbOnBench, CtrlCHaltsTheConsoleImageInItsReceiveWaitAndAClosedConnectionIsSeenAtOnce) {
    PtyBench pty;
    const std::string& link = pty.link;
    Bench& bench = pty.bench;
    ASSERT_NE(bench.port(), 0);
    RawDebugger debugger(bench.port());
    ASSERT_TRUE(debugger.connected());
    debugger.send("c");
    const int terminal = ::open(link.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0) << link;
    // The banner and the first prompt; then the firmware waits for a byte that never comes,
    // after the pause before each receive. How long that pause takes in wall time depends on
    // the host (a sanitizer build is slower), so the core is halted until it is found in the
    // receive wait, which it never leaves.
    EXPECT_NE(read_until_quiet(terminal, 1s).find("MUXOUT settings"), std::string::npos);
    const bench::Image image = bench::Image::load(kConsoleImage);
    std::string halted_in;
    for (int attempt = 0; attempt < 20 && halted_in != "RecString"; ++attempt) {
        if (attempt != 0) {
            debugger.send("c");
            std::this_thread::sleep_for(500ms);
        }
        debugger.send_raw("\x03");
        const std::string stop = debugger.reply(10s);
        std::smatch pc;
        ASSERT_TRUE(std::regex_search(stop, pc, std::regex("^T02.*0f:([0-9a-f]{8});"))) << stop;
        const auto address = parse_hex32_little_endian(pc[1].str());
        ASSERT_TRUE(address);
        const auto function = image.function_at(*address);
        ASSERT_TRUE(function);
        halted_in = function->name;
    }
    EXPECT_EQ(halted_in, "RecString");

    // Going on, then gone without a detach while the terminal stays open and idle.
    debugger.send("c");
    std::this_thread::sleep_for(300ms);
    debugger.close();
    EXPECT_EQ(bench.finish(), 3);
    ::close(terminal);
    EXPECT_NE(bench.report().find("the debugger's connection closed without a detach"),
              std::string::npos)
        << bench.report();
}

// Emulated time in a "monitor time" answer, in cycles (-1: none).
long long monitor_time(RawDebugger& debugger) {
    const auto cycles = monitor_cycles(debugger.monitor("time"));
    return cycles.empty() ? -1 : cycles.front();
}

// Halted by Ctrl-C before any terminal has opened the console's line, then resumed with one
// open: from then on emulated time keeps pace with the wall clock (held to it, not crawling),
// and a byte typed at the prompt is answered. The bounds are loose: a loaded host may run the
// bench behind the clock for a while, never at a tenth of it.
TEST(GdbOnBench, AConsoleHaltedBeforeItsTerminalOpenedKeepsPaceWithTheWallClockWhenResumed) {
    PtyBench pty;
    const std::string& link = pty.link;
    Bench& bench = pty.bench;
    ASSERT_NE(bench.port(), 0);
    RawDebugger debugger(bench.port());
    ASSERT_TRUE(debugger.connected());
    debugger.send("c");
    std::this_thread::sleep_for(1s); // no terminal yet: the bench waits for one
    debugger.send_raw("\x03");
    ASSERT_NE(debugger.reply().rfind("T02", 0), std::string::npos);
    std::this_thread::sleep_for(500ms); // halted for a while
    const int terminal = ::open(link.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0) << link;
    const long long resumed_at = monitor_time(debugger);
    ASSERT_GE(resumed_at, 0);
    debugger.send("c");
    const auto resumed = Clock::now();
    EXPECT_NE(read_until_quiet(terminal, 1s).find("MUXOUT settings"), std::string::npos);
    // The pause before the receive (a fifth of a second on the board) is over: a reply.
    std::this_thread::sleep_for(2s - (Clock::now() - resumed));
    ASSERT_EQ(::write(terminal, "0", 1), 1);
    const std::string answer = read_until_quiet(terminal, 1s);
    EXPECT_FALSE(answer.empty());
    std::this_thread::sleep_for(4s - (Clock::now() - resumed));
    debugger.send_raw("\x03");
    ASSERT_NE(debugger.reply().rfind("T02", 0), std::string::npos);
    const double wall = std::chrono::duration<double>(Clock::now() - resumed).count();
    const long long halted_at = monitor_time(debugger);
    const double emulated = static_cast<double>(halted_at - resumed_at) / 16e6;
    EXPECT_GT(emulated, 0.5 * wall) << emulated << " s emulated in " << wall << " s";
    EXPECT_LT(emulated, 1.2 * wall) << emulated << " s emulated in " << wall << " s";
    debugger.send("k");
    EXPECT_EQ(bench.finish(), 3);
    ::close(terminal);
}

TEST(GdbOnBench, ADebuggerAfterADetachHaltsTheCoreAndAProbeIsNoDebugger) {
    Bench bench({"--until", "never", kPowerOnImage});
    ASSERT_NE(bench.port(), 0);
    connect_tcp("127.0.0.1", bench.port()).reset(); // a port probe: connects, closes
    expect_printed(run_gdb(kPowerOnImage, bench.port(),
                           {"target remote :PORT", "break Reg0", "continue", "detach"}),
                   {"Breakpoint 1, Reg0", "detached\\]"});
    connect_tcp("127.0.0.1", bench.port()).reset(); // again, while the run goes on
    const std::string out = run_gdb(
        kPowerOnImage, bench.port(),
        {"target remote :PORT", "monitor reset", "monitor reset", "monitor report", "kill"});
    expect_printed(out, {
                            "core and board reset: pc Reset_Handler",
                            "Resets by monitor reset: 2\n  at [0-9.]+ [mu]?s of emulated time, "
                            "from [^\n]+\n  at [0-9.]+ [mu]?s of emulated time, from Reset_Handler",
                        });
    EXPECT_EQ(bench.finish(), 3);
    EXPECT_NE(bench.report().find("killed by the debugger"), std::string::npos) << bench.report();
    const std::string said = bench.messages();
    expect_printed(said,
                   {
                       "a debugger attached from 127\\.0\\.0\\.1:\\d+ at 0\\.0000 us of "
                       "emulated time\n",
                       "the debugger detached at [0-9.]+ [mu]?s of emulated time; the run goes "
                       "on, and the next debugger may attach on 127\\.0\\.0\\.1:\\d+\n",
                       "detached[^\n]*\nmirvex-bench: a debugger attached from "
                       "127\\.0\\.0\\.1:\\d+ at [0-9.]+ [mu]?s of emulated time\n",
                   });
}

TEST(GdbOnBench, AStopSignalWhileWaitingForTheDebuggerEndsTheRunWithItsReport) {
    Bench bench({"--until", "never", kPowerOnImage});
    ASSERT_NE(bench.port(), 0);
    // The port is known, so the bench is already listening, and nothing has connected to it; the
    // signal therefore meets it in its wait for the debugger.
    bench.signal(SIGTERM);
    EXPECT_EQ(bench.finish(), 3);
    EXPECT_NE(bench.report().find("interrupted while waiting for the debugger"), std::string::npos)
        << bench.report();
}

// A debugged run with --coverage: monitor coverage writes what ran up to the halt (the
// breakpoint stops the core before Delay1's first instruction, which then has not run), and
// the run's own file is written when the debugger kills the run, halted at Delay1's second
// call: one call ran. The block a stop cuts short counts only up to the stop. Without
// --coverage the command says how to get it.
TEST(GdbOnBench, MonitorCoverageWritesTheTracefileSoFarAndKillWritesTheRunsFile) {
    const std::string run_file = temp_file("run.info");
    const std::string so_far = temp_file("so-far.info");
    Bench bench({"--coverage", run_file, kPowerOnImage});
    ASSERT_NE(bench.port(), 0);
    const std::string out =
        run_gdb(kPowerOnImage, bench.port(),
                {"target remote :PORT", "break Delay1", "continue", "monitor coverage " + so_far,
                 "continue", "monitor coverage", "kill"});
    expect_printed(out, {"coverage so far written to ", "monitor coverage FILE: name the file"});
    EXPECT_EQ(bench.finish(), 3); // killed: interrupted
    const std::string halted = file_text(so_far);
    EXPECT_NE(halted.find("FNDA:1,_Z16MirvexInitialisev\n"), std::string::npos) << halted;
    EXPECT_NE(halted.find("FNDA:0,_Z6Delay1m\n"), std::string::npos) << halted;
    EXPECT_NE(halted.find("FNDA:0,_Z11SpiFunctionPKmPmm\n"), std::string::npos) << halted;
    const std::string ended = file_text(run_file);
    EXPECT_NE(ended.find("FNDA:1,_Z6Delay1m\n"), std::string::npos) << ended;
    std::remove(run_file.c_str());
    std::remove(so_far.c_str());

    // A run without --coverage, also under make coverage, whose folder would turn it on.
    const char* folder = std::getenv("MIRVEX_BENCH_COVERAGE_DIR");
    const std::optional<std::string> saved =
        folder ? std::optional<std::string>(folder) : std::nullopt;
    ::unsetenv("MIRVEX_BENCH_COVERAGE_DIR");
    Bench plain({kPowerOnImage});
    if (saved) {
        ::setenv("MIRVEX_BENCH_COVERAGE_DIR", saved->c_str(), 1);
    }
    ASSERT_NE(plain.port(), 0);
    const std::string refused = run_gdb(
        kPowerOnImage, plain.port(), {"target remote :PORT", "monitor coverage " + so_far, "kill"});
    expect_printed(refused, {"coverage is not collected in this run: start the bench with "
                             "--coverage FILE"});
    plain.finish();
    EXPECT_FALSE(std::ifstream(so_far).good());
}

} // namespace
} // namespace mvx::rsp

namespace mvx::rsp {
namespace {

// "" when the two texts are the same, else their first line that differs (long texts: a
// failure shows that line, not a diff of megabytes).
std::string first_difference(const std::string& a, const std::string& b) {
    std::istringstream in_a(a);
    std::istringstream in_b(b);
    std::string line_a;
    std::string line_b;
    for (int line = 1;; ++line) {
        const bool more_a = static_cast<bool>(std::getline(in_a, line_a));
        const bool more_b = static_cast<bool>(std::getline(in_b, line_b));
        if (!more_a && !more_b) {
            return "";
        }
        if (more_a != more_b || line_a != line_b) {
            return "line " + std::to_string(line) + ": '" + (more_a ? line_a : "<end>") +
                   "' against '" + (more_b ? line_b : "<end>") + "'";
        }
    }
}

// The first of the gdb prints ("$N = ...") of the pc after each "p $pc", in order.
std::vector<std::string> printed_pcs(const std::string& out) {
    std::vector<std::string> pcs;
    const std::regex pc("\\$\\d+ = \\(void \\(\\*\\)\\(void\\)\\) (0x[0-9a-f]+)");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), pc); it != std::sregex_iterator();
         ++it) {
        pcs.push_back((*it)[1].str());
    }
    return pcs;
}

// Going back from Reg2 finds Reg0's call with its own arguments, earlier in emulated time;
// two steps and two steps back return to the same instruction and cycle; reverse-finish from
// Reg4 goes back to its call in main, and reverse-next, reverse-step and next work from there.
TEST(GdbOnBench, ReverseContinueStepiAndFinishGoBackThroughTheHistory) {
    Bench bench({kPowerOnImage});
    ASSERT_NE(bench.port(), 0);
    const std::string out = run_gdb(kPowerOnImage, bench.port(),
                                    {"target remote :PORT",
                                     "break Reg0",
                                     "continue",
                                     "monitor time",
                                     "break Reg2",
                                     "continue",
                                     "monitor time",
                                     "reverse-continue",
                                     "info args",
                                     "monitor time",
                                     "p $pc",
                                     "stepi",
                                     "stepi",
                                     "monitor time",
                                     "p $pc",
                                     "reverse-stepi",
                                     "reverse-stepi",
                                     "monitor time",
                                     "p $pc",
                                     "delete",
                                     "break Reg4",
                                     "continue",
                                     "reverse-finish",
                                     "reverse-next",
                                     "reverse-step",
                                     "next",
                                     "kill"});
    const std::string reg0 = "Breakpoint 1, Reg0 \\(MuxOut=MuxOut@entry=4, "
                             "INT_Value=INT_Value@entry=585, FRAC_Value=FRAC_Value@entry=0, ";
    expect_printed(out, {
                            (reg0 + "[^\n]*\n[^\n]*\n[\\s\\S]*Breakpoint 2, Reg2 [\\s\\S]*" + reg0 +
                             "[\\s\\S]*\nMuxOut = 4\nINT_Value = 585\nFRAC_Value = 0\n")
                                .c_str(),
                            "Breakpoint 3, Reg4 [^\n]*\n[^\n]*\n0x[0-9a-f]+ in main \\(\\) at "
                            ".*app/ZorvanTest\\.cpp:29\n",
                            "SplitWord [^\n]*\n30\t\\}\nmain \\(\\) at .*ZorvanTest\\.cpp:29\n",
                        });
    const auto t = monitor_cycles(out);
    ASSERT_EQ(t.size(), 5u) << out;
    EXPECT_LT(t[2], t[1]) << "Reg0 lies before Reg2";
    // The same call, at the same time: both stops stand before the refill of the call's branch.
    EXPECT_EQ(t[0], t[2]) << out;
    EXPECT_GT(t[3], t[2]);
    EXPECT_EQ(t[4], t[2]) << "two steps back undo two steps";
    const auto pcs = printed_pcs(out);
    ASSERT_EQ(pcs.size(), 3u) << out;
    EXPECT_EQ(pcs[0], "0x490");
    EXPECT_NE(pcs[1], pcs[0]);
    EXPECT_EQ(pcs[2], pcs[0]);
    EXPECT_EQ(bench.finish(), 3);
}

// With nothing set, going back ends at the start of the history: the reset entry here, with
// GDB's own words for it; going forward again meets the breakpoint where it was.
TEST(GdbOnBench, ReverseContinueWithNothingSetReachesTheStartOfTheHistory) {
    Bench bench({kPowerOnImage});
    ASSERT_NE(bench.port(), 0);
    const std::string out =
        run_gdb(kPowerOnImage, bench.port(),
                {"target remote :PORT", "break Reg2", "continue", "disable", "reverse-continue",
                 "monitor time", "reverse-stepi", "enable", "continue", "monitor time", "kill"});
    expect_printed(out, {"No more reverse-execution history.\nReset_Handler \\(\\) at "
                         ".*startup/mirvex\\.S:\\d+\n",
                         "No more reverse-execution history\\.[\\s\\S]*No more reverse-execution "
                         "history\\.[\\s\\S]*Breakpoint 1, Reg2 "});
    const auto t = monitor_cycles(out);
    ASSERT_EQ(t.size(), 2u) << out;
    EXPECT_EQ(t[0], 0);
    EXPECT_GT(t[1], 0);
    EXPECT_EQ(bench.finish(), 3);
}

// A watchpoint on a write-only peripheral register, backwards: from the third write to SPITX
// (0xC3), going back meets that write and then the one before it (0x00), each with the pc at
// the store in SpiTx and the time just before it.
TEST(GdbOnBench, AWatchpointOnSpiTxGoesBackToEachEarlierWrite) {
    Bench bench({kPowerOnImage});
    ASSERT_NE(bench.port(), 0);
    const std::string out =
        run_gdb(kPowerOnImage, bench.port(),
                {"target remote :PORT", "watch *(volatile unsigned char*)0x40004008", "continue",
                 "continue", "continue", "monitor time", "reverse-continue", "monitor time",
                 "reverse-continue", "monitor time", "kill"});
    expect_printed(
        out, {"New value = 195 '\\\\303'\nSpiTx [^\n]*\n[^\n]*\n"
              "emulated time[^\n]*\n[\\s\\S]*"
              "Old value = 195 '\\\\303'\nNew value = 0 '\\\\000'\nSpiTx [^\n]*spilib\\.cpp:41\n"
              "41\t    pSPI->SPITX = iTx;\n[\\s\\S]*"
              "Old value = 0 '\\\\000'\nNew value = 4 '\\\\004'\nSpiTx [^\n]*spilib\\.cpp:41\n"});
    const auto t = monitor_cycles(out);
    ASSERT_EQ(t.size(), 3u) << out;
    EXPECT_EQ(t[1], t[0] - 1) << "just before the store, which took one cycle";
    EXPECT_LT(t[2], t[1]);
    EXPECT_EQ(bench.finish(), 3);
}

// A state saved from the debugger at Reg2 and loaded by another run: that run ends as the run
// that never stopped, the same report with the same latched words.
TEST(GdbOnBench, AStateSavedAtABreakpointLoadsIntoARunThatEndsAsTheStraightOne) {
    const std::string state = temp_file("at-reg2.state");
    Bench bench({kPowerOnImage});
    ASSERT_NE(bench.port(), 0);
    const std::string out = run_gdb(
        kPowerOnImage, bench.port(),
        {"target remote :PORT", "break Reg2", "continue", "monitor save-state " + state, "kill"});
    expect_printed(out, {"Breakpoint 1, Reg2 [\\s\\S]*state at [0-9.]+ [mu]s \\([0-9]+ "
                         "instructions\\) saved to "});
    EXPECT_EQ(bench.finish(), 3);
    Child loaded({MIRVEX_BENCH_PROGRAM, "--load-state", state, kPowerOnImage},
                 temp_file("loaded-report"));
    EXPECT_EQ(loaded.wait(Clock::now() + 60s), 0);
    Child plain({MIRVEX_BENCH_PROGRAM, kPowerOnImage}, temp_file("plain-report"));
    EXPECT_EQ(plain.wait(Clock::now() + 60s), 0);
    const std::string plain_report = file_text(temp_file("plain-report"));
    EXPECT_NE(plain_report.find("the chip latched 5 words"), std::string::npos) << plain_report;
    EXPECT_EQ(first_difference(file_text(temp_file("loaded-report")), plain_report), "");
    for (const std::string& f : {state, temp_file("loaded-report"), temp_file("plain-report")}) {
        std::remove(f.c_str());
    }
}

// The debugger's files are refused when they are the run's image or another output of the
// run, as the bench's own options are: the image is a copy, which a failure would overwrite.
TEST(GdbOnBench, MonitorSaveStateAndCoverageNeverOverwriteTheImageOrTheRunsOutputs) {
    const std::string image = temp_file("image.elf");
    const std::string vcd = temp_file("run.vcd");
    const std::string info = temp_file("run.info");
    std::filesystem::copy_file(kPowerOnImage, image,
                               std::filesystem::copy_options::overwrite_existing);
    const std::string before = file_text(image);
    Bench bench({"--vcd", vcd, "--coverage", info, image});
    ASSERT_NE(bench.port(), 0);
    const std::string out =
        run_gdb(image, bench.port(),
                {"target remote :PORT", "break Reg2", "continue", "monitor save-state " + image,
                 "monitor coverage " + image, "monitor save-state " + vcd,
                 "monitor coverage " + info, "kill"});
    expect_printed(out, {"monitor save-state: [^\n]*image\\.elf[^\n]* is the image; the state "
                         "would overwrite it",
                         "monitor coverage: [^\n]*image\\.elf[^\n]* is the image; the "
                         "tracefile would overwrite it",
                         "monitor save-state: [^\n]*run\\.vcd[^\n]* is also the file of --vcd ",
                         "monitor coverage: [^\n]*run\\.info[^\n]* is also the file of "
                         "--coverage "});
    EXPECT_EQ(bench.finish(), 3);
    EXPECT_TRUE(file_text(image) == before) << "the image as it was";
    EXPECT_EQ(file_text(vcd).rfind("$date", 0), 0u) << "the waveform, not a state";
    for (const std::string& f : {image, vcd, info}) {
        std::remove(f.c_str());
    }
}

// Going back and forward again changes nothing the run writes: the report with its register
// trace, the waveform and the coverage tracefile are those of the run without a debugger,
// nothing written or counted twice.
TEST(GdbOnBench, GoingBackAndForwardAgainLeavesTheReportTraceAndWaveformAsWithoutADebugger) {
    const std::string debugged_vcd = temp_file("debugged.vcd");
    const std::string plain_vcd = temp_file("plain.vcd");
    const std::string debugged_info = temp_file("debugged.info");
    const std::string plain_info = temp_file("plain.info");
    Bench bench({"--trace", "--vcd", debugged_vcd, "--coverage", debugged_info, kPowerOnImage});
    ASSERT_NE(bench.port(), 0);
    const std::string out =
        run_gdb(kPowerOnImage, bench.port(),
                {"target remote :PORT", "break Reg2", "continue", "reverse-continue", "continue",
                 "break Reg0", "reverse-continue", "reverse-stepi", "continue", "continue",
                 "delete", "reverse-stepi", "reverse-stepi", "detach"});
    expect_printed(out, {"Breakpoint 1, Reg2 [\\s\\S]*No more reverse-execution history\\.[\\s\\S]*"
                         "Breakpoint 1, Reg2 [\\s\\S]*Breakpoint 2, Reg0 [\\s\\S]*Breakpoint 2, "
                         "Reg0 [\\s\\S]*Breakpoint 1, Reg2 "});
    EXPECT_EQ(bench.finish(), 0);
    Child plain({MIRVEX_BENCH_PROGRAM, "--trace", "--vcd", plain_vcd, "--coverage", plain_info,
                 kPowerOnImage},
                temp_file("plain-report"));
    EXPECT_EQ(plain.wait(Clock::now() + 60s), 0);
    const std::string plain_report = file_text(temp_file("plain-report"));
    EXPECT_NE(plain_report.find("Result: ran as asked"), std::string::npos) << plain_report;
    EXPECT_EQ(first_difference(bench.report(), plain_report), "");
    EXPECT_EQ(first_difference(file_text(debugged_vcd), file_text(plain_vcd)), "");
    EXPECT_FALSE(file_text(plain_vcd).empty());
    EXPECT_NE(file_text(plain_info).find("DA:"), std::string::npos);
    EXPECT_EQ(first_difference(file_text(debugged_info), file_text(plain_info)), "");
    for (const std::string& f :
         {debugged_vcd, plain_vcd, debugged_info, plain_info, temp_file("plain-report")}) {
        std::remove(f.c_str());
    }
}

// The receive flag watched backwards on the console image: the last write before the present
// is the handler's clear, the one before it RecString's set, GDB showing each store; forward
// again the watchpoint meets the same writes, and the UART log, the waveform and the trace are
// those of the same debugged run without going back.
TEST(GdbOnBench, AWatchpointGoesBackToTheWriteInRecStringAndForwardAgainWritesNothingTwice) {
    struct Files {
        std::string log, vcd;
    };
    const Files with{temp_file("back.log"), temp_file("back.vcd")};
    const Files without{temp_file("forward.log"), temp_file("forward.vcd")};
    auto bench_args = [](const Files& f, const char* history) {
        return std::vector<std::string>{"--send", "wait 0x31",  "--uart-log", f.log,
                                        "--vcd",  f.vcd,        "--trace",    "--history",
                                        history,  kConsoleImage};
    };
    Bench back(bench_args(with, "60s"));
    ASSERT_NE(back.port(), 0);
    const std::string out =
        run_gdb(kConsoleImage, back.port(),
                {"target remote :PORT", "break main", "continue", "watch ucWaitForRX", "continue",
                 "continue", "reverse-continue", "x/i $pc", "reverse-continue", "x/i $pc",
                 "backtrace 1", "continue", "continue", "delete", "detach"});
    expect_printed(out, {
                            "Old value = 1 '\\\\001'\nNew value = 0 '\\\\000'\n[^\n]* in "
                            "UART_Int_Handler [^\n]*\n[^\n]*\n\nHardware watchpoint 2: "
                            "ucWaitForRX\n\nOld value = 0 '\\\\000'\nNew value = 1 '\\\\001'\n"
                            "[^\n]*UART_Int_Handler [^\n]*\n[^\n]*ucWaitForRX = 0;\n=> "
                            "0x[0-9a-f]+ <UART_Int_Handler\\(\\)\\+\\d+>:\tstrb",
                            "\nHardware watchpoint 2: ucWaitForRX\n\nOld value = 1 '\\\\001'\nNew "
                            "value = 0 '\\\\000'\n0x[0-9a-f]+ in RecString \\(\\) at "
                            ".*MirvexDriver\\.cpp:\\d+\n\\d+\t    ucWaitForRX = 1;\n=> "
                            "0x[0-9a-f]+ <[^>]*RecString[^>]*>:\tstrb[^\n]*\n#0  "
                            "0x[0-9a-f]+ in RecString",
                            "RecString[\\s\\S]*\nOld value = 0 '\\\\000'\nNew value = 1 "
                            "'\\\\001'\nRecString \\(\\)[\\s\\S]*\nOld value = 1 '\\\\001'\nNew "
                            "value = 0 '\\\\000'\n[^\n]*UART_Int_Handler",
                        });
    EXPECT_EQ(back.finish(), 0);
    Bench forward(bench_args(without, "0"));
    ASSERT_NE(forward.port(), 0);
    run_gdb(kConsoleImage, forward.port(),
            {"target remote :PORT", "break main", "continue", "watch ucWaitForRX", "continue",
             "continue", "delete", "detach"});
    EXPECT_EQ(forward.finish(), 0);
    EXPECT_EQ(first_difference(back.report(), forward.report()), "");
    EXPECT_NE(back.report().find("1 landed while a receive waited"), std::string::npos)
        << back.report();
    EXPECT_EQ(first_difference(file_text(with.log), file_text(without.log)), "");
    EXPECT_EQ(first_difference(file_text(with.vcd), file_text(without.vcd)), "");
    EXPECT_NE(file_text(with.log).find("host   31"), std::string::npos);
    for (const std::string& f : {with.log, with.vcd, without.log, without.vcd}) {
        std::remove(f.c_str());
    }
}

} // namespace
} // namespace mvx::rsp

namespace mvx::rsp {
namespace {

// Where a resume left the core: the stop reply, its pc, and the time and position that
// `monitor time` names there.
struct Arrival {
    std::string reply;
    std::uint32_t pc = 0;
    long long cycles = -1;
    long long position = -1;
};

// What `monitor COMMAND` printed.
std::string monitor(RawDebugger& debugger, std::string_view command) {
    debugger.send("qRcmd," + to_hex(command));
    EXPECT_EQ(debugger.reply(), "OK") << command;
    return debugger.take_output();
}

Arrival resume(RawDebugger& debugger, std::string_view packet) {
    Arrival a;
    debugger.send(packet);
    a.reply = debugger.reply();
    std::smatch pc;
    if (std::regex_search(a.reply, pc, std::regex("0f:([0-9a-f]{8});"))) {
        a.pc = parse_hex32_little_endian(pc[1].str()).value_or(0);
    }
    const std::string time = monitor(debugger, "time");
    std::smatch figures;
    if (std::regex_search(time, figures, std::regex("\\((\\d+) cycles\\), (\\d+) instructions"))) {
        a.cycles = std::stoll(figures[1].str());
        a.position = std::stoll(figures[2].str());
    }
    return a;
}

// The packet's reply, which must be `expected`.
void expect_reply(RawDebugger& debugger, const std::string& packet, const std::string& expected) {
    debugger.send(packet);
    EXPECT_EQ(debugger.reply(), expected) << packet;
}

// A step moves one instruction wherever the core stands, also right after going back answered
// the start of the history: at the reset entry (the history holds the present alone), and
// after a memory or a register write started the history again at the present.
TEST(GdbOnBench, AStepAfterGoingBackReachedTheStartOfTheHistoryMovesOneInstruction) {
    enum class Write : std::uint8_t { None, Memory, Register };
    const struct {
        const char* name;
        Write write;
    } cases[] = {{"at the reset entry", Write::None},
                 {"after a memory write", Write::Memory},
                 {"after a register write", Write::Register}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench({kPowerOnImage});
        ASSERT_NE(bench.port(), 0);
        RawDebugger debugger(bench.port());
        ASSERT_TRUE(debugger.connected());
        if (c.write != Write::None) {
            expect_reply(debugger, "Z1,688,2", "OK");
            EXPECT_EQ(resume(debugger, "c").pc, 0x688u);
            expect_reply(debugger, "z1,688,2", "OK");
            // The value it holds, written back: the run is the same, its history starts again.
            const std::string read = c.write == Write::Memory ? "m20000100,4" : "p0";
            debugger.send(read);
            const std::string value = debugger.reply();
            ASSERT_EQ(value.size(), 8u) << value;
            expect_reply(debugger,
                         c.write == Write::Memory ? "M20000100,4:" + value : "P0=" + value, "OK");
        }
        const Arrival start = resume(debugger, "bs");
        EXPECT_NE(start.reply.find("replaylog:begin"), std::string::npos) << start.reply;
        Arrival before = start;
        for (int step = 1; step <= 2; ++step) {
            const Arrival after = resume(debugger, "s");
            EXPECT_EQ(after.position, before.position + 1) << "step " << step;
            EXPECT_NE(after.pc, before.pc) << "step " << step;
            EXPECT_GT(after.cycles, before.cycles) << "step " << step;
            before = after;
        }
        debugger.send("k");
        EXPECT_EQ(bench.finish(), 3);
    }
}

// Replaying, a step from the instruction of a breakpoint moves off it, as it does live: the
// breakpoint is not reported again at the position the core already stands at (GDB steps over
// its own breakpoints with them taken out; the raw protocol need not).
TEST(GdbOnBench, AStepFromABreakpointsInstructionInTheHistoryMovesOffIt) {
    Bench bench({kPowerOnImage});
    ASSERT_NE(bench.port(), 0);
    RawDebugger debugger(bench.port());
    ASSERT_TRUE(debugger.connected());
    expect_reply(debugger, "Z1,688,2", "OK");
    const Arrival hit = resume(debugger, "c");
    ASSERT_EQ(hit.pc, 0x688u) << hit.reply;
    EXPECT_EQ(resume(debugger, "bs").position, hit.position - 1);
    const Arrival again = resume(debugger, "s");
    EXPECT_EQ(again.pc, 0x688u);
    EXPECT_EQ(again.position, hit.position);
    const Arrival stepped = resume(debugger, "s");
    EXPECT_EQ(stepped.reply.find("hwbreak"), std::string::npos) << stepped.reply;
    EXPECT_EQ(stepped.pc, 0x68Cu);
    EXPECT_EQ(stepped.position, hit.position + 1);
    // Back on it from further on: the same again.
    EXPECT_EQ(resume(debugger, "bs").position, hit.position);
    const Arrival off = resume(debugger, "s");
    EXPECT_EQ(off.reply.find("hwbreak"), std::string::npos) << off.reply;
    EXPECT_EQ(off.position, hit.position + 1);
    EXPECT_EQ(off.cycles, stepped.cycles);
    debugger.send("k");
    EXPECT_EQ(bench.finish(), 3);
}

// The time at an instruction is the same however the core got there: live at a breakpoint,
// live by a step, going back by a step, and forward again in the history by a step; a step back
// takes off exactly what the step forward added. With and without flash wait states, which
// make the refill of the branch into SpiFunction (the call at 0x454) longer.
TEST(GdbOnBench, TheTimeAtAnInstructionIsTheSameWhicheverWayTheCoreGotThere) {
    for (const char* wait_states : {"0", "15"}) {
        SCOPED_TRACE(std::string("wait states ") + wait_states);
        Bench bench({"--flash-wait-states", wait_states, kPowerOnImage});
        ASSERT_NE(bench.port(), 0);
        RawDebugger debugger(bench.port());
        ASSERT_TRUE(debugger.connected());
        expect_reply(debugger, "Z1,454,2", "OK");
        const Arrival call = resume(debugger, "c");
        ASSERT_EQ(call.pc, 0x454u) << call.reply;
        expect_reply(debugger, "z1,454,2", "OK");
        const Arrival stepped_in = resume(debugger, "s");
        ASSERT_EQ(stepped_in.pc, 0x688u);
        resume(debugger, "s");
        expect_reply(debugger, "Z1,688,2", "OK");
        const Arrival at_break = resume(debugger, "c"); // SpiFunction's next call
        ASSERT_EQ(at_break.pc, 0x688u);
        expect_reply(debugger, "z1,688,2", "OK");
        const Arrival after = resume(debugger, "s");
        const Arrival back = resume(debugger, "bs");
        EXPECT_EQ(back.pc, 0x688u);
        EXPECT_EQ(back.cycles, at_break.cycles) << "back to it against the breakpoint's";
        const Arrival forward = resume(debugger, "s");
        EXPECT_EQ(forward.cycles, after.cycles) << "forward in the history against live";
        debugger.send("k");
        EXPECT_EQ(bench.finish(), 3);

        // The first call once more, in a run of its own: a breakpoint at SpiFunction stops at
        // the time the step into it reached, and going back and forward again keeps both.
        Bench again({"--flash-wait-states", wait_states, kPowerOnImage});
        ASSERT_NE(again.port(), 0);
        RawDebugger second(again.port());
        ASSERT_TRUE(second.connected());
        expect_reply(second, "Z1,688,2", "OK");
        const Arrival first = resume(second, "c");
        ASSERT_EQ(first.position, stepped_in.position);
        EXPECT_EQ(first.cycles, stepped_in.cycles) << "breakpoint against step";
        const Arrival before_call = resume(second, "bs");
        EXPECT_EQ(before_call.pc, 0x454u);
        EXPECT_EQ(before_call.cycles, call.cycles);
        EXPECT_EQ(resume(second, "s").cycles, first.cycles);
        second.send("k");
        EXPECT_EQ(again.finish(), 3);
    }
}

// Going back into and out of an interrupt handler: an exception entry is a place of its own in
// the history, between the instruction it interrupted and the handler's first. From the
// handler's second instruction one step back is its first; one more is the interrupted
// instruction, before the entry (its cycles taken off the time); a step forward from there
// enters the handler again; going back to a breakpoint at the handler stops at the handler.
TEST(GdbOnBench, GoingBackAcrossAnExceptionEntryStopsOnBothSidesOfIt) {
    Bench bench({"--send", "wait 0x31", kConsoleImage});
    ASSERT_NE(bench.port(), 0);
    const bench::Image image = bench::Image::load(kConsoleImage);
    const auto handler = image.symbol_address("UART_Int_Handler");
    ASSERT_TRUE(handler);
    const std::uint32_t entry = *handler;
    RawDebugger debugger(bench.port());
    ASSERT_TRUE(debugger.connected());
    std::ostringstream at;
    at << std::hex << entry;
    expect_reply(debugger, "Z1," + at.str() + ",2", "OK");
    const Arrival in_handler = resume(debugger, "c");
    ASSERT_EQ(in_handler.pc, entry) << in_handler.reply;
    // The interrupted instruction: the pc in the frame the entry stacked.
    std::smatch sp;
    ASSERT_TRUE(std::regex_search(in_handler.reply, sp, std::regex("0d:([0-9a-f]{8});")));
    std::ostringstream frame_pc;
    frame_pc << 'm' << std::hex << *parse_hex32_little_endian(sp[1].str()) + 24 << ",4";
    debugger.send(frame_pc.str());
    const auto interrupted = parse_hex32_little_endian(debugger.reply());
    ASSERT_TRUE(interrupted);

    const Arrival second = resume(debugger, "s");
    EXPECT_EQ(second.position, in_handler.position + 1);
    const Arrival breakpoint = resume(debugger, "bc");
    EXPECT_NE(breakpoint.reply.find("hwbreak"), std::string::npos) << breakpoint.reply;
    EXPECT_EQ(breakpoint.pc, entry);
    EXPECT_EQ(breakpoint.cycles, in_handler.cycles);
    EXPECT_EQ(breakpoint.position, in_handler.position);
    EXPECT_EQ(resume(debugger, "s").cycles, second.cycles);

    const Arrival first = resume(debugger, "bs");
    EXPECT_EQ(first.pc, entry);
    EXPECT_EQ(first.cycles, in_handler.cycles);
    const Arrival before = resume(debugger, "bs");
    EXPECT_EQ(before.pc, *interrupted);
    EXPECT_EQ(before.position, in_handler.position) << "an entry retires no instruction";
    EXPECT_EQ(before.cycles, in_handler.cycles - 12) << "the entry's cycles";
    const Arrival again = resume(debugger, "s");
    EXPECT_EQ(again.pc, entry);
    EXPECT_EQ(again.cycles, in_handler.cycles);
    // From the instruction before the interrupted one (in the block whose store enabled the
    // interrupt), forward as the run went: the block's end first, then the entry.
    resume(debugger, "bs");
    const Arrival earlier = resume(debugger, "bs");
    EXPECT_EQ(earlier.position, in_handler.position - 1);
    const Arrival back_at = resume(debugger, "s");
    EXPECT_EQ(back_at.pc, *interrupted);
    EXPECT_EQ(back_at.cycles, before.cycles);
    EXPECT_EQ(resume(debugger, "s").pc, entry);
    debugger.send("k");
    EXPECT_EQ(bench.finish(), 3);
}

// The same with gdb-multiarch: reverse-continue from inside the handler stops at its
// breakpoint, not at the start of the history.
TEST(GdbOnBench, ReverseContinueFromInsideAHandlerStopsAtItsBreakpoint) {
    Bench bench({"--send", "wait 0x31", kConsoleImage});
    ASSERT_NE(bench.port(), 0);
    const std::string out = run_gdb(kConsoleImage, bench.port(),
                                    {"target remote :PORT", "break UART_Int_Handler", "continue",
                                     "stepi", "reverse-continue", "p $pc", "kill"});
    // GDB finds two locations for the handler here, and names the stop at it 1.1.
    expect_printed(out, {"Breakpoint 1\\.1, UART_Int_Handler [\\s\\S]*\nBreakpoint 1\\.1, "
                         "UART_Int_Handler [^\n]*\n[^\n]*\n\\$1 = [^\n]* 0xb80 "
                         "<UART_Int_Handler(\\(\\))?>\n"});
    EXPECT_EQ(out.find("No more reverse-execution history"), std::string::npos) << out;
    EXPECT_EQ(bench.finish(), 3);
}

// The detach message names the time the run goes on from: the present, also when the debugger
// leaves while the core replays its history.
TEST(GdbOnBench, ADetachWhileReplayingNamesThePresentAsWhereTheRunGoesOn) {
    Bench bench({kPowerOnImage});
    ASSERT_NE(bench.port(), 0);
    RawDebugger debugger(bench.port());
    ASSERT_TRUE(debugger.connected());
    expect_reply(debugger, "Z1,688,2", "OK");
    ASSERT_EQ(resume(debugger, "c").pc, 0x688u);
    std::smatch present;
    const std::string time = monitor(debugger, "time");
    ASSERT_TRUE(std::regex_search(time, present, std::regex("emulated time ([^ ]+ [mu]?s)")))
        << time;
    const Arrival back = resume(debugger, "bs");
    EXPECT_GT(back.cycles, 0);
    expect_reply(debugger, "D", "OK");
    EXPECT_EQ(bench.finish(), 0);
    const std::string said = bench.messages();
    EXPECT_NE(said.find("the debugger detached at " + present[1].str() + " of emulated time"),
              std::string::npos)
        << said;
}

} // namespace
} // namespace mvx::rsp
