/*
 * Converts between time text and core cycles using integer arithmetic, with a double only for
 * to_seconds().
 */
#include "TimeSpec.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <limits>

namespace mvx::bench {

std::optional<model::Cycles> parse_time(std::string_view text) {
    std::uint64_t number = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    // An empty text, a sign, a leading space or a number beyond 64 bits ends here.
    if (ec != std::errc{} || end == text.data()) {
        return std::nullopt;
    }
    const std::string_view unit(end, static_cast<std::size_t>(text.data() + text.size() - end));
    struct Unit {
        std::string_view name;
        std::uint64_t cycles_num; // cycles per unit = num / den
        std::uint64_t den;
    };
    constexpr std::array units{
        Unit{"c", 1, 1}, Unit{"s", model::kCoreHz, 1}, Unit{"ms", model::kCoreHz, 1'000},
        Unit{"us", model::kCoreHz, 1'000'000}, Unit{"ns", model::kCoreHz, 1'000'000'000}};
    for (const Unit& u : units) {
        if (unit == u.name) {
            if (number > std::numeric_limits<std::uint64_t>::max() / u.cycles_num) {
                return std::nullopt;
            }
            // Adding den - 1 rounds up: "100ns" is 1,600,000,000 / 1,000,000,000 = 1.6, so 2
            // cycles.
            return (number * u.cycles_num + u.den - 1) / u.den;
        }
    }
    return std::nullopt;
}

std::string format_time(model::Cycles cycles) {
    // One cycle is 62.5 ns, so both fractions are exact: 4 digits of us, 7 of ms.
    constexpr model::Cycles kPerUs = model::kCoreHz / 1'000'000;
    constexpr model::Cycles kPerMs = model::kCoreHz / 1'000;
    if (cycles < kPerMs) {
        // A cycle is 1/16 us, or 625 ten-thousandths: 241 cycles are 15 us and 1 left over,
        // "15.0625 us". The padding keeps the leading zero.
        return fmt::format("{}.{:04} us", cycles / kPerUs, (cycles % kPerUs) * 625);
    }
    // Here a cycle is 625 units of the seventh decimal: 197530 cycles leave 5530, giving
    // "12.3456250 ms".
    return fmt::format("{}.{:07} ms", cycles / kPerMs, (cycles % kPerMs) * 625);
}

double to_seconds(model::Cycles cycles) {
    return static_cast<double>(cycles) / static_cast<double>(model::kCoreHz);
}

} // namespace mvx::bench
