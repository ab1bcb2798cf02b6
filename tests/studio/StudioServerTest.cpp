// The page's server on the loopback: who it refuses, how large a body it takes, how many pages
// follow the updates, what a page that stops reading costs, and how updates are batched.
#include "StudioServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using mvx::studio::Call;
using mvx::studio::Reply;
using mvx::studio::ServerOptions;
using mvx::studio::StudioServer;
using namespace std::chrono_literals;

constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

// One connection to the server, by hand, so that a test can stop reading from it.
class Peer {
  public:
    // A failed connect is only remembered, and send() then returns false.
    explicit Peer(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    // Closing the socket is how a test makes a page leave, so the lifetime of a Peer is the
    // lifetime of its connection.
    ~Peer() { ::close(fd_); }
    // A copy would close the same descriptor a second time.
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool send(const std::string& text) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return, where SIGPIPE
        // would end the whole test program. A partial write counts as failure and is not
        // continued.
        return connected_ && ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) ==
                                 static_cast<ssize_t>(text.size());
    }
    // What arrives until `until` is in it, the peer closes, or `timeout` passes.
    std::string read_until(const std::string& until, std::chrono::milliseconds timeout) {
        // The deadline covers the whole call, so a server that sends a little at a time cannot
        // extend it.
        const auto end = std::chrono::steady_clock::now() + timeout;
        // The search runs over all text since the connection was made. Text that came with an
        // earlier read is therefore found at once, without waiting.
        while (got_.find(until) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            // The time left is checked before the poll because a negative time-out would make poll
            // wait without limit.
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                break;
            }
            char buf[4096];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            // Zero means the server closed and a negative count is an error; either way what came
            // before is still returned.
            if (n <= 0) {
                break;
            }
            got_.append(buf, static_cast<std::size_t>(n));
        }
        // The caller gets everything received so far, not just the new part, and has to check for
        // itself whether the wanted text is in it.
        return got_;
    }

  private:
    int fd_;
    bool connected_ = false;
    std::string got_;
};

std::string request(int port, const std::string& method, const std::string& path,
                    const std::string& headers, const std::string& body = "") {
    // Each request has a connection of its own. The caller's header lines must each end in CRLF,
    // as they are pasted in before Content-Length. Reading stops at the blank line after the
    // headers, so the body may be missing from the result.
    Peer peer(port);
    peer.send(method + " " + path + " HTTP/1.1\r\n" + headers + "Content-Length: " +
              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    return peer.read_until("\r\n\r\n", 5s);
}

int status_of(const std::string& response) {
    // In "HTTP/1.1 403" the code starts at index 9. An answer too short to hold it, such as the
    // empty one after a time-out, gives 0, which matches no expected status.
    return response.size() > 12 ? std::stoi(response.substr(9, 3)) : 0;
}

std::string host(int port) {
    return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
}

std::string events_request(int port) {
    // There is no Connection: close here, because the updates keep coming on this same connection.
    return "GET /api/events?token=" + std::string(kToken) + " HTTP/1.1\r\n" + host(port) + "\r\n";
}

class StudioServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server_.get("/api/ping", [this](const Call&) {
            // The count is atomic since a handler may run on a thread of the server while the test
            // reads it.
            ++calls_;
            return Reply::json({{"pong", true}});
        });
        // The 16 is the largest body in bytes this path takes; the body test sends one of exactly
        // that size and one a byte longer.
        server_.post("/api/small", 16, [this](const Call& c) {
            ++calls_;
            return Reply::json({{"got", c.body()}});
        });
        server_.start();
        // With port 0 the system picks a free port, so the number is known only after the start.
        port_ = server_.port();
    }

    StudioServer server_{ServerOptions{.port = 0, .front = "bench", .token = kToken}};
    int port_ = 0;
    std::atomic<int> calls_{0};
};

TEST_F(StudioServerTest, RefusesWhatLacksTheTokenOrComesFromAnotherSite) {
    const std::string token = std::string("X-Studio-Token: ") + kToken + "\r\n";
    const std::string origin = "Origin: http://127.0.0.1:" + std::to_string(port_) + "\r\n";
    const struct {
        const char* what;
        std::string path, headers;
        int status;
    } cases[] = {
        {"no token", "/api/ping", host(port_), 403},
        {"a wrong token", "/api/ping",
         host(port_) + "X-Studio-Token: " + std::string(32, '0') + "\r\n", 403},
        {"a shorter token", "/api/ping", host(port_) + "X-Studio-Token: 0123\r\n", 403},
        {"the token in the query", std::string("/api/ping?token=") + kToken, host(port_), 200},
        {"the token in a header", "/api/ping", host(port_) + token, 200},
        {"its own origin", "/api/ping", host(port_) + token + origin, 200},
        {"another site's origin", "/api/ping", host(port_) + token + "Origin: http://a.test\r\n",
         403},
        {"another port's origin", "/api/ping",
         host(port_) + token + "Origin: http://127.0.0.1:1\r\n", 403},
        {"a name that resolves here", "/api/ping",
         "Host: rebound.test:" + std::to_string(port_) + "\r\n" + token, 403},
        {"no Host", "/api/ping", token, 403},
        {"the page without its token", "/", host(port_), 403},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(status_of(request(port_, "GET", c.path, c.headers)), c.status) << c.what;
    }
    // Three rows expect 200, and each of them runs the ping handler once.
    EXPECT_EQ(calls_.load(), 3); // the refused ones never reached the handler
}

