// The coverage tally on its own: block starts and the two ways out of each block's end, with a
// block that branches back to its own start counted in bulk, read in the middle of its rounds,
// cut short by a stop, left by an exception entry, and a start seen with two sizes.
#include "bench/core/CoverageTally.h"

#include <gtest/gtest.h>

namespace mvx::bench {
namespace {

constexpr std::uint32_t kOrigin = 0x100;

std::uint32_t slot(std::uint32_t address) {
    return (address - kOrigin) >> 1;
}

TEST(CoverageTally, ALoopOfOneBlockCountsEveryRoundAndEveryWayOut) {
    CoverageTally tally(kOrigin, 0x40);
    for (int i = 0; i < 3; ++i) {
        tally.entered(0x100, 8); // a loop of one block: [0x100, 0x108) back to 0x100
    }
    // Read in the middle of the rounds: those so far, and the rounds after still count.
    EXPECT_EQ(tally.starts()[slot(0x100)].count, 3u);
    EXPECT_EQ(tally.ends()[slot(0x108)].taken, 2u);
    tally.entered(0x100, 8);
    tally.entered(0x100, 8);
    tally.entered(0x108, 4); // out of the loop: falls through to the next block
    tally.entered(0x100, 8); // the next block branches back
    tally.entered(0x100, 8);
    tally.went_to(0x120); // an exception entry leaves the loop at its end
    for (int i = 0; i < 3; ++i) {
        tally.entered(0x120, 2);
    }
    tally.cut(0x120, 2, 0); // a debugger's stop before the third round's instruction

    const auto& starts = tally.starts();
    const auto& ends = tally.ends();
    EXPECT_EQ(starts[slot(0x100)].size, 8u);
    EXPECT_EQ(starts[slot(0x100)].count, 7u);
    EXPECT_EQ(starts[slot(0x108)].count, 1u);
    EXPECT_EQ(starts[slot(0x120)].count, 2u);
    // End 0x108: four rounds back in the first loop, one in the second, the exception entry;
    // one fall-through.
    EXPECT_EQ(ends[slot(0x108)].taken, 6u);
    EXPECT_EQ(ends[slot(0x108)].fell_through, 1u);
    EXPECT_EQ(ends[slot(0x10C)].taken, 1u);
    EXPECT_EQ(ends[slot(0x10C)].fell_through, 0u);
    EXPECT_EQ(ends[slot(0x122)].taken, 2u); // into the second and third rounds
    EXPECT_TRUE(tally.other_sizes().empty());
}

TEST(CoverageTally, AStartSeenWithAnotherSizeCountsApartEachRound) {
    CoverageTally tally(kOrigin, 0x40);
    tally.entered(0x100, 8);
    for (int i = 0; i < 4; ++i) {
        tally.entered(0x100, 4); // the same start, a shorter block (a stop within it)
    }
    tally.forget();
    tally.entered(0x100, 8);
    tally.entered(0x100, 8);
    EXPECT_EQ(tally.starts()[slot(0x100)].count, 3u);
    EXPECT_EQ(tally.other_sizes().at((std::uint64_t{0x100} << 32) | 4), 4u);
    // End 0x108: the long block into the short one, and the last round back; end 0x104: the
    // short block into itself three times (forget() drops the fourth's way out).
    EXPECT_EQ(tally.ends()[slot(0x108)].taken, 2u);
    EXPECT_EQ(tally.ends()[slot(0x104)].taken, 3u);

    tally.clear();
    tally.entered(0x100, 8);
    EXPECT_EQ(tally.starts()[slot(0x100)].count, 1u);
    EXPECT_EQ(tally.ends()[slot(0x108)].taken, 0u);
}

} // namespace
} // namespace mvx::bench
