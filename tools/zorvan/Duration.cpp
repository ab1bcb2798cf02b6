/*
 * Reads a number with an optional unit, seconds if none is given, into whole milliseconds.
 */
#include "Duration.h"

#include <charconv>
#include <cmath>

namespace zorvan {

std::optional<std::chrono::milliseconds> parse_duration(std::string_view number) {
    double scale = 1000.0;
    // Tested before "s", which "600ms" ends with too: the other order would leave "600m" and
    // refuse it.
    if (number.ends_with("ms")) {
        number.remove_suffix(2);
        scale = 1.0;
    } else if (number.ends_with("s")) {
        number.remove_suffix(1);
    }
    double value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || end != number.data() + number.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    const double ms = value * scale;
    // Compared before any cast: a double outside the integer's range has no defined cast.
    if (!(ms >= static_cast<double>(kShortestTime.count()) &&
          ms <= static_cast<double>(kLongestTime.count()))) {
        return std::nullopt;
    }
    // Rounding comes after the range check, so 0.6 ms is refused, not rounded up to 1.
    return std::chrono::milliseconds(std::llround(ms));
}

} // namespace zorvan
