#include "bench/console/InteractiveConsole.h"

#include <algorithm>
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
// How often a sleeping console looks for a stop request or a terminal coming and going, and
// the longest sleep in a receive wait (the wait then passes over as much emulated time).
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
    // Woken while no terminal is open: the firmware barely runs before the other party's turn.
    return now + (terminal_missing_ ? 1 : kSliceCycles);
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

void InteractiveConsole::poll(Cycles now, const LineState& line, std::vector<std::uint8_t>& out) {
    if (stop_requested()) {
        return;
    }
    if (wake_ != nullptr && wake_->halts() != halts_seen_) {
        // The other party held the core while the wall clock ran on: the clock is held to it
        // again from here, where the core resumes, neither racing to catch up nor behind.
        halts_seen_ = wake_->halts();
        pacer_.anchor(now);
    }
    if (paced_) {
        poll_paced(now, line, out);
        return;
    }
    terminal_missing_ = false; // each boundary looks afresh (wait_for_terminal sets it again)
    if (settled_at_ || !terminal_connected()) {
        if (!wait_for_terminal()) {
            return;
        }
        pacer_.anchor(now);
    }
    terminal_seen_ = true; // the firmware runs
    flush_output();
    if (input_ended_) {
        return;
    }
    const bool in_wait = line.firmware_waiting && line.line_idle;
    if (!in_wait) {
        idle_until_ = 0; // the wait ended early (a reset): what came in its sleep goes now
    } else if (now < idle_until_) {
        return; // the wait still passes over the time slept
    }
    out.insert(out.end(), early_.begin(), early_.end());
    early_.clear();
    read_input(out);
    if (!out.empty()) {
        return;
    }
    if (in_wait && pending_output_.empty() && sleep_in_wait(now, line, early_)) {
        return; // nothing could happen until a byte arrived
    }
    sleep_to_wall_clock(now, out);
}

void InteractiveConsole::poll_paced(Cycles now, const LineState& line,
                                    std::vector<std::uint8_t>& out) {
    flush_output();
    const bool wait_open =
        line.firmware_waiting && line.line_idle && line.waits_begun > last_wait_served_;
    if (!wait_open) {
        idle_until_ = 0;
    } else if (now < idle_until_) {
        return; // the wait still passes over the time slept
    }
    std::vector<std::uint8_t> read;
    if (!input_ended_ && held_.size() < kMaxHeldInput) {
        read_input(read);
    }
    held_.insert(held_.end(), read.begin(), read.end());
    read.clear();
    if (wait_open && held_.empty() && pending_output_.empty() && !input_ended_ &&
        sleep_in_wait(now, line, read)) {
        // Nothing could happen until a byte arrived; one that came goes to this wait once the
        // wait has lasted as long.
        held_.insert(held_.end(), read.begin(), read.end());
        return;
    }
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

bool InteractiveConsole::sleep_in_wait(Cycles now, const LineState& line,
                                       std::vector<std::uint8_t>& into) {
    Cycles bound = static_cast<Cycles>(kCheckMs) * model::kCoreHz / 1000;
    if (line.next_event != kNever) {
        bound = std::min(bound, line.next_event > now ? line.next_event - now : 0);
    }
    const int bound_ms = static_cast<int>(bound * 1000 / model::kCoreHz);
    if (bound_ms == 0) {
        return false; // the board changes within a millisecond: the core runs to it
    }
    const auto start = std::chrono::steady_clock::now();
    if (sleep(bound_ms, true) == Woke::Input) {
        read_input(into);
    }
    const std::chrono::duration<double> slept = std::chrono::steady_clock::now() - start;
    idle_until_ = now + static_cast<Cycles>(slept.count() * static_cast<double>(model::kCoreHz));
    pacer_.anchor(idle_until_); // the wait's end is now on the wall clock
    return true;
}

void InteractiveConsole::sleep_to_wall_clock(Cycles now, std::vector<std::uint8_t>& out) {
    const auto ahead = pacer_.ahead(now);
    const int ahead_ms =
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(ahead).count());
    if (ahead_ms <= 0) {
        return;
    }
    // With enough read ahead, only hold time to the clock.
    const bool take_input = !paced_ || held_.size() < kMaxHeldInput;
    if (sleep(ahead_ms, take_input) == Woke::Input) {
        read_input(out);
    }
}

InteractiveConsole::Woke InteractiveConsole::sleep(int timeout_ms, bool with_input) {
    wake_fds_.clear();
    if (with_input) {
        wake_fds_.push_back(in_fd_);
    }
    if (wake_ != nullptr) {
        wake_->wake_descriptors(wake_fds_);
    }
    std::vector<pollfd> fds;
    fds.reserve(wake_fds_.size());
    for (const int fd : wake_fds_) {
        fds.push_back({fd, POLLIN, 0});
    }
    if (::poll(fds.data(), fds.size(), std::max(timeout_ms, 0)) <= 0) {
        return Woke::Timeout; // or a signal, which the caller's stop flag tells
    }
    constexpr short kReady = POLLIN | POLLHUP | POLLERR;
    const auto others = fds.begin() + (with_input ? 1 : 0);
    if (std::any_of(others, fds.end(), [](const pollfd& p) { return (p.revents & kReady) != 0; })) {
        wake_->woken();
    }
    if (with_input && (fds.front().revents & kReady) != 0) {
        return Woke::Input;
    }
    return Woke::Other;
}

bool InteractiveConsole::readable() {
    pollfd fd = {in_fd_, POLLIN, 0};
    return ::poll(&fd, 1, 0) > 0 && (fd.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

void InteractiveConsole::read_input(std::vector<std::uint8_t>& out) {
    std::array<std::uint8_t, 256> buffer;
    while (!input_ended_ && (!paced_ || held_.size() + out.size() < kMaxHeldInput) && readable()) {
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

bool InteractiveConsole::wait_for_terminal() {
    for (;;) {
        terminal_missing_ = false;
        if (stop_requested()) {
            return false;
        }
        if (!terminal_connected()) {
            settled_at_.reset();
            if (!told_waiting_) {
                std::fputs("console: waiting for a terminal to open the line\n", stderr);
                told_waiting_ = true;
            }
            if (sleep(kCheckMs, false) == Woke::Other) {
                terminal_missing_ = true;
                return false;
            }
            continue;
        }
        // A client that has just opened the port may still set its line up and flush its
        // input (pyserial does); let it finish before the firmware's first bytes go out.
        const auto now = std::chrono::steady_clock::now();
        if (!settled_at_) {
            settled_at_ = now + std::chrono::milliseconds(kCheckMs);
        }
        if (now >= *settled_at_) {
            settled_at_.reset();
            told_waiting_ = false;
            return true;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*settled_at_ - now);
        if (sleep(static_cast<int>(left.count()), false) == Woke::Other) {
            terminal_missing_ = true; // still settling: the next boundary goes on with it
            return false;
        }
    }
}

} // namespace mvx::console
