/*
 * Checks how a block's raw Thumb-2 bytes are counted into instructions, and how a branch to its
 * own address is told from other code.
 */
#include "bench/core/BlockCost.h"
#include "ThumbBytes.h"

#include <gtest/gtest.h>

#include <vector>

namespace mvx::bench {
namespace {

struct CountCase {
    const char* what;
    std::vector<std::uint8_t> code;
    unsigned instructions;
};

TEST(ThumbInstructionCount, TellsSixteenFromThirtyTwoBitEncodingsByTheTopFiveBits) {
    // Top five bits 11101, 11110 or 11111 take the next halfword along: 0xE9CD starts 11101, so
    // its pair counts 1, while 0xE7F4 starts 11100 and counts 1 alone.
    const CountCase cases[] = {
        {"movs r0,#0; bx lr", halfwords({0x2000, 0x4770}), 2},
        {"bl (F000 F893)", halfwords({0xF000, 0xF893}), 1},
        {"ldrb.w (F89D 3007) then cmp", halfwords({0xF89D, 0x3007, 0x2B1F}), 2},
        {"strd (E9CD 3402), top bits 11101", halfwords({0xE9CD, 0x3402}), 1},
        {"b.n (E7F4), top bits 11100: 16-bit", halfwords({0xE7F4}), 1},
        {"mvn.w (F06F 0506) then bx", halfwords({0xF06F, 0x0506, 0x4728}), 2},
        {"nothing", {}, 0},
    };
    for (const CountCase& c : cases) {
        EXPECT_EQ(thumb_instruction_count(c.code), c.instructions) << c.what;
    }
}

TEST(BranchToSelf, OnlyAnUnconditionalBranchWithZeroOffset) {
    // The offset counts from the branch's address plus 4, so 0xE7FE holds -2 halfwords, or -4
    // bytes; 0xE7FD holds -3 and lands 2 bytes earlier.
    EXPECT_TRUE(is_branch_to_self(halfwords({0xE7FE})));         // b.n .
    EXPECT_TRUE(is_branch_to_self(halfwords({0xF7FF, 0xBFFE}))); // b.w .
    EXPECT_FALSE(is_branch_to_self(halfwords({0xE7FD})));        // b.n .-2
    EXPECT_FALSE(is_branch_to_self(halfwords({0xD0FE})));        // beq . : leaves on a flag
    EXPECT_FALSE(is_branch_to_self(halfwords({0x4770})));        // bx lr
    // With no halfword to decode, the answer must be false.
    EXPECT_FALSE(is_branch_to_self({}));
}

} // namespace
} // namespace mvx::bench
