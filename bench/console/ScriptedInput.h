// Host input from a script, for exact and quick runs: bytes put on the line at given
// emulated times, or as soon as the firmware has begun a new wait for a byte.
//
// Script text, one step per line or separated by ';', '#' starts a comment:
//   wait 0x01            one byte once a receive waits (the next "wait" needs a new wait)
//   wait 0x12 0x34       both back to back once a receive waits
//   wait 5ms 0x56        once a receive waits, that long after it began
//   at 250ms 0x55        a byte queued at an emulated time (s, ms, us, ns, or c for cycles)
//   after 10ms 0x77      a byte queued that long after the step before it fired
//   wait "1"             bytes may be given as a quoted text with \r \n \\ \" \xNN escapes
// Numbers are decimal or 0x hexadecimal; every byte is 0 to 255.
// Steps fire in their order: a step waits for the one before it to have fired.
// The run ends when every step has fired, the line is idle and a receive waits again (on an
// image without ucWaitForRX, where no wait is seen: once the last step's bytes have landed;
// a script with wait steps is refused there, and an empty one ends with --until or --limit).
#pragma once

#include "ConsoleEndpoint.h"

#include <optional>
#include <string>
#include <string_view>

namespace mvx::console {

struct ScriptStep {
    enum class Trigger : std::uint8_t { OnWait, AtTime, AfterPrevious };
    Trigger trigger;
    Cycles at; // AtTime: the time; AfterPrevious and OnWait: the delay
    std::vector<std::uint8_t> bytes;
    unsigned line = 0; // where the step stands in the script, for messages
    // The same step wherever it stands.
    bool operator==(const ScriptStep& o) const {
        return trigger == o.trigger && at == o.at && bytes == o.bytes;
    }
};

// Throws std::invalid_argument with the step's line number and the reason; the message shows
// the script's words with every byte outside printable ASCII as \xNN.
std::vector<ScriptStep> parse_script(std::string_view text);

class ScriptedInput final : public ConsoleEndpoint {
  public:
    explicit ScriptedInput(std::vector<ScriptStep> steps);

    void firmware_sent(Cycles, std::uint8_t) override {}
    void poll(Cycles now, const LineState& line, std::vector<std::uint8_t>& out) override;
    Cycles next_deadline(Cycles now) const override;
    bool finished(const LineState& line) const override;
    const char* finish_reason() const override;
    bool needs_waits() const override; // a wait step can fire only on a seen wait
    std::string progress() const override;

    std::size_t steps_fired() const { return next_; }

  private:
    std::vector<ScriptStep> steps_;
    Cycles due_at(const ScriptStep& step) const;

    std::size_t next_ = 0;
    Cycles last_fired_at_ = 0;
    std::optional<Cycles> wait_seen_at_; // when the wait the next OnWait step serves began
    std::uint64_t last_wait_served_ = 0; // waits_begun when the last OnWait step fired
};

} // namespace mvx::console
