#include "Server.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <sys/socket.h>

namespace mvx::rsp {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Longest single wait, so the stop flag is looked at this often even without a signal.
constexpr milliseconds kWaitSlice{100};
// Reads that look for resends before a reply goes out, 1 KiB each.
constexpr int kMaxDrainReads = 16;
// Times a packet is sent again after a `-` before the server stops trying.
constexpr int kMaxRetransmissions = 3;
// Answers a packet too long for the reader, and a bad checksum once acknowledgements are off.
constexpr std::string_view kErrorMalformed = "E01";
// The debugger shows the text of an `E.` reply to its first packet.
constexpr std::string_view kBusyReply =
    "E.another debugger is attached to this bench, one at a time";
// How long a turned-away debugger is given to ask, read the answer and hang up.
constexpr milliseconds kRefusalTime{2000};

milliseconds remaining_until(Clock::time_point deadline) {
    return std::max(milliseconds{0},
                    std::chrono::duration_cast<milliseconds>(deadline - Clock::now()));
}

} // namespace

Server::Server(Target& target, ServerOptions options)
    : target_(target), dispatcher_(target), listener_(listen_tcp(options.host, options.port)),
      port_(local_port(listener_)), stop_(options.stop), ackTimeout_(options.ackTimeout) {}

bool Server::wait_for_debugger(milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!connected()) {
        if (stop_requested()) {
            return false;
        }
        bool ready = false;
        bool unused = false;
        const auto slice = std::min(remaining_until(deadline), kWaitSlice);
        if (wait_readable(listener_, FileDescriptor{}, slice, ready, unused) == WaitResult::Ready &&
            ready) {
            connection_ = accept_waiting(listener_);
            reader_.reset();
            pending_.clear();
            lastSent_.clear();
            awaitingAck_ = false;
            answering_.reset();
            peer_ = connection_ ? peer_address(connection_) : "";
            closeReason_.clear();
            spoken_ = false;
            noAck_ = false;
            running_ = false;
            peerGone_ = false;
        } else if (Clock::now() >= deadline) {
            return false;
        }
    }
    return true;
}

ServeResult Server::serve(milliseconds timeout) {
    return pump(timeout);
}

ServeResult Server::poll() {
    return pump(milliseconds{0});
}

ServeResult Server::pump(milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    bool waited = false;
    for (;;) {
        service_refusal();
        while (!pending_.empty() && connected() && !peerGone_) {
            const Input input = std::move(pending_.front());
            pending_.pop_front();
            if (const auto result = handle(input)) {
                return *result;
            }
        }
        if (!connected()) {
            return ServeResult::Closed;
        }
        if (peerGone_) {
            return lost();
        }
        if (stop_requested()) {
            return ServeResult::Stopped;
        }
        if (waited && Clock::now() >= deadline) {
            return ServeResult::Idle;
        }
        receive(std::min(remaining_until(deadline), kWaitSlice));
        waited = true;
    }
}

