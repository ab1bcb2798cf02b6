// Host input from a script (--script, --send), for exact and quick runs: bytes, line faults
// and modem changes put on the line at given emulated times, or once a receive waits for a
// byte. A wait step serves one receive: the next goes to a new wait, or to the same one once
// the firmware has dropped what was sent to it and still waits. The language and when a run
// ends: docs/console.md#scripts.
#pragma once

#include "bench/console/ConsoleEndpoint.h"
#include "bench/console/TextSearch.h"

#include <optional>
#include <string>
#include <string_view>

namespace mvx::console {

// Checks of what the firmware sends, steps among the others:
//   expect "Type"            waits for the text, 10 s of emulated time at most
//   expect "INT" within 2s   at most that long (a time as "at" takes it)
//   fail "Error"             from here on, the text ends the run wherever it comes
// A text is one quoted text, not empty, with the escapes above. An expect looks at the bytes
// the firmware finished sending after the step before it was done: after the slice boundary
// where a step that puts something on the line put it there; after the last byte of the text
// an expect before it found; as the first step, from the run's start (power-on or the loaded
// state's time). A fail step is done with the step before it and watches from there on. An
// expect is done at the byte completing its text (an "after" next counts from that byte) and
// waits from when the step before was done; the run's --limit bounds it too. A text that does
// not come in time, or a fail text that comes, ends the run at that slice boundary, and
// failure() gives the line that says so.
struct ScriptStep {
    enum class Trigger : std::uint8_t { OnWait, AtTime, AfterPrevious };
    // What the step puts on the line, or, for Expect and Fail, looks for in the output.
    enum class Kind : std::uint8_t { Bytes, Break, Framing, Parity, Modem, Expect, Fail };
    Trigger trigger;                 // AfterPrevious for Expect and Fail
    Cycles at;                       // AtTime: the time; AfterPrevious and OnWait: the delay;
                                     // Expect: the longest wait for the text
    std::vector<std::uint8_t> bytes; // Framing, Parity: the byte; Modem: the inputs; Break: none;
                                     // Expect and Fail: the text
    unsigned line = 0;               // where the step stands in the script, for messages
    Kind kind = Kind::Bytes;
    // The same step wherever it stands.
    bool operator==(const ScriptStep& o) const {
        return trigger == o.trigger && at == o.at && bytes == o.bytes && kind == o.kind;
    }
};

// Throws std::invalid_argument with the step's line number and the reason; the message shows
// the script's words escaped (text::readable_text).
std::vector<ScriptStep> parse_script(std::string_view text);

// An expect without "within" waits this long at most.
constexpr Cycles kDefaultExpectWait = 10 * model::kCoreHz;

class ScriptedInput final : public ConsoleEndpoint {
  public:
    // `source` names the script in failure() as the parse errors do: the file's name as shown
    // (escaped), or "" for an inline script.
    explicit ScriptedInput(std::vector<ScriptStep> steps, std::string source = "");

    void firmware_sent(Cycles at, std::uint8_t byte) override;
    void poll_line(Cycles now, const LineState& line, std::vector<HostAction>& out) override;
    Cycles next_deadline(Cycles now) const override;
    bool finished(const LineState& line) const override;
    const char* finish_reason() const override;
    bool needs_waits() const override; // a wait step can fire only on a seen wait
    std::string progress() const override;
    // A check that failed, in one line: "<file>: script line N: " and what failed, the text,
    // the emulated time waited and the output's last line, escaped; also an expect still
    // waiting when the run ended at `end`. "" when no check failed.
    std::string failure(Cycles end) const override;
    // Whether the script has expect or fail steps, whose searches a board state then holds.
    bool has_checks() const;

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
        // The checks' searches (saved for a script with checks only): how much of its text
        // the output ends with, for the expect under way and for each fail step passed, in
        // order; the output's end, for the failure's line; and the check that failed.
        std::uint64_t expect_matched = 0;
        std::vector<std::uint64_t> fails_matched;
        std::vector<std::uint8_t> tail;
        bool tail_cut = false;   // bytes before the tail were dropped
        std::uint8_t failed = 0; // Failed
        std::uint64_t failed_step = 0;
        Cycles failed_at = 0;
        bool operator==(const State&) const = default;
    };
    // The bytes of the output's end a state keeps, at most.
    static constexpr std::size_t kTailBytes = 2 * 96;
    State state() const;
    // Throws std::invalid_argument for a position past the last step, or searches that do
    // not fit the script's checks.
    void restore(const State& state);
    // A script started afresh in a run loaded from a state: its first "after" counts from there.
    void start_at(Cycles now) override { last_fired_at_ = now; }

  private:
    enum class Failed : std::uint8_t { No, ExpectLate, FailSeen };
    struct FailWatch {
        std::size_t step;
        TextSearch search;
    };

    std::vector<ScriptStep> steps_;
    std::string source_;
    Cycles due_at(const ScriptStep& step) const;
    // The current step is now steps_[next_]: fail steps register their texts and are passed,
    // an expect starts its search.
    void begin_step();
    bool expecting() const {
        return next_ < steps_.size() && steps_[next_].kind == ScriptStep::Kind::Expect;
    }
    Cycles expect_deadline() const { return last_fired_at_ + steps_[next_].at; }
    void keep_tail(std::uint8_t byte);
    std::string last_line() const;
    std::string where(std::size_t step) const;
    // A receive waits with no character on its way to it: a wait no step has sent to, or
    // the one the last characters went to, still waiting now that they have landed and been
    // dealt with (`line_idle`).
    bool receive_unserved(const LineState& line, bool line_idle) const;

    std::size_t next_ = 0;
    Cycles last_fired_at_ = 0;
    std::optional<Cycles> wait_seen_at_; // when the wait the next OnWait step serves began
    std::uint64_t last_wait_served_ = 0; // waits_begun when characters were last sent
    bool characters_sent_ = false;       // some step has put characters on the line
    std::optional<TextSearch> expect_;   // the current step's, when it is an expect
    std::vector<FailWatch> fails_;       // every fail step passed
    std::vector<std::uint8_t> tail_;     // the output's end: at most kTailBytes
    bool tail_cut_ = false;
    Failed failed_ = Failed::No;
    std::size_t failed_step_ = 0;
    Cycles failed_at_ = 0;
};

} // namespace mvx::console
