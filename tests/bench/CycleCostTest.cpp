/*
 * Pins the static cycle model for Thumb code against hand-encoded instruction sequences and one
 * real firmware loop. block_cycles prices a run of instructions as if its closing branch were not
 * taken and reports what kind of branch that was; branch_refill prices the jump from that kind,
 * the target address and the first halfword found there. A taken path is therefore the sum of the
 * two, and the later tests add them that way. divide_cycles and divide_at cover divides apart,
 * because their cost depends on operand values the block alone does not give. The last test cuts a
 * loop out of the firmware image and adds up one whole round.
 */
#include "bench/core/CycleCost.h"

#include "ElfFile.h"
#include "ThumbBytes.h"
#include "bench/core/BlockCost.h"
#include "bench/core/ThumbCode.h"

#include <gtest/gtest.h>

#include <vector>

namespace mvx::bench {
namespace {

// Both addresses are word-aligned, so a row can work out where each of its instructions falls
// modulo 4. The alignment of a 32-bit instruction after a refill changes its cost, so moving
// either constant by 2 would change some expected figures.
constexpr std::uint32_t kFlashCode = 0x100;
constexpr std::uint32_t kRamCode = 0x20000100;

struct BlockCase {
    const char* what;
    std::vector<std::uint8_t> code;
    std::uint32_t cycles;
    // Rows that leave this out assert that the block does not end in a branch, since the kind is
    // compared for every row.
    BranchTarget branch = BranchTarget::none;
};

// Runs with the default options, under which flash adds no wait states. Mismatches are reported
// with the row's text and do not stop the loop, so one run shows all the rows that disagree.
void expect_blocks(const std::vector<BlockCase>& cases, std::uint32_t address = kFlashCode) {
    for (const BlockCase& c : cases) {
        const BlockCycles block = block_cycles(c.code, address);
        EXPECT_EQ(block.cycles_if_not_taken, c.cycles) << c.what;
        EXPECT_EQ(block.branch, c.branch) << c.what;
    }
}

// Each row sums its instructions, so a single wrong cost shows up as a wrong total. The two
// divides cost 12 each here, the same as a full 32-bit quotient in divide_cycles, because the
// block does not know the operands.
TEST(BlockCycles, DataProcessingAndMultiplies) {
    expect_blocks({
        {"movs, adds, lsls, cmp, uxtb, ubfx, add.w shifted, tst.w: one each",
         halfwords({0x2001, 0x1840, 0x00C2, 0x4290, 0xB2C3, 0xF3C3, 0x0442, 0xEB04, 0x0583, 0xF015,
                    0x0F04}),
         8},
        {"muls 1, mul.w 1, mla 2, mls 2",
         halfwords({0x4348, 0xFB01, 0xF002, 0xFB01, 0x3002, 0xFB01, 0x3012}), 6},
        {"umull, smull 5; umlal, smlal 7: the worst case",
         halfwords({0xFBA2, 0x0103, 0xFB82, 0x0103, 0xFBE2, 0x0103, 0xFBC2, 0x0103}), 24},
        {"udiv, sdiv at the static figure", halfwords({0xFBB1, 0xF0F2, 0xFB94, 0xF3F5}), 24},
    });
}

// A load costs 2, and a load straight after another costs 1 unless its base or offset is the
// register just loaded. In the fourth row the second and third loads overlap, while ldrsh takes
// its base from the r2 loaded just before and pays 2 again: 2 + 1 + 1 + 2 = 6.
TEST(BlockCycles, LoadsPipelineUnlessTheAddressNeedsThePreviousLoad) {
    expect_blocks({
        {"ldr r0,[r1]; ldr r2,[r3,#4]; ldrb r4,[r5]: 2 + 1 + 1",
         halfwords({0x6808, 0x685A, 0x782C}), 4},
        {"ldr r0,[r1]; ldr r2,[r0]: the base is the loaded register", halfwords({0x6808, 0x6802}),
         4},
        {"ldr r0,[r1]; ldrh r2,[r3,r0]: so is the offset", halfwords({0x6808, 0x5A1A}), 4},
        {"ldrsb.w r2,[r3,#-1]; ldr.w r2,[r3,r0,lsl #2]; ldr r2,[sp,#8]; ldrsh r1,[r2,r3]",
         halfwords({0xF913, 0x2C01, 0xF853, 0x2020, 0x9A02, 0x5ED1}), 2 + 1 + 1 + 2},
        {"ldr; adds; ldr: a data instruction between breaks the pipeline",
         halfwords({0x6808, 0x1840, 0x685A}), 5},
        {"ldrex r0,[r1]; strex r2,r0,[r1]: pipelined like loads",
         halfwords({0xE851, 0x0F00, 0xE841, 0x0200}), 3},
        {"pop {r4-r7}; ldr r0,[r1]: nothing pipelines after a pop", halfwords({0xBCF0, 0x6808}),
         5 + 2},
    });
}

// A store with an immediate offset costs 1 when the next instruction leaves memory alone and 2
// when another access follows, so its price depends on its successor. In str, strb, movs the first
// store pays 2, the second 1 and movs 1, giving 4. A store that ends the block has no visible
// successor and is priced as buffered.
TEST(BlockCycles, StoresAreBufferedUnlessAMemoryAccessFollows) {
    expect_blocks({
        {"ldr r0,[r1]; str r0,[r2]: pipelined after the load", halfwords({0x6808, 0x6010}), 3},
        {"str r0,[r1]; movs r0,#1", halfwords({0x6008, 0x2001}), 2},
        {"str r0,[r1]; ldr r0,[r1]: the load waits for the store", halfwords({0x6008, 0x6808}), 4},
        {"str; strb; movs: only the second is buffered", halfwords({0x6008, 0x710A, 0x2001}), 4},
        {"strh.w imm, str.w register offset, str.w pre-indexed, movs",
         halfwords({0xF8A1, 0x2004, 0xF840, 0x2001, 0xF840, 0x2D04, 0x2001}), 2 + 2 + 1 + 1},
        {"str last in the block", halfwords({0x6008}), 1},
        {"ldrd r0,r1,[r2]; strd r0,r1,[r2,#8]: 3 each", halfwords({0xE9D2, 0x0100, 0xE9C2, 0x0102}),
         6},
    });
}

// The register count includes lr and pc: push {r4-r7,lr} moves five registers and costs 6. Loading
// pc also makes the block end in a loaded branch, but its refill is left out of the figure.
TEST(BlockCycles, MultipleLoadsAndStoresCostOnePlusTheirRegisters) {
    expect_blocks({
        {"push {r4-r7,lr}", halfwords({0xB5F0}), 6},
        {"pop {r4-r7}", halfwords({0xBCF0}), 5},
        {"ldmia r0!,{r1-r3}; stmdb sp!,{r4-r11}", halfwords({0xC80E, 0xE92D, 0x0FF0}), 4 + 9},
        {"pop {r4,pc}: the refill comes when taken", halfwords({0xBD10}), 3, BranchTarget::loaded},
        {"ldmia.w r0,{r1,r2,pc}", halfwords({0xE890, 0x8006}), 4, BranchTarget::loaded},
    });
}

// The kind follows from how the target becomes known: encoded in the instruction, held in a
// register, or read from memory. Table branches count as loaded and cost 2 for reading the entry.
// Only the final instruction decides, so b.n followed by movs reports none, and high-register
// forms count as branches only when they write pc.
TEST(BlockCycles, TheLastBranchSetsHowTheTargetIsKnown) {
    expect_blocks({
        {"cmp r0,#0; beq.n", halfwords({0x2800, 0xD03B}), 2, BranchTarget::immediate},
        {"b.w", halfwords({0xF000, 0xBF76}), 1, BranchTarget::immediate},
        {"bl", halfwords({0xF000, 0xFF70}), 1, BranchTarget::immediate},
        {"cbz", halfwords({0xB3C1}), 1, BranchTarget::immediate},
        {"bx lr", halfwords({0x4770}), 1, BranchTarget::register_value},
        {"blx r3", halfwords({0x4798}), 1, BranchTarget::register_value},
        {"mov pc,r1", halfwords({0x468F}), 1, BranchTarget::register_value},
        {"add pc,r1", halfwords({0x448F}), 1, BranchTarget::register_value},
        {"ldr.w pc,[sp],#4", halfwords({0xF85D, 0xFB04}), 2, BranchTarget::loaded},
        {"ldr.w pc,[r0,#4]", halfwords({0xF8D0, 0xF004}), 2, BranchTarget::loaded},
        {"tbb [pc,r0]", halfwords({0xE8DF, 0xF000}), 2, BranchTarget::loaded},
        {"tbh [r1,r0,lsl #1]", halfwords({0xE8D1, 0xF010}), 2, BranchTarget::loaded},
        {"a branch inside the block is not the block's end", halfwords({0xE7F9, 0x2001}), 2},
        {"svc: its cost is the exception entry", halfwords({0xDF00}), 1},
        {"add r0,r1; cmp r8,r1; mov r8,r1: high register forms not writing pc",
         halfwords({0x4408, 0x4588, 0x4688}), 3},
    });
}

// After the 16-bit cmp the it costs nothing, so the row totals 1 + 0 + 1 = 2. After the 32-bit
// cmp.w it costs its own cycle, giving 1 + 1 + 1 + 1 = 4. At the start of a block no earlier
// instruction is in view to fold onto, so it is charged as well.
TEST(BlockCycles, ItIsFoldedOntoAPrecedingSixteenBitInstruction) {
    expect_blocks({
        {"cmp r0,#1; it eq; moveq r1,#2", halfwords({0x2801, 0xBF08, 0x2102}), 2},
        {"cmp.w r0,#1000; ite ne; movne; moveq",
         halfwords({0xF5B0, 0x7F7A, 0xBF14, 0x2101, 0x2102}), 4},
        {"it eq first in the block", halfwords({0xBF08, 0x2102}), 2},
    });
}

// An isb carries its refill inside the block, priced by the instruction after it. At 0x100, nop
// then isb puts ubfx at 0x106, across two words, so isb costs 3 instead of 2. The final rows fix
// the fallbacks: unknown or truncated encodings count as one cycle, and empty code as zero.
TEST(BlockCycles, HintsBarriersAndSpecialRegisters) {
    expect_blocks({
        {"nop, nop.w, msr 2, mrs, cpsid, cpsie, dmb, dsb, wfi, bkpt",
         halfwords({0xBF00, 0xF3AF, 0x8000, 0xF380, 0x8810, 0xF3EF, 0x8010, 0xB672, 0xB662, 0xF3BF,
                    0x8F5F, 0xF3BF, 0x8F4F, 0xBF30, 0xBE00}),
         11},
        {"isb; nop: the refill of a 16-bit instruction", halfwords({0xF3BF, 0x8F6F, 0xBF00}),
         2 + 1},
        {"nop; isb; ubfx at 2 modulo 4: the refill spans two words",
         halfwords({0xBF00, 0xF3BF, 0x8F6F, 0xF3C3, 0x0442}), 1 + 3 + 1},
        {"isb last in the block", halfwords({0xF3BF, 0x8F6F}), 2},
        {"pld [r0]: a hint", halfwords({0xF890, 0xF000}), 1},
        {"unrecognised coprocessor encoding", halfwords({0xEE00, 0x0A10}), 1},
        {"udf", halfwords({0xDE00}), 1},
        {"a 32-bit encoding cut short", halfwords({0xF3C3}), 1},
        {"nothing", {}, 0},
    });
}

// Each word read from flash adds the wait states once, so ldrd pays 2 x 2 = 4 on top of its 3.
// Only pc-relative accesses can be charged, as their address follows from the block's own; that is
// why the same ldr costs 4 at the flash address and 2 at the RAM one.
TEST(BlockCycles, FlashWaitStatesSlowLiteralLoadsFromFlashOnly) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> code;
        std::uint32_t address;
        std::uint32_t cycles;
    };
    const Case cases[] = {
        {"ldr r0,[pc,#4] in flash", halfwords({0x4801}), kFlashCode, 2 + 2},
        {"ldr.w r0,[pc,#-8] in flash", halfwords({0xF85F, 0x0008}), kFlashCode, 2 + 2},
        {"ldrd r0,r1,[pc,#8] in flash: two words", halfwords({0xE9DF, 0x0102}), kFlashCode, 3 + 4},
        {"tbb [pc,r0] in flash: the table entry", halfwords({0xE8DF, 0xF000}), kFlashCode, 2 + 2},
        {"ldr r0,[pc,#4] in RAM", halfwords({0x4801}), kRamCode, 2},
        {"ldr r0,[r1]: address unknown, not charged", halfwords({0x6808}), kFlashCode, 2},
    };
    const CycleOptions two_wait_states{.flash_wait_states = 2};
    for (const Case& c : cases) {
        EXPECT_EQ(block_cycles(c.code, c.address, two_wait_states).cycles_if_not_taken, c.cycles)
            << c.what;
    }
    // Without options the same flash literal load costs its bare 2 cycles, which the tables using
    // the default options rely on.
    EXPECT_EQ(block_cycles(halfwords({0x4801}), kFlashCode).cycles_if_not_taken, 2);
}

