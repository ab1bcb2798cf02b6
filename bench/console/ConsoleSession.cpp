/*
 * Carries characters and modem inputs between an endpoint and the board, and keeps the counts,
 * pauses and records of the line. uart_tx() and uart_rx() must be called for a slice's events
 * before at_boundary(), which uses what they noted to work out whether a wait has begun and
 * whether the line is idle. at_boundary() then polls the endpoint, puts its actions on the board
 * and returns the next deadline. state() and restore() copy the counters out and back, without the
 * endpoint, the log or the transcript.
 */
#include "bench/console/ConsoleSession.h"

#include <algorithm>

namespace mvx::console {

namespace {

// A queued byte that never lands (the UART's pins not assigned, the port off) must not keep
// the line busy for ever: after this long without landing the line counts as idle.
constexpr Cycles kLandingTimeout = model::kCoreHz / 10;

} // namespace

ConsoleSession::ConsoleSession(std::unique_ptr<ConsoleEndpoint> endpoint,
                               std::unique_ptr<ConsoleLog> log, std::FILE* transcript)
    : endpoint_(std::move(endpoint)), log_(std::move(log)), transcript_(transcript) {}

ConsoleSession::~ConsoleSession() {
    finish_transcript();
}

bool ConsoleSession::finish_transcript() {
    if (transcript_ == nullptr) {
        return true;
    }
    // The error flag has to be read before fclose() ends the stream. fclose() writes out what is
    // still buffered, so its own result counts too. Clearing the pointer makes a second call, such
    // as the destructor's, do nothing and return true.
    const bool written = std::ferror(transcript_) == 0;
    const bool closed = std::fclose(transcript_) == 0;
    transcript_ = nullptr;
    return written && closed;
}

ConsoleSession::State ConsoleSession::state() const {
    return {.firmware_waiting = line_.firmware_waiting,
            .line_idle = line_.line_idle,
            .waits_begun = line_.waits_begun,
            .next_event = line_.next_event,
            .output = output_,
            .input = input_,
            .output_count = output_count_,
            .input_count = input_count_,
            .arrived = arrived_,
            .lost = lost_,
            .last_sent_at = last_sent_at_,
            .last_line_byte_at = last_line_byte_at_,
            .pauses = pauses_,
            .landed_since_boundary = landed_since_boundary_,
            .finished = finished_};
}

void ConsoleSession::restore(State state) {
    line_.firmware_waiting = state.firmware_waiting; // waits_visible stays: it is the image's
    line_.line_idle = state.line_idle;
    line_.waits_begun = state.waits_begun;
    line_.next_event = state.next_event;
    output_ = std::move(state.output);
    input_ = std::move(state.input);
    // The two buffers are cut to kKeptBytes in case the given state holds more; min() keeps
    // resize() from ever lengthening them with zeros.
    output_.resize(std::min(output_.size(), kKeptBytes));
    input_.resize(std::min(input_.size(), kKeptBytes));
    output_count_ = state.output_count;
    input_count_ = state.input_count;
    arrived_ = state.arrived;
    lost_ = state.lost;
    last_sent_at_ = state.last_sent_at;
    last_line_byte_at_ = state.last_line_byte_at;
    pauses_ = state.pauses;
    landed_since_boundary_ = state.landed_since_boundary;
    finished_ = state.finished;
}

void ConsoleSession::uart_tx(Cycles at, std::uint8_t byte) {
    if (output_.size() < kKeptBytes) {
        output_.push_back(byte);
    }
    ++output_count_;
    last_line_byte_at_ = at;
    if (transcript_ != nullptr) {
        std::fputc(byte, transcript_);
    }
    if (log_) {
        log_->firmware_sent(at, byte);
    }
    endpoint_->firmware_sent(at, byte);
}

void ConsoleSession::uart_rx(Cycles at, std::uint8_t byte, bool overrun, bool firmware_waiting,
                             model::LineFault fault) {
    ++arrived_;
    // Lost depends only on whether a receive waited; `overrun` goes to the log and changes no
    // count.
    if (!firmware_waiting) {
        ++lost_;
    }
    landed_since_boundary_ = true;
    last_line_byte_at_ = at;
    if (log_) {
        log_->landed(at, byte, firmware_waiting, overrun, fault);
    }
}

Cycles ConsoleSession::at_boundary(model::Board& board, Cycles now, bool firmware_waiting,
                                   bool interrupt_busy) {
    // Counts a wait only where the flag goes from clear to set, so one that lasts over several
    // boundaries counts once. The old value must still be in line_ here; it is replaced after this
    // block.
    if (firmware_waiting && !line_.firmware_waiting) {
        ++line_.waits_begun;
        // Before the first byte on the line there is no pause to measure, so pauses_.count can be
        // lower than waits_begun. A byte that ended at cycle 1000 and a wait seen at 1600 give a
        // pause of 600. The comparison keeps the subtraction from going below zero.
        if (last_line_byte_at_ && now >= *last_line_byte_at_) {
            const Cycles pause = now - *last_line_byte_at_;
            pauses_.min = pauses_.count == 0 ? pause : std::min(pauses_.min, pause);
            pauses_.max = std::max(pauses_.max, pause);
            ++pauses_.count;
        }
        if (log_) {
            log_->wait_began(now);
        }
    }
    line_.firmware_waiting = firmware_waiting;
    // A byte that has just landed has not been taken yet: the handler runs after this
    // boundary, so the line is not idle even though the flag still reads 1.
    line_.line_idle = !landed_since_boundary_ && !interrupt_busy && board.uart_host_queue() == 0 &&
                      (arrived_ >= input_count_ || now - last_sent_at_ > kLandingTimeout);
    // Cleared only after line_idle has used it, so a landed byte holds the line busy for one
    // boundary.
    landed_since_boundary_ = false;
    line_.next_event = board.next_event();

    // Emptied here and not after the loop, because last_actions() shows the batch until the next
    // boundary.
    batch_.clear();
    endpoint_->poll_line(now, line_, batch_);
    for (const HostAction& action : batch_) {
        board.put_on_line(action);
        // Modem inputs are not characters and must stay out of input_count_: no uart_rx() would
        // follow for them, arrived_ would stay behind, and the line would look busy until
        // kLandingTimeout had passed.
        if (action.kind == HostAction::Kind::ModemInputs) {
            if (log_) {
                log_->modem_set(now, action.value);
            }
            continue;
        }
        if (input_.size() < kKeptBytes) {
            input_.push_back(action.value);
        }
        ++input_count_;
        last_sent_at_ = now;
        if (log_) {
            log_->host_queued(now, action.value, action.fault);
        }
    }
    if (!batch_.empty()) {
        line_.line_idle = false; // a character on its way, or an interrupt the handler must take
    }
    // Asked after the batch has been put on the line and line_idle cleared, so the endpoint judges
    // its end with those actions counted as still under way.
    finished_ = endpoint_->finished(line_);
    return endpoint_->next_deadline(now);
}

} // namespace mvx::console
