// The UART's host end in a board state: what the console front-end keeps from one slice to
// the next (the hook's bytes not yet handed on and what it knows of the receive flag, the
// session's counters and kept bytes), which kind of host end it was and, for a script, its
// steps hashed (ScriptedInput::steps_key) and where it stood, with its expect and fail texts'
// searches as they stood (a section of their own, written for a script with checks only, so
// that a state of a script without them is the same bytes as before there were checks).
//
// Loading: with the same script (its steps hashed alike) the hook, the session and the
// script go on as they were, from the step the state had reached (an expect's text half found
// goes on being found), so that a run saved at T and a run loaded from that state with the
// same script end exactly as the one straight run.
// Any other host end (another script, a console on a terminal, none) starts at its beginning
// at the state's time (its counters at zero, a script at its first step, its first "after"
// counted from the state's time), and note() says so in one line; the board's state is
// loaded all the same. An interactive console never goes on: nothing of the person at it is
// in a state. The hook's view of the receive flag is the board's, and is loaded whenever
// this run has a console.
#pragma once

#include "bench/console/ConsoleHook.h"
#include "bench/console/ConsoleSession.h"
#include "bench/run/BoardState.h"

#include <optional>
#include <string>

namespace mvx::console {

class HostEndState final : public bench::StatePart {
  public:
    enum class Kind : std::uint8_t { None, Script, Pty, Stdio, Other };

    // `hook` and `session` both null: this run has no host end. `core` says the time a
    // state is taken at; all must outlive this.
    HostEndState(const bench::Emulator& core, ConsoleHook* hook, ConsoleSession* session);

    void save_state(model::StateWriter& out) const override;
    void load_state(model::StateReader& in) override;

    // What the last load did not continue, one line ("" when it continued all of it).
    const std::string& note() const { return note_; }

    // The host end's turn at a slice boundary: `turn` (the console's; empty: none). A state
    // taken after the turn (set_reply) keeps the reply; the run loaded from it, with the host
    // end continued, gives that reply at its first boundary, where the turn was taken already.
    bench::Emulator::SliceDecision take_turn(bench::Emulator& core,
                                             const bench::Emulator::SliceHook& turn);
    // The reply of this boundary's turn, for the states taken now (nullopt: taken before it).
    void set_reply(std::optional<bench::Emulator::SliceDecision> reply) { reply_ = reply; }

  private:
    Kind kind() const;

    const bench::Emulator& core_;
    ConsoleHook* hook_;
    ConsoleSession* session_;
    std::string note_;
    std::optional<bench::Emulator::SliceDecision> reply_;   // saved with a state
    std::optional<bench::Emulator::SliceDecision> pending_; // loaded: the first boundary's
};

} // namespace mvx::console