// The offset counts from the branch's address plus 4. For beq.n 0xD03B at 0x106 the low byte 0x3B
// doubles to 0x76, and 0x10A + 0x76 = 0x180. For bne.n 0xD1FA at 0x108 the byte is -6, so 0x10C -
// 12 = 0x100.
TEST(BlockCycles, ImmediateBranchesNameTheirTarget) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> code;
        std::uint32_t address, target;
    };
    const Case cases[] = {
        {"beq.n forward", halfwords({0xD03B}), 0x106, 0x180},
        {"bne.n back", halfwords({0xD1FA}), 0x108, 0x100},
        {"b.n back", halfwords({0xE7F9}), 0x10A, 0x100},
        {"cbz", halfwords({0xB3C1}), 0x10C, 0x180},
        {"cbnz", halfwords({0xBBB9}), 0x10E, 0x180},
        {"b.w forward", halfwords({0xF000, 0xBF76}), 0x110, 0x1000},
        {"beq.w back", halfwords({0xF43F, 0xAFF4}), 0x114, 0x100},
        {"bhi.w forward", halfwords({0xF200, 0x8772}), 0x118, 0x1000},
        {"bl forward", halfwords({0xF000, 0xFF70}), 0x11C, 0x1000},
        {"b.w back", halfwords({0xF7FF, 0xBFEE}), 0x120, 0x100},
        {"bl far forward", halfwords({0xF07E, 0xFFFE}), 0x1000, 0x80000},
        {"b.w back", halfwords({0xF7FF, 0xBFBD}), 0x1004, 0xF82},
        {"bne.w back", halfwords({0xF47F, 0xAFBB}), 0x1008, 0xF82},
        {"beq.n back", halfwords({0xD0B7}), 0x100E, 0xF80},
        {"bl back", halfwords({0xF7FF, 0xFFB7}), 0x1010, 0xF82},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(block_cycles(c.code, c.address).direct_target, c.target) << c.what;
    }
    // With bx the target is a register value, so the result must be empty rather than a made-up
    // address.
    EXPECT_EQ(block_cycles(halfwords({0x4770}), kFlashCode).direct_target, std::nullopt);
}