TEST_F(StudioServerTest, BodyOverItsLimitRefusedUnread) {
    const std::string headers = host(port_) + "X-Studio-Token: " + kToken + "\r\n";
    EXPECT_EQ(status_of(request(port_, "POST", "/api/small", headers, std::string(16, 'a'))), 200);
    EXPECT_EQ(status_of(request(port_, "POST", "/api/small", headers, std::string(17, 'a'))), 413);
    // request() does not look at whether its send was complete, so it goes on to read the answer
    // even if the server refuses before taking the whole megabyte.
    EXPECT_EQ(status_of(request(port_, "POST", "/api/small", headers, std::string(1 << 20, 'a'))),
              413);
    // Only the 16-byte body got as far as the handler; the fixture, and with it the count, is new
    // for each test.
    EXPECT_EQ(calls_.load(), 1);
}

TEST_F(StudioServerTest, AtMostAFewPagesFollowTheRun) {
    // Held by pointer because a Peer can be neither copied nor moved; removing the pointer closes
    // the connection.
    std::vector<std::unique_ptr<Peer>> pages;
    for (std::size_t i = 0; i < StudioServer::kMaxPages; ++i) {
        pages.push_back(std::make_unique<Peer>(port_));
        ASSERT_TRUE(pages.back()->send(events_request(port_)));
        // Waiting for each answer makes sure the page has been accepted before the next one asks.
        EXPECT_NE(pages.back()->read_until("\r\n\r\n", 5s).find(" 200 "), std::string::npos);
    }
    Peer one_more(port_);
    ASSERT_TRUE(one_more.send(events_request(port_)));
    // The reason is in the body, so this reads on past the headers.
    const std::string refused = one_more.read_until("close one", 5s);
    EXPECT_NE(refused.find(" 503 "), std::string::npos) << refused;
    EXPECT_NE(refused.find("close one and reload"), std::string::npos) << refused;
    // A page that leaves makes room for another.
    pages.pop_back();
    std::this_thread::sleep_for(100ms);
    server_.publish({{"t", "nudge"}}); // a write to the gone page finds it gone
    const auto end = std::chrono::steady_clock::now() + 10s;
    // The first write after a page has closed can still succeed, as the error shows up only on a
    // later one. The nudges are therefore repeated until the count drops, for ten seconds at most.
    while (server_.pages() == StudioServer::kMaxPages && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(50ms);
        server_.publish({{"t", "nudge"}});
    }
    Peer again(port_);
    ASSERT_TRUE(again.send(events_request(port_)));
    EXPECT_NE(again.read_until("\r\n\r\n", 5s).find(" 200 "), std::string::npos);
}

TEST_F(StudioServerTest, PageThatStopsReadingIsDroppedAndPublishingGoesOn) {
    Peer reader(port_), sleeper(port_);
    ASSERT_TRUE(reader.send(events_request(port_)));
    ASSERT_TRUE(sleeper.send(events_request(port_)));
    // From here on only the reader takes its data; nothing is ever read from the sleeper.
    reader.read_until("\r\n\r\n", 5s);
    const auto end = std::chrono::steady_clock::now() + 20s;
    const std::string big(256 * 1024, 'x');
    int published = 0;
    // The sleeper's socket buffers take some megabytes; past them its queue fills to its cap.
    while (server_.pages() == 2 && std::chrono::steady_clock::now() < end) {
        server_.publish({{"t", "big"}, {"n", published++}, {"text", big}});
        std::this_thread::sleep_for(5ms);
        // Reading each update before the next goes out keeps the reader's own queue short, so that
        // only the sleeper falls behind. The number was already incremented above, hence the minus
        // one. The comma keeps 1 from matching 10, and relies on another key following n in the
        // text.
        reader.read_until("\"n\":" + std::to_string(published - 1) + ",", 2s);
    }
    EXPECT_EQ(server_.pages(), 1u) << "after " << published << " updates of 256 KiB";
    // Sent after the sleeper is gone, to show that the remaining page is still served.
    server_.publish({{"t", "last"}});
    EXPECT_NE(reader.read_until("\"last\"", 5s).find("\"last\""), std::string::npos);
}

TEST_F(StudioServerTest, UpdatesGoOutInBatchesInOrder) {
    Peer page(port_);
    ASSERT_TRUE(page.send(events_request(port_)));
    page.read_until("\r\n\r\n", 5s);
    constexpr int kUpdates = 300;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kUpdates; ++i) {
        server_.publish({{"t", "n"}, {"n", i}});
        // The pauses spread the 300 updates over at least 0.6 seconds, so they cannot all fall
        // into one batch.
        std::this_thread::sleep_for(2ms);
    }
    const std::string got = page.read_until("\"n\":" + std::to_string(kUpdates - 1) + ",", 5s);
    // The clock is read after the last update has arrived, so the time covers every message
    // counted below.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::size_t messages = 0, at = 0, last = 0;
    int next = 0;
    // Each "data: " opens one message. The step of 6 is the length of that mark, and the loop
    // header does all the work.
    for (; (at = got.find("data: ", at)) != std::string::npos; ++messages, at += 6) {
    }
    // The colon is part of the search, so the value "n" of the key t is not taken for a number.
    for (at = 0; (at = got.find("\"n\":", at)) != std::string::npos; at += 4) {
        // stoi stops at the first character after the digits. Comparing with a running number
        // catches a lost, repeated or swapped update.
        EXPECT_EQ(std::stoi(got.substr(at + 4)), next++);
        last = at;
    }
    EXPECT_EQ(next, kUpdates) << got.substr(last);
    // About 30 batches a second, and never one per update.
    EXPECT_LE(static_cast<double>(messages), seconds * 35 + 2) << messages << " in " << seconds;
}

TEST(StudioToken, FreshEachTime) {
    const std::string a = mvx::studio::random_token();
    EXPECT_EQ(a.size(), 32u);
    // npos means that no character outside the lower-case hex digits was found.
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, mvx::studio::random_token());
}

} // namespace
