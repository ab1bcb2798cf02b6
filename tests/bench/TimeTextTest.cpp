/*
 * Pins how time text becomes cycles of the 16 MHz core and how cycles are printed back. The script
 * form, parse_time, and the option form, parse_time_argument, are held to the same limit of
 * 1000000 s but differ on a bare zero. For text the option form refuses, time_problem must give
 * the reason.
 */
#include "bench/record/TimeText.h"

#include <gtest/gtest.h>

namespace mvx::bench {
namespace {

// The limit is on the time and not on the digits: 1152921504606ns is about 1153 s and passes,
// while 1000000000000ms is a billion seconds and is refused.
TEST(ParseTime, EveryUnitInCyclesOfTheSixteenMegahertzCore) {
    const struct {
        const char* text;
        std::optional<model::Cycles> cycles;
    } cases[] = {
        {"16000c", 16000},
        {"5ms", 80000},
        {"200us", 3200},
        {"1s", 16'000'000},
        {"1ns", 1},
        {"62ns", 1},
        {"63ns", 2},
        {"0c", 0},
        {"5", std::nullopt},
        {"ms", std::nullopt},
        {"5 ms", std::nullopt},
        {"-5ms", std::nullopt},
        {"5min", std::nullopt},
        {"", std::nullopt},
        {"99999999999999999999s", std::nullopt},
        // Up to a million seconds, and never wrapped round to a small count.
        {"1000000s", 16'000'000'000'000},
        {"1000001s", std::nullopt},
        {"1000000000000ms", std::nullopt},
        {"1152921504606ns", 18'446'744'074}, // x 16e6, rounded up, is just past 2^64
        {"18446744073709551615ns", std::nullopt},
        {"16000000000000c", 16'000'000'000'000},
        {"16000000000001c", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_time(c.text), c.cycles) << c.text;
    }
}

TEST(ParseTime, AnOptionTakesABareZeroAsZeroAndSaysWhyOthersAreNoTime) {
    const struct {
        const char* text;
        std::optional<model::Cycles> cycles;
        // A part of the message and not the whole, looked up only where cycles is std::nullopt;
        // accepted rows leave it empty.
        const char* problem;
    } cases[] = {
        {"0", 0, ""},
        {"000", 0, ""},
        {"0ms", 0, ""},
        {"5", std::nullopt, "not a time"},
        {"", std::nullopt, "not a time"},
        {"1152921504606ns", 18'446'744'074, ""},
        {"1000001s", std::nullopt, "longer than the 1000000 s"},
        {"99999999999999999999s", std::nullopt, "longer than the 1000000 s"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_time_argument(c.text), c.cycles) << c.text;
        if (!c.cycles) {
            EXPECT_NE(time_problem(c.text).find(c.problem), std::string::npos)
                << c.text << ": " << time_problem(c.text);
        }
    }
    EXPECT_EQ(parse_time("0"), std::nullopt) << "in a script a bare number is a byte";
}

// The unit changes at 16000 cycles: 16 * 999 + 15 is one cycle short of 1 ms and still prints in
// microseconds.
TEST(FormatTime, ExactToTheCycleInMicrosecondsThenMilliseconds) {
    EXPECT_EQ(format_time(0), "0.0000 us");
    EXPECT_EQ(format_time(1), "0.0625 us");
    EXPECT_EQ(format_time(16 * 999 + 15), "999.9375 us");
    EXPECT_EQ(format_time(16000), "1.0000000 ms");
    EXPECT_EQ(format_time(16000 * 1234 + 1), "1234.0000625 ms");
}

} // namespace
} // namespace mvx::bench
