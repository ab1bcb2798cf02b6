// The one Thumb decoder every reader of code goes through, on a table of encodings (as the
// assembler gives them): size, kind, the branch flags, where a direct branch goes, where a
// literal lies, and where the engine ends its block.
#include "bench/core/ThumbDecode.h"
#include "ThumbBytes.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace mvx::bench {
namespace {

// Checks decode_thumb against hand-written encodings, comparing the fields of its result one by
// one. Each test turns halfwords into little-endian bytes with halfwords(), decodes them at a
// chosen address, asserts that a result came back, and only then reads its fields. The first test
// covers size, kind, control flow and pc-relative addresses; the second covers divides and code
// that ends too early; the third covers the operands of counting steps, stores and conditional
// branches. The tests share no mutable state, so they may run in any order.
constexpr bool kCond = true;
constexpr bool kLink = true;
constexpr bool kPc = true;
constexpr bool kEnds = true;

TEST(ThumbDecode, EachEncodingGivesItsSizeKindBranchAndBlockEnd) {
    // In Thumb code the pc reads as the instruction's address plus 4, here 0x106. The pc-relative
    // loads round that down to a multiple of 4, so `ldr r0, [pc, #8]` reads at 0x104 + 8 = 0x10C;
    // without the rounding it would be 0x10E. The tbb row expects its table at kAt + 4 = 0x106,
    // unrounded. An address that is already a multiple of 4 would not tell the two rules apart.
    constexpr std::uint32_t kAt = 0x102; // 2 modulo 4: a literal's base is rounded down
    // The rows are positional, so a new field must be added at the same place in each of them. The
    // flag constants are all true and only name their column; a clear flag is written as plain
    // false.
    const struct {
        const char* text;
        std::initializer_list<std::uint16_t> code;
        unsigned bytes;
        ThumbKind kind;
        // writes_pc is expected only for loads that put a value in pc, such as `pop {r4, pc}`; `bx
        // lr` and `mov pc, r0` leave it clear and are told by their kind. ends_block does not
        // follow from the kind alone: nop and udf are both `other`, yet only udf ends a block, and
        // wfi differs between its two-byte and four-byte forms.
        bool conditional, link, writes_pc, ends_block;
        // An empty optional demands that the decoder report no address at all, which is different
        // from address 0. Branches through a register therefore have no target. For a direct
        // branch, `beq .+8` holds the offset 2, counted in halfwords from the pc: 0x102 + 4 + 2 *
        // 2 = 0x10A.
        std::optional<std::uint32_t> target;
        std::optional<std::uint32_t> literal;
    } cases[] = {
        {"b.n .", {0xE7FE}, 2, ThumbKind::branch, false, false, false, kEnds, kAt, {}},
        {"beq .+8", {0xD002}, 2, ThumbKind::branch, kCond, false, false, kEnds, kAt + 8, {}},
        {"cbz r0, .+6", {0xB108}, 2, ThumbKind::branch, kCond, false, false, kEnds, kAt + 6, {}},
        {"bl .+8", {0xF000, 0xF802}, 4, ThumbKind::branch, false, kLink, false, kEnds, kAt + 8, {}},
        {"bl .-4", {0xF7FF, 0xFFFC}, 4, ThumbKind::branch, false, kLink, false, kEnds, kAt - 4, {}},
        {"b.w .+8",
         {0xF000, 0xB802},
         4,
         ThumbKind::branch,
         false,
         false,
         false,
         kEnds,
         kAt + 8,
         {}},
        {"bne.w .+8",
         {0xF040, 0x8002},
         4,
         ThumbKind::branch,
         kCond,
         false,
         false,
         kEnds,
         kAt + 8,
         {}},
        {"bx lr", {0x4770}, 2, ThumbKind::branch_register, false, false, false, kEnds, {}, {}},
        {"blx r3", {0x4798}, 2, ThumbKind::branch_register, false, kLink, false, kEnds, {}, {}},
        {"mov pc, r0", {0x4687}, 2, ThumbKind::branch_register, false, false, false, kEnds, {}, {}},
        {"pop {r4, pc}", {0xBD10}, 2, ThumbKind::load_multiple, false, false, kPc, kEnds, {}, {}},
        {"push {r4, lr}",
         {0xB510},
         2,
         ThumbKind::store_multiple,
         false,
         false,
         false,
         false,
         {},
         {}},
        {"ldr pc, [sp], #4",
         {0xF85D, 0xFB04},
         4,
         ThumbKind::load,
         false,
         false,
         kPc,
         kEnds,
         {},
         {}},
        {"ldmia.w r0, {r1, pc}",
         {0xE890, 0x8002},
         4,
         ThumbKind::load_multiple,
         false,
         false,
         kPc,
         kEnds,
         {},
         {}},
        {"tbb [pc, r1]",
         {0xE8DF, 0xF001},
         4,
         ThumbKind::table_branch,
         false,
         false,
         false,
         kEnds,
         {},
         kAt + 4},
        {"ldr r0, [pc, #8]",
         {0x4802},
         2,
         ThumbKind::load,
         false,
         false,
         false,
         false,
         {},
         0x104 + 8},
        {"ldr.w r0, [pc, #-8]",
         {0xF85F, 0x0008},
         4,
         ThumbKind::load,
         false,
         false,
         false,
         false,
         {},
         0x104 - 8},
        {"ldrd r0, r1, [pc, #8]",
         {0xE9DF, 0x0102},
         4,
         ThumbKind::load_dual,
         false,
         false,
         false,
         false,
         {},
         0x104 + 8},
        {"str r0, [r1, #4]", {0x6048}, 2, ThumbKind::store, false, false, false, false, {}, {}},
        {"strex r2, r0, [r1]",
         {0xE841, 0x0200},
         4,
         ThumbKind::store_exclusive,
         false,
         false,
         false,
         false,
         {},
         {}},
        {"wfi", {0xBF30}, 2, ThumbKind::wfi, false, false, false, false, {}, {}},
        {"wfi.w", {0xF3AF, 0x8003}, 4, ThumbKind::wfi, false, false, false, kEnds, {}, {}},
        {"cpsid i", {0xB672}, 2, ThumbKind::cps, false, false, false, kEnds, {}, {}},
        {"msr primask, r0",
         {0xF380, 0x8810},
         4,
         ThumbKind::msr,
         false,
         false,
         false,
         kEnds,
         {},
         {}},
        {"isb", {0xF3BF, 0x8F6F}, 4, ThumbKind::isb, false, false, false, kEnds, {}, {}},
        {"svc #0", {0xDF00}, 2, ThumbKind::svc, false, false, false, kEnds, {}, {}},
        {"bkpt #1", {0xBE01}, 2, ThumbKind::bkpt, false, false, false, kEnds, {}, {}},
        {"udf #0", {0xDE00}, 2, ThumbKind::other, false, false, false, kEnds, {}, {}},
        {"it eq", {0xBF08}, 2, ThumbKind::it, false, false, false, false, {}, {}},
        {"nop", {0xBF00}, 2, ThumbKind::other, false, false, false, false, {}, {}},
        {"adds r0, #1", {0x3001}, 2, ThumbKind::other, false, false, false, false, {}, {}},
        {"mla r0, r1, r2, r3",
         {0xFB01, 0x3002},
         4,
         ThumbKind::multiply_accumulate,
         false,
         false,
         false,
         false,
         {},
         {}},
        {"umull r0, r1, r2, r3",
         {0xFBA2, 0x0103},
         4,
         ThumbKind::long_multiply,
         false,
         false,
         false,
         false,
         {},
         {}},
    };
    for (const auto& c : cases) {
        const std::vector<std::uint8_t> code = halfwords(c.code);
        const auto t = decode_thumb(code, kAt);
        // Stops the test here, since reading the fields of an empty result would be undefined. The
        // checks after it are EXPECTs, so one run shows every wrong field of a row.
        ASSERT_TRUE(t) << c.text;
        EXPECT_EQ(t->bytes, c.bytes) << c.text;
        EXPECT_FALSE(t->cut) << c.text;
        EXPECT_EQ(t->kind, c.kind) << c.text;
        EXPECT_EQ(t->conditional, c.conditional) << c.text;
        EXPECT_EQ(t->link, c.link) << c.text;
        EXPECT_EQ(t->writes_pc, c.writes_pc) << c.text;
        EXPECT_EQ(t->ends_block, c.ends_block) << c.text;
        EXPECT_EQ(t->target, c.target) << c.text;
        EXPECT_EQ(t->literal, c.literal) << c.text;
    }
}

TEST(ThumbDecode, DividesNameTheirRegistersAndShortCodeIsNoInstruction) {
    // The register numbers in each row all differ, so a mix-up of destination, dividend and
    // divisor shows. In 0xFB91 0xF0F2 the dividend is the low four bits of the first halfword, 1,
    // and the divisor the low four bits of the second, 2.
    const struct {
        const char* text;
        std::initializer_list<std::uint16_t> code;
        unsigned dividend, divisor;
        bool is_signed;
    } divides[] = {{"sdiv r0, r1, r2", {0xFB91, 0xF0F2}, 1, 2, true},
                   {"udiv r3, r4, r5", {0xFBB4, 0xF3F5}, 4, 5, false}};
    for (const auto& d : divides) {
        const auto t = decode_thumb(halfwords(d.code), 0);
        ASSERT_TRUE(t) << d.text;
        EXPECT_EQ(t->kind, ThumbKind::divide) << d.text;
        EXPECT_EQ(t->dividend, d.dividend) << d.text;
        EXPECT_EQ(t->divisor, d.divisor) << d.text;
        EXPECT_EQ(t->is_signed, d.is_signed) << d.text;
    }

    // The first halfword of a bl with the code ending after it: cut, nothing else decoded.
    const auto cut = decode_thumb(halfwords({0xF000}), 0);
    // A cut instruction still gives a result, unlike the inputs of less than a halfword below. Its
    // size, kind and block end are the ones the table expects of a nop, so of the fields checked
    // here only `cut` tells the two apart.
    ASSERT_TRUE(cut);
    EXPECT_TRUE(cut->cut);
    EXPECT_EQ(cut->bytes, 2u);
    EXPECT_EQ(cut->kind, ThumbKind::other);
    EXPECT_FALSE(cut->ends_block);
    EXPECT_FALSE(decode_thumb(std::vector<std::uint8_t>{0x70}, 0)) << "one byte is no halfword";
    EXPECT_FALSE(decode_thumb({}, 0));
}

// The operands the delay loops' recogniser reads: the counting steps' registers and
// immediates, the register a store writes, a write-back, a branch's condition and a cbz's or
// cbnz's register.
TEST(ThumbDecode, CountingStepsNameTheirOperands) {
    // The code is held as a vector because the rows are copied into a std::vector: an
    // initializer_list member would be left pointing at an array that is gone after the
    // declaration. A register of -1 means the instruction names none in that role, as 0 is r0.
    struct Case {
        std::vector<std::uint8_t> code;
        ThumbData op;
        int rd;
        int rn;
        std::uint32_t immediate;
    };
    // `adds r3, #1` has one register field, which must fill both rd and rn, while `adds r2, r1,
    // #1` keeps them apart. The last two rows are near misses, a halfword extension and an
    // addition of a register, and must leave the operands unset.
    const std::vector<Case> cases{
        {halfwords({0x2200}), ThumbData::move_immediate, 2, -1, 0},     // movs r2, #0
        {halfwords({0x2B1F}), ThumbData::compare_immediate, -1, 3, 31}, // cmp r3, #31
        {halfwords({0x3301}), ThumbData::add_immediate, 3, 3, 1},       // adds r3, #1
        {halfwords({0x3801}), ThumbData::subtract_immediate, 0, 0, 1},  // subs r0, #1
        {halfwords({0x1C4A}), ThumbData::add_immediate, 2, 1, 1},       // adds r2, r1, #1
        {halfwords({0x1E8A}), ThumbData::subtract_immediate, 2, 1, 2},  // subs r2, r1, #2
        {halfwords({0xB2DB}), ThumbData::zero_extend_byte, 3, 3, 0},    // uxtb r3, r3
        {halfwords({0xB29B}), ThumbData::none, -1, -1, 0},              // uxth r3, r3
        {halfwords({0x4418}), ThumbData::none, -1, -1, 0},              // add r0, r3
    };
    for (const Case& c : cases) {
        const auto d = decode_thumb(c.code, 0);
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(d->data.op, c.op) << std::hex << halfword(c.code, 0);
        EXPECT_EQ(d->data.rd, c.rd) << std::hex << halfword(c.code, 0);
        EXPECT_EQ(d->data.rn, c.rn) << std::hex << halfword(c.code, 0);
        EXPECT_EQ(d->data.immediate, c.immediate) << std::hex << halfword(c.code, 0);
    }

    struct Transfer {
        std::vector<std::uint8_t> code;
        int source;
        bool writeback;
    };
    // A load has source -1, even though it names a register to fill. The stores use a base
    // register other than the one stored, so taking one for the other fails. Write-back is
    // expected for both the pre-indexed and the post-indexed form, but not for the plain negative
    // offset.
    const std::vector<Transfer> transfers{
        {halfwords({0xF88D, 0x2007}), 2, false},  // strb.w r2, [sp, #7]
        {halfwords({0xF89D, 0x3007}), -1, false}, // ldrb.w r3, [sp, #7]
        {halfwords({0xF81D, 0x3F07}), -1, true},  // ldrb.w r3, [sp, #7]!
        {halfwords({0xF80D, 0x3B01}), 3, true},   // strb.w r3, [sp], #1
        {halfwords({0xF80D, 0x3C01}), 3, false},  // strb.w r3, [sp, #-1]
        {halfwords({0x7019}), 1, false},          // strb r1, [r3]
        {halfwords({0x9102}), 1, false},          // str r1, [sp, #8]
        {halfwords({0x5499}), 1, false},          // strb r1, [r3, r2]
    };
    for (const Transfer& t : transfers) {
        const auto d = decode_thumb(t.code, 0);
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(d->source, t.source) << std::hex << halfword(t.code, 0);
        EXPECT_EQ(d->writeback, t.writeback) << std::hex << halfword(t.code, 0);
    }

    // The offset field is 1 halfword, so the target is 0xA90 + 4 + 2 = 0xA96. The tested register
    // is r0, which a reader must keep apart from the -1 that stands for no register.
    const auto cbnz = decode_thumb(halfwords({0xB908}), 0xA90); // cbnz r0, a96
    ASSERT_TRUE(cbnz.has_value());
    EXPECT_EQ(cbnz->tested, 0);
    EXPECT_TRUE(cbnz->on_nonzero);
    EXPECT_EQ(cbnz->target, 0xA96u);
    const auto cbz = decode_thumb(halfwords({0xB10B}), 0); // cbz r3
    ASSERT_TRUE(cbz.has_value());
    EXPECT_EQ(cbz->tested, 3);
    EXPECT_FALSE(cbz->on_nonzero);
    // The condition is the encoding's own four-bit number, the 9 in 0xD901. A branch on the flags
    // tests no register, hence -1 for `tested`.
    const auto bls = decode_thumb(halfwords({0xD901}), 0xAA0); // bls.n aa6
    ASSERT_TRUE(bls.has_value());
    EXPECT_EQ(bls->condition, 9);
    EXPECT_EQ(bls->tested, -1);
    // The unconditional branch needs -1 because condition 0 is already taken by eq.
    const auto b = decode_thumb(halfwords({0xE7F4}), 0xAA4); // b.n a90: no condition
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(b->condition, -1);
}

} // namespace
} // namespace mvx::bench
