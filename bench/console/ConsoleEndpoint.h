// The host end of the board's UART, as the bench's run loop sees it at slice boundaries:
// something that takes the bytes the firmware sends and decides which bytes the host side
// puts on the receive line, and when.
#pragma once

#include "Board.h"
#include "bench/console/WakeSource.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mvx::console {

using model::Cycles;
using model::kNever;

// What the session knows about the line when it asks an endpoint for input.
struct LineState {
    bool firmware_waiting = false; // ucWaitForRX reads 1: a receive is waiting for a byte
    bool line_idle = true;         // no host byte queued or still being shifted in
    std::uint64_t waits_begun = 0; // receive waits seen so far (ucWaitForRX 0 -> 1)
    bool waits_visible = true;     // false: the image has no ucWaitForRX, no wait is ever seen
    Cycles next_event = kNever;    // the board's next change of its own: a sleep ends there
};

using model::HostAction;

class ConsoleEndpoint {
  public:
    virtual ~ConsoleEndpoint() = default;

    // A byte the firmware has finished sending on uart_txd.
    virtual void firmware_sent(Cycles at, std::uint8_t byte) = 0;

    // Called at every slice boundary: appends to `out` the bytes to put on the receive line
    // now. The board paces them one character time apart, so bytes appended together are
    // sent back to back. An interactive endpoint may sleep here to hold emulated time to
    // the wall clock.
    virtual void poll(Cycles /*now*/, const LineState& /*line*/,
                      std::vector<std::uint8_t>& /*out*/) {}
    // What the session calls: an endpoint that puts line faults or modem changes on the line
    // gives them here with its bytes, in order; by default poll()'s bytes, as plain characters.
    virtual void poll_line(Cycles now, const LineState& line, std::vector<HostAction>& out) {
        std::vector<std::uint8_t> bytes;
        poll(now, line, bytes);
        for (const std::uint8_t b : bytes) {
            out.push_back({HostAction::Kind::Character, b});
        }
    }

    // The latest emulated time at which the run loop must ask again.
    virtual Cycles next_deadline(Cycles now) const = 0;

    // The endpoint has nothing more to give and the run can end; why, for the report.
    virtual bool finished(const LineState& line) const = 0;
    virtual const char* finish_reason() const = 0;

    // Whether the endpoint cannot work without seeing the firmware's receive waits.
    virtual bool needs_waits() const { return false; }
    // How far the endpoint got, for a run that was interrupted ("" when it has nothing to say).
    virtual std::string progress() const { return ""; }
    // Why the firmware never ran, for the verdict ("" when it ran): a terminal nobody opened.
    virtual std::string never_ran() const { return ""; }
    // Why the endpoint failed the run that ended at `end`, in one line ("" when it did not):
    // a script's text that did not come in time, or a text that must not come and came.
    virtual std::string failure(Cycles /*end*/) const { return ""; }

    // Emulated time the firmware's receive wait may pass over without running (0: none): as
    // long as an interactive endpoint slept waiting for a host byte.
    virtual Cycles idle_until() const { return 0; }
    // Another party whose sockets an endpoint that sleeps must wake for (see WakeSource.h).
    virtual void set_wake_source(bench::WakeSource* /*source*/) {}
    // The run begins at `now`, not at power-on (it was loaded from a board state): pacing
    // and relative times start there.
    virtual void start_at(Cycles /*now*/) {}
};

} // namespace mvx::console
