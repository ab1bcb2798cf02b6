// The times zorvan program takes on its command line: "0.6", "0.6s", "600ms".
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace zorvan {

// zorvan keeps times in whole milliseconds: less than one cannot be kept, and a wait of
// more than an hour is a mistake.
constexpr std::chrono::milliseconds kShortestTime{1};
constexpr std::chrono::milliseconds kLongestTime{3600 * 1000};

// The time written, rounded to the millisecond; none for anything else, NaN and the
// infinities included, and for times outside kShortestTime to kLongestTime.
std::optional<std::chrono::milliseconds> parse_duration(std::string_view text);

} // namespace zorvan
