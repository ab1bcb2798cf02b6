// Joins a console endpoint to the board for the bench's run loop. The loop forwards the
// board's UART events, and at every slice boundary calls at_boundary() with whether a
// receive waits (ucWaitForRX reads 1); the session hands the endpoint's characters to
// Board::uart_send_from_host and its modem inputs to Board::uart_set_modem_inputs, logs the
// line, and says how long the next slice may run.
#pragma once

#include "bench/console/ConsoleEndpoint.h"
#include "bench/console/ConsoleLog.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace mvx::console {

class ConsoleSession {
  public:
    // The line's bytes are counted; the first kKeptBytes each way are kept for the report and
    // the tests, so a long session holds no more. `transcript`, if given, takes every byte the
    // firmware sends as it comes (owned; closed by finish_transcript or the destructor).
    static constexpr std::size_t kKeptBytes = 64 * 1024;
    ConsoleSession(std::unique_ptr<ConsoleEndpoint> endpoint, std::unique_ptr<ConsoleLog> log,
                   std::FILE* transcript = nullptr);
    ~ConsoleSession();
    ConsoleSession(const ConsoleSession&) = delete;
    ConsoleSession& operator=(const ConsoleSession&) = delete;

    // The board's UART events, in order, before the boundary they led up to.
    // `firmware_waiting`: whether a receive waited when the byte landed.
    void uart_tx(Cycles at, std::uint8_t byte);
    void uart_rx(Cycles at, std::uint8_t byte, bool overrun, bool firmware_waiting,
                 model::LineFault fault = model::LineFault::None);

    // Returns the latest cycle the next slice may run to. `interrupt_busy`: an interrupt is
    // pending or its handler runs, so a landed byte may not have been taken yet.
    Cycles at_boundary(model::Board& board, Cycles now, bool firmware_waiting, bool interrupt_busy);

    // A boundary the session does not look at (one only a debugger made): nothing is put on
    // the line there.
    void pass_boundary() { batch_.clear(); }
    // The host actions the last at_boundary() put on the line, in order.
    std::span<const HostAction> last_actions() const { return batch_; }
    bool finished() const { return finished_; }
    const char* finish_reason() const { return endpoint_->finish_reason(); }
    bool needs_waits() const { return endpoint_->needs_waits(); }
    std::string progress() const { return endpoint_->progress(); }
    std::string never_ran() const { return endpoint_->never_ran(); }
    std::string failure(Cycles end) const { return endpoint_->failure(end); }
    Cycles idle_until() const { return endpoint_->idle_until(); }
    void set_wake_source(bench::WakeSource* source) { endpoint_->set_wake_source(source); }
    // False when the image has no ucWaitForRX: no receive wait will ever be seen.
    void set_waits_visible(bool visible) { line_.waits_visible = visible; }

    const std::vector<std::uint8_t>& firmware_output() const { return output_; } // the first
    const std::vector<std::uint8_t>& host_input() const { return input_; }       // the first
    std::uint64_t firmware_bytes() const { return output_count_; }
    std::uint64_t host_bytes() const { return input_count_; }
    // Closes the transcript; false if any of it could not be written.
    bool finish_transcript();
    std::uint64_t waits_begun() const { return line_.waits_begun; }
    // The pause before each receive: from the line's last byte before it (one the firmware
    // finished sending, or a host byte that landed) to the wait's start, as seen at the slice
    // boundary where the receive flag first reads 1 (a script looks every millisecond while
    // a step waits for a wait, so a pause reads up to 1 ms long there).
    struct Pauses {
        std::uint64_t count = 0; // waits with a byte on the line before them
        Cycles min = 0;
        Cycles max = 0;
        bool operator==(const Pauses&) const = default;
    };
    const Pauses& receive_pauses() const { return pauses_; }
    // Host characters that reached COMRX while a receive waited for them, and those that
    // arrived while none waited, which the firmware never returns.
    std::uint64_t bytes_landed() const { return arrived_ - lost_; }
    std::uint64_t bytes_lost() const { return lost_; }

    ConsoleEndpoint& endpoint() { return *endpoint_; }
    const ConsoleEndpoint& endpoint() const { return *endpoint_; }

    // What the session counts and keeps between boundaries, for a board state
    // (HostEndState.h); the endpoint's own state, the log and the transcript are not in it.
    struct State {
        bool firmware_waiting = false;
        bool line_idle = true;
        std::uint64_t waits_begun = 0;
        Cycles next_event = kNever;
        std::vector<std::uint8_t> output; // at most kKeptBytes each
        std::vector<std::uint8_t> input;
        std::uint64_t output_count = 0;
        std::uint64_t input_count = 0;
        std::uint64_t arrived = 0;
        std::uint64_t lost = 0;
        Cycles last_sent_at = 0;
        std::optional<Cycles> last_line_byte_at;
        Pauses pauses;
        bool landed_since_boundary = false;
        bool finished = false;
        bool operator==(const State&) const = default;
    };
    State state() const;
    void restore(State state);

  private:
    std::unique_ptr<ConsoleEndpoint> endpoint_;
    std::unique_ptr<ConsoleLog> log_;
    LineState line_;
    std::vector<std::uint8_t> output_;
    std::vector<std::uint8_t> input_;
    std::vector<HostAction> batch_;
    std::uint64_t output_count_ = 0;
    std::uint64_t input_count_ = 0;
    std::FILE* transcript_;
    std::uint64_t arrived_ = 0; // every host byte that reached COMRX
    std::uint64_t lost_ = 0;
    Cycles last_sent_at_ = 0;
    std::optional<Cycles> last_line_byte_at_; // the last byte either way, when it ended
    Pauses pauses_;
    bool landed_since_boundary_ = false;
    bool finished_ = false;
};

} // namespace mvx::console
