// Emulated times as given on the command line and in scripts: a number and a unit, "5ms",
// "200us", "16000c".
#pragma once

#include "Board.h"

#include <optional>
#include <string>
#include <string_view>

namespace mvx::bench {

// The longest time the bench takes: a million seconds of emulated time (about 11.6 days),
// far beyond any run, and far enough below the cycle counter's range that adding two such
// times never wraps.
constexpr model::Cycles kMaxTimeSeconds = 1'000'000;
constexpr model::Cycles kMaxTime = kMaxTimeSeconds * model::kCoreHz;

// Units s, ms, us, ns (rounded up to whole cycles of the 16 MHz core) and c (cycles).
// nullopt for anything else, a missing unit included, and for a time above kMaxTime.
std::optional<model::Cycles> parse_time(std::string_view text);

// The same for an option's value, where a bare 0 is zero in every unit and so needs none
// (in a script a bare number is a byte, never a time).
std::optional<model::Cycles> parse_time_argument(std::string_view text);

// Why `text` is not a time, in words for an error message ("" when it is one).
std::string time_problem(std::string_view text);

// Cycles as a time, exact (one cycle is 62.5 ns): "15.0625 us" below a millisecond,
// "12.3456250 ms" from there on.
std::string format_time(model::Cycles cycles);
double to_seconds(model::Cycles cycles);
// A span of cycles, as short as it is exact: "125 ms", "1.5 s", "63.5 us", "62.5 ns".
std::string spacing_text(model::Cycles cycles);

} // namespace mvx::bench
