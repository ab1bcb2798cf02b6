// The firmware's UART output as the module's expect and fail patterns read it: every byte with
// the emulated time it was sent, from the oldest byte a pattern may still need. Patterns are
// matched only against what came since they last looked (an exact text against the new bytes
// and its own length before them, a regular expression against a bounded window), so waiting
// costs nothing while the firmware is silent and stays linear while it talks.
#pragma once

#include "bench/run/Session.h"

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mvx::python {

namespace py = pybind11;

// A pattern: exact text, or a compiled re.Pattern over bytes or over text (the output taken
// as Latin-1, one character a byte).
struct Pattern {
    std::string exact;         // when regex is none
    py::object regex;          // re.Pattern, or none
    bool text = false;         // regex over str
    std::string shown;         // for messages, escaped
    std::uint64_t floor = 0;   // no match starts before this (absolute output offset)
    std::uint64_t scanned = 0; // where it looked last
};

struct Found {
    std::uint64_t start, end; // absolute offsets of the match
    py::object match;         // re.Match, or null for exact text
};

class OutputWatch final : public model::BoardObserver {
  public:
    // A regular expression sees at most this much output before the newest bytes.
    static constexpr std::size_t kRegexWindow = 64 * 1024;
    // Output kept past what every pattern has read is dropped beyond this, a half at a time.
    static constexpr std::size_t kKept = 1u << 20;

    void on_uart_tx(model::Cycles at, std::uint8_t byte) override;

    void clear(); // a state was loaded: the output starts afresh
    std::uint64_t end() const { return base_ + bytes_.size(); }
    std::uint64_t base() const { return base_; }
    // Where the next expect starts reading (absolute); moved past each match.
    std::uint64_t cursor() const { return cursor_; }
    void consume_to(std::uint64_t at);
    // The bytes from `from` (clamped to what is kept) to the end.
    std::string_view since(std::uint64_t from) const;
    model::Cycles time_of(std::uint64_t offset) const; // when the byte at `offset` was sent

    // Looks for `p` in what came since it last looked, from its floor on. Calls into Python
    // for a regular expression: the caller holds the GIL then.
    std::optional<Found> scan(Pattern& p);

    // The last `lines` lines of the output, escaped, for messages.
    std::string tail(std::size_t lines) const;

  private:
    std::string bytes_;
    std::vector<model::Cycles> times_;
    std::uint64_t base_ = 0;
    std::uint64_t cursor_ = 0;
};

} // namespace mvx::python
