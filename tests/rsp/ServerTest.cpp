// The TCP server with a raw client: acknowledgements, retransmission and the debugger's own
// resends, malformed input, a flood, a probe, the stop flag, Ctrl-C while running, and the
// second debugger turned away. Client and server mostly share one thread: the client writes
// first (acks included), the server then takes it all.
#include "Server.h"
#include "FakeTarget.h"
#include "Packet.h"
#include "Socket.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>

namespace mvx::rsp {
namespace {

using namespace std::chrono_literals;
using test::FakeTarget;

class Client {
  public:
    explicit Client(std::uint16_t port) : socket_(connect_tcp("127.0.0.1", port)) {}
    bool connected() const { return static_cast<bool>(socket_); }
    void write(std::string_view bytes) { ASSERT_TRUE(send_all(socket_, bytes)); }
    void shutdownWrite() { ::shutdown(socket_.get(), SHUT_WR); }

    // What the server sent, until `expected` bytes came or nothing more arrives for a while.
    std::string read(std::size_t expected = 1u << 16) {
        std::string got;
        while (got.size() < expected) {
            pollfd fd{socket_.get(), POLLIN, 0};
            // 300 ms of silence ends the read, so a call without a count costs at least that long
            // unless the server closes. With a count it returns as soon as enough has come, and
            // may return more than was asked for.
            if (::poll(&fd, 1, 300) <= 0) {
                break;
            }
            char buffer[4096];
            const ssize_t count = ::recv(socket_.get(), buffer, sizeof buffer, 0);
            // Zero is an orderly close and a negative count an error; both mark the connection
            // closed, and bytes already received are still returned.
            if (count <= 0) {
                closed_ = true;
                break;
            }
            got.append(buffer, static_cast<std::size_t>(count));
        }
        return got;
    }
    bool closedByServer() {
        // Drains the socket and drops what it finds, so replies that matter have to be read before
        // asking.
        read();
        return closed_;
    }

  private:
    FileDescriptor socket_;
    bool closed_ = false;
};

class ServerTest : public ::testing::Test {
  protected:
    ServerTest() : client(server.port()) {
        EXPECT_TRUE(client.connected());
        EXPECT_TRUE(server.wait_for_debugger(2s));
    }