bool Server::receive(milliseconds timeout) {
    bool fromDebugger = false;
    bool newcomer = false;
    if (wait_readable(connection_, listener_, timeout, fromDebugger, newcomer) !=
        WaitResult::Ready) {
        return false;
    }
    bool got = false;
    if (fromDebugger) {
        std::array<char, 1024> buffer{};
        const ssize_t count = ::recv(connection_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (count > 0) {
            got = true;
            for (ssize_t i = 0; i < count; ++i) {
                if (auto input = reader_.feed(buffer[static_cast<std::size_t>(i)])) {
                    pending_.push_back(std::move(*input));
                }
            }
        } else if (count == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
            peerGone_ = true;
        }
    }
    // A newcomer while the connection closes is the next debugger, left waiting to be taken.
    if (newcomer && !peerGone_) {
        refuse_waiting();
    }
    return got;
}

std::optional<ServeResult> Server::handle(const Input& input) {
    switch (input.kind) {
    case InputKind::Ack:
        awaitingAck_ = false;
        return std::nullopt;
    case InputKind::Nack:
        // Only a reply still unacknowledged is sent again: a `-` after the debugger has gone
        // on (its time-out while the bench was busy) asks for nothing.
        if (awaitingAck_) {
            peerGone_ = !send_all(connection_, lastSent_) || peerGone_;
        }
        return std::nullopt;
    case InputKind::Interrupt:
        if (running_) {
            target_.interrupt(); // the stop comes back through report_stop()
        }
        return std::nullopt;
    case InputKind::BadChecksum:
        spoken_ = true;
        awaitingAck_ = false;
        // Without acknowledgements there is no `-`: an error reply keeps the debugger from
        // waiting for an answer that never comes.
        if (noAck_) {
            send(kErrorMalformed);
        } else {
            peerGone_ = !send_all(connection_, "-") || peerGone_;
        }
        return std::nullopt;
    case InputKind::Oversize:
        spoken_ = true;
        awaitingAck_ = false;
        // Sending it again would not make it fit: take it and refuse it.
        if (!noAck_) {
            peerGone_ = !send_all(connection_, "+") || peerGone_;
        }
        send(kErrorMalformed);
        return std::nullopt;
    case InputKind::Packet:
        break;
    }
    spoken_ = true;
    awaitingAck_ = false; // a new packet: the debugger took the last reply
    if (!noAck_) {
        peerGone_ = !send_all(connection_, "+") || peerGone_;
    }
    answering_ = input.payload;
    const Response response = dispatcher_.handle(input.payload);
    for (const std::string& reply : response.replies) {
        send(reply);
    }
    answering_.reset();
    switch (response.after) {
    case After::Reply:
        return std::nullopt;
    case After::NoAck:
        noAck_ = true;
        return std::nullopt;
    case After::Resumed:
        running_ = true;
        return ServeResult::Resumed;
    case After::Detach:
        connection_.reset();
        running_ = false;
        return ServeResult::Detached;
    case After::Kill:
        connection_.reset();
        running_ = false;
        return ServeResult::Killed;
    }
    return std::nullopt;
}

void Server::send(std::string_view payload) {
    if (!connected() || peerGone_) {
        return;
    }
    if (!noAck_) {
        drop_resends();
    }
    lastSent_ = frame(run_length_encode(escape_binary(payload)));
    if (!send_all(connection_, lastSent_)) {
        peerGone_ = true;
        return;
    }
    if (noAck_) {
        return;
    }
    awaitingAck_ = true;
    // Wait for the `+`, sending again on `-`; other input waits its turn in pending_.
    for (int attempt = 0; attempt <= kMaxRetransmissions; ++attempt) {
        const auto deadline = Clock::now() + ackTimeout_;
        for (;;) {
            const auto answer = std::find_if(pending_.begin(), pending_.end(), [](const Input& in) {
                return in.kind == InputKind::Ack || in.kind == InputKind::Nack;
            });
            if (answer != pending_.end()) {
                const bool acked = answer->kind == InputKind::Ack;
                pending_.erase(answer);
                if (acked) {
                    awaitingAck_ = false;
                    return;
                }
                break;
            }
            if (peerGone_ || Clock::now() >= deadline) {
                return; // no answer: carry on, a later `-` still resends the last packet
            }
            if (pending_.size() >= kMaxPending) {
                drop(fmt::format("it sent {} packets without acknowledging a reply",
                                 pending_.size()));
                return;
            }
            receive(std::min(remaining_until(deadline), kWaitSlice));
        }
        if (!send_all(connection_, lastSent_)) {
            peerGone_ = true;
            return;
        }
    }
}

void Server::drop_resends() {
    // What has arrived so far was sent before the debugger could see this reply (read up to
    // a bound: a client that never stops sending does not hold the reply back).
    for (int read = 0; read < kMaxDrainReads && pending_.size() < kMaxPending; ++read) {
        if (!receive(milliseconds{0})) {
            break;
        }
    }
    std::erase_if(pending_, [this](const Input& in) {
        return in.kind == InputKind::Ack || in.kind == InputKind::Nack ||
               (in.kind == InputKind::Packet && in.payload == answering_);
    });
}

void Server::drop(std::string reason) {
    closeReason_ = std::move(reason);
    peerGone_ = true;
}

void Server::descriptors(std::vector<int>& out) const {
    for (const FileDescriptor* socket : {&listener_, &connection_, &refusal_.socket}) {
        if (*socket) {
            out.push_back(socket->get());
        }
    }
}

void Server::report_stop(const StopEvent& stop) {
    if (!connected() || !running_) {
        dispatcher_.stop_reply(stop); // remembered for `?`
        return;
    }
    running_ = false;
    for (const std::string& packet : console_packets(stop.message)) {
        send(packet);
    }
    send(dispatcher_.stop_reply(stop));
}

void Server::report_exit(std::uint8_t code) {
    if (!connected()) {
        return;
    }
    send(fmt::format("W{:02x}", code));
    connection_.reset();
    running_ = false;
}

void Server::refuse_waiting() {
    FileDescriptor newcomer = accept_waiting(listener_);
    if (!newcomer) {
        return;
    }
    if (refusal_.socket) {
        // Already turning one away: this one gets the answer unasked.
        send_all(newcomer, frame(kBusyReply));
        return;
    }
    refusal_.socket = std::move(newcomer);
    refusal_.reader.reset();
    refusal_.answered = false;
    refusal_.deadline = Clock::now() + kRefusalTime;
}

void Server::service_refusal() {
    if (!refusal_.socket) {
        return;
    }
    std::array<char, 512> buffer{};
    for (;;) {
        const ssize_t count =
            ::recv(refusal_.socket.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        if (count <= 0) {
            refusal_.socket.reset(); // hung up: done
            return;
        }
        for (ssize_t i = 0; i < count && !refusal_.answered; ++i) {
            const auto input = refusal_.reader.feed(buffer[static_cast<std::size_t>(i)]);
            if (input && input->kind != InputKind::Ack && input->kind != InputKind::Nack) {
                send_all(refusal_.socket, "+" + frame(kBusyReply));
                ::shutdown(refusal_.socket.get(), SHUT_WR);
                refusal_.answered = true;
            }
        }
    }
    if (Clock::now() >= refusal_.deadline) {
        if (!refusal_.answered) {
            send_all(refusal_.socket, frame(kBusyReply));
        }
        refusal_.socket.reset();
    }
}

ServeResult Server::lost() {
    connection_.reset();
    pending_.clear();
    running_ = false;
    peerGone_ = false;
    if (!spoken_) {
        return ServeResult::Probe; // the target never saw it
    }
    target_.connection_closed();
    return ServeResult::Closed;
}

} // namespace mvx::rsp
