// Clock control: field numbers masked and positioned, whole values written unmasked.
#include "ClkLib.h"
#include "DriverTest.h"

namespace mvx::test {
namespace {

using ::testing::ElementsAre;

// One ClkCfg call and the two register values it must write. The arguments are plain ints, so a
// row can pass negative or oversized numbers and show which bits survive.
struct ClkCfgCase {
    int iCd, iClkSrc, iSysClockDiv, iClkOut;
    std::uint32_t clkcon0, clksysdiv;
};

class ClkCfgTable : public DriverTableTest<ClkCfgCase> {};

TEST_P(ClkCfgTable, WritesClkcon0ThenClksysdivAndReadsNothing) {
    const ClkCfgCase& c = GetParam();
    EXPECT_EQ(ClkCfg(c.iCd, c.iClkSrc, c.iSysClockDiv, c.iClkOut), 1);
    // ElementsAre matches the whole log in order, so a stray read, a third write or swapped writes
    // fail the case.
    EXPECT_THAT(bus.log(),
                ElementsAre(W(addr::CLKCON0, 16, c.clkcon0), W(addr::CLKSYSDIV, 16, c.clksysdiv)));
}

// The second row sums to 3 + (1 << 3) + (1 << 5) = 0x2B; the third fills the same three fields, 7
// + (3 << 3) + (7 << 5) = 0xFF.
INSTANTIATE_TEST_SUITE_P(
    FieldNumbers, ClkCfgTable,
    ::testing::Values(ClkCfgCase{0, 0, 0, 0, 0x0000, 0x0000},
                      // 5 AND 3 = 1 at bit 3, 9 AND 7 = 1 at bit 5
                      ClkCfgCase{3, 5, 1, 9, 0x002B, 0x0001},
                      ClkCfgCase{7, 3, 0, 7, 0x00FF, 0x0000},
                      // fields cut to their widths; bits 8-15 stay 0; CLKSYSDIV only cut to 16
                      ClkCfgCase{-1, -1, 0x1FFFE, -1, 0x00FF, 0xFFFE},
                      ClkCfgCase{0x10, 0x4, 0, 0x8, 0x0000, 0x0000}),
    [](const auto& info) {
        const ClkCfgCase& c = info.param;
        return "Cd" + NameInt(c.iCd) + "Src" + NameInt(c.iClkSrc) + "SysDiv" +
               NameInt(c.iSysClockDiv) + "Out" + NameInt(c.iClkOut);
    });

struct ClkSelCase {
    int iSpiCd, iI2cCd, iUrtCd, iPwmCd;
    std::uint32_t clkcon1;
};

class ClkSelTable : public DriverTableTest<ClkSelCase> {};

TEST_P(ClkSelTable, WritesClkcon1Once) {
    const ClkSelCase& c = GetParam();
    EXPECT_EQ(ClkSel(c.iSpiCd, c.iI2cCd, c.iUrtCd, c.iPwmCd), 1);
    EXPECT_THAT(bus.log(), ElementsAre(W(addr::CLKCON1, 16, c.clkcon1)));
}

// Each divider is cut to three bits, then shifted: 5 gives 5 + (5 << 3) = 0x2D, and I2C 3 with
// UART 4 gives (3 << 6) + (4 << 9) = 0x08C0.
INSTANTIATE_TEST_SUITE_P(
    FieldNumbers, ClkSelTable,
    ::testing::Values(ClkSelCase{0, 0, 0, 7, 0x7000},
                      ClkSelCase{5, 0, 0, 0, 0x002D}, // one SPI divider sets SPI0CD and SPI1CD
                      ClkSelCase{9, 0, 0, 0, 0x0009}, // 9 AND 7 = 1 in each; I2CCD untouched
                      ClkSelCase{0, 3, 4, 0, 0x08C0},
                      ClkSelCase{-1, -1, -1, -1, 0x7FFF}), // bit 15 stays 0
    [](const auto& info) {
        const ClkSelCase& c = info.param;
        return "Spi" + NameInt(c.iSpiCd) + "I2c" + NameInt(c.iI2cCd) + "Urt" + NameInt(c.iUrtCd) +
               "Pwm" + NameInt(c.iPwmCd);
    });

TEST_F(DriverTest, ClkDisWritesTheLow16BitsUnmasked) {
    // Bit 16 is lost in the 16-bit write, while bits 10 to 15 come through from 0xFC00. The two
    // named constants supply bits 9 and 3.
    EXPECT_EQ(ClkDis(0x10000 | CLKDIS_DISUARTCLK_EN | CLKDIS_DISADCCLK_EN | 0xFC00), 1);
    EXPECT_THAT(bus.log(), ElementsAre(W(addr::CLKDIS, 16, 0xFE08)));
}

TEST_F(DriverTest, XosccfgKeepsEnableAndDiv2AndReturnsTheRegisterAsReadBack) {
    // Without the script the read would return the 0x05 just written, and a driver returning its
    // own value would pass.
    bus.script_reads(addr::XOSCCON, {0x01}); // the DIV2 bit not (yet) taken
    EXPECT_EQ(XOSCCfg(0xFF), 0x01);
    EXPECT_THAT(bus.log(), ElementsAre(W(addr::XOSCCON, 8, 0x05), R(addr::XOSCCON, 8, 0x01)));
}

} // namespace
} // namespace mvx::test
