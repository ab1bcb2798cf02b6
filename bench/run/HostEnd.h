// The UART's far side as a session gives it a turn at every slice boundary: a console on a
// terminal, a script, a pacer holding the run to the wall clock (bench/console/ makes them).
#pragma once

#include "bench/core/Emulator.h"
#include "bench/run/BoardState.h"

#include <optional>
#include <span>
#include <string>

namespace mvx::bench {

class HostEnd {
  public:
    virtual ~HostEnd() = default;

    virtual Emulator::SliceDecision turn(Emulator& core) = 0;
    // What the last turn put on the line, in order.
    virtual std::span<const model::HostAction> last_actions() const { return {}; }
    // The slice boundaries are the host end's own (a script looks every millisecond while it
    // waits): nobody else may add one, or the run would differ.
    virtual bool owns_boundaries() const { return false; }
    // The reply of this boundary's turn, kept with the states taken now (nullopt: taken
    // before the turn).
    virtual void keep_reply(std::optional<Emulator::SliceDecision> /*reply*/) {}
    // Its part of a board state (null: none).
    virtual StatePart* state() { return nullptr; }
    // What hears the board for it (null: nothing), kept still while the core replays.
    virtual model::BoardObserver* listener() { return nullptr; }
    // How far it got, for a run interrupted before its end (nullopt: it has no goal of its
    // own, the run ends where its options say).
    virtual std::optional<std::string> progress() const { return std::nullopt; }
    // Why the host end failed the run, in one line, the run having ended at `end` ("" when it
    // did not: a script's expected text came, its fail text did not).
    virtual std::string failure(Cycles /*end*/) const { return ""; }
    // Why the firmware never ran ("" when it ran): no terminal opened the line.
    virtual std::string never_ran() const { return ""; }
};

} // namespace mvx::bench
