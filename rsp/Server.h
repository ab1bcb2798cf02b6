// The debug server: one debugger at a time over TCP, its packets handed to a Dispatcher. The
// bench drives it between slices: serve() blocks (with a time-out) while the core is halted,
// poll() never blocks and is called while it runs, report_stop() sends the stop reply. Each
// packet is answered once: in acknowledgement mode a resent packet or a `-` that came before
// the reply went out is dropped.
#pragma once

#include "Dispatcher.h"
#include "Packet.h"
#include "Socket.h"
#include "Target.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace mvx::rsp {

struct ServerOptions {
    // Other machines can reach the port only when this is widened: the protocol has no
    // authentication and lets the peer read and write all memory.
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;                  // 0: any free port, see Server::port()
    const std::atomic<bool>* stop = nullptr; // set from a signal handler: serve() returns
    std::chrono::milliseconds ackTimeout{2000};
};

enum class ServeResult {
    Idle,     // time-out passed, or poll() found nothing to do
    Resumed,  // the core was started (continue or step)
    Detached, // the debugger detached; the run goes on without it
    Killed,   // the debugger killed the run
    Closed,   // the connection went away without a detach (see close_reason())
    Probe,    // the connection closed before its first packet: a port probe, not a debugger
    Stopped,  // the stop flag was set
};

class Server {
  public:
    Server(Target& target, ServerOptions options);

    // Inputs held while a reply waits for its acknowledgement, beyond which the client is
    // dropped: a debugger has one packet outstanding at a time.
    static constexpr std::size_t kMaxPending = 64;

    std::uint16_t port() const { return port_; }
    bool connected() const { return static_cast<bool>(connection_); }
    bool running() const { return running_; }
    // The connection has sent a packet: a debugger, not a probe.
    bool spoken() const { return spoken_; }
    // "address:port" of the connected debugger.
    const std::string& peer() const { return peer_; }
    // Why the server dropped the last connection ("" when the debugger closed it).
    const std::string& close_reason() const { return closeReason_; }
    // The sockets poll() looks at: the listening port, the connection and a debugger being
    // turned away (those that are open); a bench that sleeps for other input wakes for them.
    void descriptors(std::vector<int>& out) const;

    // Waits for a debugger; true once one is connected (false on time-out or the stop flag).
    bool wait_for_debugger(std::chrono::milliseconds timeout);
    // Core halted: answers packets until the core is resumed, the debugger leaves, the stop
    // flag is set or the time-out passes.
    ServeResult serve(std::chrono::milliseconds timeout);
    // Core running: takes what has arrived without waiting.
    ServeResult poll();
    // The core halted after resume(): sends the message (if any) and the stop reply.
    void report_stop(const StopEvent& stop);
    // The run ended while the debugger was attached: tells it and closes the connection.
    void report_exit(std::uint8_t code);

  private:
    ServeResult pump(std::chrono::milliseconds timeout);
    bool receive(std::chrono::milliseconds timeout);
    std::optional<ServeResult> handle(const Input& input);
    void send(std::string_view payload);
    void drop_resends();
    void drop(std::string reason);
    void refuse_waiting();
    void service_refusal();
    ServeResult lost();
    bool stop_requested() const { return stop_ != nullptr && stop_->load(); }

    Target& target_;
    Dispatcher dispatcher_;
    FileDescriptor listener_;
    FileDescriptor connection_;
    std::uint16_t port_ = 0;
    const std::atomic<bool>* stop_;
    std::chrono::milliseconds ackTimeout_;
    PacketReader reader_;
    std::deque<Input> pending_;
    std::string lastSent_;
    bool awaitingAck_ = false;             // lastSent_ has had neither `+` nor a packet after it
    std::optional<std::string> answering_; // the packet whose replies are being sent
    std::string peer_;
    std::string closeReason_;
    bool spoken_ = false;
    bool noAck_ = false;
    bool running_ = false;
    bool peerGone_ = false; // the connection failed; noticed at the next serve() or poll()

    // A second debugger being turned away: its first packet is answered with an error that
    // names the reason, then its socket is drained until it hangs up, so that closing does not
    // reset the connection before the debugger has read the answer.
    struct Refusal {
        FileDescriptor socket;
        PacketReader reader;
        bool answered = false;
        std::chrono::steady_clock::time_point deadline;
    };
    Refusal refusal_;
};

} // namespace mvx::rsp
