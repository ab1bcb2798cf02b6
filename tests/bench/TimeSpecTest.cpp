/*
 * Checks conversion both ways between time text and cycles at 16 MHz: parse_time gives a count or
 * std::nullopt, and a part cycle rounds up, so at 62.5 ns a cycle 62ns is 1 and 63ns is 2.
 */
#include "TimeSpec.h"

#include <gtest/gtest.h>

namespace mvx::bench {
namespace {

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
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_time(c.text), c.cycles) << c.text;
    }
}

// A cycle is 0.0625 us or 0.0000625 ms, so four and then seven decimals print it exactly.
TEST(FormatTime, ExactToTheCycleInMicrosecondsThenMilliseconds) {
    EXPECT_EQ(format_time(0), "0.0000 us");
    EXPECT_EQ(format_time(1), "0.0625 us");
    EXPECT_EQ(format_time(16 * 999 + 15), "999.9375 us");
    EXPECT_EQ(format_time(16000), "1.0000000 ms");
    EXPECT_EQ(format_time(16000 * 1234 + 1), "1234.0000625 ms");
}

} // namespace
} // namespace mvx::bench
