// The counted delay nest the core moves past in whole rounds: what the recogniser takes and
// what it must leave to the engine, and what a number of rounds credits, against the block
// hook's own rules walked block by block.
#include "bench/core/DelayLoop.h"

#include "ThumbBytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mvx::bench {
namespace {

constexpr std::uint32_t kOrigin = 0xA8C;
constexpr std::uint32_t kHead = 0xA90;

// The firmware's delay, as the console image has it at 0xA8C.
std::vector<std::uint16_t> delay_code() {
    return {
        0x2200,         // a8c movs r2, #0
        0xB082,         // a8e sub sp, #8
        0xB908,         // a90 cbnz r0, a96
        0xB002,         // a92 add sp, #8
        0x4770,         // a94 bx lr
        0xF88D, 0x2007, // a96 strb.w r2, [sp, #7]
        0xF89D, 0x3007, // a9a ldrb.w r3, [sp, #7]
        0x2B1F,         // a9e cmp r3, #31
        0xD901,         // aa0 bls.n aa6
        0x3801,         // aa2 subs r0, #1
        0xE7F4,         // aa4 b.n a90
        0xF89D, 0x3007, // aa6 ldrb.w r3, [sp, #7]
        0x3301,         // aaa adds r3, #1
        0xB2DB,         // aac uxtb r3, r3
        0xF88D, 0x3007, // aae strb.w r3, [sp, #7]
        0xE7F2,         // ab2 b.n a9a
    };
}

TEST(DelayLoop, TheFirmwaresDelayIsANestWithItsBlocksAsTheEngineCutsThem) {
    const auto code = halfwords(delay_code());
    const auto nest = delay_nest(code, kOrigin, kHead);
    ASSERT_TRUE(nest.has_value());
    EXPECT_EQ(nest->counter, 0);
    EXPECT_EQ(nest->start_value, 2);
    EXPECT_EQ(nest->scratch, 3);
    EXPECT_EQ(nest->offset, 7u);
    EXPECT_EQ(nest->limit, 31u);
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> blocks{
        {0xA90, 2}, {0xA96, 12}, {0xA9A, 8}, {0xAA2, 4}, {0xAA6, 14}};
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        EXPECT_EQ(nest->blocks[b].pc, blocks[b].first) << "block " << b;
        EXPECT_EQ(nest->blocks[b].size, blocks[b].second) << "block " << b;
    }
    EXPECT_EQ(nest->low(), 0xA90u);
    EXPECT_EQ(nest->high(), 0xAB4u);
    // Only its head, the lone cbnz, and its inner test are what the block cache marks; from
    // either the nest is found.
    const auto block = [&](std::uint32_t pc, std::uint32_t size) {
        return std::span<const std::uint8_t>(code).subspan(pc - kOrigin, size);
    };
    EXPECT_TRUE(may_be_in_delay_nest(block(kHead, 2)));
    EXPECT_TRUE(may_be_in_delay_nest(block(0xA9A, 8)));
    EXPECT_FALSE(may_be_in_delay_nest(block(0xA8C, 6)));  // movs, sub, cbnz
    EXPECT_FALSE(may_be_in_delay_nest(block(0xA96, 12))); // the start runs on through the test
    EXPECT_FALSE(may_be_in_delay_nest(block(0xAA6, 14))); // the step
    EXPECT_FALSE(may_be_in_delay_nest(block(0xAA2, 4)));  // subs, b
    for (const std::uint32_t pc : {0xA90u, 0xA9Au}) {
        const auto found = delay_nest_at(code, kOrigin, pc);
        ASSERT_TRUE(found.has_value()) << std::hex << pc;
        EXPECT_EQ(found->blocks[DelayNest::head].pc, kHead);
    }
    EXPECT_FALSE(delay_nest_at(code, kOrigin, 0xAA6).has_value());
    EXPECT_FALSE(delay_nest_at(code, kOrigin, 0xA96).has_value());
    // Nor is it one from any other address, nor when its code is cut short.
    EXPECT_FALSE(delay_nest(code, kOrigin, 0xA8C).has_value());
    EXPECT_FALSE(delay_nest(code, kOrigin, 0xAA2).has_value());
    EXPECT_FALSE(delay_nest(std::span(code).first(code.size() - 2), kOrigin, kHead).has_value());
}

