// Emulated times on the command line: a number and a unit, "5ms", "200us", "16000c".
#pragma once

#include "Board.h"

#include <optional>
#include <string>
#include <string_view>

namespace mvx::bench {

// Units s, ms, us, ns (rounded up to whole cycles of the 16 MHz core) and c (cycles).
// nullopt for anything else, a missing unit included.
std::optional<model::Cycles> parse_time(std::string_view text);

// Cycles as a time, exact (one cycle is 62.5 ns): "15.0625 us" below a millisecond,
// "12.3456250 ms" from there on.
std::string format_time(model::Cycles cycles);
double to_seconds(model::Cycles cycles);

} // namespace mvx::bench
