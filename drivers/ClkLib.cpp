// Clock control. ClkCfg and ClkSel take plain field numbers and position them here;
// ClkDis and XOSCCfg take whole register values built from the header's bit macros.
#include "ClkLib.h"

namespace {
constexpr int kCdShift = 0;
constexpr int kClkMuxShift = 3;
constexpr int kClkOutShift = 5;
constexpr int kSpi0CdShift = 0;
constexpr int kSpi1CdShift = 3;
constexpr int kI2cCdShift = 6;
constexpr int kUartCdShift = 9;
constexpr int kPwmCdShift = 12;
constexpr int kDividerField = 0x7;
constexpr int kClockSourceField = 0x3;

// A mismatch with the header's masks stops the build.
static_assert((kDividerField << kCdShift) == CLKCON0_CD_MSK);
static_assert((kClockSourceField << kClkMuxShift) == CLKCON0_CLKMUX_MSK);
static_assert((kDividerField << kClkOutShift) == CLKCON0_CLKOUT_MSK);
static_assert((kDividerField << kSpi1CdShift) == CLKCON1_SPI1CD_MSK);
static_assert((kDividerField << kI2cCdShift) == CLKCON1_I2CCD_MSK);
static_assert((kDividerField << kUartCdShift) == CLKCON1_UARTCD_MSK);
static_assert((kDividerField << kPwmCdShift) == CLKCON1_PWMCD_MSK);
} // namespace

// Arguments are field numbers, not the header's positioned constants: CLKCON0_CLKMUX_EXTCLK is
// 0x18, which the two-bit mask would cut to 0, selecting HFOSC. Source 3 with clock-out 1 gives
// 0x18 | 0x20 = 0x38.
int ClkCfg(int iCd, int iClkSrc, int iSysClockDiv, int iClkOut) {
    pMVX_CLKCTL->CLKCON0 = ((iCd & kDividerField) << kCdShift) |
                           ((iClkSrc & kClockSourceField) << kClkMuxShift) |
                           ((iClkOut & kDividerField) << kClkOutShift);
    pMVX_CLKCTL->CLKSYSDIV = iSysClockDiv;
    return 1;
}

// One SPI divider serves both SPI ports.
int ClkSel(int iSpiCd, int iI2cCd, int iUrtCd, int iPwmCd) {
    // The whole register is replaced, so a caller changing one divider must supply the others too;
    // iUrtCd 3 lands as 0x600, divide by 8.
    pMVX_CLKCTL->CLKCON1 =
        ((iSpiCd & kDividerField) << kSpi0CdShift) | ((iSpiCd & kDividerField) << kSpi1CdShift) |
        ((iI2cCd & kDividerField) << kI2cCdShift) | ((iUrtCd & kDividerField) << kUartCdShift) |
        ((iPwmCd & kDividerField) << kPwmCdShift);
    return 1;
}

// Replaces the full set of gates: a bit left out of iClkDis lets that clock run again.
int ClkDis(int iClkDis) {
    pMVX_CLKCTL->CLKDIS = iClkDis;
    return 1;
}

int XOSCCfg(int iXosc) {
    // Other bits are dropped; the caller gets the register's read-back, not a fixed 1.
    pMVX_CLKCTL->XOSCCON = iXosc & (XOSCCON_ENABLE | XOSCCON_DIV2);
    return pMVX_CLKCTL->XOSCCON;
}
