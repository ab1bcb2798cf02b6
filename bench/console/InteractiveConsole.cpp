#include "InteractiveConsole.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <unistd.h>

namespace mvx::console {

namespace {

// One millisecond of emulated time per slice: short enough for a person's keystroke to
// reach the line promptly, long enough that the slice boundaries cost nothing measurable.
constexpr Cycles kSliceCycles = model::kCoreHz / 1000;
// Output a client does not read is kept up to this much, then dropped with a warning.
constexpr std::size_t kMaxPendingOutput = 1 << 20;
// How often a sleeping console looks for a stop request or a terminal coming and going.
constexpr int kCheckMs = 100;
// Paced input read ahead of the waits; beyond it the writer waits (the pipe fills).
constexpr std::size_t kMaxHeldInput = 64 * 1024;

} // namespace

InteractiveConsole::InteractiveConsole(int in_fd, int out_fd, const std::atomic<bool>* stop)
    : in_fd_(in_fd), out_fd_(out_fd), stop_(stop) {}

void InteractiveConsole::firmware_sent(Cycles, std::uint8_t byte) {
    if (pending_output_.size() < kMaxPendingOutput) {
        pending_output_.push_back(static_cast<char>(byte));
    } else if (!dropping_) {
        std::fputs("console: the terminal reads nothing; dropping the firmware's output\n", stderr);
        dropping_ = true;
    }
}

Cycles InteractiveConsole::next_deadline(Cycles now) const {
    return now + kSliceCycles;
}

bool InteractiveConsole::finished(const LineState& line) const {
    if (stop_requested() || end_at_once_) {
        return true;
    }
    const bool all_given = !paced_ || (held_.empty() && line.waits_begun > last_wait_served_);
    return input_ended_ && all_given && line.firmware_waiting && line.line_idle;
}

std::string InteractiveConsole::progress() const {
    if (!paced_) {
        return "";
    }
    return std::to_string(bytes_given_) + " input bytes given to receive waits, " +
           std::to_string(held_.size()) + " read and not yet given" +
           (input_ended_ ? "" : ", the input not at its end");
}

const char* InteractiveConsole::finish_reason() const {
    return stop_requested() ? "stopped by a signal" : reason_.c_str();
}

void InteractiveConsole::end_input(const char* reason, bool at_once) {
    input_ended_ = true;
    end_at_once_ = end_at_once_ || at_once;
    reason_ = reason;
}

void InteractiveConsole::poll_paced(Cycles now, const LineState& line,
                                    std::vector<std::uint8_t>& out) {
    flush_output();
    std::vector<std::uint8_t> read;
    if (!input_ended_ && held_.size() < kMaxHeldInput) {
        read_input(read);
    }
    const bool wait_open =
        line.firmware_waiting && line.line_idle && line.waits_begun > last_wait_served_;
    if (wait_open && held_.empty() && read.empty() && pending_output_.empty()) {
        // Nothing can happen until a byte arrives.
        while (read.empty() && !input_ended_ && !stop_requested()) {
            if (readable(kCheckMs)) {
                read_input(read);
            }
        }
        pacer_.anchor(now);
    }
    held_.insert(held_.end(), read.begin(), read.end());
    read.clear();
    if (wait_open && !held_.empty()) {
        out.push_back(held_.front());
        held_.pop_front();
        ++bytes_given_;
        last_wait_served_ = line.waits_begun;
        return;
    }
    sleep_to_wall_clock(now, read);
    held_.insert(held_.end(), read.begin(), read.end());
}

void InteractiveConsole::sleep_to_wall_clock(Cycles now, std::vector<std::uint8_t>& out) {
    const auto ahead = pacer_.ahead(now);
    const int ahead_ms =
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(ahead).count());
    if (ahead_ms <= 0) {
        return;
    }
    if (paced_ && held_.size() >= kMaxHeldInput) {
        ::poll(nullptr, 0, ahead_ms); // enough read ahead: only hold time to the clock
    } else if (readable(ahead_ms)) {
        read_input(out);
    }
}

void InteractiveConsole::poll(Cycles now, const LineState& line, std::vector<std::uint8_t>& out) {
    if (stop_requested()) {
        return;
    }
    if (paced_) {
        poll_paced(now, line, out);
        return;
    }
    if (!terminal_connected()) {
        wait_for_terminal();
        pacer_.anchor(now);
    }
    flush_output();
    if (input_ended_) {
        return;
    }
    read_input(out);
    if (!out.empty()) {
        return;
    }
    if (line.firmware_waiting && line.line_idle && pending_output_.empty()) {
        // Nothing can happen until a byte arrives.
        while (out.empty() && !input_ended_ && !stop_requested() && terminal_connected()) {
            if (readable(kCheckMs)) {
                read_input(out);
            }
        }
        pacer_.anchor(now);
        return;
    }
    sleep_to_wall_clock(now, out);
}

bool InteractiveConsole::readable(int timeout_ms) {
    pollfd fd = {in_fd_, POLLIN, 0};
    const int ready = ::poll(&fd, 1, timeout_ms);
    return ready > 0 && (fd.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

void InteractiveConsole::read_input(std::vector<std::uint8_t>& out) {
    std::array<std::uint8_t, 256> buffer;
    while (!input_ended_ && (!paced_ || held_.size() + out.size() < kMaxHeldInput) && readable(0)) {
        const ssize_t got = ::read(in_fd_, buffer.data(), buffer.size());
        if (got > 0) {
            take_input(std::span(buffer.data(), static_cast<std::size_t>(got)), out);
        } else if (got == 0) {
            end_input("the input ended", false);
        } else if (errno != EINTR) {
            return; // EAGAIN, or EIO from a pseudo-terminal whose client has gone
        }
        if (got != static_cast<ssize_t>(buffer.size())) {
            return;
        }
    }
}

void InteractiveConsole::take_input(std::span<const std::uint8_t> bytes,
                                    std::vector<std::uint8_t>& out) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void InteractiveConsole::flush_output() {
    while (!pending_output_.empty()) {
        const ssize_t put = ::write(out_fd_, pending_output_.data(), pending_output_.size());
        if (put < 0) {
            return; // EAGAIN: the client is slow; try again at the next boundary
        }
        pending_output_.erase(0, static_cast<std::size_t>(put));
        dropping_ = false;
    }
}

void InteractiveConsole::wait_for_terminal() {
    bool told = false;
    while (!stop_requested() && !terminal_connected()) {
        if (!told) {
            std::fputs("console: waiting for a terminal to open the line\n", stderr);
            told = true;
        }
        ::poll(nullptr, 0, kCheckMs);
    }
    // A client that has just opened the port may still set its line up and flush its input
    // (pyserial does); let it finish before the firmware's first bytes go out.
    ::poll(nullptr, 0, kCheckMs);
}

} // namespace mvx::console