    // Order matters: the server is given the target and the flag, and the client needs the
    // server's port, so each is built after what it uses and destroyed before it.
    FakeTarget target;
    std::atomic<bool> stop{false};
    // Port 0 lets the system choose a free port, which port() then reports.
    Server server{target, ServerOptions{"127.0.0.1", 0, &stop, 200ms}};
    Client client;
};

// The pc 0x80 goes out low byte first as 80000000. Its seven zeros cannot be one run, as six more
// would need `#`, so they are one zero, five more (`*"`) and a plain zero. The sp 0x20002000
// becomes 00200020.
const std::string kStopReply = frame("T050f:80*\"0;0d:00200020;"); // the pc's zeros as a run
const std::string kError = frame("E01");
const std::string kOkReply = frame("OK");

TEST_F(ServerTest, AcknowledgesRetransmitsAndCopesWithMalformedInput) {
    struct Case {
        const char* what;
        std::string fromDebugger;
        std::string fromServer;
    };
    const Case cases[] = {
        {"packet acked, reply acked", "$?#3f+", "+" + kStopReply},
        // What the debugger sent before it could see the reply is no answer to the reply: its
        // `-` after a time-out, and the packet sent again when the `+` was late.
        {"a - from before the reply asks for nothing", "$?#3f-+", "+" + kStopReply},
        {"a packet sent again before its reply is answered once", "$?#3f$?#3f+", "+" + kStopReply},
        {"a packet sent again after a - is answered once", "$?#3f-$?#3f+", "+" + kStopReply},
        {"bad checksum asks again", "$?#00", "-"},
        {"noise before a packet", "hello\r\n+$?#3f+", "+" + kStopReply},
        {"oversize taken and refused", "$" + std::string(kMaxPayload + 10, 'm') + "#00+",
         "+" + kError},
        {"unknown packet answered empty", frame("qWhatever") + "+", "+" + frame("")},
        {"reply run-length encoded", frame("m20000100,10") + "+", "+" + frame("0*<")},
    };
    for (const Case& c : cases) {
        client.write(c.fromDebugger);
        EXPECT_EQ(server.serve(100ms), ServeResult::Idle) << c.what;
        EXPECT_EQ(client.read(c.fromServer.size()), c.fromServer) << c.what;
    }
}

TEST_F(ServerTest, SendsAReplyAgainForTheNackAfterItAndAnswersAPacketAskedAgainLater) {
    std::string first;
    std::string resent;
    std::string again;
    // The debugger's side in a thread of its own: it answers what it has read.
    std::thread debugger([&] {
        client.write("$?#3f");
        first = client.read(1 + kStopReply.size());
        client.write("-");
        resent = client.read(kStopReply.size());
        client.write("+$?#3f");
        again = client.read(1 + kStopReply.size());
        client.write("+");
    });
    for (int slice = 0; slice < 20 && again.size() < 1 + kStopReply.size(); ++slice) {
        EXPECT_EQ(server.serve(50ms), ServeResult::Idle);
    }
    debugger.join();
    EXPECT_EQ(first, "+" + kStopReply);
    EXPECT_EQ(resent, kStopReply);
    EXPECT_EQ(again, "+" + kStopReply);
    EXPECT_EQ(client.read(), "") << "nothing more: every reply went once per request";
}

TEST_F(ServerTest, DropsAClientThatFloodsPacketsWithoutAcknowledging) {
    std::string flood;
    for (std::size_t i = 0; i < 4 * Server::kMaxPending; ++i) {
        flood += frame(fmt::format("m{:x},1", 0x20000000 + i)); // each its own request
    }
    client.write(flood);
    EXPECT_EQ(server.serve(5s), ServeResult::Closed);
    EXPECT_FALSE(server.connected());
    EXPECT_NE(server.close_reason().find("packets without acknowledging a reply"),
              std::string::npos)
        << server.close_reason();
    EXPECT_EQ(target.closes, 1);
    EXPECT_TRUE(client.closedByServer());

    // The port is free again for a debugger that keeps to the protocol.
    Client next(server.port());
    ASSERT_TRUE(server.wait_for_debugger(2s));
    EXPECT_TRUE(server.close_reason().empty());
    next.write("$?#3f+");
    EXPECT_EQ(server.serve(100ms), ServeResult::Idle);
    EXPECT_EQ(next.read(), "+" + kStopReply);
}

TEST(ServerProbe, AConnectionClosedBeforeItsFirstPacketIsNoDebugger) {
    FakeTarget target;
    Server server(target, ServerOptions{"127.0.0.1", 0, nullptr, 200ms});
    {
        Client probe(server.port());
        ASSERT_TRUE(server.wait_for_debugger(2s));
        EXPECT_FALSE(server.spoken());
    }
    EXPECT_EQ(server.serve(1s), ServeResult::Probe);
    EXPECT_EQ(target.closes, 0) << "the target never heard of it";

    Client debugger(server.port());
    ASSERT_TRUE(server.wait_for_debugger(2s));
    debugger.write("$?#3f+");
    EXPECT_EQ(server.serve(100ms), ServeResult::Idle);
    EXPECT_TRUE(server.spoken());
    EXPECT_EQ(server.peer().rfind("127.0.0.1:", 0), 0u) << server.peer();
    debugger.shutdownWrite();
    EXPECT_EQ(server.serve(1s), ServeResult::Closed) << "once it has spoken, it is a debugger";
    EXPECT_EQ(target.closes, 1);
}

TEST_F(ServerTest, StopsAcknowledgingAfterNoAckMode) {
    // The `+` acknowledges the OK, the last reply that needs it. The final `$g` is left without
    // its checksum to test a packet split between two serve() calls.
    client.write("$QStartNoAckMode#b0+$?#3f$?#00$g");
    EXPECT_EQ(server.serve(100ms), ServeResult::Idle);
    // No '+' from the server and no wait for one; a bad checksum gets an error, not '-'.
    EXPECT_EQ(client.read(), "+" + kOkReply + kStopReply + kError);
    client.write("#67");
    EXPECT_EQ(server.serve(100ms), ServeResult::Idle);
    // r0 = 4 is 04000000, whose six zeros shrink to `0*"`; r1 = 585 = 0x249 follows as 49020000.
    EXPECT_EQ(client.read().substr(0, 11), "$040*\"49020") << "the split packet was read whole";
}

TEST_F(ServerTest, ForwardsCtrlCWhileRunningAndSendsTheStopWithItsMessage) {
    client.write("$QStartNoAckMode#b0+$c#63");
    EXPECT_EQ(server.serve(1s), ServeResult::Resumed);
    EXPECT_TRUE(server.running());
    EXPECT_EQ(client.read(), "+" + kOkReply) << "no reply until the core stops";

    EXPECT_EQ(server.poll(), ServeResult::Idle);
    EXPECT_EQ(target.interrupts, 0);
    client.write("\x03");
    EXPECT_EQ(server.serve(100ms), ServeResult::Idle);
    EXPECT_EQ(target.interrupts, 1);

    server.report_stop({Signal::Interrupt, StopKind::Signal, 0, "halted\n"});
    EXPECT_FALSE(server.running());
    EXPECT_EQ(client.read(), frame("O" + to_hex(std::string_view("halted\n"))) +
                                 frame("T020f:80*\"0;0d:00200020;"));

    // The run ends under the debugger: it is told the exit code and the connection closes.
    client.write("$c#63");
    EXPECT_EQ(server.serve(1s), ServeResult::Resumed);
    server.report_exit(3);
    EXPECT_EQ(client.read(), frame("W03"));
    EXPECT_TRUE(client.closedByServer());
    EXPECT_FALSE(server.connected());
}

TEST_F(ServerTest, MonitorOutputArrivesBeforeItsOk) {
    client.write(frame("qRcmd," + to_hex(std::string_view("time"))) + "++");
    EXPECT_EQ(server.serve(100ms), ServeResult::Idle);
    EXPECT_EQ(client.read(),
              "+" + frame("O" + to_hex(std::string_view("time 1250 ns, 100 instructions\n"))) +
                  kOkReply);
    EXPECT_EQ(target.monitorCommands, std::vector<std::string>{"time"});
}

TEST_F(ServerTest, TurnsASecondDebuggerAwayAndKeepsTheFirst) {
    const std::string refusal =
        frame("E.another debugger is attached to this bench, one at a time");
    {
        Client second(server.port());
        ASSERT_TRUE(second.connected());
        // The refusal answers the packet, and the server's `+` comes before it.
        second.write("+" + frame("qSupported:swbreak+"));
        EXPECT_EQ(server.serve(100ms), ServeResult::Idle);
        EXPECT_EQ(second.read(), "+" + refusal);
        EXPECT_TRUE(second.closedByServer());
    }
    {
        // While one is being turned away, the next is answered at once.
        Client second(server.port());
        Client third(server.port());
        EXPECT_EQ(server.serve(100ms), ServeResult::Idle);
        EXPECT_EQ(third.read(), refusal);
        EXPECT_TRUE(third.closedByServer());
    }

    // One that never asks is answered anyway once its time is up.
    Client silent(server.port());
    ASSERT_TRUE(silent.connected());
    std::string answer;
    // closedByServer() throws away what it reads, so the refusal that poll() sends must be
    // collected by the read() in the same pass, before the condition runs again. The limit of 30
    // keeps a server that never answers from hanging the test.
    for (int slice = 0; slice < 30 && !silent.closedByServer(); ++slice) {
        EXPECT_EQ(server.poll(), ServeResult::Idle);
        answer += silent.read();
    }
    EXPECT_EQ(answer, refusal);
    EXPECT_TRUE(silent.closedByServer());

    client.write("$?#3f+");
    EXPECT_EQ(server.serve(100ms), ServeResult::Idle);
    EXPECT_EQ(client.read(), "+" + kStopReply);
    // Connections that were turned away never count as the debugger leaving.
    EXPECT_EQ(target.closes, 0);
}

TEST_F(ServerTest, EndsOnDetachKillClosedConnectionAndTheStopFlag) {
    stop = true;
    EXPECT_EQ(server.serve(10s), ServeResult::Stopped);
    stop = false;

    client.write("$D#44+");
    EXPECT_EQ(server.serve(1s), ServeResult::Detached);
    EXPECT_EQ(client.read(), "+" + kOkReply);
    EXPECT_TRUE(client.closedByServer());
    EXPECT_EQ(target.detaches, 1);
    EXPECT_FALSE(server.connected());

    Client killer(server.port());
    ASSERT_TRUE(server.wait_for_debugger(2s));
    killer.write("$k#6b");
    EXPECT_EQ(server.serve(1s), ServeResult::Killed);
    EXPECT_EQ(target.kills, 1);

    Client runner(server.port());
    ASSERT_TRUE(server.wait_for_debugger(2s));
    runner.write("$c#63+$m0,4"); // a packet cut off by the hang-up
    EXPECT_EQ(server.serve(1s), ServeResult::Resumed);
    runner.shutdownWrite();
    ServeResult result = ServeResult::Idle;
    for (int slice = 0; slice < 50 && result == ServeResult::Idle; ++slice) {
        result = server.poll();
        ::poll(nullptr, 0, 10);
    }
    EXPECT_EQ(result, ServeResult::Closed);
    EXPECT_EQ(target.closes, 1);
    EXPECT_EQ(target.kills, 1);
}

// Global because a lambda used as a signal handler cannot capture anything.
std::atomic<bool> g_interrupted{false};

TEST(ServerSignal, AHaltedWaitEndsWhenASignalHandlerSetsTheStopFlag) {
    FakeTarget target;
    Server server(target, ServerOptions{"127.0.0.1", 0, &g_interrupted, 200ms});
    Client client(server.port());
    ASSERT_TRUE(server.wait_for_debugger(2s));

    struct sigaction action {};
    action.sa_handler = [](int) { g_interrupted = true; };
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGALRM, &action, &previous), 0);
    itimerval once{};
    once.it_value.tv_usec = 50'000;
    ASSERT_EQ(::setitimer(ITIMER_REAL, &once, nullptr), 0);
    // Without looking at the flag this would sit out the whole time-out and answer Idle.
    EXPECT_EQ(server.serve(30s), ServeResult::Stopped);
    ::sigaction(SIGALRM, &previous, nullptr);
    EXPECT_EQ(target.closes, 0);
}

TEST(ServerListen, RefusesAnAddressThatIsNotIpv4) {
    FakeTarget target;
    EXPECT_THROW(Server(target, ServerOptions{"localhost:1", 0, nullptr, 100ms}),
                 std::system_error);
}

} // namespace
} // namespace mvx::rsp