// Loops like it whose rounds are not all alike, or that do more than count: the core runs
// them.
struct NotANest {
    std::string name;
    std::size_t at; // index of the halfword replaced
    std::vector<std::uint16_t> with;
};

class DelayLoopRefuses : public ::testing::TestWithParam<NotANest> {};

TEST_P(DelayLoopRefuses, TheCoreRunsIt) {
    auto hw = delay_code();
    const NotANest& c = GetParam();
    std::copy(c.with.begin(), c.with.end(), hw.begin() + static_cast<std::ptrdiff_t>(c.at));
    const auto code = halfwords(hw);
    EXPECT_FALSE(delay_nest(code, kOrigin, kHead).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Loops, DelayLoopRefuses,
    ::testing::Values(
        // bl in the inner step in place of adds and uxtb: the call may do anything
        NotANest{"calls", 15, {0xF7FF, 0xFFFE}},
        // the step stores to [sp, #6], not the counter it loads
        NotANest{"stores_elsewhere", 17, {0xF88D, 0x3006}},
        // the test loads through r1 (a peripheral's status, say), not from the stack
        NotANest{"reads_a_peripheral", 7, {0x780B, 0xBF00}},
        // the step loads with write-back (ldrb.w r3, [sp, #7]!): sp moves each round
        NotANest{"moves_the_stack", 13, {0xF81D, 0x3F07}},
        // the step counts the outer counter up: the rounds are not alike
        NotANest{"counts_the_counter", 15, {0x3001}},
        // counted down by two: the outer loop may pass 0 and never end
        NotANest{"counts_down_by_two", 11, {0x3802}},
        // a limit of 255: the byte never passes it
        NotANest{"never_ends", 9, {0x2BFF}},
        // the byte starts from the scratch register, which the loop writes
        NotANest{"starts_from_what_it_writes", 5, {0xF88D, 0x3007}},
        // cbz: leaves the loop while the counter is not 0
        NotANest{"cbz", 2, {0xB108}},
        // bhi: counts while past the limit
        NotANest{"other_condition", 10, {0xD801}},
        // the outer branch goes elsewhere
        NotANest{"outer_goes_elsewhere", 12, {0xE7F3}}),
    [](const auto& info) { return info.param.name; });

// The rounds credit what the block hook would charge block by block: refills where a block
// starts elsewhere than the last fell through to, per the branch that took it there.
TEST(DelayLoop, RoundsCreditWhatTheBlocksChargeOneByOne) {
    const auto code = halfwords(delay_code());
    const auto nest = delay_nest(code, kOrigin, kHead);
    ASSERT_TRUE(nest.has_value());
    DelayInfos infos{};
    for (std::size_t b = 0; b < infos.size(); ++b) {
        infos[b].instructions = static_cast<std::uint32_t>(b + 1);
        infos[b].cycles = static_cast<std::uint32_t>(10 * (b + 1));
        infos[b].branch = BranchTarget::immediate;
        infos[b].refill_into = {0, static_cast<std::uint8_t>(b + 2), 7, 9};
    }
    // Entered from a block that fell through to the head: no refill at the head the first
    // round, its refill every round after.
    const std::uint32_t counter = 5;
    const std::uint8_t first_byte = 30; // two inner counts a round
    DelayRounds r;
    delay_rounds(*nest, infos, BranchTarget::immediate, kHead, counter, first_byte, 3, r);
    std::uint64_t cycles = 0;
    std::uint64_t instructions = 0;
    std::uint32_t fall = kHead;
    const auto enter = [&](DelayNest::Block b) {
        if (nest->blocks[b].pc != fall) {
            cycles += infos[b].refill_into[1];
        }
        cycles += infos[b].cycles;
        instructions += infos[b].instructions;
        fall = nest->blocks[b].end();
    };
    for (int round = 0; round < 3; ++round) {
        enter(DelayNest::head);
        enter(DelayNest::start);
        for (int step = 0; step < 2; ++step) {
            enter(DelayNest::step);
            enter(DelayNest::test);
        }
        enter(DelayNest::down);
    }
    EXPECT_EQ(r.run.cycles, cycles);
    EXPECT_EQ(r.run.instructions, instructions);
    EXPECT_EQ(r.counter, 2u);
    EXPECT_EQ(r.scratch, 32u);
    EXPECT_EQ(r.byte, 32);
    EXPECT_EQ(r.nzcv, 0x20000000u); // subs 3 - 1: C only
    ASSERT_EQ(r.run.blocks.size(), 5u);
    EXPECT_EQ(r.run.blocks[DelayNest::head].entries, 3u);
    EXPECT_EQ(r.run.blocks[DelayNest::step].entries, 6u);
    EXPECT_EQ(r.run.blocks[DelayNest::test].entries, 6u);
    EXPECT_EQ(r.run.first, static_cast<std::size_t>(DelayNest::head));
    EXPECT_EQ(r.run.last, static_cast<std::size_t>(DelayNest::down));
    std::uint64_t back_to_step = 0;
    std::uint64_t back_to_head = 0;
    for (const PassedTransition& t : r.run.transitions) {
        back_to_step += t.from == DelayNest::test && t.to == DelayNest::step ? t.count : 0;
        back_to_head += t.from == DelayNest::down && t.to == DelayNest::head ? t.count : 0;
    }
    EXPECT_EQ(back_to_step, 3u); // one a round: the second count goes on to the test's end
    EXPECT_EQ(back_to_head, 2u); // the last round's is the run's own

    // The flags of the last subs: to 0 sets Z and C; from the most negative value sets V.
    struct Flags {
        std::uint32_t counter;
        std::uint64_t rounds;
        std::uint32_t nzcv;
    };
    for (const Flags& f : {Flags{4, 4, 0x60000000u}, Flags{0x80000001u, 1, 0xA0000000u},
                           Flags{0x80000000u, 1, 0x30000000u}}) {
        DelayRounds flags;
        delay_rounds(*nest, infos, BranchTarget::immediate, kHead, f.counter, 0, f.rounds, flags);
        EXPECT_EQ(flags.nzcv, f.nzcv) << std::hex << f.counter;
    }

    // Inner rounds from the test, entered from a slice's start with no branch before: the
    // first pays no refill, each later one the step's branch back.
    DelayRounds inner;
    delay_inner_rounds(*nest, infos, BranchTarget::none, 0, 10, 4, inner);
    const std::uint64_t inner_round = infos[DelayNest::test].cycles + infos[DelayNest::step].cycles;
    const std::uint64_t refills = infos[DelayNest::step].refill_into[1] + // into the step
                                  infos[DelayNest::test].refill_into[1];  // back to the test
    EXPECT_EQ(inner.run.cycles,
              4 * inner_round + 4 * refills - infos[DelayNest::test].refill_into[1]);
    EXPECT_EQ(inner.byte, 14);
    EXPECT_EQ(inner.scratch, 14u);
    EXPECT_EQ(inner.nzcv, 0u);
    EXPECT_EQ(inner.run.blocks[DelayNest::test].entries, 4u);
    EXPECT_EQ(inner.run.blocks[DelayNest::head].entries, 0u);
    EXPECT_EQ(inner.run.first, static_cast<std::size_t>(DelayNest::test));
    EXPECT_EQ(inner.run.last, static_cast<std::size_t>(DelayNest::step));
    ASSERT_EQ(inner.run.transitions.size(), 2u);
    EXPECT_EQ(inner.run.transitions[1].count, 3u); // step back to the test, but the last
}

} // namespace
} // namespace mvx::bench
