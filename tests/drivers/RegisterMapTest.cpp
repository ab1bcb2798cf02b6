// The register declarations as the host reads them: the name an access at an address is
// shown under (by direction, bit-band alias words included), and the check that keeps a
// block's declarations in address order without overlaps.
#include "RegisterMap.h"
#include "NameParts.h"

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <string>

namespace mvx::regs {
namespace {

using seam::Dir;

// An empty label means that no register answers at that address in that direction, be it a gap, an
// address inside a register or an access the register does not allow.
struct LabelCase {
    std::uint32_t address;
    Dir dir;
    const char* label;
};

class AccessLabel : public ::testing::TestWithParam<LabelCase> {};

TEST_P(AccessLabel, NamesTheRegisterTheAccessReaches) {
    const LabelCase& c = GetParam();
    EXPECT_EQ(access_label(c.address, c.dir), c.label)
        << std::hex << "0x" << c.address << (c.dir == Dir::Read ? " read" : " write");
}

// For an alias word the byte is decoded first and the bit then counted from the register's start:
// 0x42080234 is bit 5 of byte 0x40004011, shown as bit 13 of SPICON at 0x40004010. Direction still
// decides on a shared address, so reading 0x420A0000 names COMRX and not COMTX.
INSTANTIATE_TEST_SUITE_P(
    Cases, AccessLabel,
    ::testing::Values(LabelCase{0x40005000u, Dir::Write,
                                "UART.COMTX"}, // one address, two registers
                      LabelCase{0x40005000u, Dir::Read, "UART.COMRX"},
                      LabelCase{0x40004008u, Dir::Read, ""},  // SPITX is write-only
                      LabelCase{0x40004000u, Dir::Write, ""}, // SPISTA is read-only
                      LabelCase{0x40002588u, Dir::Write, "WDT.T3CON"},
                      LabelCase{0x40006044u, Dir::Read, "GP1.GPIN"},
                      LabelCase{0x40006084u, Dir::Write, "GP2.GPTGL"},
                      LabelCase{0xE000E100u, Dir::Write, "NVIC.ISER0"},
                      LabelCase{0xE000E300u, Dir::Read, "NVIC.IABR0"},
                      LabelCase{0xE000E300u, Dir::Write, ""},
                      LabelCase{0x4204B114u, Dir::Write, "WDT.T3CON bit 5 (bit-band)"},
                      LabelCase{0x4204B304u, Dir::Read, "WDT.T3STA bit 1 (bit-band)"},
                      LabelCase{0x42080234u, Dir::Write, "SPI0.SPICON bit 13 (bit-band)"},
                      LabelCase{0x420A0000u, Dir::Read, "UART.COMRX bit 0 (bit-band)"},
                      LabelCase{0x4204B116u, Dir::Write, ""}, // not a whole alias word
                      LabelCase{0x40002008u, Dir::Read, ""},  // gap in the clock block
                      LabelCase{0x40002589u, Dir::Read, ""},  // inside T3CON, not at its start
                      LabelCase{0x40004410u, Dir::Write, ""}  // SPI1: not an instance the board has
                      ),
    [](const auto& info) {
        // Direction is part of the name because some addresses appear once for each direction, and
        // the address alone would give duplicate test names.
        return (info.param.dir == Dir::Read ? "Read" : "Write") +
               test::NameHex(info.param.address, 8);
    });

TEST(RegisterAt, GivesTheBlockAndDeclarationOfTheRegister) {
    const auto r = register_at(MVX_UART_BASE + offsetof(MVX_UART_TypeDef, COMDIV), Dir::Read);
    // ASSERT ends the test here when nothing was found, as the lines below dereference the
    // optional.
    ASSERT_TRUE(r.has_value());
    EXPECT_STREQ(r->block->name, "UART");
    EXPECT_STREQ(r->reg->name, "COMDIV");
    EXPECT_EQ(r->reg->width, 16u);
    EXPECT_EQ(r->reg->reset, static_cast<std::uint32_t>(COMDIV_RVAL));
    // The address is put together from block and declaration, 0x40005000 + 0x28, and must lead
    // back to the one looked up.
    EXPECT_EQ(r->address(), 0x40005028u);
}

TEST(Find, RefusesAnUnknownName) {
    EXPECT_EQ(find(kWdt, "T3CLRI").access, Access::WriteOnly);
    // T3CLR is a prefix of the real name T3CLRI, so only a match of the full name may succeed; a
    // miss throws instead of returning some default declaration.
    EXPECT_THROW(find(kWdt, "T3CLR"), std::out_of_range);
    // This also requires find to work in a constant expression, where a misspelt name stops the
    // build because the throw cannot be evaluated.
    static_assert(find(kSpi, "SPICON").offset == 0x10); // a model's offsets, by name
}

// Two declarations in the order they would stand in a block; the order matters, as the
// out_of_order row shows.
struct FormCase {
    const char* what;
    RegisterDecl first;
    RegisterDecl second;
    bool well_formed;
};

class WellFormed : public ::testing::TestWithParam<FormCase> {};

TEST_P(WellFormed, RejectsOverlapsMisalignmentAndWideResets) {
    const std::array block{GetParam().first, GetParam().second};
    EXPECT_EQ(well_formed(block), GetParam().well_formed);
}

// Sixteen bits at offset 0 take up bytes 0 and 1, so a neighbour at 0x01 overlaps and one at 0x04
// leaves a permitted gap.
constexpr RegisterDecl kAt0{"A", 0x00, 16, Access::ReadWrite, 0};

// Two registers may share an offset only if no direction is claimed twice: a write-only TX with a
// read-only RX passes, but a readable TX beside RX would make a read ambiguous. Offset 0x06 is not
// a multiple of the four bytes of a 32-bit register, 24 is no access width, and a reset of 0x100
// needs nine bits where the register has eight.
INSTANTIATE_TEST_SUITE_P(
    Cases, WellFormed,
    ::testing::Values(FormCase{"in_order", kAt0, {"B", 0x04, 8, Access::ReadOnly, 0}, true},
                      FormCase{"read_write_pair",
                               {"TX", 0, 8, Access::WriteOnly, 0},
                               {"RX", 0, 8, Access::ReadOnly, 0},
                               true},
                      FormCase{"overlap", kAt0, {"B", 0x01, 8, Access::ReadWrite, 0}, false},
                      FormCase{"out_of_order", {"B", 0x04, 8, Access::ReadWrite, 0}, kAt0, false},
                      FormCase{"two_readable_share",
                               {"TX", 0, 8, Access::ReadWrite, 0},
                               {"RX", 0, 8, Access::ReadOnly, 0},
                               false},
                      FormCase{"misaligned", kAt0, {"B", 0x06, 32, Access::ReadWrite, 0}, false},
                      FormCase{"odd_width", kAt0, {"B", 0x04, 24, Access::ReadWrite, 0}, false},
                      FormCase{
                          "reset_too_wide", kAt0, {"B", 0x04, 8, Access::ReadWrite, 0x100}, false}),
    [](const auto& info) { return std::string(info.param.what); });

} // namespace
} // namespace mvx::regs
