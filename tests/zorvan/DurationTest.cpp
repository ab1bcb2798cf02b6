// The times zorvan program takes: what is read, what is refused with the usual line.
#include "Duration.h"

#include <gtest/gtest.h>

namespace zorvan {
namespace {

using std::chrono::milliseconds;

TEST(Duration, SecondsOrMillisecondsRoundedToTheMillisecond) {
    const struct {
        const char* text;
        milliseconds read;
    } cases[] = {{"0.6", milliseconds(600)},       {"0.6s", milliseconds(600)},
                 {"600ms", milliseconds(600)},     {"1ms", milliseconds(1)},
                 {"0.0014s", milliseconds(1)},     {"1.5ms", milliseconds(2)},
                 {"3600s", milliseconds(3600000)}, {"1e3ms", milliseconds(1000)}};
    for (const auto& c : cases) {
        EXPECT_EQ(parse_duration(c.text), c.read) << c.text;
    }
}

// NaN and the infinities have no cast to an integer; below a millisecond zorvan would keep 0.
TEST(Duration, NotANumberInfinityAndTimesZorvanCannotKeepAreRefused) {
    for (const char* text :
         {"nan", "NaN", "nans", "inf", "infinity", "-inf", "1e400", "0", "-1s", "0.0001", "0.0004s",
          "0.5ms", "0.999ms", "3600.001s", "fast", "", "s", "1 s", "0x10"}) {
        EXPECT_EQ(parse_duration(text), std::nullopt) << text;
    }
}

} // namespace
} // namespace zorvan