// The base refill is 1, 2 or 3 for an immediate, register or loaded target. A 32-bit instruction
// at 2 modulo 4 adds one to the first two but leaves loaded at 3. Wait states are then added for
// each flash word the first instruction spans: a straddling one with two wait states after an
// immediate branch costs 2 + 2 x 2 = 6.
TEST(BranchRefill, ByTargetWidthAlignmentAndHowEarlyTheTargetIsKnown) {
    constexpr std::uint16_t k16 = 0xBF00; // nop
    // Top bits 11110 mark the start of a 32-bit encoding, so one halfword is enough to tell the
    // width.
    constexpr std::uint16_t k32 = 0xF3C3; // ubfx, first halfword
    struct Case {
        const char* what;
        BranchTarget branch;
        std::uint32_t target;
        std::uint16_t first;
        std::uint32_t wait_states, refill;
    };
    const Case cases[] = {
        {"immediate to 16-bit, word-aligned", BranchTarget::immediate, 0x180, k16, 0, 1},
        {"immediate to 16-bit, 2 modulo 4", BranchTarget::immediate, 0x182, k16, 0, 1},
        {"immediate to 32-bit, word-aligned", BranchTarget::immediate, 0x184, k32, 0, 1},
        {"immediate to 32-bit, 2 modulo 4", BranchTarget::immediate, 0x186, k32, 0, 2},
        {"register to 16-bit", BranchTarget::register_value, 0x182, k16, 0, 2},
        {"register to 32-bit, word-aligned", BranchTarget::register_value, 0x184, k32, 0, 2},
        {"register to 32-bit, 2 modulo 4", BranchTarget::register_value, 0x186, k32, 0, 3},
        {"loaded to 16-bit", BranchTarget::loaded, 0x180, k16, 0, 3},
        {"loaded to 32-bit, 2 modulo 4", BranchTarget::loaded, 0x186, k32, 0, 3},
        {"no branch", BranchTarget::none, 0x180, k16, 0, 0},
        {"one flash word, two wait states", BranchTarget::immediate, 0x180, k16, 2, 1 + 2},
        {"two flash words, two wait states", BranchTarget::immediate, 0x186, k32, 2, 2 + 4},
        {"loaded, two flash words", BranchTarget::loaded, 0x186, k32, 2, 3 + 4},
        {"target in RAM: no wait states", BranchTarget::immediate, 0x20000006, k32, 2, 2},
        {"no branch, wait states", BranchTarget::none, 0x180, k16, 2, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(branch_refill(c.branch, c.target, c.first, {.flash_wait_states = c.wait_states}),
                  c.refill)
            << c.what;
    }
}

TEST(BranchRefill, ConditionalBranchTakenAndNotTaken) {
    // cmp r0,#0; beq.n at 0x106: to 0x180 (d03b) or 0x182 (d03c).
    struct Case {
        const char* what;
        std::uint16_t beq;
        std::uint16_t first_at_target;
        std::uint32_t taken;
    };
    const Case cases[] = {
        {"to a 16-bit instruction", 0xD03B, 0xBF00, 2 + 1},
        {"to a word-aligned 32-bit instruction", 0xD03B, 0xF3C3, 2 + 1},
        {"to a 32-bit instruction at 2 modulo 4", 0xD03C, 0xF3C3, 2 + 2},
    };
    for (const Case& c : cases) {
        // Starting at 0x104 puts the beq at 0x106, from which the two encodings reach targets 2
        // bytes apart and so differ in alignment.
        const BlockCycles block = block_cycles(halfwords({0x2800, c.beq}), 0x104);
        ASSERT_TRUE(block.direct_target) << c.what;
        EXPECT_EQ(block.cycles_if_not_taken, 2) << c.what;
        EXPECT_EQ(block.cycles_if_not_taken +
                      branch_refill(block.branch, *block.direct_target, c.first_at_target),
                  c.taken)
            << c.what;
    }
}

// The rows with a nonzero quotient fit 1 plus the quotient's bits divided by 3, rounded up, the
// bits being the dividend's length minus the divisor's plus 1. For 1000 / 10 that is 10 - 4 + 1 =
// 7 bits, three steps, 4 cycles. A zero divisor or zero quotient costs 2. Signed operands are
// measured by magnitude, so 0xFFFFFFFF / 1 drops from 12 to 2 when signed.
TEST(DivideCycles, EndEarlyByTheLengthOfTheQuotient) {
    struct Case {
        std::uint32_t dividend, divisor;
        bool is_signed;
        std::uint32_t cycles;
    };
    const Case cases[] = {
        {100, 0, false, 2},                 // divide by zero
        {5, 10, false, 2},                  // quotient 0
        {7, 7, false, 2},                   // one quotient bit
        {7, 1, false, 2},                   // three quotient bits in one cycle
        {63, 1, false, 3},                  // six in two
        {64, 8, false, 3},                  // 7 - 4 + 1 = 4 bits
        {1000, 10, false, 4},               // 10 - 4 + 1 = 7 bits
        {0x00FFFFFF, 0x10, false, 8},       // 24 - 5 + 1 = 20 bits
        {0x3FFFFFFF, 1, false, 11},         // 30 bits
        {0xFFFFFFFF, 1, false, 12},         // 32 bits
        {0xFFFFFFFF, 1, true, 2},           // -1 / 1
        {0u - 1000u, 10, true, 4},          // the magnitudes count
        {1000, 0u - 10u, true, 4},          // a negative divisor likewise
        {0x80000000, 0xFFFFFFFF, true, 12}, // INT_MIN / -1
        {0x80000000, 0xFFFFFFFF, false, 2}, // unsigned: quotient 0
    };
    for (const Case& c : cases) {
        EXPECT_EQ(divide_cycles(c.dividend, c.divisor, c.is_signed), c.cycles)
            << c.dividend << " / " << c.divisor << (c.is_signed ? " signed" : " unsigned");
    }
}

// The registers come from the low four bits of each halfword: 0xFBB1, 0xF0F2 divides r1 by r2.
// They let a caller who knows the register values replace the static figure through divide_cycles.
TEST(DivideCycles, TheBlockCountsItsDividesAndNamesTheirRegisters) {
    const std::vector<std::uint8_t> code = halfwords({0xFBB1, 0xF0F2, 0xFB94, 0xF3F5, 0x2001});
    EXPECT_EQ(block_cycles(code, kFlashCode).divides, 2u);
    const auto udiv = divide_at(code);
    ASSERT_TRUE(udiv);
    EXPECT_EQ(udiv->dividend, 1u);
    EXPECT_EQ(udiv->divisor, 2u);
    EXPECT_FALSE(udiv->is_signed);
    // divide_at looks only at the instruction that starts the span, so the four bytes of udiv are
    // skipped to reach sdiv.
    const auto sdiv = divide_at(std::span(code).subspan(4));
    ASSERT_TRUE(sdiv);
    EXPECT_EQ(sdiv->dividend, 4u);
    EXPECT_EQ(sdiv->divisor, 5u);
    EXPECT_TRUE(sdiv->is_signed);
    EXPECT_FALSE(divide_at(halfwords({0xFBA2, 0x0103}))); // umull
    EXPECT_FALSE(divide_at(halfwords({0x2001})));
}

// The engine's block from `from`: instructions up to and including the first branch.
struct EngineBlock {
    std::uint32_t address;
    BlockCycles cycles;
};
// Prices the whole prefix again after adding each instruction, because load pipelining and store
// buffering make the cost depend on neighbours and single costs cannot just be summed. The address
// from must lie within the function and on an instruction boundary. If no branch turns up, the
// result covers everything to the function's end with kind none.
EngineBlock engine_block(std::span<const std::uint8_t> function, std::uint32_t start,
                         std::uint32_t from) {
    const std::span<const std::uint8_t> rest = function.subspan(from - start);
    std::size_t size = 0;
    BlockCycles cycles;
    while (size < rest.size() && cycles.branch == BranchTarget::none) {
        size += thumb_instruction_bytes(rest.subspan(size));
        cycles = block_cycles(rest.first(size), from);
    }
    return {from, cycles};
}

TEST(CycleCostOnFirmware, OneInnerRoundOfDelay1) {
    const elf::ElfFile image = elf::ElfFile::open(MIRVEX_FIRMWARE_IMAGE);
    const auto delay = image.symbol("_Z6Delay1m");
    ASSERT_TRUE(delay);
    // Bit 0 of a Thumb function's symbol value marks the instruction set and is not part of the
    // address.
    const std::uint32_t start = delay->value & ~1u;
    const auto bytes = image.bytes_at(start, delay->size);
    ASSERT_TRUE(bytes);
    const std::span<const std::uint8_t> function(*bytes);
    std::uint32_t last = 0; // the function's last instruction: the branch back to the round
    // Instructions are 2 or 4 bytes long, so the last one is found by stepping from the start;
    // reading back from the end could land inside a 32-bit encoding.
    for (std::uint32_t at = 0; at < function.size();
         at += thumb_instruction_bytes(function.subspan(at))) {
        last = at;
    }
    const EngineBlock closing = engine_block(function, start, start + last);
    ASSERT_TRUE(closing.cycles.direct_target);
    const std::uint32_t head = *closing.cycles.direct_target;
    // ldrb.w, cmp, bls; then ldrb.w, adds, uxtb, strb.w, b.n back to the head.
    const EngineBlock test = engine_block(function, start, head);
    ASSERT_TRUE(test.cycles.direct_target);
    // The round continues where the test's branch goes, not where it falls through, so the step is
    // cut from the branch target.
    const EngineBlock step = engine_block(function, start, *test.cycles.direct_target);
    // Confirms that the two blocks close a loop; otherwise the sum below would not describe a
    // round.
    ASSERT_EQ(step.cycles.direct_target, head);
    EXPECT_EQ(test.cycles.instructions + step.cycles.instructions, 8u);

    // Both branches are taken in a round, so each block contributes its cost plus a refill priced
    // at the block it enters. The block costs were computed with default options, so wait states
    // enter only through the refills: 4 + 2 + 6 + 2 = 14, and one wait state adds 2 words x 2
    // refills = 4.
    auto round = [&](const CycleOptions& options) {
        const auto first_at = [&](std::uint32_t address) {
            return halfword(function, address - start);
        };
        return test.cycles.cycles_if_not_taken +
               branch_refill(test.cycles.branch, step.address, first_at(step.address), options) +
               step.cycles.cycles_if_not_taken +
               branch_refill(step.cycles.branch, head, first_at(head), options);
    };
    // 2 + 1 + 1, taken to a 32-bit load at 2 modulo 4: + 2; 2 + 1 + 1 + 1 (the store is
    // buffered before the branch) + 1, taken to the other load, also at 2 modulo 4: + 2.
    EXPECT_EQ(test.cycles.cycles_if_not_taken, 4u);
    EXPECT_EQ(step.cycles.cycles_if_not_taken, 6u);
    EXPECT_EQ(round({}), 14u);
    // One flash wait state: each refill waits for two words.
    EXPECT_EQ(round({.flash_wait_states = 1}), 18u);
}

} // namespace
} // namespace mvx::bench
