// The debug server: one debugger at a time over TCP, packets handed to a Dispatcher.
//
// The bench drives it between slices of emulation: serve() blocks (with a time-out) while the
// core is halted and returns when the debugger resumes it or leaves; poll() never blocks and is
// called between slices while the core runs, so Ctrl-C and a closed connection are seen soon;
// reportStop() sends the stop reply when the core halts.
#pragma once

#include "Dispatcher.h"
#include "Packet.h"
#include "Socket.h"
#include "Target.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>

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
    Closed,   // the connection went away without a detach
    Stopped,  // the stop flag was set
};

class Server {
  public:
    Server(Target& target, ServerOptions options);

    std::uint16_t port() const { return port_; }
    bool connected() const { return static_cast<bool>(connection_); }
    bool running() const { return running_; }

    // Waits for a debugger; true once one is connected (false on time-out or the stop flag).
    bool waitForDebugger(std::chrono::milliseconds timeout);
    // Core halted: answers packets until the core is resumed, the debugger leaves, the stop
    // flag is set or the time-out passes.
    ServeResult serve(std::chrono::milliseconds timeout);
    // Core running: takes what has arrived without waiting.
    ServeResult poll();
    // The core halted after resume(): sends the message (if any) and the stop reply.
    void reportStop(const StopEvent& stop);
    // The run ended while the debugger was attached: tells it and closes the connection.
    void reportExit(std::uint8_t code);

  private:
    ServeResult pump(std::chrono::milliseconds timeout);
    void receive(std::chrono::milliseconds timeout);
    std::optional<ServeResult> handle(const Input& input);
    void send(std::string_view payload);
    void refuseWaiting();
    void serviceRefusal();
    ServeResult lost();
    bool stopRequested() const { return stop_ != nullptr && stop_->load(); }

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
