// The address map helpers that the device header, the recording bus, the board, the
// emulator and the reports share: bit-band encode and decode, which area an address lies
// in, whole ranges in flash or RAM, and access width masks.
#include "AddressMap.h"
#include "Mirvex.h"
#include "NameParts.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace mvx::map {
namespace {

// `address` and `bit` are what a caller may pass, `aliased` is the normalised form that decoding
// gives. The two differ once `bit` passes 7: bit 13 of 0x40004010 is bit 5 of the byte 0x40004011.
struct BitBandCase {
    const char* what;
    std::uint32_t address; // a register or byte of the peripheral region
    unsigned bit;          // counted from `address`, may pass 7
    std::uint32_t alias;
    AliasedBit aliased; // the byte and bit 0 to 7 the alias word points at
};

class BitBand : public ::testing::TestWithParam<BitBandCase> {};

TEST_P(BitBand, EncodesAndDecodesTheSameBit) {
    const BitBandCase& c = GetParam();
    EXPECT_EQ(bit_band_alias(c.address, c.bit), c.alias);
    EXPECT_TRUE(is_alias_word(c.alias));
    EXPECT_EQ(aliased_bit(c.alias), c.aliased);
    // Encoding the decoded pair again must lead back to the same word, so both ways of naming a
    // bit share one alias.
    EXPECT_EQ(bit_band_alias(c.aliased.byte, c.aliased.bit), c.alias);
}

// The alias is 0x42000000 + 32 * byte offset + 4 * bit. For T3CON bit 5 that is 0x2588 * 32 =
// 0x4B100, plus 0x14, giving 0x4204B114. The last bit ends in the final word of the alias region,
// 0x43FFFFFC.
INSTANTIATE_TEST_SUITE_P(
    Cases, BitBand,
    ::testing::Values(
        BitBandCase{"T3CON_enable", MVX_T3CON_ADDR, 5, 0x4204B114u, {0x40002588u, 5}},
        BitBandCase{"T3STA_clri", MVX_T3STA_ADDR, 1, 0x4204B304u, {0x40002598u, 1}},
        BitBandCase{"first_bit", 0x40000000u, 0, 0x42000000u, {0x40000000u, 0}},
        BitBandCase{"last_bit", 0x400FFFFFu, 7, 0x43FFFFFCu, {0x400FFFFFu, 7}},
        BitBandCase{"SPICON_bit13_in_second_byte", 0x40004010u, 13, 0x42080234u, {0x40004011u, 5}}),
    [](const auto& info) { return std::string(info.param.what); });

// Two questions are kept apart: lying in the alias region, and being the start of a word there.
// 0x4204B116 is two bytes into the word 0x4204B114, so it passes the first and fails the second.
TEST(BitBand, OnlyWholeWordsOfTheAliasRegionAreAliasWords) {
    EXPECT_TRUE(is_bit_band_alias(0x4204B116u));
    EXPECT_FALSE(is_alias_word(0x4204B116u)); // inside, not a word: the board faults it
    EXPECT_FALSE(is_bit_band_alias(0x41FFFFFCu));
    EXPECT_FALSE(is_bit_band_alias(0x44000000u));
    EXPECT_TRUE(is_bit_band_alias(0x43FFFFFFu));
}

struct AreaCase {
    std::uint32_t address;
    Area area;
};

class AreaOf : public ::testing::TestWithParam<AreaCase> {};

TEST_P(AreaOf, NamesTheAreaAnAddressLiesIn) {
    EXPECT_EQ(area_of(GetParam().address), GetParam().area)
        << std::hex << GetParam().address << " expected " << to_string(GetParam().area);
}

// Rows sit on both sides of the boundaries, as an off-by-one in a size shows only there.
// Peripheral runs up to 0x41FFFFFF, well past 0x400FFFFF, the last byte that has bit-band aliases,
// so an address in this area need not have an alias.
INSTANTIATE_TEST_SUITE_P(
    Edges, AreaOf,
    ::testing::Values(
        AreaCase{0x00000000u, Area::Flash}, AreaCase{0x0001FFFFu, Area::Flash},
        AreaCase{0x00020000u, Area::Unmapped}, AreaCase{0x1FFFFFFFu, Area::Unmapped},
        AreaCase{0x20000000u, Area::Ram}, AreaCase{0x20001FFFu, Area::Ram},
        AreaCase{0x20002000u, Area::Unmapped}, AreaCase{0x40000000u, Area::Peripheral},
        AreaCase{0x41FFFFFFu, Area::Peripheral}, AreaCase{0x42000000u, Area::BitBandAlias},
        AreaCase{0x43FFFFFFu, Area::BitBandAlias}, AreaCase{0x44000000u, Area::Unmapped},
        AreaCase{0xE000E100u, Area::SystemControl}, AreaCase{0xE000EFFFu, Area::SystemControl},
        AreaCase{0xE000F000u, Area::Unmapped}, AreaCase{0xFFFFFFFFu, Area::Unmapped}),
    [](const auto& info) { return test::NameHex(info.param.address, 8); });

// Start and length are 64 bits wide so that a row can describe a range running past the 32-bit
// address space.
struct RangeCase {
    const char* what;
    std::uint64_t start;
    std::uint64_t length;
    bool inside;
};

class FlashOrRam : public ::testing::TestWithParam<RangeCase> {};

TEST_P(FlashOrRam, HoldsOnlyRangesWhollyInOneOfThem) {
    EXPECT_EQ(in_flash_or_ram(GetParam().start, GetParam().length), GetParam().inside);
}

// A range may end exactly at the boundary: 0x20001FFC + 4 = 0x20002000 is inside, while 0x20001FFE
// + 4 is two bytes over. An empty range counts as outside even when its start is in RAM. In the
// huge row start + length wraps to 0x1FFFFFFF even in 64 bits, so a check that merely compares
// that sum with the end of RAM would accept it.
INSTANTIATE_TEST_SUITE_P(Ranges, FlashOrRam,
                         ::testing::Values(RangeCase{"all_of_flash", 0x0, 0x20000, true},
                                           RangeCase{"one_past_flash", 0x0, 0x20001, false},
                                           RangeCase{"last_flash_byte", 0x1FFFF, 1, true},
                                           RangeCase{"across_flash_end", 0x1FFFF, 2, false},
                                           RangeCase{"last_ram_word", 0x20001FFC, 4, true},
                                           RangeCase{"across_ram_end", 0x20001FFE, 4, false},
                                           RangeCase{"empty", 0x20000000, 0, false},
                                           RangeCase{"top_of_address_space", 0xFFFFFFFF, 2, false},
                                           RangeCase{"huge_length_wraps_nothing", 0x20000000,
                                                     ~std::uint64_t{0}, false},
                                           RangeCase{"peripheral", 0x40000000, 4, false}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(Region, ContainsAtTheTopOfTheAddressSpaceWithoutWrapping) {
    // Base plus size is 0x100000000, which is 0 in 32 bits; comparing an address with that wrapped
    // end would refuse the whole region. Four bytes from 0xFFFFFFFC just fit, five do not.
    constexpr Region top{0xFFFFF000u, 0x1000u};
    EXPECT_TRUE(top.contains(0xFFFFFFFFu));
    EXPECT_FALSE(top.contains(0x00000000u));
    EXPECT_TRUE(top.contains(0xFFFFFFFC, 4));
    EXPECT_FALSE(top.contains(0xFFFFFFFC, 5));
}

// Masks exist for widths that no access may have, such as 1 or 24, so the two functions need
// separate answers. Widths of 32 and above must give all ones, which 1u << width cannot produce,
// as shifting a 32-bit value that far is undefined in C++.
TEST(Width, MasksAndAccessWidths) {
    struct Case {
        unsigned width;
        std::uint32_t mask;
        bool access;
    };
    for (const Case& c :
         {Case{0, 0x0u, false}, Case{1, 0x1u, false}, Case{8, 0xFFu, true}, Case{16, 0xFFFFu, true},
          Case{24, 0xFFFFFFu, false}, Case{31, 0x7FFFFFFFu, false}, Case{32, 0xFFFFFFFFu, true},
          Case{64, 0xFFFFFFFFu, false}}) {
        // The streamed width tells which row failed, since a plain loop gives its rows no test
        // names.
        EXPECT_EQ(width_mask(c.width), c.mask) << c.width;
        EXPECT_EQ(is_access_width(c.width), c.access) << c.width;
    }
}

} // namespace
} // namespace mvx::map
