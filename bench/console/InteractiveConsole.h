// What the pseudo-terminal and the standard-stream consoles share: the firmware's bytes
// written out as they come, a person's bytes read as they come and put on the line at once
// (the board paces them at the line rate; a byte typed while no receive waits is lost, as
// on the board), and emulated time held to the wall clock.
//
// Paced (standard input from a pipe or a file): the input is read ahead, at most 64 KiB, and
// each byte goes on the line only once a new receive waits, one byte per wait.
//
// While the firmware waits for a byte, the line is idle and nothing is left to write, the
// console sleeps until input arrives instead of spinning the core through the wait: the
// firmware cannot tell, as its wait loop looks at nothing but the receive flag.
#pragma once

#include "ConsoleEndpoint.h"
#include "WallClockPacer.h"

#include <atomic>
#include <deque>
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

  private:
    bool stop_requested() const { return stop_ != nullptr && stop_->load(); }
    bool readable(int timeout_ms);
    void read_input(std::vector<std::uint8_t>& out);
    void flush_output();
    void wait_for_terminal();
    void poll_paced(Cycles now, const LineState& line, std::vector<std::uint8_t>& out);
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
};

} // namespace mvx::console
