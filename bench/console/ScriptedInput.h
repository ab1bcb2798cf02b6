// Host input from a script (--script, --send), for exact and quick runs: bytes, line faults
// and modem changes put on the line at given emulated times, or once a receive waits for a
// byte. A wait step serves one receive: the next goes to a new wait, or to the same one once
// the firmware has dropped what was sent to it and still waits. The language and when a run
// ends: docs/console.md#scripts.
#pragma once

#include "bench/console/ConsoleEndpoint.h"

#include <optional>
#include <string>
#include <string_view>

namespace mvx::console {

struct ScriptStep {
    enum class Trigger : std::uint8_t { OnWait, AtTime, AfterPrevious };
    // What the step puts on the line.
    enum class Kind : std::uint8_t { Bytes, Break, Framing, Parity, Modem };
    Trigger trigger;
    Cycles at;                       // AtTime: the time; AfterPrevious and OnWait: the delay
    std::vector<std::uint8_t> bytes; // Framing, Parity: the byte; Modem: the inputs; Break: none
    unsigned line = 0;               // where the step stands in the script, for messages
    Kind kind = Kind::Bytes;
    // The same step wherever it stands.
    bool operator==(const ScriptStep& o) const {
        return trigger == o.trigger && at == o.at && bytes == o.bytes && kind == o.kind;
    }
};

// Throws std::invalid_argument with the step's line number and the reason; the message shows
// the script's words with every byte outside printable ASCII as \xNN.
std::vector<ScriptStep> parse_script(std::string_view text);

class ScriptedInput final : public ConsoleEndpoint {
  public:
    explicit ScriptedInput(std::vector<ScriptStep> steps);

    void firmware_sent(Cycles, std::uint8_t) override {}
    void poll_line(Cycles now, const LineState& line, std::vector<HostAction>& out) override;
    Cycles next_deadline(Cycles now) const override;
    bool finished(const LineState& line) const override;
    const char* finish_reason() const override;
    bool needs_waits() const override; // a wait step can fire only on a seen wait
    std::string progress() const override;

    std::size_t steps_fired() const { return next_; }
    std::size_t step_count() const { return steps_.size(); }
    // The steps as they act (triggers, times, what they put on the line; not their line
    // numbers or comments), hashed with FNV-1a 64: a board state goes on with the same script.
    std::uint64_t steps_key() const;

    // Where the script stands, for a board state (HostEndState.h).
    struct State {
        std::uint64_t next = 0; // the steps fired
        Cycles last_fired_at = 0;
        std::optional<Cycles> wait_seen_at;
        std::uint64_t last_wait_served = 0;
        bool characters_sent = false;
        bool operator==(const State&) const = default;
    };
    State state() const;
    // Throws std::invalid_argument for a position past the last step.
    void restore(const State& state);
    // A script started afresh in a run loaded from a state: its first "after" counts from there.
    void start_at(Cycles now) override { last_fired_at_ = now; }

  private:
    std::vector<ScriptStep> steps_;
    Cycles due_at(const ScriptStep& step) const;
    // A receive waits with no character on its way to it: a wait no step has sent to, or
    // the one the last characters went to, still waiting now that they have landed and been
    // dealt with (`line_idle`).
    bool receive_unserved(const LineState& line, bool line_idle) const;

    std::size_t next_ = 0;
    Cycles last_fired_at_ = 0;
    std::optional<Cycles> wait_seen_at_; // when the wait the next OnWait step serves began
    std::uint64_t last_wait_served_ = 0; // waits_begun when characters were last sent
    bool characters_sent_ = false;       // some step has put characters on the line
};

} // namespace mvx::console
