// The UART's host end in a board state: what the hook and the session keep from one slice to
// the next, which kind of host end it was and, for a script, its steps hashed, where it stood
// and its expect and fail texts' searches (a section written only for a script with checks).
// Loaded with the same script all of it goes on, so that a run saved at T and loaded with
// that script ends as the one straight run; any other host end starts afresh at the state's
// time and note() says so (docs/bench.md#saved-states).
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
