// The pseudo-terminal console with a client on the other end: bytes pass raw both ways,
// the link is made, replaced and removed as a person running `make console` expects, a
// receive wait lasts as long as the console slept in it, and another party's socket (the
// debugger's) ends the sleep.
#include "bench/console/PtyConsole.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace mvx::console {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Every byte value a raw line must carry untouched, the ones a terminal in its default
// mode would translate or act on included (CR, LF, ^C, XON, XOFF, DEL, NUL).
const Bytes kAwkwardBytes = {'\r', '\n', 0x03, 0x11, 0x13, 0x7F, 0x00, 0xFF, 0x1D, 0x04};

class PtyConsoleTest : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("mirvex-pty-test-" + std::to_string(::getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        link_ = dir_ / "console";
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A client as pyserial opens the port: raw mode on its side.
    int open_client(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
        termios mode = {};
        ::tcgetattr(fd, &mode);
        ::cfmakeraw(&mode);
        ::tcsetattr(fd, TCSANOW, &mode);
        return fd;
    }
    Bytes read_client(int fd, std::size_t count) {
        Bytes got;
        while (got.size() < count) {
            pollfd ready = {fd, POLLIN, 0};
            if (::poll(&ready, 1, 5000) <= 0) {
                break;
            }
            std::uint8_t buffer[64];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    }

    fs::path dir_;
    fs::path link_;
};

TEST_F(PtyConsoleTest, AnnouncesItsPathAndKeepsALinkToItUntilItEnds) {
    testing::internal::CaptureStdout();
    std::string slave;
    {
        PtyConsole console(link_.string(), nullptr);
        slave = console.slave_path();
        const std::string said = testing::internal::GetCapturedStdout();
        EXPECT_EQ(said, "console: " + slave + "\n");
        ASSERT_TRUE(fs::is_symlink(link_));
        EXPECT_EQ(fs::read_symlink(link_), slave);
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(link_))) << "the link outlived the console";
}

TEST_F(PtyConsoleTest, ReplacesALinkLeftByAnEarlierRun) {
    fs::create_symlink("/dev/pts/does-not-exist", link_);
    PtyConsole console(link_.string(), nullptr);
    EXPECT_EQ(fs::read_symlink(link_), console.slave_path());
}

TEST_F(PtyConsoleTest, RefusesToReplaceAFileAtTheLinkPath) {
    std::ofstream(link_) << "keep me";
    try {
        PtyConsole console(link_.string(), nullptr);
        FAIL() << "a file was replaced by the link";
    } catch (const std::runtime_error& error) {
        EXPECT_THAT(error.what(), testing::HasSubstr(link_.string()));
        EXPECT_THAT(error.what(), testing::HasSubstr("is not a link"));
    }
    std::ifstream kept(link_);
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "keep me");
}

TEST_F(PtyConsoleTest, CarriesEveryByteRawBothWays) {
    PtyConsole console(link_.string(), nullptr);
    const int client = open_client(link_.string());
    ASSERT_GE(client, 0);

    for (const std::uint8_t byte : kAwkwardBytes) {
        console.firmware_sent(0, byte);
    }
    Bytes none;
    console.poll(0, LineState{}, none); // writes what the firmware sent
    EXPECT_EQ(read_client(client, kAwkwardBytes.size()), kAwkwardBytes);

    ASSERT_EQ(::write(client, kAwkwardBytes.data(), kAwkwardBytes.size()),
              static_cast<ssize_t>(kAwkwardBytes.size()));
    // The firmware waits and the line is idle: the console sleeps until the input comes.
    const LineState waiting = {.firmware_waiting = true, .line_idle = true, .waits_begun = 1};
    Bytes typed;
    while (typed.size() < kAwkwardBytes.size()) {
        console.poll(0, waiting, typed);
    }
    EXPECT_EQ(typed, kAwkwardBytes);
    EXPECT_FALSE(console.finished(waiting)) << "a client's bytes never end the run";
    ::close(client);
}

