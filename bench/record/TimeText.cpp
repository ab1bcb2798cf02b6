/*
 * Reads typed times into core cycles and writes cycles back as text. parse does the reading and
 * keeps the reason for a refusal; parse_time drops that reason, and time_problem parses the same
 * text again to word it, so no state passes between the calls. The text forms need no rounding,
 * because a cycle is a whole number of tenths of a nanosecond.
 */
#include "bench/record/TimeText.h"

#include <fmt/format.h>

#include <array>
#include <charconv>

namespace mvx::bench {

namespace {

enum class Problem : std::uint8_t { None, NotATime, TooLong };

struct Parsed {
    model::Cycles cycles = 0;
    Problem problem = Problem::None;
};

Parsed parse(std::string_view text) {
    std::uint64_t number = 0;
    // No sign or leading space is taken, and end stops after the digits, so "-5ms" is refused, and
    // "5 ms" too, since its unit reads " ms".
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The unit has not been looked at yet: a number beyond 64 bits is too long whatever follows
    // it.
    if (ec == std::errc::result_out_of_range) {
        return {0, Problem::TooLong};
    }
    if (ec != std::errc{} || end == text.data()) {
        return {0, Problem::NotATime};
    }
    const std::string_view unit(end, static_cast<std::size_t>(text.data() + text.size() - end));
    struct Unit {
        std::string_view name;
        std::uint64_t per_second; // units in a second
    };
    constexpr std::array units{Unit{"s", 1}, Unit{"ms", 1'000}, Unit{"us", 1'000'000},
                               Unit{"ns", 1'000'000'000}};
    if (unit == "c") {
        return number > kMaxTime ? Parsed{0, Problem::TooLong} : Parsed{number, Problem::None};
    }
    for (const Unit& u : units) {
        if (unit == u.name) {
            // Whole seconds first, so nothing is multiplied beyond the counter's range.
            const std::uint64_t seconds = number / u.per_second;
            // Keeps the product with kCoreHz in range. The sum is tested again below, since
            // 1000000001ms passes here with 1000000 s and a rest of 1.
            if (seconds > kMaxTimeSeconds) {
                return {0, Problem::TooLong};
            }
            const std::uint64_t rest = number % u.per_second; // below 10^9: rest x 16e6 fits
            // Adding per_second - 1 rounds up: 100ns is 1.6 cycles and gives 2.
            const model::Cycles cycles = seconds * model::kCoreHz +
                                         (rest * model::kCoreHz + u.per_second - 1) / u.per_second;
            return cycles > kMaxTime ? Parsed{0, Problem::TooLong} : Parsed{cycles, Problem::None};
        }
    }
    return {0, Problem::NotATime};
}

bool is_bare_zero(std::string_view text) {
    return !text.empty() && text.find_first_not_of('0') == std::string_view::npos;
}

} // namespace

std::optional<model::Cycles> parse_time(std::string_view text) {
    const Parsed p = parse(text);
    if (p.problem != Problem::None) {
        return std::nullopt;
    }
    return p.cycles;
}

std::optional<model::Cycles> parse_time_argument(std::string_view text) {
    return is_bare_zero(text) ? std::optional<model::Cycles>{0} : parse_time(text);
}

// Follows parse_time: a bare 0, which parse_time_argument accepts, is "not a time" here.
std::string time_problem(std::string_view text) {
    switch (parse(text).problem) {
    case Problem::None:
        return "";
    case Problem::TooLong:
        return fmt::format("longer than the {} s of emulated time the bench runs at most",
                           kMaxTimeSeconds);
    case Problem::NotATime:
        break;
    }
    return "not a time (a number and s, ms, us, ns or c for cycles)";
}

std::string spacing_text(model::Cycles c) {
    // One cycle is 62.5 ns: in tenths of a nanosecond every spacing is a whole number.
    const std::uint64_t tenth_ns = c * 625;
    struct Unit {
        std::uint64_t tenths;
        const char* name;
    };
    constexpr std::array units{Unit{10'000'000'000, "s"}, Unit{10'000'000, "ms"},
                               Unit{10'000, "us"}, Unit{10, "ns"}};
    for (const Unit& u : units) {
        // The largest unit the span fills wins: 2000000 cycles are 1250000000 tenths, so 125 ms.
        // The last unit takes whatever is left, 0 included.
        if (tenth_ns >= u.tenths || u.tenths == 10) {
            // The fraction has as many digits as the unit has zeros, so the trimming below stops
            // at the point: "10.0000000" becomes "10".
            std::string digits = fmt::format("{}.{:0{}}", tenth_ns / u.tenths, tenth_ns % u.tenths,
                                             fmt::format("{}", u.tenths).size() - 1);
            digits.erase(digits.find_last_not_of('0') + 1);
            if (digits.back() == '.') {
                digits.pop_back();
            }
            return digits + " " + u.name;
        }
    }
    return "";
}

std::string format_time(model::Cycles cycles) {
    // One cycle is 62.5 ns, so both fractions are exact: 4 digits of us, 7 of ms.
    constexpr model::Cycles kPerUs = model::kCoreHz / 1'000'000;
    constexpr model::Cycles kPerMs = model::kCoreHz / 1'000;
    if (cycles < kPerMs) {
        // 241 cycles are 15 us and 1 cycle over, 1 x 625, hence "15.0625 us".
        return fmt::format("{}.{:04} us", cycles / kPerUs, (cycles % kPerUs) * 625);
    }
    return fmt::format("{}.{:07} ms", cycles / kPerMs, (cycles % kPerMs) * 625);
}

double to_seconds(model::Cycles cycles) {
    return static_cast<double>(cycles) / static_cast<double>(model::kCoreHz);
}

} // namespace mvx::bench
