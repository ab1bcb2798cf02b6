// The loads and stores of a block as the trace decodes them to find the instruction of an
// access: every Thumb-2 form, on a table of encodings (as the assembler gives them), each
// with the address it reaches from fixed register values.
#include "bench/core/AccessSites.h"

#include <gtest/gtest.h>

#include <vector>

namespace mvx::bench {
namespace {

// r0 = 0x40005000, r1 = 0x100, r2 = 0x40004000, r3 = 3, r4 = 0x40002500, r5 = 0x40006020,
// sp = 0x20001000.
constexpr std::array<std::uint32_t, 16> kRegs{
    0x40005000, 0x100, 0x40004000, 3, 0x40002500, 0x40006020, 0, 0,
    0,          0,     0,          0, 0,          0x20001000, 0, 0};

std::vector<std::uint8_t> bytes_of(std::initializer_list<std::uint16_t> halfwords) {
    std::vector<std::uint8_t> b;
    for (const std::uint16_t h : halfwords) {
        b.push_back(static_cast<std::uint8_t>(h));
        b.push_back(static_cast<std::uint8_t>(h >> 8));
    }
    return b;
}

TEST(MemoryOperands, EachFormGivesItsDirectionWidthAccessesAndAddress) {
    const struct {
        const char* text;
        std::initializer_list<std::uint16_t> code;
        bool load;
        unsigned width;
        unsigned words;
        std::uint32_t address;
    } cases[] = {
        {"ldrb r0, [r0, #20]", {0x7D00}, true, 8, 1, 0x40005014},
        {"strh r6, [r0, #40]", {0x8506}, false, 16, 1, 0x40005028},
        {"ldr r1, [r2, r3]", {0x58D1}, true, 32, 1, 0x40004003},
        {"ldrsb r1, [r2, r3]", {0x56D1}, true, 8, 1, 0x40004003},
        {"ldrh.w r3, [r4, #136]", {0xF8B4, 0x3088}, true, 16, 1, 0x40002588},
        {"strb.w r1, [r2, #-1]!", {0xF802, 0x1D01}, false, 8, 1, 0x40003FFF},
        {"ldr.w r1, [r0], #4 (post-indexed: the base itself)",
         {0xF850, 0x1B04},
         true,
         32,
         1,
         0x40005000},
        {"ldrsh.w r1, [r2, r3, lsl #1]", {0xF932, 0x1013}, true, 16, 1, 0x40004006},
        {"ldrd r1, r2, [r0, #8]", {0xE9D0, 0x1202}, true, 32, 2, 0x40005008},
        {"strd r1, r2, [r0, #-8]", {0xE940, 0x1202}, false, 32, 2, 0x40004FF8},
        {"stmdb r0, {r1, r2}", {0xE900, 0x0006}, false, 32, 2, 0x40004FF8},
        {"ldmia r0!, {r1, r2, r3}", {0xC80E}, true, 32, 3, 0x40005000},
        {"ldmia.w r0, {r1, r2, r8}", {0xE890, 0x0106}, true, 32, 3, 0x40005000},
        {"push {r4, lr}", {0xB510}, false, 32, 2, 0x20000FF8},
        {"pop {r4, r5}", {0xBC30}, true, 32, 2, 0x20001000},
        {"str r1, [sp, #8]", {0x9102}, false, 32, 1, 0x20001008},
        {"tbb [r0, r1]", {0xE8D0, 0xF001}, true, 8, 1, 0x40005100},
        {"ldrex r1, [r0, #4]", {0xE850, 0x1F01}, true, 32, 1, 0x40005004},
        {"strexh r3, r1, [r0]", {0xE8C0, 0x1F53}, false, 16, 1, 0x40005000},
        {"ldr.w r2, [r5, #-12]", {0xF855, 0x2C0C}, true, 32, 1, 0x40006014},
        {"ldr r0, [pc, #16] at 0x92A (literal: from the aligned pc + 4)",
         {0x4804},
         true,
         32,
         1,
         0x93C},
    };
    for (const auto& c : cases) {
        const auto ops = memory_operands(bytes_of(c.code), 0x92A);
        ASSERT_EQ(ops.size(), 1u) << c.text;
        EXPECT_EQ(ops[0].pc, 0x92Au) << c.text;
        EXPECT_EQ(ops[0].load, c.load) << c.text;
        EXPECT_EQ(ops[0].width, c.width) << c.text;
        EXPECT_EQ(ops[0].words, c.words) << c.text;
        EXPECT_EQ(operand_address(ops[0], kRegs), c.address) << c.text;
    }
}

TEST(MemoryOperands, OthersAreNoTransferAndABranchEndsTheBlock) {
    // movs r0, #1; pld [r0]; ldrb r0, [r0, #20]; bx lr; strh r6, [r0, #40]
    const auto ops =
        memory_operands(bytes_of({0x2001, 0xF890, 0xF000, 0x7D00, 0x4770, 0x8506}), 0x100);
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].pc, 0x106u);
    // A 32-bit encoding cut short at the end of the code is not read past it.
    EXPECT_TRUE(memory_operands(bytes_of({0xF8B4}), 0x100).empty());
    // bl, then a store that belongs to the block after the call's return.
    EXPECT_TRUE(memory_operands(bytes_of({0xF000, 0xF947, 0x8506}), 0x100).empty());
}

} // namespace
} // namespace mvx::bench