// Another party's socket, as the debugger's: a pipe that is written to end the sleep.
class PipeWakeSource final : public bench::WakeSource {
  public:
    PipeWakeSource() { EXPECT_EQ(::pipe(fds_), 0); }
    ~PipeWakeSource() override {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    void ring() { EXPECT_EQ(::write(fds_[1], "x", 1), 1); }
    // The party took its turn: its socket has nothing more to read.
    void drain() {
        char byte = 0;
        EXPECT_EQ(::read(fds_[0], &byte, 1), 1);
    }
    void wake_descriptors(std::vector<int>& out) const override { out.push_back(fds_[0]); }
    void woken() override { ++wakes; }
    std::uint64_t halts() const override { return halted; }
    int wakes = 0;
    std::uint64_t halted = 0; // times the party held the core

  private:
    int fds_[2] = {-1, -1};
};

const LineState kWaiting = {.firmware_waiting = true, .line_idle = true, .waits_begun = 1};
// A tenth of a second of emulated time: the longest sleep in a receive wait.
constexpr Cycles kLongestSleep = model::kCoreHz / 10;

TEST_F(PtyConsoleTest, AReceiveWaitLastsAsLongAsTheSleepAndAByteTypedInItComesAtItsEnd) {
    PtyConsole console(link_.string(), nullptr);
    const int client = open_client(link_.string());
    ASSERT_GE(client, 0);
    Bytes none;
    console.poll(0, kWaiting, none); // nobody types: the whole sleep passes over the wait
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(console.never_ran(), "") << "a terminal was open from the start";
    EXPECT_GE(console.idle_until(), kLongestSleep * 9 / 10);
    const Cycles slept = console.idle_until();
    console.poll(slept / 2, kWaiting, none);
    EXPECT_EQ(console.idle_until(), slept) << "no new sleep while the last one is passed over";

    std::thread typist([client] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(::write(client, "A", 1), 1);
    });
    Bytes typed;
    console.poll(slept, kWaiting, typed);
    typist.join();
    EXPECT_TRUE(typed.empty()) << "the byte waits for the wait to have lasted as long";
    ASSERT_GT(console.idle_until(), slept);
    EXPECT_LT(console.idle_until(), slept + kLongestSleep);
    console.poll(console.idle_until() - 1, kWaiting, typed);
    EXPECT_TRUE(typed.empty());
    console.poll(console.idle_until(), kWaiting, typed);
    EXPECT_EQ(typed, Bytes{'A'});

    // The firmware no longer waits: nothing is passed over.
    const LineState busy = {.firmware_waiting = false, .line_idle = true, .waits_begun = 1};
    console.poll(console.idle_until(), busy, typed);
    EXPECT_EQ(console.idle_until(), 0u);
    ::close(client);
}

TEST_F(PtyConsoleTest, AnotherPartysSocketEndsTheSleepAtOnce) {
    PtyConsole console(link_.string(), nullptr);
    PipeWakeSource debugger;
    console.set_wake_source(&debugger);

    // No terminal yet: woken, the console lets the other party in after a single cycle.
    debugger.ring();
    Bytes none;
    console.poll(0, kWaiting, none);
    EXPECT_EQ(debugger.wakes, 1);
    EXPECT_EQ(console.next_deadline(0), 1u);
    EXPECT_EQ(console.never_ran(), "no terminal ever opened the console (" + link_.string() + ")");

    // A terminal, the firmware waits: the sleep in its wait ends at once (the pipe still
    // holds its byte), and only the little time slept passes over the wait.
    const int client = open_client(link_.string());
    ASSERT_GE(client, 0);
    console.poll(0, kWaiting, none);
    EXPECT_EQ(debugger.wakes, 2);
    EXPECT_LT(console.idle_until(), kLongestSleep / 2) << "the sleep lasted its tenth";
    EXPECT_TRUE(none.empty());
    ::close(client);
}

// The debugger halted the core before a terminal opened the line, and again later: each slice
// after the terminal has come is a whole one again, and after a halt the clock is held to the
// wall from where the core resumed (it neither races to catch up nor lags).
TEST_F(PtyConsoleTest, AfterAHaltTheSlicesAreWholeAndTheClockStartsAfreshFromTheResume) {
    PtyConsole console(link_.string(), nullptr);
    PipeWakeSource debugger;
    console.set_wake_source(&debugger);
    const LineState busy = {.firmware_waiting = false, .line_idle = true, .waits_begun = 0};
    debugger.ring(); // Ctrl-C with no terminal open
    Bytes none;
    console.poll(0, busy, none);
    EXPECT_EQ(console.next_deadline(0), 1u);
    debugger.drain();
    debugger.halted = 1;

    const int client = open_client(link_.string());
    ASSERT_GE(client, 0);
    console.poll(1, busy, none); // the terminal's set-up, then the firmware runs
    constexpr Cycles kSlice = model::kCoreHz / 1000;
    EXPECT_EQ(console.next_deadline(1), 1 + kSlice);

    // Halted for 80 ms of the wall clock, then 50 ms of emulated time run at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    debugger.halted = 2;
    constexpr Cycles kFiftyMs = model::kCoreHz / 20;
    console.poll(1 + kFiftyMs, busy, none);
    const auto before = std::chrono::steady_clock::now();
    console.poll(1 + 2 * kFiftyMs, busy, none);
    const auto slept = std::chrono::steady_clock::now() - before;
    EXPECT_GE(slept, std::chrono::milliseconds(40)) << "held to the clock from the resume";
    EXPECT_TRUE(none.empty());
    ::close(client);
}

} // namespace
} // namespace mvx::console
