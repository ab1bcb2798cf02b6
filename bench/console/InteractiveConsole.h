// What the pseudo-terminal and the standard-stream consoles share: a person's bytes put on
// the line as they come (one typed while no receive waits is lost, as on the board), or from
// a pipe one to each new receive wait, with emulated time held to the wall clock. While the
// firmware waits for a byte with nothing else to do, the console sleeps instead of spinning
// the core, and the wait passes over the time slept (idle_until), so the watchdog, --until
// and --limit come when they would (docs/console.md).
#pragma once

#include "bench/console/ConsoleEndpoint.h"
#include "bench/console/WallClockPacer.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <optional>
#include <span>
#include <string>

namespace mvx::console {

class InteractiveConsole : public ConsoleEndpoint {
  public:
    void firmware_sent(Cycles at, std::uint8_t byte) override;
    void poll(Cycles now, const LineState& line, std::vector<std::uint8_t>& out) override;
    Cycles next_deadline(Cycles now) const override;
    bool finished(const LineState& line) const override;
    const char* finish_reason() const override;
    bool needs_waits() const override { return paced_; }
    std::string progress() const override;
    Cycles idle_until() const override { return idle_until_; }
    void set_wake_source(bench::WakeSource* source) override { wake_ = source; }
    void start_at(Cycles now) override { pacer_.anchor(now); }

  protected:
    // `stop`, when given, is set (from a signal handler) to end the run.
    InteractiveConsole(int in_fd, int out_fd, const std::atomic<bool>* stop);

    // The pseudo-terminal is connected only while a client holds it open.
    virtual bool terminal_connected() { return true; }
    // Input bytes on their way to the line; the default passes them all.
    virtual void take_input(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out);
    // No more input: `at_once` ends the run now, otherwise once the firmware waits again.
    void end_input(const char* reason, bool at_once);
    // Input from a program rather than a person: held, and given one byte to each new
    // receive wait (as a script's "wait B" does), so that none is lost for coming early.
    void pace_to_waits() { paced_ = true; }
    // A client has held the terminal open at some time: the firmware has run.
    bool terminal_seen() const { return terminal_seen_; }

  private:
    enum class Woke : std::uint8_t { Timeout, Input, Other };

    bool stop_requested() const { return stop_ != nullptr && stop_->load(); }
    bool readable(); // input waits to be read
    // One poll over the input (when `with_input`) and the wake source's sockets.
    Woke sleep(int timeout_ms, bool with_input);
    void read_input(std::vector<std::uint8_t>& out);
    void flush_output();
    bool wait_for_terminal();
    void poll_paced(Cycles now, const LineState& line, std::vector<std::uint8_t>& out);
    // false, without sleeping, when the board's next event is too near to sleep for
    bool sleep_in_wait(Cycles now, const LineState& line, std::vector<std::uint8_t>& into);
    void sleep_to_wall_clock(Cycles now, std::vector<std::uint8_t>& out);

    int in_fd_;
    int out_fd_;
    const std::atomic<bool>* stop_;
    WallClockPacer pacer_;
    std::string pending_output_;
    bool dropping_ = false;
    bool input_ended_ = false;
    bool end_at_once_ = false;
    std::string reason_;
    bool paced_ = false;
    std::deque<std::uint8_t> held_;      // paced input not yet given to a wait
    std::uint64_t last_wait_served_ = 0; // waits_begun when the last held byte went
    std::uint64_t bytes_given_ = 0;
    bench::WakeSource* wake_ = nullptr;
    std::vector<int> wake_fds_;
    Cycles idle_until_ = 0;           // the firmware's wait passes over the time slept up to here
    std::vector<std::uint8_t> early_; // read in that sleep: goes on the line once it has passed
    bool terminal_seen_ = false;
    bool told_waiting_ = false;
    bool terminal_missing_ = false; // woken while no terminal is open: the next slice is short
    std::uint64_t halts_seen_ = 0;  // the wake source's halts of the core up to the last poll
    std::optional<std::chrono::steady_clock::time_point> settled_at_; // a new client's set-up
};

} // namespace mvx::console
